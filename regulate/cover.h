// The rules and corners of regulate that an answer reaches (--coverage):
// their table, with the names the manual page lists; what coverage keeps
// beside the model's tables to tell them (Cover); and the same told from
// an answer's record (reach), which the tests hold the two to.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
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
     "Already owned. where the buyer is a holder of the cable, not its owner"},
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
// company's forest of cables as a rooted tree (the cables that joined it,
// as explain.h keeps them), 8 bytes a company and city.
//
// A redundant answer's chain is the tree's way between its two cities. It
// has two cables where the cities share a parent or one is the other's
// grandparent. It holds a cable the buyer owns no more where the two
// cities lie in different pieces of the buyer's tree cut at every such
// cable: each piece has a label, kept as cables are won and lost, so the
// answer reads two labels. A join hangs the model's lower-ranked side,
// turned to hang from its end, so a city turns at most once per rank it
// gains; a piece split or joined is relabelled on its smaller side, found
// by walking both sides in turns. While the initial cables load, a cable
// may pass back and forth between companies: a company whose pieces are
// then too long to walk has its labels made anew once, when the requests
// begin; after that a company never wins back a cable it held, and every
// cable is lost at most once per tree.
class Cover {
 public:
  // Upkeep done so far: cities turned, walked and labelled (for tests of
  // the bound).
  uint64_t steps = 0;

  // A case of the given rows, cities and lines begins; its tables are
  // fresh. The nodes are made on the first case covered (a plain run makes
  // none): in one table of every company and city where the case's part of
  // it is small or the case large (in huge pages from the first large case
  // on), else, for a few lines over many cities, in pages of kPage cities
  // taken as the case touches them.
  void begin(int rows, int cities, uint64_t lines) {
    bool large = lines >= kLarge;
    flat_ = large || sizeof(Node) * static_cast<std::size_t>(rows) *
                             static_cast<std::size_t>(cities) <=
                         kSmallPart;
    if (flat_ && table_.data() == nullptr) table_.grow(kTable, false);
    if (large && !huge_) {
      table_.release();
      table_.grow(kTable);
      huge_ = true;
    }
    if (!flat_ && dir_.empty()) {
      dir_.resize(kRowsAtMost * kPages);
      arena_.grow(sizeof(Page) * kRowsAtMost * kPages, false);
    }
    loading_ = true;
  }

  // A case ends: every node it touched goes back, fresh, as do the marks.
  // Called before the model's tables are cleared.
  void reset(const CableTable& H) {
    if (flat_) {
      for (const Cable& e : H) {
        for (int half = 0; half < 2; ++half) {
          for (uint64_t bits = e.held[half]; bits != 0; bits &= bits - 1) {
            int k = 64 * half + std::countr_zero(bits);
            node(k, e.first()) = Node{};
            node(k, e.second()) = Node{};
          }
        }
      }
    }
    for (uint32_t i : used_) {
      page_at(dir_[i]) = Page{};
      spare_.push_back(dir_[i]);
      dir_[i] = 0;
    }
    used_.clear();
    std::fill(std::begin(fresh_), std::end(fresh_), uint16_t{0});
    if (!marks_.empty()) marks_.clear();  // clear() sweeps every bucket
    flags_.clear();
    loading_ = true;
    dirty_[0] = dirty_[1] = 0;
  }

  // Starts loading the node of company k at city.
  void prefetch(int k, int city) const {
    if (flat_) {
      __builtin_prefetch(&flat(k, city));
    } else if (uint32_t p = dir_.empty() ? 0 : dir_[slot(k, city)]; p != 0) {
      __builtin_prefetch(&page_at(p).nodes[city % kPage]);
    }
  }

  // Initial cable c (cities x, y) of company k was loaded; held: the
  // companies that held it before (none: a new cable), and owner the one
  // that owned it; child: where k's forest joined x and y by it, the city
  // of the side the model hung from the other, else -1.
  void loaded(uint32_t c, int k, int x, int y, const uint64_t (&held)[2],
              int owner, int child) {
    if (c >= flags_.size()) flags_.resize(c + std::size_t{1}, 0);
    if (owner >= 0 && owner != k) disowned(owner, x, y);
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
    if (child >= 0) {
      join(k, child, child == x ? y : x);
    } else if (int at = below(k, x, y); at >= 0 && owner != k) {
      // A cable of k's tree that k owns again.
      Node& n = node(k, at);
      if (!dirty(k)) merge(k, at, parent(n));
      n.up |= kOwned;
      if (!(n.up & kListed)) list(k, parent(n), at);
    }
  }

  // The requests begin: the labels of each company whose pieces were too
  // long to walk while the cables loaded, made anew.
  void build(const CableTable& H) {
    loading_ = false;
    if ((dirty_[0] | dirty_[1]) == 0) return;
    auto each = [&](auto f) {
      for (const Cable& e : H) {
        for (int half = 0; half < 2; ++half) {
          for (uint64_t bits = e.held[half] & dirty_[half]; bits != 0;
               bits &= bits - 1) {
            int k = 64 * half + std::countr_zero(bits);
            f(k, e.first());
            f(k, e.second());
          }
        }
      }
    };
    each([&](int k, int city) { node(k, city).label = 0; });
    each([&](int k, int city) {
      if (node(k, city).label != 0) return;
      if (alone(k, city)) {
        node(k, city).label = fresh(k);
        return;
      }
      walk_[0].start(city);
      while (step(k, walk_[0])) {
      }
      relabel(k, walk_[0], fresh(k));
    });
    dirty_[0] = dirty_[1] = 0;
  }
  bool built() const { return !loading_; }

  // Cable c (cities x, y) went from s to b, whose forest it joined; child:
  // the city of the side the model hung from the other.
  void sold(uint32_t c, int s, int b, int x, int y, int child) {
    if (flags_[c] & kRepeated) {
      --mark(s, x);
      --mark(s, y);
      ++mark(b, x);
      ++mark(b, y);
    }
    disowned(s, x, y);
    flags_[c] |= kBought;
    join(b, child, child == x ? y : x);
  }

  bool bought(uint32_t c) const { return flags_[c] & kBought; }
  // Whether company k's count at city holds a cable from the city to
  // itself, or a cable listed more than once.
  bool self(int k, int city) const { return peek(k, city) & kSelf; }
  bool repeated(int k, int city) const { return peek(k, city) & ~kSelf; }

  // The rules of a redundant answer for x != y, joined in b's forest: the
  // chain's length, and whether it holds a cable b owns no more.
  filter::Reach chain(int b, int x, int y) {
    const Node &nx = node(b, x), &ny = node(b, y);
    int ux = parent(nx), uy = parent(ny);
    bool two = (ux != -1 && ux == uy) ||
               (ux != -1 && parent(node(b, ux)) == y) ||
               (uy != -1 && parent(node(b, uy)) == x);
    filter::Reach r = filter::reach(two ? rule::redundant_two_cables
                                        : rule::redundant_long_chain);
    if (nx.label != ny.label) r |= filter::reach(rule::redundant_not_owned);
    return r;
  }

 private:
  static constexpr uint8_t kBought = 1, kRepeated = 2;
  static constexpr uint32_t kSelf = uint32_t{1} << 31;

  // A city in a company's tree: its parent city + 1 (0 at a root), whether
  // the company owns the cable to it (kOwned), and whether the city is on
  // the parent's list of owned children (kListed: while the cable is owned,
  // and lost ones until a walk passes them); the label of its piece (0 for
  // none yet); the first of its owned children and its next sibling, + 1.
  struct Node {
    uint16_t up = 0;
    uint16_t label = 0;
    uint16_t child = 0;
    uint16_t next = 0;
  };
  static constexpr uint16_t kCity = 0x1FFF, kOwned = 0x2000, kListed = 0x4000;
  static constexpr int kTreeCities = 8080;  // as the model's tables
  static constexpr std::size_t kRowsAtMost = 111;

  // The nodes, in pages of kPage cities of one company, taken as a case
  // first touches them and given back at its end: the memory a case needs,
  // however many cities and companies it spans. A page is numbered from 1
  // in an arena of them all, mapped at once and touched as taken.
  static constexpr int kPage = 64;
  static constexpr std::size_t kPages = (kTreeCities + kPage - 1) / kPage;
  struct Page {
    Node nodes[kPage];
  };
  static std::size_t slot(int k, int city) {
    return static_cast<std::size_t>(k) * kPages +
           static_cast<std::size_t>(city / kPage);
  }
  Page& page_at(uint32_t p) const {
    return static_cast<Page*>(arena_.data())[p - 1];
  }
  Node& flat(int k, int city) const {
    return static_cast<Node*>(
        table_.data())[static_cast<std::size_t>(k) * kTreeCities +
                       static_cast<std::size_t>(city)];
  }
  static constexpr std::size_t kTable =
      sizeof(Node) * kRowsAtMost * kTreeCities;
  static constexpr uint64_t kLarge = uint64_t{1} << 15;  // as Forests
  static constexpr std::size_t kSmallPart = std::size_t{1} << 20;
  [[gnu::always_inline]] Node& node(int k, int city) {
    if (flat_) return flat(k, city);
    uint32_t& p = dir_[slot(k, city)];
    if (p == 0) [[unlikely]]
      p = take(slot(k, city));
    return page_at(p).nodes[city % kPage];
  }
  [[gnu::noinline]] uint32_t take(std::size_t at) {
    used_.push_back(static_cast<uint32_t>(at));
    if (spare_.empty()) return ++taken_;
    uint32_t p = spare_.back();
    spare_.pop_back();
    return p;
  }
  static int parent(const Node& n) { return (n.up & kCity) - 1; }

  // Of the cable x-y, the city that hangs from the other in company k's
  // tree, -1 where the tree does not hold it (cities are joined by one
  // cable at most).
  int below(int k, int x, int y) {
    if (x == y) return -1;
    if (parent(node(k, x)) == y) return x;
    if (parent(node(k, y)) == x) return y;
    return -1;
  }

  // Puts city on the list of owned children of p, or takes it off.
  void list(int k, int p, int city) {
    Node &n = node(k, city), &up = node(k, p);
    n.next = up.child;
    up.child = static_cast<uint16_t>(city + 1);
    n.up |= kListed;
  }
  void unlist(int k, int p, int city) {
    for (uint16_t* at = &node(k, p).child; *at != 0;) {
      ++steps;
      Node& n = node(k, *at - 1);
      if (*at - 1 == city || !(n.up & kOwned)) {  // lost ones go as well
        bool found = *at - 1 == city;
        *at = n.next;
        n.next = 0;
        n.up &= static_cast<uint16_t>(~kListed);
        if (found) return;
      } else {
        at = &n.next;
      }
    }
  }

  // Company k owns the cable x-y no more: where its tree holds it, the
  // piece across it splits.
  void disowned(int k, int x, int y) {
    int at = below(k, x, y);
    if (at < 0) return;
    node(k, at).up &= static_cast<uint16_t>(~kOwned);
    if (dirty(k)) return;
    int p = x == at ? y : x;
    if (alone(k, at)) {  // mostly: a cable owned alone at a city
      node(k, at).label = fresh(k);
    } else if (alone(k, p)) {
      node(k, p).label = fresh(k);
    } else if (int side = race(k, at, p); side >= 0) {
      relabel(k, walk_[side], fresh(k));
    }
  }
  // The pieces of a and b in company k become one, under the label of the
  // larger (a city new to the tree has none yet).
  void merge(int k, int a, int b) {
    Node &na = node(k, a), &nb = node(k, b);
    if (alone(k, a)) {
      if (nb.label == 0) nb.label = fresh(k);
      na.label = nb.label;
    } else if (alone(k, b)) {
      nb.label = na.label;
    } else if (int side = race(k, a, b); side >= 0) {
      relabel(k, walk_[side], node(k, side == 0 ? b : a).label);
    }
  }
  bool dirty(int k) const { return dirty_[k >> 6] >> (k & 63) & 1; }
  // Whether city is alone in its piece of company k's tree: no owned cable
  // to its parent, none to a child (a lost child on its list is taken off).
  bool alone(int k, int city) {
    Node& n = node(k, city);
    if (n.up & kOwned) return false;
    while (n.child != 0) {
      Node& kid = node(k, n.child - 1);
      if (kid.up & kOwned) return false;
      n.child = kid.next;
      kid.next = 0;
      kid.up &= static_cast<uint16_t>(~kListed);
    }
    return true;
  }

  // The cable from w to u, owned by k, joins k's forest: w's tree is turned
  // to hang from w, and w from u; the pieces of w and u become one, under
  // the label of the larger.
  void join(int k, int w, int u) {
    if (!dirty(k)) merge(k, w, u);
    int prev = u;
    uint16_t owned = kOwned;
    for (int at = w; at != -1;) {
      ++steps;
      Node& n = node(k, at);
      int up = parent(n);
      uint16_t was = n.up & kOwned;
      if (n.up & kListed) unlist(k, up, at);
      n.up = static_cast<uint16_t>((prev + 1) | owned);
      if (owned) list(k, prev, at);
      prev = at;
      owned = was;
      at = up;
    }
  }

  // A walk over the piece of a city: through owned cables, up and down,
  // one cable a step, each city it reaches kept.
  struct Walk {
    struct At {
      int16_t city, from;
      uint16_t child;  // the next child to look at + 1, 0: none left
      uint16_t kept;   // the child before it on the list + 1, 0: none
      bool up;         // the parent is still to look at
    };
    std::vector<At> stack;
    std::vector<uint16_t> seen;
    void start(int city) {
      stack.assign(1, {static_cast<int16_t>(city), -1, 0, 0, true});
      seen.assign(1, static_cast<uint16_t>(city));
    }
  };
  // One step of a walk in company k; false once it has seen the whole
  // piece. Lost children met on the way leave their lists.
  bool step(int k, Walk& w) {
    ++steps;
    Walk::At& at = w.stack.back();
    Node& n = node(k, at.city);
    int next = -1;
    if (at.up) {
      at.up = false;
      at.child = n.child;
      if ((n.up & kOwned) && parent(n) != at.from) next = parent(n);
    } else if (at.child == 0) {
      w.stack.pop_back();
      return !w.stack.empty();
    } else {
      int c = at.child - 1;
      Node& kid = node(k, c);
      at.child = kid.next;
      if (!(kid.up & kOwned)) {  // lost: off the list, in place
        (at.kept == 0 ? n.child : node(k, at.kept - 1).next) = kid.next;
        kid.next = 0;
        kid.up &= static_cast<uint16_t>(~kListed);
      } else {
        at.kept = static_cast<uint16_t>(c + 1);
        if (c != at.from) next = c;
      }
    }
    if (next >= 0) {
      int16_t from = at.city;
      w.stack.push_back({static_cast<int16_t>(next), from, 0, 0, true});
      w.seen.push_back(static_cast<uint16_t>(next));
    }
    return true;
  }
  // Walks the pieces of a and b in company k by turns: the one seen whole
  // first (0: a's, 1: b's), the smaller or as large.
  // While the cables load, a piece may be split and joined again by one
  // cable passing back and forth: a race that goes on past kLoadingSteps
  // leaves the company's labels to be made anew (-1).
  int race(int k, int a, int b) {
    walk_[0].start(a);
    walk_[1].start(b);
    for (int left = kLoadingSteps; !loading_ || left > 0; --left) {
      if (!step(k, walk_[0])) return 0;
      if (!step(k, walk_[1])) return 1;
    }
    dirty_[k >> 6] |= uint64_t{1} << (k & 63);
    return -1;
  }
  static constexpr int kLoadingSteps = 64;
  void relabel(int k, const Walk& w, uint16_t label) {
    for (uint16_t city : w.seen) node(k, city).label = label;
  }
  // A label no piece of company k has in this case: each piece made (one
  // a city or a split) takes one, fewer than 3 * 8080 in all.
  uint16_t fresh(int k) { return ++fresh_[k]; }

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

  bool flat_ = false;  // the case's nodes are in table_
  Pages table_;        // by company and city
  bool huge_ = false;
  std::vector<uint32_t> dir_;    // by company and page: its page, 0: none
  Pages arena_;                  // the pages
  uint32_t taken_ = 0;           // pages of the arena taken so far
  std::vector<uint32_t> spare_;  // those given back
  std::vector<uint32_t> used_;   // the directory's entries of this case
  bool loading_ = true;          // the requests of the case have not begun
  uint64_t dirty_[2] = {};       // companies whose labels are to be made anew
  uint16_t fresh_[kRowsAtMost] = {};  // by company: the last label given
  Walk walk_[2];
  std::vector<uint8_t> flags_;  // by cable: kBought, kRepeated
  // By company and city: kSelf, and the count's lines of repeated cables.
  std::unordered_map<uint32_t, uint32_t> marks_;
};

}  // namespace regulate
