// Byte kernels of the reading thread, at vector width: the classes of 64
// bytes at once (white space, digits, signs) that the framers count integer
// runs with, and line ends counted. Compiled for any x86-64 (SSE2) and for
// AVX2, which the avx512 set uses too (its byte compares need AVX-512BW);
// every set gives the same masks and counts, and a unit test holds them to
// the plain loop. (The framing benchmark: see docs/benchmarks.md.)
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/kernels/isa.h"

namespace filter::bytes {

// Bit i of each mask: byte i of the 64 at p is white space (blank, \t to
// \r), a digit, a sign.
struct Classes {
  uint64_t ws, digit, sign;
};

inline Classes classify_sse2(const char* p) {
  Classes c{0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    __m128i ws =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
    int shift = 16 * k;
    c.digit |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(digit))}
               << shift;
    c.ws |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ws))} << shift;
    c.sign |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(sign))} << shift;
  }
  return c;
}

FILTER_AVX2 inline Classes classify_avx2(const char* p) {
  Classes c{0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    __m256i digit =
        _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('\t'));
    __m256i ws = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(4)), t),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
    __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')),
                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')));
    int shift = 32 * k;
    c.digit |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(digit))}
               << shift;
    c.ws |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(ws))} << shift;
    c.sign |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(sign))}
              << shift;
  }
  return c;
}

// The line ends among n bytes at p.
inline int64_t newlines_sse2(const char* p, std::size_t n) {
  int64_t c = 0;
  std::size_t i = 0;
  const __m128i nl = _mm_set1_epi8('\n');
  // Counted in byte lanes, summed every 255 steps (a lane takes one a step).
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, nl));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    c += _mm_cvtsi128_si64(sums) +
         _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  for (; i < n; ++i) c += p[i] == '\n';
  return c;
}

FILTER_AVX2 inline int64_t newlines_avx2(const char* p, std::size_t n) {
  int64_t c = 0;
  std::size_t i = 0;
  const __m256i nl = _mm256_set1_epi8('\n');
  while (i + 32 <= n) {
    __m256i lanes = _mm256_setzero_si256();
    for (int k = 0; k < 255 && i + 32 <= n; ++k, i += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, nl));
    }
    __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums),
                              _mm256_extracti128_si256(sums, 1));
    c += _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
  }
  for (; i < n; ++i) c += p[i] == '\n';
  return c;
}

// The plain loops the kernels are held to.
inline Classes classify_plain(const char* p) {
  Classes c{0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    uint64_t bit = uint64_t{1} << i;
    if (b == ' ' || (b >= '\t' && b <= '\r')) c.ws |= bit;
    if (b >= '0' && b <= '9') c.digit |= bit;
    if (b == '-' || b == '+') c.sign |= bit;
  }
  return c;
}

// The kernels of one set.
struct Kernels {
  Classes (*classify)(const char*);
  int64_t (*newlines)(const char*, std::size_t);
};
inline constexpr Kernels kKernels[isa::kSets] = {
    {classify_sse2, newlines_sse2},
    {classify_avx2, newlines_avx2},
    {classify_avx2, newlines_avx2},
};

// The set in use.
inline const Kernels& kernels() { return isa::pick(kKernels); }

// The bits set, without the popcnt instruction that not every x86-64 has.
inline uint64_t ones(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return (x * 0x0101010101010101u) >> 56;
}

}  // namespace filter::bytes
