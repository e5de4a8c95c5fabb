// regulate's --coverage on inputs shaped against its forests: the upkeep
// (cities turned, walked, labelled: Cover::steps) stays within a constant
// a line where a climb along each chain would cost the chain's length, and
// the answers reach what their chains say. Seen in no output: the time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../regulate/model.h"

namespace {

using filter::Reach;
namespace rule = regulate::rule;

// Lines of an input, and the header of its case of n cities and c
// companies, with the counts taken from the lines that follow.
struct Case {
  int n = 0, c = 0;
  std::vector<std::string> cables, requests;
  void cable(int x, int y, int k) { cables.push_back(line(x, y, k)); }
  void request(int x, int y, int b) { requests.push_back(line(x, y, b)); }
  static std::string line(int x, int y, int k) {
    return std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(k) + "\n";
  }
  std::string text() const {
    std::string s = std::to_string(n) + " " + std::to_string(cables.size()) +
                    " " + std::to_string(c) + " " +
                    std::to_string(requests.size()) + "\n";
    for (const std::string& l : cables) s += l;
    for (const std::string& l : requests) s += l;
    return s + "0 0 0 0\n";
  }
  std::size_t lines() const { return cables.size() + requests.size(); }
};

// Each answer's reach as the covering worker gives it, and its upkeep.
struct Covered {
  std::vector<Reach> reaches;
  uint64_t steps = 0;
};
Covered cover(const Case& c) {
  std::string input = c.text();
  filter::Scanner in(-1);
  in.load(input);
  Reader reader;
  reader.mode = {.many = true, .strict = false, .explain = false};
  filter::Words<uint16_t> words;
  while (reader.next(in, words)) {
  }
  auto worker = std::make_unique<Worker>();
  std::string bytes;
  {
    filter::StringText out(bytes);
    worker->cover(std::span<const uint16_t>(words), false, out);
  }
  Covered got;
  got.reaches.resize(bytes.size() / sizeof(Reach));
  if (!got.reaches.empty())
    std::memcpy(got.reaches.data(), bytes.data(),
                got.reaches.size() * sizeof(Reach));
  got.steps = worker->covered.steps;
  return got;
}

// Upkeep a line at most: a few turns, walks and labels for each.
constexpr uint64_t kStepsALine = 16;

constexpr Reach kOwnedChain =
    filter::reach(rule::redundant) | filter::reach(rule::redundant_long_chain);

// Company 1 holds the chain 1-2-...-m, and a cable of its tree, 4000-8001,
// listed again for company 2 (so its tree holds a cable it owns no more,
// off the chain); company 2 holds 1-m.
Case chain(int m) {
  Case c{8080, 2, {}, {}};
  for (int i = 1; i < m; ++i) c.cable(i, i + 1, 1);
  c.cable(4000, 8001, 1);
  c.cable(4000, 8001, 2);
  c.cable(1, m, 2);
  return c;
}

TEST(CoverBound, OneLongChainAskedAgainAndAgain) {
  Case c = chain(8000);
  for (int i = 0; i < 20000; ++i) c.request(1, 8000, 1);
  Covered got = cover(c);
  ASSERT_EQ(got.reaches.size(), 20000u);
  for (Reach r : got.reaches) ASSERT_EQ(r, kOwnedChain);
  EXPECT_LE(got.steps, kStepsALine * c.lines());
}

// The same chain asked between ever other cities: each holds a cable from
// itself to itself, so that none counts two, and company 2 holds the
// cables asked for.
TEST(CoverBound, OneLongChainAskedAcross) {
  Case c = chain(8000);
  for (int i = 1; i <= 8000; ++i) c.cable(i, i, 1);
  for (int i = 2; i < 3990; ++i) c.cable(i, 8001 - i, 2);
  for (int t = 0; t < 20000; ++t) {
    int i = 2 + t % 3988;
    c.request(i, 8001 - i, 1);
  }
  Covered got = cover(c);
  ASSERT_EQ(got.reaches.size(), 20000u);
  for (Reach r : got.reaches) ASSERT_EQ(r, kOwnedChain);
  EXPECT_LE(got.steps, kStepsALine * c.lines());
}

// While the cables load, the chain's middle cable goes back and forth
// between companies 1 and 2: the chain splits and joins again each time.
TEST(CoverBound, ACableBackAndForthWhileLoading) {
  for (int last : {1, 2}) {
    Case c = chain(8000);
    for (int i = 0; i < 30000; ++i) c.cable(4000, 4001, 2 - i % 2);
    if (last == 2) c.cable(4000, 4001, 2);
    c.request(1, 8000, 1);
    Covered got = cover(c);
    ASSERT_EQ(got.reaches.size(), 1u);
    EXPECT_EQ(got.reaches[0],
              kOwnedChain |
                  (last == 2 ? filter::reach(rule::redundant_not_owned) : 0))
        << "the cable last listed for company " << last;
    EXPECT_LE(got.steps, kStepsALine * c.lines()) << last;
  }
}

// Company 1 holds a star of 7999 cables at city 1 and sells them one by
// one to company 2 (which counts three at city 1 from the start) but for
// 1-2 and 1-3, then is asked for 2-3: a chain of two cables it still owns,
// in a tree of thousands it owns no more.
TEST(CoverBound, AStarSoldCableByCable) {
  Case c{8080, 2, {}, {}};
  for (int i = 2; i <= 8000; ++i) c.cable(1, i, 1);
  c.cable(1, 1, 2);
  c.cable(1, 8001, 2);
  c.cable(2, 3, 2);
  for (int i = 4; i <= 8000; ++i) c.request(1, i, 2);
  c.request(2, 3, 1);
  Covered got = cover(c);
  ASSERT_EQ(got.reaches.size(), 7998u);
  for (std::size_t i = 0; i + 1 < got.reaches.size(); ++i)
    ASSERT_TRUE(got.reaches[i] & filter::reach(rule::sold)) << i;
  EXPECT_EQ(got.reaches.back(), filter::reach(rule::redundant) |
                                    filter::reach(rule::redundant_two_cables));
  EXPECT_LE(got.steps, kStepsALine * c.lines());
}

}  // namespace
