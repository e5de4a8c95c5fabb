// The shrinking loop on a toy format, against a failure known exactly: the
// result is 1-minimal, the same whichever way the candidates are tried, and
// every pass runs again after another changed something. The flat input
// against a plain list of cases: a candidate seen through its change, and
// the change made, give what the list gives.
#include "common/tools/shrink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <vector>

namespace {

using filter::shape::Case;
using filter::shape::Change;
using filter::shape::Flat;
using filter::shape::Input;
using filter::shape::Line;

// A case: a head number and one part of one-number lines, all from 0 to
// 100; at least one line where fewest says so.
struct Toy {
  static constexpr std::size_t parts = 1, kinds = 0;
  static constexpr std::size_t width(std::size_t) { return 1; }
  static inline std::size_t least_lines = 0;
  static std::size_t fewest(std::size_t) { return least_lines; }
  template <class K>
  static bool sound(const K&) {
    return true;
  }
  template <class K>
  static filter::shape::Bounds bounds(const K&, filter::shape::At) {
    return {0, 100};
  }
  static constexpr int name(std::size_t, std::size_t) { return 0; }
  static constexpr int counts(std::size_t) { return 0; }
};

Case toy(int64_t head, std::vector<int64_t> lines) {
  Case c;
  c.head = {head};
  c.parts.resize(1);
  for (int64_t v : lines) c.parts[0].push_back(Line{0, {v}});
  return c;
}

// The plain list of cases that a flat input with a change holds.
template <class S>
Input cases_of(const Flat<S>& f, const Change* ch = nullptr) {
  Input in;
  for (std::size_t c = 0; c < f.cases(); ++c) {
    if (ch != nullptr && ch->kind == Change::cases && c >= ch->from &&
        c < ch->to)
      continue;
    auto v = f.view(c, ch);
    Case k;
    for (std::size_t i = 0; i < v.heads(); ++i) k.head.push_back(v.head(i));
    k.parts.resize(S::parts);
    for (std::size_t p = 0; p < S::parts; ++p) {
      for (std::size_t i = 0; i < v.lines(p); ++i) {
        Line l;
        for (std::size_t j = 0; j < S::width(p); ++j)
          l.v.push_back(v.at(p, i, j));
        k.parts[p].push_back(l);
      }
    }
    in.push_back(k);
  }
  return in;
}

template <class S>
Flat<S> flat_of(const Input& in) {
  Flat<S> f;
  for (const Case& k : in) {
    f.begin();
    for (int64_t h : k.head) f.head(h);
    for (std::size_t p = 0; p < S::parts; ++p) {
      for (const Line& l : k.parts[p]) {
        if (l.v.size() == 1) f.line(p, {l.v[0]});
        if (l.v.size() == 2) f.line(p, {l.v[0], l.v[1]});
      }
    }
  }
  return f;
}

using Fails = std::function<bool(const Input&)>;

// Fails where some case has a head of at least 4 and a line of 7 somewhere
// before a line of at least 3.
bool seven_then_three(const Input& in) {
  for (const Case& c : in) {
    if (c.head[0] < 4) continue;
    bool seven = false;
    for (const Line& l : c.parts[0]) {
      if (seven && l.v[0] >= 3) return true;
      seven = seven || l.v[0] == 7;
    }
  }
  return false;
}

// The judge of the tests: every candidate judged, in either order; the
// first that fails wins.
struct Judge {
  Fails fails;
  bool backwards = false;
  int runs = 0;
  template <class Make, class Time>
  std::ptrdiff_t first(const Flat<Toy>& cur, std::size_t count, Make& make,
                       Time) {
    std::ptrdiff_t first = -1;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t i = backwards ? count - 1 - k : k;
      Change ch = make(i);
      if (ch.kind == Change::none) continue;
      ++runs;
      if (fails(cases_of(cur, &ch)) &&
          (first < 0 || static_cast<std::ptrdiff_t>(i) < first))
        first = static_cast<std::ptrdiff_t>(i);
    }
    return first;
  }
  void taken(const Flat<Toy>&) {}
};

Input shrunk(const Input& start, Fails fails, bool backwards = false) {
  std::atomic<bool> stop{false};
  Judge j{std::move(fails), backwards};
  filter::shape::Halt halt;
  halt.stop = &stop;
  filter::shape::Shrinker<Toy, Judge> s(flat_of<Toy>(start), j, halt);
  return cases_of(s.run());
}

Input start() {
  return {toy(9, {1, 2, 3}), toy(50, {5, 7, 1, 9, 8, 7, 6, 2, 40, 3}),
          toy(2, {7, 7, 7}), toy(60, {9, 9, 7, 4})};
}

// No case, no line less, no number one lower fails.
void expect_one_minimal(const Input& got, const Fails& fails) {
  ASSERT_TRUE(fails(got));
  for (std::size_t c = 0; c < got.size(); ++c) {
    Input without = got;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(c));
    if (!without.empty()) {
      EXPECT_FALSE(fails(without)) << "without case " << c;
    }
    for (std::size_t l = 0; l < got[c].parts[0].size(); ++l) {
      Input fewer = got;
      fewer[c].parts[0].erase(fewer[c].parts[0].begin() +
                              static_cast<std::ptrdiff_t>(l));
      EXPECT_FALSE(fails(fewer)) << "line " << l << " of case " << c;
      Input lower = got;
      if (lower[c].parts[0][l].v[0] > 0) {
        --lower[c].parts[0][l].v[0];
        EXPECT_FALSE(fails(lower)) << "line " << l << " one lower";
      }
    }
    Input lower = got;
    if (lower[c].head[0] > 0) {
      --lower[c].head[0];
      EXPECT_FALSE(fails(lower)) << "head of case " << c << " one lower";
    }
  }
}

TEST(Shrinker, EndsOneMinimal) {
  Input got = shrunk(start(), seven_then_three);
  expect_one_minimal(got, seven_then_three);
  // Here the least case is the only one: head 4, lines 7 and 3.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], toy(4, {7, 3}));
}

TEST(Shrinker, SameResultWhicheverOrderTheCandidatesRun) {
  EXPECT_EQ(shrunk(start(), seven_then_three),
            shrunk(start(), seven_then_three, true));
}

// Two faults: a line 7 alone in its case fails, and so does a 7 anywhere
// while there is more than one case. No case can go at first; once the
// lines are cut, one can, and the cases are tried again.
TEST(Shrinker, DropsCasesAgainAfterTheOtherPasses) {
  Fails fails = [](const Input& in) {
    for (const Case& c : in) {
      for (const Line& l : c.parts[0]) {
        if (l.v[0] == 7 && (in.size() > 1 || c.parts[0].size() == 1))
          return true;
      }
    }
    return false;
  };
  Input start = {toy(0, {7, 3}), toy(0, {5})};
  ASSERT_TRUE(fails(start));
  ASSERT_FALSE(fails({start[0]}));
  ASSERT_FALSE(fails({start[1]}));
  Input got = shrunk(start, fails);
  expect_one_minimal(got, fails);
  EXPECT_EQ(got, Input{toy(0, {7})});
}

TEST(Shrinker, KeepsTheLinesAPartMustHave) {
  Fails any_head = [](const Input& in) {
    for (const Case& c : in) {
      if (c.head[0] >= 4) return true;
    }
    return false;
  };
  Input none = shrunk({toy(5, {7, 3, 9})}, any_head);
  Toy::least_lines = 1;
  Input one = shrunk({toy(5, {7, 3, 9})}, any_head);
  Toy::least_lines = 0;
  EXPECT_EQ(none, Input{toy(4, {})});
  EXPECT_EQ(one, Input{toy(4, {0})});
}

struct Never {
  template <class Make, class Time>
  std::ptrdiff_t first(const Flat<Toy>&, std::size_t, Make&, Time) {
    ADD_FAILURE() << "a candidate was tried after the stop";
    return -1;
  }
  void taken(const Flat<Toy>&) {}
};

TEST(Shrinker, AStopEndsItWhereItIs) {
  std::atomic<bool> stop{true};
  Never never;
  filter::shape::Halt halt;
  halt.stop = &stop;
  filter::shape::Shrinker<Toy, Never> s(flat_of<Toy>(start()), never, halt);
  EXPECT_EQ(cases_of(s.run()), start());
}

// Two parts: one-number lines, and pairs whose first number is a name
// (kind 1) that the head's number counts.
struct Two {
  static constexpr std::size_t parts = 2, kinds = 1;
  static constexpr std::size_t width(std::size_t p) { return p == 0 ? 1 : 2; }
  static constexpr int name(std::size_t p, std::size_t j) {
    return p == 1 && j == 0 ? 1 : 0;
  }
  static constexpr int counts(std::size_t i) { return i == 0 ? 1 : 0; }
};

// A change made on a plain list, as Flat must make it.
Input changed(Input in, const Change& ch) {
  switch (ch.kind) {
    case Change::none:
      break;
    case Change::cases:
      in.erase(in.begin() + static_cast<std::ptrdiff_t>(ch.from),
               in.begin() + static_cast<std::ptrdiff_t>(ch.to));
      break;
    case Change::lines: {
      auto& ls = in[ch.c].parts[ch.p];
      ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(ch.from),
               ls.begin() + static_cast<std::ptrdiff_t>(ch.to));
      break;
    }
    case Change::number:
      if (ch.at.part < 0) {
        in[ch.c].head[ch.at.k] = ch.value;
      } else {
        in[ch.c]
            .parts[static_cast<std::size_t>(ch.at.part)][ch.at.line]
            .v[ch.at.k] = ch.value;
      }
      break;
    case Change::names:
      for (Case& k : in) {
        std::vector<int64_t> used;
        for (const Line& l : k.parts[1]) used.push_back(l.v[0]);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (Line& l : k.parts[1]) {
          l.v[0] = std::lower_bound(used.begin(), used.end(), l.v[0]) -
                   used.begin() + 1;
        }
        k.head[0] = std::max<int64_t>(1, static_cast<int64_t>(used.size()));
      }
      break;
  }
  return in;
}

TEST(Flat, ChangesSeenAndMadeAsOnAListOfCases) {
  std::mt19937 rng(45);
  auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1));
  };
  for (int round = 0; round < 300; ++round) {
    Input in;
    for (std::size_t c = below(5) + 1; c > 0; --c) {
      Case k;
      k.head = {static_cast<int64_t>(below(50)),
                static_cast<int64_t>(below(9))};
      k.parts.resize(2);
      for (std::size_t i = below(6); i > 0; --i)
        k.parts[0].push_back(Line{0, {static_cast<int64_t>(below(100)) - 50}});
      for (std::size_t i = below(6); i > 0; --i) {
        k.parts[1].push_back(Line{0,
                                  {static_cast<int64_t>(below(20)) + 3,
                                   static_cast<int64_t>(below(100))}});
      }
      in.push_back(k);
    }
    Flat<Two> f = flat_of<Two>(in);
    ASSERT_EQ(cases_of(f), in);
    for (int step = 0; step < 8 && !in.empty(); ++step) {
      Change ch;
      std::size_t c = below(in.size());
      switch (below(4)) {
        case 0:
          ch.kind = Change::cases;
          ch.from = below(in.size());
          ch.to = ch.from + 1 + below(in.size() - ch.from);
          break;
        case 1: {
          ch.kind = Change::lines;
          ch.c = c;
          ch.p = below(2);
          std::size_t n = in[c].parts[ch.p].size();
          if (n == 0) continue;
          ch.from = below(n);
          ch.to = ch.from + 1 + below(n - ch.from);
          break;
        }
        case 2: {
          ch.kind = Change::number;
          ch.c = c;
          ch.value = static_cast<int64_t>(below(1000));
          std::size_t p = below(3);
          if (p == 2 || in[c].parts[p].empty()) {
            ch.at = {-1, 0, below(2)};
          } else {
            ch.at = {static_cast<int>(p), below(in[c].parts[p].size()),
                     below(Two::width(p))};
          }
          break;
        }
        default:
          ch.kind = Change::names;
          break;
      }
      filter::shape::Names names = f.names();
      ch.renaming = &names;
      Input want = changed(in, ch);
      ASSERT_EQ(cases_of(f, &ch), want)
          << "round " << round << " step " << step;
      f.apply(ch);
      ASSERT_EQ(cases_of(f), want) << "round " << round << " step " << step;
      in = want;
    }
  }
}

}  // namespace
