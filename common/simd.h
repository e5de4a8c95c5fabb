// Lanes of doubles for the numeric kernels, and the choice of the widest
// instruction set that this processor runs. A kernel written on lanes is
// compiled once per instruction set and the widest is picked at run time.
// IEEE arithmetic (no contraction, no approximations) gives the same bits in
// a lane as in a scalar register, so the choice never shows in the output.
//
// Vectors cross helper functions by reference only: passed by value, their
// calling convention would differ between the compilations.
#pragma once

#include <cstdint>
#include <cstring>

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

// |v| per lane, as fabs: the sign bit cleared.
template <class V>
[[gnu::always_inline]] inline void abs(V& out, const V& v) {
  using M = decltype(v < v);
  out = reinterpret_cast<V>(reinterpret_cast<M>(v) & INT64_MAX);
}

enum class Isa { x86_64, avx2, avx512 };

inline Isa widest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Isa::avx512;
  if (__builtin_cpu_supports("avx2")) return Isa::avx2;
  return Isa::x86_64;
}

inline const char* name(Isa isa) {
  return isa == Isa::avx512 ? "avx512f" : isa == Isa::avx2 ? "avx2" : "x86-64";
}

// The compilation of a kernel for the widest instruction set here.
template <class F>
F pick(F x86_64, F avx2, F avx512) {
  static const Isa isa = widest();
  return isa == Isa::avx512 ? avx512 : isa == Isa::avx2 ? avx2 : x86_64;
}

}  // namespace filter::simd

#define FILTER_AVX2 __attribute__((target("avx2")))
#define FILTER_AVX512 __attribute__((target("avx512f")))
