// Seeded test data for program (--generate): lists of pairs and the
// terminating 0, every file valid under --strict. A profile is a shape of
// input; the knobs bound its sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/tools/generation.h"
#include "common/tools/random.h"
#include "common/writing/output.h"

namespace program {

inline constexpr filter::Knob kKnobs[] = {
    {"span", "arguments lie within -span..span-1", 8, INT32_MAX},
    {"pairs", "pairs of a list at most (max: exactly)", 1, 8},
};

// The knobs each profile reads, and their values when not given.
namespace uses {
inline constexpr filter::Use kSmall[] = {{"span", 12}, {"pairs", 3}};
inline constexpr filter::Use kRandom[] = {{"span", 200}, {"pairs", 8}};
inline constexpr filter::Use kMax[] = {{"span", INT32_MAX}, {"pairs", 8}};
}  // namespace uses

inline constexpr filter::Profile kProfiles[] = {
    {"small", "lists of up to 3 pairs with small arguments (100 lists)", 100,
     uses::kSmall},
    {"random",
     "lists of 1 to 8 pairs, half of them made from a polynomial under some "
     "modulus, the rest random (20000 lists)",
     20000, uses::kRandom},
    {"edge",
     "no modulus, singular systems, the least modulus near 100, negative "
     "coefficients beyond 2^17, the 32-bit extremes, 8 pairs",
     32,
     {}},
    {"max", "lists of 8 pairs over the whole 32-bit range (1000 lists)", 1000,
     uses::kMax},
};
static_assert(filter::well_made(kProfiles, kKnobs));

namespace gen {

inline void list(filter::Text& out, const std::vector<int64_t>& xs,
                 const std::vector<int64_t>& rs) {
  out.integer(static_cast<int32_t>(xs.size()));
  out.put('\n');
  for (std::size_t j = 0; j < xs.size(); ++j) {
    out.integer(static_cast<int32_t>(xs[j]));
    out.put(' ');
    out.integer(static_cast<int32_t>(rs[j]));
    out.put('\n');
  }
}

// n distinct arguments in [-span, span).
inline std::vector<int64_t> arguments(filter::Random& r, int64_t n,
                                      int64_t span) {
  std::vector<int64_t> xs;
  while (static_cast<int64_t>(xs.size()) < n) {
    int64_t x = r.between(-span, span - 1);
    if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
  }
  return xs;
}

// A list of n pairs: half the time the values of a polynomial with small
// non-negative coefficients in (argument mod d) for a random d, so that some
// modulus passes; else random results.
inline void mixed(filter::Random& r, int64_t n, int64_t span,
                  filter::Text& out) {
  std::vector<int64_t> xs = arguments(r, n, span), rs;
  if (r.chance(1, 2)) {
    // d^(n-1) <= 2^26 keeps every result, at most 9 times a sum of powers
    // of |m| < d, below 2^31.
    int64_t top = 100;
    while (n > 1 && top > 2) {
      int64_t p = 1;
      for (int64_t k = 1; k < n; ++k) p *= top;
      if (p <= (int64_t{1} << 26)) break;
      --top;
    }
    int64_t d = r.between(2, top);
    std::vector<int64_t> coef;
    for (int64_t k = 0; k < n; ++k) coef.push_back(r.between(0, 9));
    for (int64_t x : xs) {
      int64_t m = x % d, v = 0, p = 1;
      for (int64_t c : coef) {
        v += c * p;
        p *= m;
      }
      rs.push_back(v);
    }
  } else {
    for (int64_t k = 0; k < n; ++k) rs.push_back(r.between(-1000, 1000));
  }
  list(out, xs, rs);
}

inline constexpr std::string_view kEdge[] = {
    // One pair: its result, or no modulus at all for a negative one.
    "1\n4 9\n",
    "1\n3 -5\n",
    // Negative coefficients of magnitude beyond 2^17 pass; at 2^17, not.
    "1\n0 -131073\n",
    "1\n0 -131072\n",
    // The worked example; a singular system first.
    "2\n1 5\n2 7\n",
    "3\n1 6\n2 11\n3 18\n",
    // Equal remainders under every modulus: no unique solution anywhere.
    "2\n5 1\n5 2\n",
    // The least modulus is 97: below it the arguments' remainders differ
    // by one and the slope is negative.
    "2\n97 5\n96 197\n",
    // The 32-bit extremes.
    "2\n2147483647 2147483647\n-2147483648 -2147483648\n",
    "1\n-2147483648 2147483647\n",
    // Eight pairs.
    "8\n0 1\n1 2\n2 5\n3 10\n4 17\n5 26\n6 37\n7 50\n",
    "8\n-4 0\n-3 0\n-2 0\n-1 0\n1 0\n2 0\n3 0\n4 0\n",
};

}  // namespace gen

static_assert(filter::profile_named(kProfiles, "edge")->cases ==
              std::size(gen::kEdge) + 20);

// Writes the lists that g asks for, then the terminator where g is last.
inline void generate(const filter::Generation& asked, filter::Text& out) {
  const filter::Generation g = filter::settled(kProfiles, asked);
  filter::Random r(g.seed);
  const std::string& p = g.profile;
  if (p == "small" || p == "random") {
    int64_t span = g.knob("span");
    int64_t most = std::min<int64_t>(g.knob("pairs"), 2 * span);
    for (int64_t i = g.cases; i > 0; --i)
      gen::mixed(r, r.between(1, most), span, out);
  } else if (p == "edge") {
    filter::fixed_first(gen::kEdge, g.cases, out, [&] {
      gen::mixed(r, r.between(1, 8), r.chance(1, 2) ? 100 : INT32_MAX, out);
    });
  } else if (p == "max") {
    int64_t span = g.knob("span"), pairs = g.knob("pairs");
    for (int64_t i = g.cases; i > 0; --i) {
      std::vector<int64_t> xs = gen::arguments(r, pairs, span), rs;
      for (int64_t k = 0; k < pairs; ++k)
        rs.push_back(r.between(INT32_MIN, INT32_MAX));
      gen::list(out, xs, rs);
    }
  }
  if (g.last) out.put("0\n");
}

}  // namespace program
