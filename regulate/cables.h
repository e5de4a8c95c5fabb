// The cables of a test case in one open-addressing hash table, one entry per
// cable found by its two cities in either order. A request then costs one
// probe, mostly one cache line, where a set per city and company cost a tree
// walk per look-up (1.2 s against 0.2 s on the heavy benchmark case).
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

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
      for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].stamp = 0;
      stamp_ = 1;
    }
  }

  // Makes room for n cables at once (at most 2^20: n comes from the input,
  // and a short input may promise more than it holds). Fresh slots cost
  // nothing until a cable lands in their page.
  void reserve(int64_t n) {
    auto cables = static_cast<std::size_t>(std::clamp<int64_t>(n, 0, 1 << 20));
    std::size_t want = 1024;
    while (want < 2 * cables) want *= 2;
    if (want > slots_.size()) grow(want);
  }

  // The cable between cities x and y, or null when there is none.
  Cable* find(int x, int y) {
    if (slots_.size() == 0) return nullptr;
    Cable& e = slots_[probe(key(x, y))];
    return e.stamp == stamp_ ? &e : nullptr;
  }

  // The cable between x and y, added without owner or holders if need be.
  Cable& insert(int x, int y) {
    if (2 * (count_ + 1) > slots_.size())
      grow(std::max<std::size_t>(1024, 2 * slots_.size()));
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
    if (slots_.size() != 0) __builtin_prefetch(&slots_[slot(key(x, y))]);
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

  // Moves the current entries to n fresh slots (a power of two).
  void grow(std::size_t n) {
    Slots old(n);
    swap(old, slots_);
    mask_ = n - 1;
    shift_ = 64 - __builtin_ctzll(n);
    uint32_t was = stamp_;
    stamp_ = 1;  // every new slot holds stamp 0: free
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (old[i].stamp != was) continue;
      Cable& moved = slots_[probe(old[i].key)];
      moved = old[i];
      moved.stamp = stamp_;
    }
  }

  // Zeroed slots straight from the kernel: their pages stay untouched, and
  // out of the peak memory, until used (calloc may take them from the heap
  // and clear them).
  class Slots {
   public:
    explicit Slots(std::size_t n = 0) : n_(n) {
      if (n == 0) return;
      void* m = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
      c_ = static_cast<Cable*>(m);
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots() {
      if (c_ != nullptr) munmap(c_, bytes());
    }
    friend void swap(Slots& a, Slots& b) {
      std::swap(a.c_, b.c_);
      std::swap(a.n_, b.n_);
    }
    Cable& operator[](std::size_t i) const { return c_[i]; }
    std::size_t size() const { return n_; }

   private:
    std::size_t bytes() const { return n_ * sizeof(Cable); }
    Cable* c_ = nullptr;
    std::size_t n_;
  };

  Slots slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
  uint32_t stamp_ = 1;
};
