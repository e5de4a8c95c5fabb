// Seeded test data for shapematch (--generate): pairs of figures and the
// terminator, every file valid under --strict ("L x y" commands, "E" and a
// CR LF). A profile is a shape of input; the knobs bound its sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tools/generation.h"
#include "common/tools/random.h"
#include "common/writing/output.h"

namespace shapematch {

inline constexpr filter::Knob kKnobs[] = {
    {"segments",
     "segments of a figure at most (max, matching, unordered, "
     "collinear, groups, tiny: exactly; matching: a multiple of 8)",
     0, 1000},
    {"span", "coordinates lie within -span..span", 1, INT32_MAX},
};

// The knobs each profile reads, and their values when not given.
namespace uses {
inline constexpr filter::Use kSmall[] = {{"segments", 5}, {"span", 5}};
inline constexpr filter::Use kRandom[] = {{"segments", 100}, {"span", 1000000}};
inline constexpr filter::Use kMax[] = {{"segments", 1000}, {"span", INT32_MAX}};
inline constexpr filter::Use kMatching[] = {
    {"segments", 1000, 8, "a figure is whole orbits of the eight symmetries"},
    {"span", 50}};
inline constexpr filter::Use kUnordered[] = {{"segments", 1000},
                                             {"span", 1000000}};
inline constexpr filter::Use kCollinear[] = {{"segments", 1000},
                                             {"span", 1000000}};
inline constexpr filter::Use kGroups[] = {{"segments", 1000},
                                          {"span", 1000000000}};
inline constexpr filter::Use kTiny[] = {{"segments", 0}, {"span", 1000}};
}  // namespace uses

inline constexpr filter::Profile kProfiles[] = {
    {"small",
     "pairs of up to 5 segments near the origin, matching or not "
     "(100 pairs)",
     100, uses::kSmall},
    {"random",
     "random figures up to the knobs, half of them against a "
     "turned copy (20 pairs)",
     20, uses::kRandom},
    {"edge",
     "no segment, one, segments ending at (0, 0), the extreme coordinates, "
     "other letters, a Q inside a pair, 1000 segments",
     10,
     {}},
    {"max", "figures of 1000 segments at the extreme coordinates (4 pairs)", 4,
     uses::kMax},
    {"matching",
     "figures of the eight symmetries of one vector at many lengths against a "
     "turned, shuffled copy: every pair matches (20 pairs)",
     20, uses::kMatching},
    {"unordered",
     "random figures whose first segment ends at (0, 0): every signature is "
     "built and every pair matches (20 pairs)",
     20, uses::kUnordered},
    {"collinear",
     "points on a few lines through the origin: many equal and nearly equal "
     "angle values; most pairs match (22 pairs)",
     22, uses::kCollinear},
    {"groups",
     "the eight symmetries of a vector far from the origin: as many groups of "
     "nearly equal values as a matching figure can have (22 pairs)",
     22, uses::kGroups},
    {"tiny",
     "figures of --segments segments (default 0): the cost of a pair "
     "itself (2000000 pairs)",
     2000000, uses::kTiny},
};
static_assert(filter::well_made(kProfiles, kKnobs));

namespace gen {

using Figure = std::vector<std::pair<int64_t, int64_t>>;

// The figure as commands; now and then a command of another letter, which
// adds no point.
inline void figure(filter::Text& out, const Figure& f, filter::Random* r) {
  for (auto [x, y] : f) {
    out.put("L ");
    out.integer(static_cast<int32_t>(x));
    out.put(' ');
    out.integer(static_cast<int32_t>(y));
    out.put("\r\n");
    if (r != nullptr && r->chance(1, 20)) {
      out.put("M ");
      out.integer(static_cast<int32_t>(r->between(-9, 9)));
      out.put(' ');
      out.integer(static_cast<int32_t>(r->between(-9, 9)));
      out.put("\r\n");
    }
  }
  out.put("E\r\n");
}

// A quarter turn, q times, and a mirror image when mirror: the angles
// between segments stay exactly as they were.
inline Figure turned(Figure f, int q, bool mirror) {
  for (auto& [x, y] : f) {
    if (mirror) x = -x;
    for (int i = 0; i < q; ++i) std::tie(x, y) = std::pair(-y, x);
  }
  return f;
}

inline void shuffle(Figure& f, filter::Random& r) {
  for (std::size_t i = f.size(); i > 1; --i) {
    std::swap(
        f[i - 1],
        f[static_cast<std::size_t>(r.between(0, static_cast<int64_t>(i) - 1))]);
  }
}

// A copy turned a random number of quarter turns, maybe mirrored, shuffled.
inline Figure copy(const Figure& f, filter::Random& r) {
  Figure g = turned(f, static_cast<int>(r.between(0, 3)), r.chance(1, 2));
  shuffle(g, r);
  return g;
}

inline Figure random_figure(filter::Random& r, int64_t n, int64_t span) {
  Figure f;
  for (int64_t i = 0; i < n; ++i)
    f.emplace_back(r.between(-span, span), r.between(-span, span));
  return f;
}

// The eight symmetries of (x, y), each at lengths 1, 2, ... times: n
// segments.
inline Figure orbit(int64_t x, int64_t y, int64_t n) {
  const std::pair<int64_t, int64_t> eight[] = {
      {x, y}, {-y, x}, {-x, -y}, {y, -x}, {x, -y}, {y, x}, {-x, y}, {-y, -x}};
  Figure f;
  for (int64_t k = 1; static_cast<int64_t>(f.size()) < n; ++k) {
    for (auto [a, b] : eight) {
      if (static_cast<int64_t>(f.size()) == n) break;
      f.emplace_back(k * a, k * b);
    }
  }
  return f;
}

// Segments on four lines through the origin, the directions of the eight
// symmetries of (x, y) (axes and diagonals for (1, 0)), at random
// lengths: many equal and nearly equal angle values.
inline Figure collinear(filter::Random& r, int64_t n, int64_t span, int64_t x,
                        int64_t y) {
  const std::pair<int64_t, int64_t> ways[] = {
      {x, y}, {-y, x}, {-x, -y}, {y, -x}, {x, -y}, {y, x}, {-x, y}, {-y, -x}};
  Figure f;
  for (int64_t i = 0; i < n; ++i) {
    auto [a, b] = ways[i % 8];
    int64_t len =
        r.between(1, std::max<int64_t>(1, span / (std::abs(x) + std::abs(y))));
    f.emplace_back(a * len, b * len);
  }
  return f;
}

inline constexpr std::string_view kEdge[] = {
    // No segment; one segment each, whatever its end.
    "E\r\nE\r\n",
    "L 3 4\r\nE\r\nL -7 1\r\nE\r\n",
    // Different numbers of segments.
    "L 1 0\r\nE\r\nL 1 0\r\nL 0 1\r\nE\r\n",
    // A right angle either way round: the NaN of the other start.
    "L 1 0\r\nL 0 1\r\nE\r\nL 0 1\r\nL 1 0\r\nE\r\n",
    // Segments ending at (0, 0): all NaN, or one NaN more.
    "L 0 0\r\nL 5 5\r\nL 2 -3\r\nE\r\nL 1 2\r\nL 0 0\r\nL 7 7\r\nE\r\n",
    "L 0 0\r\nL 0 0\r\nE\r\nL 0 0\r\nL 0 0\r\nE\r\n",
    // The extreme coordinates.
    "L 2147483647 -2147483648\r\nL -2147483648 2147483647\r\nL 1 1\r\nE\r\n"
    "L -2147483648 -2147483648\r\nL 2147483647 2147483647\r\nL -1 1\r\nE\r\n",
    // Other letters add no points; Q in a pair's second figure is one.
    "M 1 2\r\nL 1 0\r\nl 4 4\r\nL 0 1\r\nE\r\nQ 9 9\r\nL 0 1\r\nL 1 0\r\nE\r\n",
    // Not a match.
    "L 1 0\r\nL 1 1\r\nE\r\nL 1 0\r\nL 0 1\r\nE\r\n",
};

}  // namespace gen

static_assert(filter::profile_named(kProfiles, "edge")->cases ==
              std::size(gen::kEdge) + 1);

// Writes the pairs that g asks for, then the terminator where g is last.
inline void generate(const filter::Generation& asked, filter::Text& out) {
  const filter::Generation g = filter::settled(kProfiles, asked);
  filter::Random r(g.seed);
  const std::string& p = g.profile;
  auto pair = [&](const gen::Figure& a, const gen::Figure& b, bool others) {
    gen::figure(out, a, others ? &r : nullptr);
    gen::figure(out, b, others ? &r : nullptr);
  };
  if (p == "small" || p == "random") {
    int64_t most = g.knob("segments"), span = g.knob("span");
    for (int64_t i = g.cases; i > 0; --i) {
      int64_t n = r.between(0, most);
      gen::Figure a =
          r.chance(1, 3)
              ? gen::orbit(r.between(1, std::min<int64_t>(span, 50)),
                           r.between(0, std::min<int64_t>(span, 50)), n)
              : gen::random_figure(r, n, span);
      gen::Figure b;
      if (r.chance(1, 2)) {
        b = gen::copy(a, r);
      } else {
        int64_t m = std::clamp<int64_t>(n + r.between(-1, 1), 0, most);
        b = gen::random_figure(r, r.chance(3, 4) ? n : m, span);
      }
      pair(a, b, true);
    }
  } else if (p == "edge") {
    filter::fixed_first(gen::kEdge, g.cases, out, [&] {
      gen::Figure a = gen::orbit(r.between(1, 9), r.between(1, 9), 1000);
      pair(a, gen::copy(a, r), false);
    });
  } else if (p == "max") {
    int64_t n = g.knob("segments"), span = g.knob("span");
    for (int64_t i = g.cases; i > 0; --i) {
      gen::Figure a = gen::random_figure(r, n, span);
      pair(a, r.chance(1, 2) ? gen::copy(a, r) : gen::random_figure(r, n, span),
           false);
    }
  } else if (p == "matching" || p == "groups") {
    bool groups = p == "groups";
    int64_t n = g.knob("segments"), span = g.knob("span");
    // An orbit's longest segment is n / 8 times its vector, within the
    // 32 bits of a coordinate.
    int64_t lengths = std::max<int64_t>(1, (n + 7) / 8);
    for (int64_t i = g.cases; i > 0; --i) {
      int64_t lim = std::max<int64_t>(
          1, groups ? span / (n / 8 + 1) : std::min(span, INT32_MAX / lengths));
      int64_t x = r.between(1, lim), y = r.between(1, lim);
      if (groups && x == y) x = x > 1 ? x - 1 : 2;
      gen::Figure a = gen::orbit(x, y, n);
      pair(a, gen::copy(a, r), false);
    }
  } else if (p == "unordered") {
    int64_t n = g.knob("segments"), span = g.knob("span");
    for (int64_t i = g.cases; i > 0; --i) {
      gen::Figure a = gen::random_figure(r, std::max<int64_t>(n - 1, 0), span);
      if (n > 0) a.insert(a.begin(), {0, 0});
      pair(a, gen::random_figure(r, n, span), false);
    }
  } else if (p == "collinear") {
    int64_t n = g.knob("segments"), span = g.knob("span");
    for (int64_t i = g.cases; i > 0; --i) {
      int64_t x = r.between(1, 9), y = r.chance(1, 4) ? 0 : r.between(1, 9);
      gen::Figure a = gen::collinear(r, n, span, x, y);
      gen::Figure b = gen::copy(a, r);
      if (r.chance(1, 8) && !b.empty())
        b.back().first += 1;  // now and then not
      pair(a, b, false);
    }
  } else if (p == "tiny") {
    int64_t n = g.knob("segments"), span = g.knob("span");
    for (int64_t i = g.cases; i > 0; --i) {
      gen::Figure a = gen::random_figure(r, n, span);
      pair(a, gen::random_figure(r, n, span), false);
    }
  }
  if (g.last) out.put("Q\r\n");
}

}  // namespace shapematch
