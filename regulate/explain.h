// The evidence behind regulate's answers (--explain, and the reason in a
// check's report), kept beside the model's tables, which do not hold it:
// when and how each company came to hold each cable, which cables make up
// a company's count at a city, and the cables that joined each company's
// forest, as a tree, to find a chain between two cities. Kept only while
// explaining, in flat tables: per company and city 20 bytes (18 MB at the
// limits), and 16 bytes per holding and 32 per cable counted at its cities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cables.h"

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
    free_owned_ = kNone;
  }

  // Company k came to hold cable c (cities x, y) on line at: loaded, or
  // bought; joined: its forest joined x and y then.
  void got(uint32_t c, int k, int x, int y, int64_t at, bool bought,
           bool joined) {
    if (find(c, k) == nullptr) {
      if (c >= got_head_.size()) got_head_.resize(c + std::size_t{1}, kNone);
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

  // The reasons, cities and companies numbered from 1 as in the input.
  std::string no_cable(int x, int y) const {
    return "no cable joins cities " + n(x) + " and " + n(y);
  }
  std::string already(const CableTable& H, uint32_t c, int b) const {
    const Cable& e = H.begin()[c];
    const Holding* h = find(c, b);
    std::string how = h == nullptr ? ""
                      : h->bought  ? " (bought)"
                                   : " (an initial cable)";
    std::string since =
        h == nullptr ? "" : " since line " + std::to_string(h->at);
    std::string s = "company " + n(b) +
                    (e.owner == b ? " has owned" : " has held") + " cable " +
                    cable(e) + since + how;
    if (e.owner != b) s += "; company " + n(e.owner) + " owns it now";
    return s;
  }
  // The cables company b counts at the city, in the order it got them.
  std::string monopoly(const CableTable& H, int b, int city) {
    std::string s =
        "company " + n(b) + " owns two cables at city " + n(city) + ":";
    std::vector<const Owned*> list;
    for (uint32_t i = owns(b)[static_cast<std::size_t>(city)]; i != kNone;
         i = owned_[i].next)
      list.push_back(&owned_[i]);
    const char* sep = " ";
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      s += sep + cable(H.begin()[(*it)->cable]) + " (line " +
           std::to_string((*it)->line) + ")";
      sep = " and ";
    }
    return s;
  }
  // The chain of the buyer's cables from x to y; of a long one, the first
  // and last kEnds cables and how many lie between, so that a reason stays
  // short.
  std::string redundant(const CableTable& H, int b, int x, int y) {
    if (x == y) return "cable " + n(x) + "-" + n(y) + " joins a city to itself";
    std::string s = "company " + n(b) + " has held cables that join cities " +
                    n(x) + " and " + n(y) + ":";
    std::vector<uint32_t> cables = chain(b, x, y);
    const char* sep = " ";
    for (std::size_t i = 0; i < cables.size(); ++i) {
      if (i == kEnds && cables.size() > 2 * kEnds + 2) {
        s += sep +
             ("... " + std::to_string(cables.size() - 2 * kEnds) + " more");
        i = cables.size() - kEnds;
      }
      uint32_t c = cables[i];
      s += sep + cable(H.begin()[c]);
      if (const Holding* h = find(c, b))
        s += " (line " + std::to_string(h->at) + ")";
      sep = ", ";
    }
    return s;
  }
  // Evidence against the rules that did not apply, for a report of a
  // found answer that one of them would give.
  std::string listed(const CableTable& H, uint32_t c) const {
    const Holding* first = nullptr;
    if (c < got_head_.size()) {
      for (uint32_t i = got_head_[c]; i != kNone; i = got_[i].next) {
        if (!got_[i].bought && (first == nullptr || got_[i].at < first->at))
          first = &got_[i];
      }
    }
    return "cable " + cable(H.begin()[c]) + " is in the case" +
           (first != nullptr ? ": line " + std::to_string(first->at) : "");
  }
  // owner: the cable's owner before the request.
  std::string never_held(const CableTable& H, uint32_t c, int b,
                         int owner) const {
    return "company " + n(b) + " has never held cable " + cable(H.begin()[c]) +
           "; company " + n(owner) + " owns it";
  }
  // The cables company b counts at x and at y, none of them two.
  std::string counts(const CableTable& H, int b, int x, int y) {
    auto at = [&](int city) {
      std::vector<const Owned*> list;
      for (uint32_t i = owns(b)[static_cast<std::size_t>(city)]; i != kNone;
           i = owned_[i].next)
        list.push_back(&owned_[i]);
      std::string s = list.empty() ? "none"
                      : list.size() == 1
                          ? "1 cable"
                          : std::to_string(list.size()) + " cables";
      s += " at city " + n(city);
      const char* sep = " (";
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        s += sep + cable(H.begin()[(*it)->cable]) + ", since line " +
             std::to_string((*it)->line);
        sep = "; ";
      }
      return list.empty() ? s : s + ")";
    };
    std::string s = "company " + n(b) + " owns " + at(x);
    if (y != x) s += " and " + at(y);
    return s;
  }
  static std::string apart(int b, int x, int y) {
    return "company " + n(b) + "'s cables do not join cities " + n(x) +
           " and " + n(y);
  }

  static std::string sold_by(const Cable& e, int b, int s) {
    return "company " + n(b) + " buys cable " + cable(e) + " from company " +
           n(s);
  }

  // Cables of a long chain named at each end.
  static constexpr std::size_t kEnds = 4;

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

  static std::string n(int v) { return std::to_string(v + 1); }
  static std::string cable(const Cable& e) {
    return n(e.first()) + "-" + n(e.second());
  }

  const Holding* find(uint32_t c, int k) const {
    if (c >= got_head_.size()) return nullptr;
    for (uint32_t i = got_head_[c]; i != kNone; i = got_[i].next) {
      if (got_[i].company == k) return &got_[i];
    }
    return nullptr;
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
  std::vector<Holding> got_;
  std::vector<Owned> owned_;
  uint32_t free_owned_ = kNone;  // Owned records given back
  uint32_t search_ = 0;          // chains searched
};
