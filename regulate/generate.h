// Seeded test data for regulate (--generate): test cases and the
// terminator, every file valid under --strict. A profile is a shape of
// input; the knobs bound its sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/generation.h"
#include "common/tools/random.h"
#include "common/writing/output.h"

namespace regulate {

inline constexpr filter::Knob kKnobs[] = {
    {"cities", "cities of a case at most (max: exactly)", 1, 8080},
    {"companies", "companies of a case at most (max: exactly)", 1, 110},
    {"cables", "cable lines of a case at most (max, cluster: exactly)", 0,
     INT32_MAX / 2},
    {"requests", "request lines of a case at most (max, cluster: exactly)", 0,
     INT32_MAX / 2},
};

// The knobs each profile reads, and their values when not given.
namespace uses {
inline constexpr filter::Use kSmall[] = {
    {"cities", 6}, {"companies", 3}, {"cables", 8}, {"requests", 10}};
inline constexpr filter::Use kRandom[] = {
    {"cities", 1000}, {"companies", 110}, {"cables", 2000}, {"requests", 2000}};
inline constexpr filter::Use kMax[] = {{"cities", 8080},
                                       {"companies", 110},
                                       {"cables", 100000},
                                       {"requests", 1000000}};
inline constexpr filter::Use kResets[] = {{"cities", 8080}, {"companies", 110}};
inline constexpr filter::Use kCluster[] = {{"cables", 100000},
                                           {"requests", 100000}};
}  // namespace uses

inline constexpr filter::Profile kProfiles[] = {
    {"small", "many cases of a few cities, cables and requests (100 cases)",
     100, uses::kSmall},
    {"random", "cases of every size up to the knobs (20 cases)", 20,
     uses::kRandom},
    {"edge",
     "self cables, repeated cables, counts of 3, every refusal, cases at 8080 "
     "cities and 110 companies, many resets",
     30,
     {}},
    {"max",
     "the largest case: 8080 cities, 110 companies and the knobs' cables "
     "(100000) and requests (1000000)",
     1, uses::kMax},
    {"resets",
     "cases of 8080 cities and 110 companies with a few lines each "
     "(300 cases)",
     300, uses::kResets},
    {"cluster",
     "one case whose cables share one stretch of a table hashed with a fixed "
     "public multiplier, then requests for missing cables in that stretch",
     1, uses::kCluster},
};
static_assert(filter::well_made(kProfiles, kKnobs));

namespace gen {

inline void row(filter::Text& out, int64_t a, int64_t b, int64_t c) {
  out.integer(static_cast<int32_t>(a));
  out.put(' ');
  out.integer(static_cast<int32_t>(b));
  out.put(' ');
  out.integer(static_cast<int32_t>(c));
  out.put('\n');
}

inline void header(filter::Text& out, int n, int64_t m, int c, int64_t t) {
  out.integer(n);
  out.put(' ');
  row(out, m, c, t);
}

// One case of n cities and c companies with m cables and t requests. The
// cables mostly join two cities (now and then one city to itself, or a
// cable again); most requests name a cable of the case, either way round.
inline void random_case(filter::Random& r, int n, int c, int64_t m, int64_t t,
                        filter::Text& out) {
  header(out, n, m, c, t);
  // A sample of the cables, for the requests: all of them up to a bound.
  constexpr std::size_t kKept = std::size_t{1} << 20;
  std::vector<std::pair<int, int>> kept;
  kept.reserve(static_cast<std::size_t>(std::min<int64_t>(m, kKept)));
  for (int64_t i = 0; i < m; ++i) {
    int x = static_cast<int>(r.between(1, n));
    int y = static_cast<int>(r.between(1, n));
    if (x == y && n > 1 && !r.chance(1, 10)) y = x % n + 1;
    if (kept.size() < kKept) {
      kept.emplace_back(x, y);
    } else if (auto k = r.between(0, i); k < static_cast<int64_t>(kKept)) {
      kept[static_cast<std::size_t>(k)] = {x, y};
    }
    row(out, x, y, r.between(1, c));
  }
  for (int64_t i = 0; i < t; ++i) {
    int x, y;
    if (!kept.empty() && r.chance(4, 5)) {
      auto [a, b] = kept[static_cast<std::size_t>(
          r.between(0, static_cast<int64_t>(kept.size()) - 1))];
      x = a;
      y = b;
      if (r.chance(1, 2)) std::swap(x, y);
    } else {
      x = static_cast<int>(r.between(1, n));
      y = static_cast<int>(r.between(1, n));
    }
    row(out, x, y, r.between(1, c));
  }
}

// Cases that each show one rule or limit; the rest of --cases are small
// random cases at the limits.
inline constexpr std::string_view kEdge[] = {
    // A cable from a city to itself is never sold.
    "1 1 2 2\n1 1 1\n1 1 2\n1 1 1\n",
    // No requests; no cables.
    "3 2 2 0\n1 2 1\n2 3 2\n",
    "4 0 3 3\n1 2 1\n3 4 2\n1 1 3\n",
    // A cable listed again with another company.
    "3 3 2 3\n1 2 1\n1 2 2\n2 3 1\n1 2 1\n1 2 2\n2 3 2\n",
    // Three cables of one company at a city: not a monopoly.
    "5 4 2 2\n1 2 1\n1 3 1\n1 4 1\n1 5 2\n1 5 1\n1 5 2\n",
    // A monopoly, then after a sale none.
    "4 3 2 3\n1 2 1\n1 3 1\n1 4 2\n1 4 1\n1 2 2\n1 4 1\n",
    // Redundant through a cable sold away.
    "3 3 2 2\n1 2 1\n2 3 1\n1 3 2\n1 2 2\n1 3 1\n",
    // Held once, owned for good.
    "3 2 2 3\n1 2 1\n2 3 2\n1 2 2\n2 1 1\n1 2 2\n",
    // A monopoly that also closes a cycle.
    "4 4 2 1\n1 2 1\n1 3 1\n3 4 1\n1 4 2\n1 4 1\n",
    // The largest numbers of cities and companies.
    "8080 3 110 4\n1 8080 110\n8080 8079 1\n4040 1 55\n8080 1 1\n1 8080 110\n"
    "8079 8080 110\n1 4040 110\n",
};

// Distinct cables between two cities of 8080: what cluster can write.
inline constexpr int64_t kPairs = int64_t{8080} * 8079 / 2;

// The cluster shape: keys (x, y) whose home under Fibonacci hashing (the
// public multiplier 0x9E3779B97F4A7C15 on x << 16 | y, a table of twice
// the cables) falls in its first 2048 slots, or in as many more (a power
// of two) as m + t keys need; m of them are cables, the next t are
// requested without being cables (m + t at most kPairs).
inline void cluster(int64_t m, int64_t t, filter::Text& out) {
  uint64_t slots = 1024;
  while (slots < 2 * static_cast<uint64_t>(m)) slots *= 2;
  int shift = 64 - __builtin_ctzll(slots);
  constexpr uint64_t kGolden = 0x9E3779B97F4A7C15u;
  std::vector<std::pair<int, int>> keys;
  // The whole table holds every key: the loop ends.
  for (uint64_t stretch = 1 << 11; static_cast<int64_t>(keys.size()) < m + t;
       stretch *= 2) {
    keys.clear();
    for (uint64_t x = 0; x < 8080 && static_cast<int64_t>(keys.size()) < m + t;
         ++x) {
      for (uint64_t y = x + 1;
           y < 8080 && static_cast<int64_t>(keys.size()) < m + t; ++y) {
        if (((x << 16 | y) * kGolden) >> shift < stretch)
          keys.emplace_back(static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  header(out, 8080, m, 110, t);
  for (int64_t i = 0; i < m; ++i) {
    auto [x, y] = keys[static_cast<std::size_t>(i)];
    row(out, x + 1, y + 1, i % 110 + 1);
  }
  for (int64_t i = 0; i < t; ++i) {
    auto [x, y] = keys[static_cast<std::size_t>(m + i)];
    row(out, y + 1, x + 1, i % 110 + 1);
  }
}

}  // namespace gen

static_assert(filter::profile_named(kProfiles, "edge")->cases ==
              std::size(gen::kEdge) + 20);

// Writes the cases that g asks for, then the terminator where g is last.
inline void generate(const filter::Generation& asked, filter::Text& out) {
  const filter::Generation g = filter::settled(kProfiles, asked);
  filter::Random r(g.seed);
  const std::string& p = g.profile;
  if (p == "small" || p == "random") {
    int n_max = static_cast<int>(g.knob("cities"));
    int c_max = static_cast<int>(g.knob("companies"));
    int64_t m_max = g.knob("cables"), t_max = g.knob("requests");
    for (int64_t i = g.cases; i > 0; --i) {
      gen::random_case(r, static_cast<int>(r.between(1, n_max)),
                       static_cast<int>(r.between(1, c_max)),
                       r.between(0, m_max), r.between(0, t_max), out);
    }
  } else if (p == "edge") {
    filter::fixed_first(gen::kEdge, g.cases, out, [&] {
      int n = static_cast<int>(r.chance(1, 3) ? 8080 : r.between(1, 3));
      int c = static_cast<int>(r.chance(1, 2) ? 110 : 1);
      gen::random_case(r, n, c, r.between(0, 6), r.between(0, 6), out);
    });
  } else if (p == "max") {
    int cities = static_cast<int>(g.knob("cities"));
    int companies = static_cast<int>(g.knob("companies"));
    for (int64_t i = g.cases; i > 0; --i) {
      gen::random_case(r, cities, companies, g.knob("cables"),
                       g.knob("requests"), out);
    }
  } else if (p == "resets") {
    int cities = static_cast<int>(g.knob("cities"));
    int companies = static_cast<int>(g.knob("companies"));
    for (int64_t i = g.cases; i > 0; --i) {
      gen::random_case(r, cities, companies, r.between(1, 5), r.between(1, 5),
                       out);
    }
  } else if (p == "cluster") {
    int64_t m = g.knob("cables"), t = g.knob("requests");
    if (m + t > gen::kPairs) {
      throw filter::Unmet{"cables and requests of " + std::to_string(m + t) +
                          " in all; the distinct cables of 8080 cities are " +
                          std::to_string(gen::kPairs)};
    }
    for (int64_t i = g.cases; i > 0; --i) gen::cluster(m, t, out);
  }
  if (g.last) out.put("0 0 0 0\n");
}

}  // namespace regulate
