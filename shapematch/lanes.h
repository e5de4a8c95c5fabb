// The two hot steps of a signature at vector width: the angle values of all
// points against one segment, and their sort. Both are compiled for
// AVX-512, AVX2 and plain x86-64, and the set in use is picked at start.
// The values are
// the same IEEE operations in every lane; every sort gives the same order,
// up to the place of a -0 among +0, which no comparison sees.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/kernels/isa.h"
#include "common/kernels/simd.h"

namespace lanes {

using filter::simd::Doubles;
using filter::simd::load;
using filter::simd::store;

// Room that the kernels may use past the last value: a full block of 16.
constexpr int kSlack = 16;

// out[k] = (l * l - m * m - o * o) / (m[k] * o * (-2)) for k < count, l the
// distance from (ex, ey) to (x[k], y[k]): the law of cosines on the figure
// reader's points. A plain loop: each compilation vectorizes it at its width.
[[gnu::always_inline]] inline void values(const double* x, const double* y,
                                          const double* m, int count, double ex,
                                          double ey, double o, double* out) {
  for (int k = 0; k < count; ++k) {
    double dx = ex - x[k], dy = ey - y[k];
    double l = std::sqrt(dx * dx + dy * dy);
    out[k] = (l * l - m[k] * m[k] - o * o) / (m[k] * o * (-2));
  }
}

// counts[t] = how many of v[0, n) lie in [lo[t], hi[t]], for t < r; above =
// how many lie above hi[r - 1]. Plain loops: each compilation vectorizes
// them at its width.
[[gnu::always_inline]] inline void tally(const double* v, int n,
                                         const double* lo, const double* hi,
                                         int r, int* counts, int* above) {
  for (int t = 0; t < r; ++t) {
    const double l = lo[t], h = hi[t];
    int c = 0;
    // & where && would branch on every value: the loop then vectorizes.
    for (int k = 0; k < n; ++k) c += (v[k] >= l) & (v[k] <= h);
    counts[t] = c;
  }
  int c = 0;
  for (int k = 0; k < n; ++k) c += v[k] > hi[r - 1];
  *above = c;
}

// ---- Sorting: a bitonic merge sort on vectors -------------------------------

// out = v with lane i taken from lane i ^ X.
template <int X, class V, std::size_t... I>
[[gnu::always_inline]] inline void swap_lanes(V& out, const V& v,
                                              std::index_sequence<I...>) {
  out = __builtin_shufflevector(v, v, static_cast<int>(I ^ X)...);
}
// out lane i from lo where bit B of i is clear, else from hi.
template <int B, class V, std::size_t... I>
[[gnu::always_inline]] inline void pick(V& out, const V& lo, const V& hi,
                                        std::index_sequence<I...>) {
  out = __builtin_shufflevector(
      lo, hi, static_cast<int>((I & B) ? sizeof(V) / 8 + I : I)...);
}

// Compare-exchange of lanes i and i ^ X: the lane with bit B clear keeps the
// smaller value.
template <int X, int B, class V>
[[gnu::always_inline]] inline void exchange(V& v) {
  constexpr auto lanes = std::make_index_sequence<sizeof(V) / 8>();
  V p;
  swap_lanes<X>(p, v, lanes);
  V lo = v < p ? v : p, hi = v < p ? p : v;
  pick<B>(v, lo, hi, lanes);
}

// Sorts a bitonic vector: exchanges at distance D, D / 2, ..., 1.
template <int D, class V>
[[gnu::always_inline]] inline void clean(V& v) {
  if constexpr (D >= 1) {
    exchange<D, D>(v);
    clean<D / 2>(v);
  }
}

// Sorts a vector: sorted runs of S / 2 merged into runs of S, S = 2, 4, ...
template <int S, class V>
[[gnu::always_inline]] inline void sort_vector(V& v) {
  if constexpr (S <= static_cast<int>(sizeof(V) / 8)) {
    exchange<S - 1, S / 2>(v);  // mirror: the runs become bitonic halves
    clean<S / 4>(v);
    sort_vector<S * 2>(v);
  }
}

// Sorted a, b in; the lower half of the lanes of both, sorted, in a, the
// upper half in b.
template <class V>
[[gnu::always_inline]] inline void merge(V& a, V& b) {
  constexpr int W = sizeof(V) / 8;
  V r;
  swap_lanes<W - 1>(r, b, std::make_index_sequence<W>());  // reversed
  V lo = a < r ? a : r, hi = a < r ? r : a;
  a = lo;
  b = hi;
  clean<W / 2>(a);
  clean<W / 2>(b);
}

// The same for sorted pairs (a0, a1) and (b0, b1): twice the values per
// step of the merge below, which is bound by this network's latency.
template <class V>
[[gnu::always_inline]] inline void merge(V& a0, V& a1, V& b0, V& b1) {
  constexpr int W = sizeof(V) / 8;
  V r0, r1;
  swap_lanes<W - 1>(r0, b1, std::make_index_sequence<W>());
  swap_lanes<W - 1>(r1, b0, std::make_index_sequence<W>());
  V lo0 = a0 < r0 ? a0 : r0, hi0 = a0 < r0 ? r0 : a0;
  V lo1 = a1 < r1 ? a1 : r1, hi1 = a1 < r1 ? r1 : a1;
  a0 = lo0 < lo1 ? lo0 : lo1;
  a1 = lo0 < lo1 ? lo1 : lo0;
  b0 = hi0 < hi1 ? hi0 : hi1;
  b1 = hi0 < hi1 ? hi1 : hi0;
  clean<W / 2>(a0);
  clean<W / 2>(a1);
  clean<W / 2>(b0);
  clean<W / 2>(b1);
}

// Merges sorted runs a[0, na) and b[0, nb), whole blocks of two vectors
// each, into out: one block out per step, the next block in from the run
// whose next value is smaller.
template <class V>
[[gnu::always_inline]] inline void merge_runs(const double* a, int na,
                                              const double* b, int nb,
                                              double* out) {
  constexpr int W = sizeof(V) / 8, B = 2 * W;
  V a0, a1, b0, b1;
  load(a0, a);
  load(a1, a + W);
  load(b0, b);
  load(b1, b + W);
  int ia = B, ib = B;
  for (int steps = (na + nb) / B - 2; steps > 0; --steps) {
    merge(a0, a1, b0, b1);
    store(out, a0);
    store(out + W, a1);
    out += B;
    double na_next = ia < na ? a[ia] : INFINITY;
    double nb_next = ib < nb ? b[ib] : INFINITY;
    bool from_a = na_next <= nb_next;
    const double* next = from_a ? a + ia : b + ib;
    ia += from_a ? B : 0;
    ib += from_a ? 0 : B;
    load(a0, next);
    load(a1, next + W);
  }
  merge(a0, a1, b0, b1);
  store(out, a0);
  store(out + W, a1);
  store(out + 2 * W, b0);
  store(out + 3 * W, b1);
}

// Sorts v[0, n) ascending (no NaN), using v up to n rounded up to a block
// and spare as large: blocks of two vectors are sorted in registers, then
// merged pairwise, runs doubling.
template <class V>
[[gnu::always_inline]] inline void merge_sort(double* v, int n, double* spare) {
  constexpr int W = sizeof(V) / 8, B = 2 * W;
  int full = (n + B - 1) / B * B;
  std::fill(v + n, v + full, INFINITY);
  for (int i = 0; i < full; i += B) {
    V a, b;
    load(a, v + i);
    load(b, v + i + W);
    sort_vector<2>(a);
    sort_vector<2>(b);
    merge(a, b);
    store(v + i, a);
    store(v + i + W, b);
  }
  double* from = v;
  double* to = spare;
  for (int run = B; run < full; run *= 2) {
    for (int i = 0; i < full; i += 2 * run) {
      int na = std::min(run, full - i), nb = std::min(run, full - i - na);
      if (nb == 0) {
        std::copy(from + i, from + i + na, to + i);
      } else {
        merge_runs<V>(from + i, na, from + i + na, nb, to + i);
      }
    }
    std::swap(from, to);
  }
  if (from != v) std::copy(from, from + n, v);
}

// Sorts v[0, n) ascending (no NaN) without vectors: a radix sort of the bit
// patterns, turned so that unsigned order is numeric order. keys and other
// hold n values each.
inline void radix_sort(double* v, int n, uint64_t* keys, uint64_t* other) {
  if (n < 128) {
    std::sort(v, v + n);
    return;
  }
  uint32_t count[8][256] = {};
  for (int i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    uint64_t key = bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
    keys[i] = key;
    for (int d = 0; d < 8; ++d) ++count[d][(key >> (8 * d)) & 255];
  }
  for (int d = 0; d < 8; ++d) {
    uint32_t* c = count[d];
    if (c[(keys[0] >> (8 * d)) & 255] == static_cast<uint32_t>(n)) continue;
    uint32_t sum = 0;
    for (uint32_t& e : std::span(c, 256)) {
      uint32_t k = e;
      e = sum;
      sum += k;
    }
    for (int i = 0; i < n; ++i)
      other[c[(keys[i] >> (8 * d)) & 255]++] = keys[i];
    std::swap(keys, other);
  }
  for (int i = 0; i < n; ++i) {
    uint64_t key = keys[i];
    uint64_t bits = key >> 63 ? key & ~(uint64_t{1} << 63) : ~key;
    std::memcpy(&v[i], &bits, sizeof bits);
  }
}

// Room for the sorts of up to kMax values: v itself must have kSlack more.
template <int kMax>
struct Scratch {
  alignas(64) double spare[kMax + kSlack];
  uint64_t keys[kMax], other[kMax];
};

// ---- Compilations -----------------------------------------------------------

using Values = void (*)(const double*, const double*, const double*, int,
                        double, double, double, double*);
using Tally = void (*)(const double*, int, const double*, const double*, int,
                       int*, int*);
// Sorts v[0, n): spare holds n + kSlack doubles, keys and other n values.
using Sort = void (*)(double* v, int n, double* spare, uint64_t* keys,
                      uint64_t* other);

FILTER_AVX512 inline void values_avx512(const double* x, const double* y,
                                        const double* m, int count, double ex,
                                        double ey, double o, double* out) {
  values(x, y, m, count, ex, ey, o, out);
}
FILTER_AVX2 inline void values_avx2(const double* x, const double* y,
                                    const double* m, int count, double ex,
                                    double ey, double o, double* out) {
  values(x, y, m, count, ex, ey, o, out);
}
inline void values_x86_64(const double* x, const double* y, const double* m,
                          int count, double ex, double ey, double o,
                          double* out) {
  values(x, y, m, count, ex, ey, o, out);
}

FILTER_AVX512 inline void tally_avx512(const double* v, int n, const double* lo,
                                       const double* hi, int r, int* counts,
                                       int* above) {
  tally(v, n, lo, hi, r, counts, above);
}
FILTER_AVX2 inline void tally_avx2(const double* v, int n, const double* lo,
                                   const double* hi, int r, int* counts,
                                   int* above) {
  tally(v, n, lo, hi, r, counts, above);
}
inline void tally_x86_64(const double* v, int n, const double* lo,
                         const double* hi, int r, int* counts, int* above) {
  tally(v, n, lo, hi, r, counts, above);
}

FILTER_AVX512 inline void sort_avx512(double* v, int n, double* spare,
                                      uint64_t*, uint64_t*) {
  merge_sort<Doubles<8>>(v, n, spare);
}
FILTER_AVX2 inline void sort_avx2(double* v, int n, double* spare, uint64_t*,
                                  uint64_t*) {
  merge_sort<Doubles<4>>(v, n, spare);
}
inline void sort_x86_64(double* v, int n, double*, uint64_t* keys,
                        uint64_t* other) {
  radix_sort(v, n, keys, other);
}

struct Kernels {
  Values values;
  Sort sort;
  Tally tally;
};
// One entry per instruction set, in the order of filter::isa::Isa.
inline constexpr Kernels kKernels[filter::isa::kSets] = {
    {values_x86_64, sort_x86_64, tally_x86_64},
    {values_avx2, sort_avx2, tally_avx2},
    {values_avx512, sort_avx512, tally_avx512}};

}  // namespace lanes
