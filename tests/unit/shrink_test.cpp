// The shrinking loop on a toy format, against a failure known exactly: the
// result is 1-minimal, and the same whichever way the candidates are tried.
#include "common/tools/shrink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using filter::shape::Case;
using filter::shape::Input;
using filter::shape::Line;

// A case: a head number and one part of one-number lines, all from 0 to
// 100; at least one line where fewest says so.
struct Toy {
  static inline std::size_t least_lines = 0;
  static std::size_t fewest(std::size_t) { return least_lines; }
  static filter::shape::Bounds bounds(const Case&, filter::shape::At) {
    return {0, 100};
  }
  static bool renumber(Case&) { return false; }
};

Case toy(int64_t head, std::vector<int64_t> lines) {
  Case c;
  c.head = {head};
  c.parts.resize(1);
  for (int64_t v : lines) c.parts[0].push_back(Line{0, {v}});
  return c;
}

// Fails where some case has a head of at least 4 and a line of 7 somewhere
// before a line of at least 3.
// With only_head, any case with a head of at least 4 fails.
bool only_head = false;
bool fails(const Input& in) {
  for (const Case& c : in) {
    if (c.head[0] < 4) continue;
    if (only_head) return true;
    bool seven = false;
    for (const Line& l : c.parts[0]) {
      if (seven && l.v[0] >= 3) return true;
      seven = seven || l.v[0] == 7;
    }
  }
  return false;
}

Input shrunk(Input start, bool backwards, int* runs = nullptr) {
  std::atomic<bool> stop{false};
  auto try_all = [&](const std::vector<Input>& cands) -> std::ptrdiff_t {
    // Every candidate judged, in either order: the first that fails wins.
    std::ptrdiff_t first = -1;
    for (std::size_t k = 0; k < cands.size(); ++k) {
      std::size_t i = backwards ? cands.size() - 1 - k : k;
      if (runs != nullptr) ++*runs;
      if (fails(cands[i]) &&
          (first < 0 || static_cast<std::ptrdiff_t>(i) < first))
        first = static_cast<std::ptrdiff_t>(i);
    }
    return first;
  };
  filter::shape::Shrinker<Toy, decltype(try_all)> s(std::move(start), try_all,
                                                    stop);
  return s.run();
}

Input start() {
  return {toy(9, {1, 2, 3}), toy(50, {5, 7, 1, 9, 8, 7, 6, 2, 40, 3}),
          toy(2, {7, 7, 7}), toy(60, {9, 9, 7, 4})};
}

TEST(Shrinker, EndsOneMinimal) {
  Input got = shrunk(start(), false);
  ASSERT_TRUE(fails(got));
  // No case, no line less, no number one lower fails.
  for (std::size_t c = 0; c < got.size(); ++c) {
    Input without = got;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(c));
    if (!without.empty()) {
      EXPECT_FALSE(fails(without));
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
    --lower[c].head[0];
    EXPECT_FALSE(fails(lower));
  }
  // Here the least case is the only one: head 4, lines 7 and 3.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], toy(4, {7, 3}));
}

TEST(Shrinker, SameResultWhicheverOrderTheCandidatesRun) {
  EXPECT_EQ(shrunk(start(), false), shrunk(start(), true));
}

TEST(Shrinker, KeepsTheLinesAPartMustHave) {
  only_head = true;
  Input none = shrunk({toy(5, {7, 3, 9})}, false);
  Toy::least_lines = 1;
  Input one = shrunk({toy(5, {7, 3, 9})}, false);
  Toy::least_lines = 0;
  only_head = false;
  EXPECT_EQ(none, Input{toy(4, {})});
  EXPECT_EQ(one, Input{toy(4, {0})});
}

TEST(Shrinker, AStopEndsItWhereItIs) {
  std::atomic<bool> stop{true};
  auto never = [](const std::vector<Input>&) -> std::ptrdiff_t {
    ADD_FAILURE() << "a candidate was tried after the stop";
    return -1;
  };
  filter::shape::Shrinker<Toy, decltype(never)> s(start(), never, stop);
  EXPECT_EQ(s.run(), start());
}

}  // namespace
