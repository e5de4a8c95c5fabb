// The generators' pseudo-random numbers: xoshiro256** seeded through
// splitmix64, and whole numbers drawn evenly from a range by Lemire's
// multiply-and-reject. Written out here, since the standard library's
// distributions differ between implementations: a seed gives the same
// numbers on every machine and build.
#pragma once

#include <cstdint>

namespace filter {

class Random {
 public:
  explicit Random(uint64_t seed) {
    for (uint64_t& word : s_) {
      uint64_t z = (seed += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      word = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    uint64_t result = rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A whole number in [lo, hi], every one equally likely.
  int64_t between(int64_t lo, int64_t hi) {
    uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span == UINT64_MAX) return static_cast<int64_t>(next());
    uint64_t n = span + 1;
    __extension__ typedef unsigned __int128 u128;
    u128 m = u128{next()} * n;
    auto low = static_cast<uint64_t>(m);
    if (low < n) {
      uint64_t floor = (0 - n) % n;
      while (low < floor) {
        m = u128{next()} * n;
        low = static_cast<uint64_t>(m);
      }
    }
    return static_cast<int64_t>(static_cast<uint64_t>(lo) +
                                static_cast<uint64_t>(m >> 64));
  }

  // True num times in den.
  bool chance(int64_t num, int64_t den) { return between(1, den) <= num; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return x << k | x >> (64 - k); }
  uint64_t s_[4];
};

}  // namespace filter
