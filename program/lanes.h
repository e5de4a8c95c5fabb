// The solver at vector width: the systems of kLanes moduli side by side,
// each entry of the matrix holding one value per modulus (its lane), every
// step working on W lanes at once and each lane exactly as it would alone.
// Compiled for AVX-512, AVX2 and any x86-64 (W = 8, 4, 2).
// IEEE operations in a lane give the bits of the scalar ones.
#pragma once

#include <array>
#include <cstdint>

#include "common/kernels/isa.h"
#include "common/kernels/simd.h"

namespace lanes {

constexpr int kLanes = 8;

// a[row][column][lane], rows and columns from 1; column N + 1 holds the
// right-hand side.
using Matrix = double[10][10][kLanes];
// x[row][lane], from 1.
using Solution = double[10][kLanes];

using filter::simd::Doubles;

// Gaussian elimination with partial pivoting of rows 1..n, lane by lane: each
// lane picks its own pivot row, so the exchange is a select per lane. A zero
// pivot is not caught.
template <class V>
[[gnu::always_inline]] inline void eliminuj(int n, Matrix& a) {
  constexpr int W = sizeof(V) / sizeof(double);
  using Mask = decltype(V{} < V{});
  for (int c = 0; c < kLanes; c += W) {
    V m[10][10];  // lanes c .. c + W - 1 of a
    for (int i = 1; i <= n; ++i) {
      for (int k = 1; k <= n + 1; ++k) filter::simd::load(m[i][k], &a[i][k][c]);
    }
    for (int i = 1; i <= n; ++i) {
      V best, v;
      filter::simd::abs(best, m[i][i]);  // |m[p][i]|, kept at hand
      Mask p = Mask{} + i;
      for (int j = i + 1; j <= n; ++j) {
        filter::simd::abs(v, m[j][i]);
        Mask greater = v > best;  // strict, and false for NaN
        best = greater ? v : best;
        p = greater ? j : p;
      }
      for (int j = i + 1; j <= n; ++j) {
        Mask swap = p == j;
        if (!filter::simd::any(swap)) continue;  // no lane's pivot row
        for (int k = i; k <= n + 1; ++k) {
          V t = m[i][k];
          m[i][k] = swap ? m[j][k] : t;
          m[j][k] = swap ? t : m[j][k];
        }
      }
      // Every update of row j uses m[j][i] as it was before the row's last
      // update (k = i) changes it, and divides by the pivot each time.
      for (int j = i + 1; j <= n; ++j) {
        const V f = m[j][i], pivot = m[i][i];
        for (int k = i + 1; k <= n + 1; ++k) {
          m[j][k] = m[j][k] - (m[i][k] * f) / pivot;
        }
        m[j][i] = m[j][i] - (m[i][i] * f) / pivot;
      }
    }
    for (int i = 1; i <= n; ++i) {
      for (int k = 1; k <= n + 1; ++k)
        filter::simd::store(&a[i][k][c], m[i][k]);
    }
  }
}

// Back substitution of the triangle that eliminuj leaves, lane by lane.
template <class V>
[[gnu::always_inline]] inline void substituuj(int n, const Matrix& a,
                                              Solution& x) {
  constexpr int W = sizeof(V) / sizeof(double);
  for (int c = 0; c < kLanes; c += W) {
    V xs[10], ai, aik;
    for (int i = n; i >= 1; --i) {
      V s = V{};
      for (int k = i + 1; k <= n; ++k) {
        filter::simd::load(aik, &a[i][k][c]);
        s = s + aik * xs[k];
      }
      filter::simd::load(ai, &a[i][n + 1][c]);
      filter::simd::load(aik, &a[i][i][c]);
      xs[i] = (ai - s) / aik;
      filter::simd::store(&x[i][c], xs[i]);
    }
  }
}

// ---- Compilations
// ------------------------------------------------------------

FILTER_AVX512 inline void eliminuj_avx512(int n, Matrix& a) {
  eliminuj<Doubles<8>>(n, a);
}
FILTER_AVX2 inline void eliminuj_avx2(int n, Matrix& a) {
  eliminuj<Doubles<4>>(n, a);
}
inline void eliminuj_x86_64(int n, Matrix& a) { eliminuj<Doubles<2>>(n, a); }
FILTER_AVX512 inline void substituuj_avx512(int n, const Matrix& a,
                                            Solution& x) {
  substituuj<Doubles<8>>(n, a, x);
}
FILTER_AVX2 inline void substituuj_avx2(int n, const Matrix& a, Solution& x) {
  substituuj<Doubles<4>>(n, a, x);
}
inline void substituuj_x86_64(int n, const Matrix& a, Solution& x) {
  substituuj<Doubles<2>>(n, a, x);
}

struct Kernels {
  void (*eliminuj)(int n, Matrix& a);
  void (*substituuj)(int n, const Matrix& a, Solution& x);
};
// One entry per instruction set, in the order of filter::isa::Isa.
inline constexpr Kernels kKernels[filter::isa::kSets] = {
    {eliminuj_x86_64, substituuj_x86_64},
    {eliminuj_avx2, substituuj_avx2},
    {eliminuj_avx512, substituuj_avx512}};

// ---- Remainders
// ----------------------------------------------------------------

// The magic numbers of mod below, for d = 2..100.
constexpr auto kMod = [] {
  std::array<uint64_t, 101> m{};
  for (int d = 2; d <= 100; ++d) m[d] = UINT64_MAX / d + 1;
  return m;
}();

// x % d for d in 2..100, the remainder of truncating division (it keeps the
// sign of x), by multiplication: Lemire's fastmod on |x|, exact for every
// 32-bit |x|. The search takes about 200 remainders per pair, and a division
// instruction costs 20 cycles.
inline int mod(int x, int d) {
  __extension__ typedef unsigned __int128 u128;
  uint32_t ax =
      x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  auto rem =
      static_cast<int>((u128{kMod[d] * ax} * static_cast<uint32_t>(d)) >> 64);
  return x < 0 ? -rem : rem;
}

}  // namespace lanes
