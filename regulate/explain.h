// The evidence behind regulate's answers (--explain, a check's report, a
// picture), kept beside the model's tables, which do not hold it: when and
// how each company came to hold each cable, which cables make up a
// company's count at a city, and the cables that joined each company's
// forest, as a tree, to find a chain between two cities. Kept only while
// explaining, in flat tables: per company and city 20 bytes (18 MB at the
// limits), and 16 bytes per holding and 32 per cable counted at its cities.
// Why fills a record of an answer's facts (Evidence); render() writes the
// record as the reasons' text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cables.h"
#include "common/tools/evidence.h"
#include "common/writing/output.h"

namespace regulate {

// A cable that a reason names: its cities (the smaller first), the line
// where the company in question got it (0: it has no holding of it), its
// owner now, and whether the initial cables list it more than once.
struct Named {
  int first = 0, second = 0;
  int64_t line = 0;
  int owner = -1;
  bool repeated = false;
};

// A cable as a picture draws it: its cities, its owner as the request finds
// it, and how many initial lines list it.
struct Drawn {
  int first = 0, second = 0;
  int owner = 0;
  uint32_t listed = 0;
};

// The facts behind one answer to a request: cities and companies from 0,
// lines as in the input.
struct Evidence {
  enum Rule { no_cable = 1, already, monopoly, redundant, sold };
  int64_t line = 0;  // the request's
  int x = 0, y = 0, b = 0;
  Rule rule = no_cable;
  // The cable of the request, where there is one, and its owner before it.
  int first = 0, second = 0;
  int owner = -1;
  int64_t listed = 0;  // the first initial line that lists it (0: none)
  // The buyer's holding of it (already owned), or the seller's (sold).
  bool holding = false;
  int64_t since = 0;
  bool bought = false;
  // The buyer's counts at x and at y before the request.
  uint64_t count_x = 0, count_y = 0;
  // Monopoly: the city where the buyer owns two, and those two.
  int city = -1;
  std::vector<Named> two;
  bool joined = false;  // the buyer's forest joins x and y as well
  // Redundant: the buyer's cables on the way from x to y (none for a cable
  // from a city to itself).
  std::vector<Named> chain;
  // Against monopoly: what the buyer counts at x and at y.
  std::vector<Named> at_x, at_y;
  // Recording a case small enough to draw: its cities and companies, and
  // every cable as the request finds it.
  int cities = 0, companies = 0;
  std::vector<Drawn> cables;
};

// The five answers' texts, in the order of the rules.
inline const char* answer_of(Evidence::Rule r) {
  static const char* const kText[] = {"",
                                      "No such cable.",
                                      "Already owned.",
                                      "Forbidden: monopoly.",
                                      "Forbidden: redundant.",
                                      "Sold."};
  return kText[r];
}

namespace text {

inline std::string n(int v) { return std::to_string(v + 1); }
inline std::string cable(int first, int second) {
  return n(first) + "-" + n(second);
}
inline std::string cable(const Named& c) { return cable(c.first, c.second); }

// Cables of a long chain named at each end.
constexpr std::size_t kEnds = 4;

inline std::string reason(const Evidence& e) {
  switch (e.rule) {
    case Evidence::no_cable:
      return "no cable joins cities " + n(e.x) + " and " + n(e.y);
    case Evidence::already: {
      std::string how = !e.holding ? ""
                        : e.bought ? " (bought)"
                                   : " (an initial cable)";
      std::string since =
          !e.holding ? "" : " since line " + std::to_string(e.since);
      std::string s = "company " + n(e.b) +
                      (e.owner == e.b ? " has owned" : " has held") +
                      " cable " + cable(e.first, e.second) + since + how;
      if (e.owner != e.b) s += "; company " + n(e.owner) + " owns it now";
      return s;
    }
    case Evidence::monopoly: {
      std::string s =
          "company " + n(e.b) + " owns two cables at city " + n(e.city) + ":";
      const char* sep = " ";
      for (const Named& c : e.two) {
        s += sep + cable(c) + " (line " + std::to_string(c.line) + ")";
        sep = " and ";
      }
      return s;
    }
    case Evidence::redundant: {
      if (e.x == e.y)
        return "cable " + n(e.x) + "-" + n(e.y) + " joins a city to itself";
      std::string s = "company " + n(e.b) +
                      " has held cables that join cities " + n(e.x) + " and " +
                      n(e.y) + ":";
      const std::vector<Named>& w = e.chain;
      const char* sep = " ";
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (i == kEnds && w.size() > 2 * kEnds + 2) {
          s += sep + ("... " + std::to_string(w.size() - 2 * kEnds) + " more");
          i = w.size() - kEnds;
        }
        s += sep + cable(w[i]);
        if (w[i].line > 0) s += " (line " + std::to_string(w[i].line) + ")";
        sep = ", ";
      }
      return s;
    }
    case Evidence::sold:
      return "company " + n(e.b) + " buys cable " + cable(e.first, e.second) +
             " from company " + n(e.owner);
  }
  return {};
}

// The cables the buyer counts at a city, none of them two.
inline std::string at(const std::vector<Named>& list, int city) {
  std::string s = list.empty()       ? "none"
                  : list.size() == 1 ? "1 cable"
                                     : std::to_string(list.size()) + " cables";
  s += " at city " + n(city);
  const char* sep = " (";
  for (const Named& c : list) {
    s += sep + cable(c) + ", since line " + std::to_string(c.line);
    sep = "; ";
  }
  return list.empty() ? s : s + ")";
}

}  // namespace text

// What the record says: the reason, then the evidence against each rule
// before the one that applied.
template <class Say>
void each_said(const Evidence& e, Say say) {
  using namespace text;
  say(filter::Said{false, {}, reason(e)});
  auto against = [&](Evidence::Rule r, std::string why) {
    say(filter::Said{true, answer_of(r), std::move(why)});
  };
  if (e.rule > Evidence::no_cable) {
    against(Evidence::no_cable,
            "cable " + cable(e.first, e.second) + " is in the case" +
                (e.listed > 0 ? ": line " + std::to_string(e.listed) : ""));
  }
  if (e.rule > Evidence::already) {
    against(Evidence::already, "company " + n(e.b) + " has never held cable " +
                                   cable(e.first, e.second) + "; company " +
                                   n(e.owner) + " owns it");
  }
  if (e.rule > Evidence::monopoly) {
    std::string s = "company " + n(e.b) + " owns " + at(e.at_x, e.x);
    if (e.y != e.x) s += " and " + at(e.at_y, e.y);
    against(Evidence::monopoly, s);
  }
  if (e.rule > Evidence::redundant) {
    against(Evidence::redundant, "company " + n(e.b) +
                                     "'s cables do not join cities " + n(e.x) +
                                     " and " + n(e.y));
  }
}

// The same, as a list (a picture's).
inline std::vector<filter::Said> said(const Evidence& e) {
  std::vector<filter::Said> out;
  each_said(e, [&](filter::Said s) { out.push_back(std::move(s)); });
  return out;
}

// The record as --explain writes it, every line about the request's.
inline void render(const Evidence& e, filter::Text& out) {
  each_said(e, [&](const filter::Said& s) {
    if (s.against) {
      out.against_with(e.line, s.answer, [&] { return s.why; });
    } else {
      out.note(e.line, s.why);
    }
  });
}

class Why {
 public:
  // A case of companies below rows and cities below cities begins.
  void clear(int rows, int cities) {
    for (int k : used_) {
      Company& c = companies_[static_cast<std::size_t>(k)];
      c.tree.clear();
      c.owns.clear();
    }
    used_.clear();
    companies_.resize(static_cast<std::size_t>(rows));
    cities_ = cities;
    got_head_.clear();
    got_.clear();
    owned_.clear();
    listed_.clear();
    free_owned_ = kNone;
  }

  // Company k came to hold cable c (cities x, y) on line at: loaded, or
  // bought; joined: its forest joined x and y then.
  void got(uint32_t c, int k, int x, int y, int64_t at, bool bought,
           bool joined) {
    if (c >= got_head_.size()) {
      got_head_.resize(c + std::size_t{1}, kNone);
      listed_.resize(c + std::size_t{1}, 0);
    }
    if (!bought) ++listed_[c];
    if (find(c, k) == nullptr) {
      got_.push_back({at, got_head_[c], static_cast<uint16_t>(k), bought});
      got_head_[c] = static_cast<uint32_t>(got_.size() - 1);
    }
    count(k, x, c, at);
    count(k, y, c, at);
    if (joined) join(k, x, y, c);
  }
  // Company s sold cable c (cities x, y): it counts the cable no more.
  void sold(uint32_t c, int s, int x, int y) {
    drop(s, x, c);
    drop(s, y, c);
  }

  // The record of the answer to request (x, y, b) on line at, with the
  // rule that applied; c: the cable (H.end() where there is none), owner
  // its owner before the request. counts: the buyer's before it. Cities and
  // companies of the tables as they stand after the answer, before a sale
  // is entered here.
  void fill(Evidence& e, const CableTable& H, Evidence::Rule rule, int x, int y,
            int b, uint32_t c, int owner, int64_t at, uint64_t count_x,
            uint64_t count_y, int monopoly_city) {
    e.line = at;
    e.x = x;
    e.y = y;
    e.b = b;
    e.rule = rule;
    e.owner = owner;
    e.count_x = count_x;
    e.count_y = count_y;
    e.holding = false;
    e.listed = 0;
    e.city = -1;
    e.joined = false;
    e.two.clear();
    e.chain.clear();
    e.at_x.clear();
    e.at_y.clear();
    if (rule == Evidence::no_cable) return;
    const Cable& cab = H.begin()[c];
    e.first = cab.first();
    e.second = cab.second();
    e.listed = first_listed(c);
    if (rule == Evidence::already || rule == Evidence::sold) {
      if (const Holding* h = find(c, rule == Evidence::sold ? owner : b)) {
        e.holding = true;
        e.since = h->at;
        e.bought = h->bought;
      }
    }
    if (rule == Evidence::monopoly) {
      e.city = monopoly_city;
      counted(H, b, monopoly_city, e.two);
      e.joined = root(b, x) == root(b, y);
    }
    if (rule == Evidence::redundant && x != y) {
      for (uint32_t k : chain(b, x, y)) e.chain.push_back(named(H, k, b));
    }
    if (rule > Evidence::monopoly) {
      counted(H, b, x, e.at_x);
      counted(H, b, y, e.at_y);
    }
  }

  // Where the case is small enough to draw: every cable as it stands, that
  // of the request with its owner before it.
  void snapshot(Evidence& e, const CableTable& H, int cities, int companies,
                uint32_t c, int owner) const {
    e.cities = cities;
    e.companies = companies;
    e.cables.clear();
    if (static_cast<std::size_t>(cities) > filter::kDrawMost) return;
    for (const Cable* k = H.begin(); k != H.end(); ++k) {
      auto i = static_cast<uint32_t>(k - H.begin());
      e.cables.push_back({k->first(), k->second(), i == c ? owner : k->owner,
                          i < listed_.size() ? listed_[i] : 0});
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Company k has held cable c since line at: a list per cable.
  struct Holding {
    int64_t at;
    uint32_t next;
    uint16_t company;
    bool bought;
  };
  // A cable counted at a city of a company: a list per company and city.
  struct Owned {
    uint32_t cable;
    uint32_t next;
    int64_t line;
  };
  // A city in a company's forest of cables: its parent city (-1 at a
  // root) and the cable to it. Apart, a union-find over the same trees
  // (link, size at its root) tells which of two trees is the smaller.
  struct Node {
    int16_t up = -1;
    int16_t link = -1;
    uint16_t size = 1;
    uint32_t cable = 0;
    uint32_t seen = 0;  // the search that reached it, and from which end
  };
  // A company's tables, made on its first use in a case.
  struct Company {
    std::vector<Node> tree;      // by city
    std::vector<uint32_t> owns;  // by city: its first Owned, newest first
  };

  const Holding* find(uint32_t c, int k) const {
    if (c >= got_head_.size()) return nullptr;
    for (uint32_t i = got_head_[c]; i != kNone; i = got_[i].next) {
      if (got_[i].company == k) return &got_[i];
    }
    return nullptr;
  }
  int64_t first_listed(uint32_t c) const {
    const Holding* first = nullptr;
    if (c < got_head_.size()) {
      for (uint32_t i = got_head_[c]; i != kNone; i = got_[i].next) {
        if (!got_[i].bought && (first == nullptr || got_[i].at < first->at))
          first = &got_[i];
      }
    }
    return first != nullptr ? first->at : 0;
  }
  Named named(const CableTable& H, uint32_t c, int k) const {
    const Cable& e = H.begin()[c];
    const Holding* h = find(c, k);
    return {e.first(), e.second(), h != nullptr ? h->at : 0, e.owner,
            c < listed_.size() && listed_[c] > 1};
  }
  // The cables company b counts at the city, in the order it got them, each
  // with the line where it got it.
  void counted(const CableTable& H, int b, int city, std::vector<Named>& out) {
    for (uint32_t i = owns(b)[static_cast<std::size_t>(city)]; i != kNone;
         i = owned_[i].next) {
      const Cable& e = H.begin()[owned_[i].cable];
      out.push_back({e.first(), e.second(), owned_[i].line, e.owner,
                     listed_[owned_[i].cable] > 1});
    }
    std::reverse(out.begin(), out.end());
  }

  Company& company(int k) {
    Company& c = companies_[static_cast<std::size_t>(k)];
    if (c.tree.empty()) {
      c.tree.resize(static_cast<std::size_t>(cities_));
      c.owns.assign(static_cast<std::size_t>(cities_), kNone);
      used_.push_back(k);
    }
    return c;
  }
  std::vector<uint32_t>& owns(int k) { return company(k).owns; }
  Node& node(int k, int city) {
    return company(k).tree[static_cast<std::size_t>(city)];
  }

  void count(int k, int city, uint32_t c, int64_t at) {
    uint32_t& head = owns(k)[static_cast<std::size_t>(city)];
    uint32_t i = free_owned_;
    if (i == kNone) {
      i = static_cast<uint32_t>(owned_.size());
      owned_.emplace_back();
    } else {
      free_owned_ = owned_[i].next;
    }
    owned_[i] = {c, head, at};
    head = i;
  }
  void drop(int k, int city, uint32_t c) {
    for (uint32_t* at = &owns(k)[static_cast<std::size_t>(city)]; *at != kNone;
         at = &owned_[*at].next) {
      if (owned_[*at].cable == c) {
        uint32_t i = *at;
        *at = owned_[i].next;
        owned_[i].next = free_owned_;
        free_owned_ = i;
        return;
      }
    }
  }

  // The union-find root of city's tree in company k's forest.
  int root(int k, int city) {
    int r = city;
    for (int up = node(k, r).link; up != -1; up = node(k, r).link) r = up;
    for (int at = city; at != r;) {
      Node& n = node(k, at);
      at = n.link;
      n.link = static_cast<int16_t>(r);
    }
    return r;
  }
  // Cable c joins the trees of x and y in company k's forest: the smaller
  // tree is hung from the other by it, turned first to hang from its end.
  // Each city turns only as part of the smaller tree, a log of times in all.
  void join(int k, int x, int y, uint32_t c) {
    int rx = root(k, x), ry = root(k, y);
    if (rx == ry) return;
    if (node(k, rx).size < node(k, ry).size) {
      std::swap(rx, ry);
      std::swap(x, y);
    }
    node(k, ry).link = static_cast<int16_t>(rx);
    node(k, rx).size =
        static_cast<uint16_t>(node(k, rx).size + node(k, ry).size);
    int prev = x;  // y's tree turns to hang from y, y from x
    uint32_t via = c;
    for (int at = y; at != -1;) {
      Node& n = node(k, at);
      int up = n.up;
      uint32_t cable = n.cable;
      n.up = static_cast<int16_t>(prev);
      n.cable = via;
      prev = at;
      via = cable;
      at = up;
    }
  }

  // The cables of company b's forest on the way from x to y: both ends climb
  // by turns until one reaches a city that the other passed, so the work is
  // at most twice the way's length plus the climb past it.
  std::vector<uint32_t> chain(int b, int x, int y) {
    if (++search_ == uint32_t{1} << 31) {  // the marks start over
      for (int k : used_) {
        for (Node& n : companies_[static_cast<std::size_t>(k)].tree) n.seen = 0;
      }
      search_ = 1;
    }
    auto mark = [&](int t) { return search_ << 1 | static_cast<uint32_t>(t); };
    std::vector<int> side[2] = {{x}, {y}};
    node(b, x).seen = mark(0);
    node(b, y).seen = mark(1);
    int meet = -1;  // the city where the climbs meet
    for (bool top[2] = {false, false}; meet == -1 && !(top[0] && top[1]);) {
      for (int t = 0; t < 2 && meet == -1; ++t) {
        if (top[t]) continue;
        int up = node(b, side[t].back()).up;
        if (up == -1) {
          top[t] = true;
          continue;
        }
        side[t].push_back(up);
        Node& n = node(b, up);
        if (n.seen == mark(t ^ 1)) meet = up;
        n.seen = mark(t);
      }
    }
    std::vector<uint32_t> cables;
    if (meet == -1) return cables;
    // The way: x's climb up to the meeting city, then y's climb back down;
    // each city below it gives the cable to its parent.
    for (std::vector<int>& climb : side)
      climb.erase(std::find(climb.begin(), climb.end(), meet), climb.end());
    for (int at : side[0]) cables.push_back(node(b, at).cable);
    for (auto it = side[1].rbegin(); it != side[1].rend(); ++it)
      cables.push_back(node(b, *it).cable);
    return cables;
  }

  std::vector<Company> companies_;
  std::vector<int> used_;  // the companies with tables made in this case
  int cities_ = 0;
  std::vector<uint32_t> got_head_;  // by cable: its first Holding
  std::vector<uint32_t> listed_;    // by cable: the initial lines listing it
  std::vector<Holding> got_;
  std::vector<Owned> owned_;
  uint32_t free_owned_ = kNone;  // Owned records given back
  uint32_t search_ = 0;          // chains searched
};

}  // namespace regulate
