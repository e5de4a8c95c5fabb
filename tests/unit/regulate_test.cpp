// The company forests against a plain search, the counters beyond 16 bits
// and the cable index under chosen keys: what no answer shows directly.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "../../regulate/model.h"

namespace {

// A worker at the start of a case of n cities and c companies, with no
// cables or requests of its own.
std::unique_ptr<Worker> fresh(int n, int c) {
  auto w = std::make_unique<Worker>();
  const uint16_t header[6] = {
      static_cast<uint16_t>(n), static_cast<uint16_t>(c), 0, 0, 0, 0};
  w->begin(header);
  return w;
}

TEST(Forest, EveryCityStartsAsItsOwnRoot) {
  auto w = fresh(6, 2);
  for (int j = 0; j <= 2; ++j) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w->getp(j, i), i);
  }
}

TEST(Forest, SameCityIsAlreadyJoined) {
  auto w = fresh(6, 2);
  EXPECT_EQ(w->spoj(0, 2, 2), -1);
  EXPECT_EQ(w->spoj(0, 2, 3), 0);
  EXPECT_EQ(w->spoj(0, 3, 2), -1);
}

// Random joins against a plain search over the joins made so far: a join
// is refused exactly where its cities are connected already, getp gives
// two cities one root exactly where they are connected, and a root of rank
// r has at least 2^r cities in its tree, none more than r links from it.
TEST(ForestProperties, JoinsAgreeWithAPlainSearch) {
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    int n = 1 + static_cast<int>(gen() % 60);
    auto w = fresh(n, 2);
    const auto& F = w->forests();
    std::vector<std::vector<std::vector<int>>> next(
        3, std::vector<std::vector<int>>(n));
    auto connected = [&](int j, int a, int b) {
      std::vector<bool> seen(n);
      std::vector<int> todo = {a};
      seen[a] = true;
      while (!todo.empty()) {
        int c = todo.back();
        todo.pop_back();
        if (c == b) return true;
        for (int d : next[j][c]) {
          if (!seen[d]) {
            seen[d] = true;
            todo.push_back(d);
          }
        }
      }
      return false;
    };
    for (int step = 0; step < 300; ++step) {
      int j = static_cast<int>(gen() % 3);
      int a = static_cast<int>(gen() % n), b = static_cast<int>(gen() % n);
      bool was = connected(j, a, b);
      ASSERT_EQ(w->spoj(j, a, b) == -1, was) << round << " " << step;
      if (!was) {
        next[j][a].push_back(b);
        next[j][b].push_back(a);
      }
      if (step % 25 != 0) continue;
      for (int k = 0; k < 3; ++k) {
        std::vector<int> size(n);
        for (int c = 0; c < n; ++c) {
          int root = c, links = 0;
          while (F.p(k, root) != -1) {
            root = F.p(k, root);
            ++links;
          }
          ++size[root];
          ASSERT_LE(links, F.sz(k, root));
        }
        for (int c = 0; c < n; ++c) {
          if (F.p(k, c) == -1) {
            ASSERT_GE(size[c], 1 << F.sz(k, c));
          }
        }
        for (int c = 0; c < n; ++c) {
          int d = static_cast<int>(gen() % n);
          ASSERT_EQ(w->getp(k, c) == w->getp(k, d), connected(k, c, d));
        }
      }
    }
  }
}

TEST(Forest, CompaniesAreIndependent) {
  auto w = fresh(6, 2);
  ASSERT_EQ(w->spoj(0, 0, 1), 0);
  EXPECT_EQ(w->getp(1, 1), 1);
  EXPECT_EQ(w->getp(2, 1), 1);
  EXPECT_EQ(w->spoj(1, 0, 1), 0);
}

// The reset clears what the cables of the case touched: their companies'
// forests and counts at their cities, those of the companies that bought
// them included.
TEST(Forest, ResetRestoresEveryCityInUse) {
  auto w = fresh(6, 2);
  w->load(0, 5, 1);
  w->load(5, 3, 1);
  w->load(2, 2, 0);
  ASSERT_EQ(&w->sell(w->cable(0, 5), 0, 5, 0), &kSold);
  w->reset();
  EXPECT_TRUE(w->forests().fresh(3, 6));
  EXPECT_EQ(w->cable(0, 5), nullptr);
  EXPECT_EQ(&w->sell(w->cable(5, 0), 5, 0, 0), &kNoSuchCable);
}

// A city may hold more cable lines of one company than 16 bits count: the
// count stays exact, a count of 65538 is no monopoly, and the reset clears
// the side table's part of it.
TEST(Counts, BeyondSixteenBits) {
  auto w = fresh(3, 2);
  for (int n = 0; n < 65538; ++n) w->load(0, 1, 0);
  EXPECT_EQ(w->forests().comp(0, 0), 65538u);
  w->load(0, 2, 1);
  EXPECT_EQ(&w->sell(w->cable(0, 2), 0, 2, 0), &kSold);  // 65538 is not 2
  EXPECT_EQ(w->forests().comp(0, 0), 65539u);
  EXPECT_EQ(w->forests().comp(1, 0), 0u);
  w->reset();
  EXPECT_TRUE(w->forests().fresh(3, 3));
}

// Across the count that the entry holds itself (0, 1, 2) and the side
// table's (3 on): every count exact on the way up and down, past 16 bits.
TEST(Counts, ExactBothWays) {
  auto f = std::make_unique<Forests<kRows, kCities>>();
  for (int n = 0; n <= 65540; ++n) {
    if (n <= 6 || n >= 65534) {
      ASSERT_EQ(f->comp(0, 2), static_cast<uint64_t>(n));
      ASSERT_EQ(f->two(0, 2), n == 2);
    }
    f->add(0, 2);
  }
  for (int n = 65541; n > 0; --n) {
    if (n <= 6 || n >= 65534) {
      ASSERT_EQ(f->comp(0, 2), static_cast<uint64_t>(n));
      ASSERT_EQ(f->two(0, 2), n == 2);
    }
    f->sub(0, 2);
  }
  EXPECT_EQ(f->comp(0, 2), 0u);
  EXPECT_EQ(f->comp(0, 1), 0u);
  EXPECT_EQ(f->comp(1, 2), 0u);
}

// A sale is forbidden as a monopoly at exactly 2 cable lines of the buyer
// at either city, and allowed at 3.
TEST(Counts, MonopolyAtExactlyTwo) {
  auto w = fresh(5, 2);
  w->load(2, 3, 1);  // company 0 has none at city 3
  w->load(2, 0, 0);
  w->load(2, 1, 0);
  EXPECT_EQ(&w->sell(w->cable(3, 2), 3, 2, 0), &kMonopoly);
  w->load(2, 4, 0);
  EXPECT_EQ(&w->sell(w->cable(3, 2), 3, 2, 0), &kSold);
  EXPECT_EQ(w->forests().comp(0, 2), 4u);
  EXPECT_EQ(w->forests().comp(1, 2), 0u);
}
// Keys chosen to land in one stretch of the index under a known hash key:
// the index is built again under a fresh one, and then no look-up, of a
// cable there or not, takes more than kReach + 1 probes.
TEST(Cables, PiledKeysCostBoundedProbes) {
  CableTable t;
  t.reseed(12345);
  std::vector<std::pair<int, int>> piled;
  for (int x = 0; x < 8080 && piled.size() < 4000; ++x) {
    for (int y = x + 1; y < 8080 && piled.size() < 4000; y += 7) {
      if (t.probe(x, y).home < 4) piled.emplace_back(x, y);
    }
  }
  ASSERT_EQ(piled.size(), 4000u);
  std::size_t loaded = 400;  // all would land in 4 of the 1024 slots
  for (std::size_t n = 0; n < loaded; ++n)
    t.insert(piled[n].first, piled[n].second);
  EXPECT_GE(t.reseeds, 1u);
  EXPECT_LE(t.reach(), CableTable::kReach);
  for (std::size_t n = 0; n < piled.size(); ++n) {
    uint64_t before = t.probes;
    Cable* e = t.find(piled[n].second, piled[n].first);
    EXPECT_EQ(e != nullptr, n < loaded);
    ASSERT_LE(t.probes - before, CableTable::kReach + 1) << n;
  }
}

}  // namespace
