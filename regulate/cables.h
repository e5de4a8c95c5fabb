// The cables of a test case in one open-addressing hash table, one entry per
// cable found by its two cities in either order. A request then costs one
// probe, mostly one cache line, where a set per city and company cost a tree
// walk per look-up (1.2 s against 0.2 s on the heavy benchmark case).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Cable {
  uint32_t key;    // the two cities, the smaller one first
  uint32_t stamp;  // the case the entry belongs to
  int32_t owner;   // the company that owns the cable now
  uint32_t unused;
  uint64_t held[2];  // bit j: company j owns it or has owned it in the case

  bool holds(int j) const { return (held[j >> 6] >> (j & 63)) & 1; }
  void hold(int j) { held[j >> 6] |= uint64_t{1} << (j & 63); }
};
static_assert(sizeof(Cable) == 32, "two entries to a cache line");

class CableTable {
 public:
  // Empties the table: entries of earlier cases no longer count.
  void clear() {
    count_ = 0;
    if (++stamp_ == 0) {  // after 2^32 cases: forget every stamp for real
      for (Cable& e : slots_) e.stamp = 0;
      stamp_ = 1;
    }
  }

  // The cable between cities x and y, or null when there is none.
  Cable* find(int x, int y) {
    if (slots_.empty()) return nullptr;
    Cable& e = slots_[probe(key(x, y))];
    return e.stamp == stamp_ ? &e : nullptr;
  }

  // The cable between x and y, added without owner or holders if need be.
  Cable& insert(int x, int y) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    uint32_t k = key(x, y);
    Cable& e = slots_[probe(k)];
    if (e.stamp != stamp_) {
      e = Cable{k, stamp_, 0, 0, {0, 0}};
      ++count_;
    }
    return e;
  }

  // Starts loading the entry where a look-up of x and y begins.
  void prefetch(int x, int y) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot(key(x, y))]);
  }

 private:
  static uint32_t key(int x, int y) {
    auto a = static_cast<uint32_t>(x), b = static_cast<uint32_t>(y);
    return a < b ? a << 16 | b : b << 16 | a;
  }

  // Fibonacci hashing: the top bits of the key times 2^64 / golden ratio.
  std::size_t slot(uint32_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15u) >> shift_);
  }

  // The slot that holds key k, or the free one where it would go (linear
  // probing; at most half the slots are in use, so there is one).
  std::size_t probe(uint32_t k) const {
    std::size_t i = slot(k);
    while (slots_[i].stamp == stamp_ && slots_[i].key != k) i = (i + 1) & mask_;
    return i;
  }

  // Doubles the slots (at least 1024) and moves the current entries over.
  void grow() {
    std::vector<Cable> old(std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64 - __builtin_ctzll(slots_.size());
    uint32_t was = stamp_;
    stamp_ = 1;  // every new slot holds stamp 0: free
    for (const Cable& e : old) {
      if (e.stamp != was) continue;
      Cable& moved = slots_[probe(e.key)];
      moved = e;
      moved.stamp = stamp_;
    }
  }

  std::vector<Cable> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
  uint32_t stamp_ = 1;
};
