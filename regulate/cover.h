// The rules and corners of regulate that an answer reaches (--coverage):
// their table, with the names the manual page lists; what coverage keeps
// beside the model's tables to tell them (Cover); and the same told from
// an answer's record (reach), which the tests hold the two to.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cables.h"
#include "common/tools/evidence.h"
#include "explain.h"

namespace regulate {

// The rules by their index in kRules.
namespace rule {
enum : int {
  no_such_cable,
  already_owned,
  already_owned_before,
  monopoly,
  monopoly_first_city,
  monopoly_second_city,
  monopoly_both_cities,
  monopoly_self_cable,
  monopoly_repeated_cable,
  monopoly_over_redundant,
  redundant,
  redundant_self_cable,
  redundant_two_cables,
  redundant_long_chain,
  redundant_not_owned,
  sold,
  sold_by_first_owner,
  sold_by_later_owner,
  sold_past_two,
};
}  // namespace rule

inline constexpr filter::Rule kRules[] = {
    {"no-such-cable", "No such cable. (no initial cable joins the two cities)"},
    {"already-owned",
     "Already owned. (the buyer owns the cable or has owned it)"},
    {"already-owned-before",
     "Already owned. for a cable the buyer owned once and owns no more"},
    {"monopoly",
     "Forbidden: monopoly. (the buyer owns two cables at a city of it)"},
    {"monopoly-first-city", "a monopoly: the two at the request's first city"},
    {"monopoly-second-city", "a monopoly: the two at its second city alone"},
    {"monopoly-both-cities", "a monopoly: two at each of its two cities"},
    {"monopoly-self-cable",
     "a monopoly whose two count a cable from the city to itself twice"},
    {"monopoly-repeated-cable",
     "a monopoly whose two count a cable that the initial cables list more "
     "than once"},
    {"monopoly-over-redundant",
     "a monopoly where the buyer's cables join the two cities too (it is "
     "tested first)"},
    {"redundant",
     "Forbidden: redundant. (the buyer's cables join the two cities)"},
    {"redundant-self-cable", "redundant: the cable joins a city to itself"},
    {"redundant-two-cables", "redundant through a chain of two cables"},
    {"redundant-long-chain",
     "redundant through a chain of three cables or more"},
    {"redundant-not-owned",
     "redundant through a chain that holds a cable the buyer owns no more "
     "(sold on, or listed again for another company)"},
    {"sold", "Sold. (the cable changes hands)"},
    {"sold-by-first-owner",
     "sold by a company that has held it since the initial cables"},
    {"sold-by-later-owner", "sold by a company that bought it in the case"},
    {"sold-past-two",
     "sold to a buyer that counts three cables or more at a city of it (only "
     "two refuse)"},
};

// The rules a record's answer reaches: what the tests compare the covering
// path with.
inline filter::Reach reach(const Evidence& e) {
  using filter::reach;
  auto any = [](const std::vector<Named>& list, auto test) {
    return std::any_of(list.begin(), list.end(), test);
  };
  switch (e.rule) {
    case Evidence::no_cable:
      return reach(rule::no_such_cable);
    case Evidence::already:
      return reach(rule::already_owned) |
             (e.owner != e.b ? reach(rule::already_owned_before) : 0);
    case Evidence::monopoly: {
      filter::Reach r = reach(rule::monopoly);
      bool x = e.count_x == 2, y = e.count_y == 2 && e.y != e.x;
      r |= reach(x && y ? rule::monopoly_both_cities
                 : x    ? rule::monopoly_first_city
                        : rule::monopoly_second_city);
      if (any(e.two, [](const Named& c) { return c.first == c.second; }))
        r |= reach(rule::monopoly_self_cable);
      if (any(e.two, [](const Named& c) { return c.repeated; }))
        r |= reach(rule::monopoly_repeated_cable);
      if (e.joined) r |= reach(rule::monopoly_over_redundant);
      return r;
    }
    case Evidence::redundant: {
      filter::Reach r = reach(rule::redundant);
      if (e.x == e.y) return r | reach(rule::redundant_self_cable);
      r |= reach(e.chain.size() == 2 ? rule::redundant_two_cables
                                     : rule::redundant_long_chain);
      if (any(e.chain, [&](const Named& c) { return c.owner != e.b; }))
        r |= reach(rule::redundant_not_owned);
      return r;
    }
    case Evidence::sold:
      return reach(rule::sold) |
             reach(e.holding && e.bought ? rule::sold_by_later_owner
                                         : rule::sold_by_first_owner) |
             (e.count_x > 2 || e.count_y > 2 ? reach(rule::sold_past_two) : 0);
  }
  return 0;
}

// What coverage keeps beside the model's tables, per worker: of each cable
// whether its owner bought it and whether the initial cables list it more
// than once; per company and city whether a cable from the city to itself
// and how many cables listed more than once its count holds; and each
// company's forest of cables as a tree, as the evidence keeps it (explain.h)
// but without the counts' lists, to tell a chain's length and whether it
// holds a cable sold on. A case puts back only what its cables touched.
class Cover {
 public:
  // A case ends: every page it touched goes back, fresh.
  void reset() {
    for (uint32_t i : used_) {  // the pages this case touched, given back
      Page*& p = dir_[i];
      std::fill(std::begin(p->nodes), std::end(p->nodes), Node{});
      spare_.push_back(p);
      p = nullptr;
    }
    used_.clear();
    if (!marks_.empty()) marks_.clear();  // clear() sweeps every bucket
    flags_.clear();
  }

  // Initial cable c (cities x, y) of company k was loaded; held: the
  // companies that held it before (none: a new cable), and owner the one
  // that owned it; joined: k's forest joined x and y then.
  void loaded(uint32_t c, int k, int x, int y, const uint64_t (&held)[2],
              int owner, bool joined) {
    if (c >= flags_.size()) flags_.resize(c + std::size_t{1}, 0);
    if (owner >= 0 && owner != k) disowned(owner, x, y, c);
    if (x == y) mark(k, x) |= kSelf;
    if ((held[0] | held[1]) != 0) {
      if (!(flags_[c] & kRepeated)) {  // its first line counts as well
        flags_[c] |= kRepeated;
        int first = held[0] != 0 ? std::countr_zero(held[0])
                                 : 64 + std::countr_zero(held[1]);
        ++mark(first, x);
        ++mark(first, y);
      }
      ++mark(k, x);
      ++mark(k, y);
    }
    if (joined) join(k, x, y, c);
  }

  // Cable c (cities x, y) went from s to b, whose forest it joined.
  void sold(uint32_t c, int s, int b, int x, int y) {
    if (flags_[c] & kRepeated) {
      --mark(s, x);
      --mark(s, y);
      ++mark(b, x);
      ++mark(b, y);
    }
    disowned(s, x, y, c);
    flags_[c] |= kBought;
    join(b, x, y, c);
  }

  bool bought(uint32_t c) const { return flags_[c] & kBought; }
  // Whether company k's count at city holds a cable from the city to
  // itself, or a cable listed more than once.
  bool self(int k, int city) const { return peek(k, city) & kSelf; }
  bool repeated(int k, int city) const { return peek(k, city) & ~kSelf; }
  // Whether company k's forest joins x and y.
  bool joined(int k, int x, int y) { return root(k, x) == root(k, y); }

  // The rules of a redundant answer for x != y, joined in b's forest: the
  // chain's length, and whether it holds a cable b owns no more (a climb
  // along it, only where b's tree has such a cable).
  filter::Reach chain(const CableTable& H, int b, int x, int y) {
    int ux = node(b, x).up, uy = node(b, y).up;
    bool two = (ux != -1 && ux == uy) || (ux != -1 && node(b, ux).up == y) ||
               (uy != -1 && node(b, uy).up == x);
    filter::Reach r = filter::reach(two ? rule::redundant_two_cables
                                        : rule::redundant_long_chain);
    if (node(b, root(b, x)).lost > 0 && not_owned(H, b, x, y))
      r |= filter::reach(rule::redundant_not_owned);
    return r;
  }

 private:
  static constexpr uint8_t kBought = 1, kRepeated = 2;
  static constexpr uint32_t kSelf = uint32_t{1} << 31;

  // A city in a company's tree, as explain.h keeps it.
  struct Node {
    int16_t up = -1;
    int16_t link = -1;
    uint16_t size = 1;
    uint16_t lost = 0;  // at a root: cables of the tree not its company's
    uint32_t cable = 0;
    uint32_t seen = 0;
  };

  // The trees' nodes, in pages of kPage cities of one company, made as a
  // case first touches them and given back at its end: the memory a case
  // needs, however many cities and companies it spans.
  static constexpr int kPage = 64;
  struct Page {
    Node nodes[kPage];
  };
  static constexpr std::size_t kPages = (8080 + kPage - 1) / kPage;
  Node& node(int k, int city) {
    std::size_t i = static_cast<std::size_t>(k) * kPages +
                    static_cast<std::size_t>(city / kPage);
    Page* p = dir_.empty() ? nullptr : dir_[i];
    if (p == nullptr) [[unlikely]]
      p = page(i);
    return p->nodes[city % kPage];
  }
  [[gnu::noinline]] Page* page(std::size_t i) {
    if (dir_.empty()) dir_.resize(kRowsAtMost * kPages);  // a plain run: none
    if (spare_.empty()) {
      pages_.push_back(std::make_unique<Page>());
      spare_.push_back(pages_.back().get());
    }
    Page* p = dir_[i] = spare_.back();
    spare_.pop_back();
    used_.push_back(static_cast<uint32_t>(i));
    return p;
  }
  // Whether company k's tree has a node at city (else it is a fresh one).
  bool has(int k, int city) const {
    return !dir_.empty() &&
           dir_[static_cast<std::size_t>(k) * kPages +
                static_cast<std::size_t>(city / kPage)] != nullptr;
  }

  // The marks of company k at city: kept where a case has any, so that a
  // run of small cases makes none.
  uint32_t& mark(int k, int city) {
    return marks_[static_cast<uint32_t>(k) << 16 | static_cast<uint32_t>(city)];
  }
  uint32_t peek(int k, int city) const {
    if (marks_.empty()) return 0;
    auto it = marks_.find(static_cast<uint32_t>(k) << 16 |
                          static_cast<uint32_t>(city));
    return it == marks_.end() ? 0 : it->second;
  }
  static constexpr std::size_t kRowsAtMost = 111;

  // Company k owns cable c (cities x, y) no more: where its tree holds it,
  // that tree counts one cable lost.
  void disowned(int k, int x, int y, uint32_t c) {
    if (!has(k, x) || !has(k, y)) return;
    const Node &a = node(k, x), &b = node(k, y);
    if ((a.up == y && a.cable == c) || (b.up == x && b.cable == c)) {
      uint16_t& lost = node(k, root(k, x)).lost;
      if (lost < UINT16_MAX) ++lost;
    }
  }

  int root(int k, int city) {
    if (!has(k, city)) return city;  // a fresh node is a root
    int r = city;
    for (int up = node(k, r).link; up != -1; up = node(k, r).link) r = up;
    for (int at = city; at != r;) {
      Node& n = node(k, at);
      at = n.link;
      n.link = static_cast<int16_t>(r);
    }
    return r;
  }
  // As explain.h joins: the smaller tree turned to hang from its end.
  void join(int k, int x, int y, uint32_t c) {
    int rx = root(k, x), ry = root(k, y);
    if (rx == ry) return;
    if (node(k, rx).size < node(k, ry).size) {
      std::swap(rx, ry);
      std::swap(x, y);
    }
    Node &top = node(k, rx), &under = node(k, ry);
    under.link = static_cast<int16_t>(rx);
    top.size = static_cast<uint16_t>(top.size + under.size);
    top.lost =
        static_cast<uint16_t>(std::min<int>(UINT16_MAX, top.lost + under.lost));
    int prev = x;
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

  // Whether the way from x to y in b's tree holds a cable b owns no more:
  // both ends climb by turns until they meet, as explain.h finds a chain.
  bool not_owned(const CableTable& H, int b, int x, int y) {
    if (++search_ == uint32_t{1} << 31) {
      for (auto& p : pages_)
        for (Node& n : p->nodes) n.seen = 0;
      search_ = 1;
    }
    auto stamp = [&](int side) {
      return search_ << 1 | static_cast<uint32_t>(side);
    };
    for (auto& s : side_) s.clear();
    side_[0].push_back(x);
    side_[1].push_back(y);
    node(b, x).seen = stamp(0);
    node(b, y).seen = stamp(1);
    int meet = -1;
    for (bool top[2] = {false, false}; meet == -1 && !(top[0] && top[1]);) {
      for (int s = 0; s < 2 && meet == -1; ++s) {
        if (top[s]) continue;
        int up = node(b, side_[s].back()).up;
        if (up == -1) {
          top[s] = true;
          continue;
        }
        side_[s].push_back(up);
        Node& n = node(b, up);
        if (n.seen == stamp(s ^ 1)) meet = up;
        n.seen = stamp(s);
      }
    }
    for (std::vector<int>& climb : side_) {
      for (int at : climb) {
        if (at == meet) break;
        if (H.begin()[node(b, at).cable].owner != b) return true;
      }
    }
    return false;
  }

  std::vector<Page*> dir_;                    // by company and page
  std::vector<std::unique_ptr<Page>> pages_;  // every page made
  std::vector<Page*> spare_;                  // those not in use
  std::vector<uint32_t> used_;                // the pages of this case
  std::vector<uint8_t> flags_;                // by cable: kBought, kRepeated
  // By company and city: kSelf, and the count's lines of repeated cables.
  std::unordered_map<uint32_t, uint32_t> marks_;
  std::vector<int> side_[2];  // the climbs of a chain's two ends
  uint32_t search_ = 0;
};

}  // namespace regulate
