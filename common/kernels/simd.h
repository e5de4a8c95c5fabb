// Lanes of doubles for the numeric kernels. A kernel written on lanes is
// compiled once per instruction set (isa.h) and the one in use is picked at
// start. IEEE arithmetic (no contraction, no approximations) gives the same
// bits in a lane as in a scalar register, so the choice never shows in the
// output.
//
// Vectors cross helper functions by reference only: passed by value, their
// calling convention would differ between the compilations.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/kernels/isa.h"

namespace filter::simd {

template <int W>
struct Vec;
template <>
struct Vec<8> {
  typedef double d __attribute__((vector_size(64)));
};
template <>
struct Vec<4> {
  typedef double d __attribute__((vector_size(32)));
};
template <>
struct Vec<2> {
  typedef double d __attribute__((vector_size(16)));
};
// W doubles, one per lane. Comparing two gives a vector of 64-bit integers,
// -1 where true and 0 where not, which selects lanes in a ?: expression.
template <int W>
using Doubles = typename Vec<W>::d;

template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Whether any lane of a comparison's result is true.
template <class M>
[[gnu::always_inline]] inline bool any(const M& m) {
  int64_t lanes[sizeof(M) / 8];
  std::memcpy(lanes, &m, sizeof m);
  int64_t any = 0;
  for (int64_t lane : lanes) any |= lane;
  return any != 0;
}

// |v| per lane, as fabs: the sign bit cleared.
template <class V>
[[gnu::always_inline]] inline void abs(V& out, const V& v) {
  using M = decltype(v < v);
  out = reinterpret_cast<V>(reinterpret_cast<M>(v) & INT64_MAX);
}

}  // namespace filter::simd
