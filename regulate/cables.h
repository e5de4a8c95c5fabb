// The cables of a test case: one record per cable in a dense array, in the
// order loaded, found through an open-addressing index keyed by its two
// cities in either order. A request costs one probe of an 8-byte slot and
// one 32-byte record where a set per city and company cost a tree walk, and
// the reset walks the records instead of the tables.
//
// Chosen keys cannot pile up in one stretch of the index: a slot comes from
// a multiply-add-shift hash, a strongly universal family (Dietzfelbinger
// 1996), under a key drawn from the system at start; and no key may sit more
// than kReach slots past its home, or the index is built again under a fresh
// key. So every look-up ends within kReach + 1 probes, whatever the input.
// Nothing that is written depends on the key.
#pragma once

#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/kernels/pages.h"

struct Cable {
  uint64_t held[2];  // bit j: company j owns it or has owned it in the case
  uint32_t key;      // the two cities, the smaller one in the high half
  int32_t owner;     // the company that owns it now
  uint32_t slot;     // where the index holds it
  uint32_t unused;

  bool holds(int j) const { return (held[j >> 6] >> (j & 63)) & 1; }
  void hold(int j) { held[j >> 6] |= uint64_t{1} << (j & 63); }
  int first() const { return static_cast<int>(key >> 16); }
  int second() const { return static_cast<int>(key & 0xFFFF); }
};
static_assert(sizeof(Cable) == 32, "two records to a cache line");

// Memory straight from the kernel, zeroed, grown in place where it can be:
// pages untouched stay out of the peak memory. From a quarter MiB on it is
// whole huge pages at aligned addresses: a huge page's first touch costs
// far less than the small pages it holds, but mmap does not promise the
// alignment a huge page needs, and a table that grows in small pages pays
// for each (docs/benchmarks.md, "Figures behind the design").
class Pages {
 public:
  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() {
    if (p_ != nullptr) munmap(p_, bytes_);
  }
  // At least n bytes, the old contents kept; huge: whole huge pages are
  // asked for at once. Throws std::bad_alloc.
  void grow(std::size_t n, bool huge = true) {
    if (n <= bytes_) return;
    if (n < kHuge / 8) {
      if (filter::refused()) throw std::bad_alloc();
      void* m = p_ == nullptr || !kMoves
                    ? mmap(nullptr, n, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(p_, bytes_, n, MREMAP_MAYMOVE);
      if (m == MAP_FAILED) throw std::bad_alloc();
      if (p_ != nullptr && !kMoves) {
        std::memcpy(m, p_, bytes_);
        munmap(p_, bytes_);
      }
      p_ = m;
    } else {
      n = filter::round_up(n, kHuge);
      // Addresses for n bytes on a huge page boundary; the old contents,
      // if any, move there.
      void* m = filter::map_aligned(n, huge);
      if (p_ != nullptr && (bytes_ < kHuge / 8 || !kMoves)) {
        // Small pages moved in would keep their huge page from forming.
        std::memcpy(m, p_, bytes_);
        munmap(p_, bytes_);
      } else if (p_ != nullptr &&
                 mremap(p_, bytes_, n, MREMAP_MAYMOVE | MREMAP_FIXED, m) ==
                     MAP_FAILED) {
        munmap(m, n);
        throw std::bad_alloc();
      }
      p_ = m;
    }
    bytes_ = n;
  }
  // Gives the memory back; the contents are gone.
  void release() {
    if (p_ != nullptr) munmap(p_, bytes_);
    p_ = nullptr;
    bytes_ = 0;
  }
  // Whether grown contents move with mremap (no copy, never two copies at
  // once). ThreadSanitizer does not follow it: the addresses left behind
  // keep their history, and a thread that maps them later races with it.
#ifdef __SANITIZE_THREAD__
  static constexpr bool kMoves = false;
#else
  static constexpr bool kMoves = true;
#endif
  // Sizes from an eighth of it on are kept to whole multiples of it.
  static constexpr std::size_t kHuge = filter::kHugePage;
  void* data() const { return p_; }
  std::size_t size() const { return bytes_; }

 private:
  void* p_ = nullptr;
  std::size_t bytes_ = 0;
};

class CableTable {
 public:
  // No key may sit further than this from its home slot. At most half the
  // slots are used, where the longest distance among a million random keys
  // is about 20; beyond kReach the index is built again.
  static constexpr uint32_t kReach = 48;

  CableTable() {
    records_.grow(1024 * sizeof(Cable));
    reseed(system_seed());
  }

  // The cables of the case, in the order loaded.
  Cable* begin() const { return cables(); }
  Cable* end() const { return cables() + count_; }
  std::size_t size() const { return count_; }

  // Where a look-up of cities x and y begins: their key and its home slot.
  // It holds until the next insert, which may build the index again.
  struct Probe {
    uint32_t key;
    std::size_t home;
  };
  Probe probe(int x, int y) const {
    uint32_t k = key(x, y);
    return {k, home(k)};
  }

  // The cable between cities x and y, or null when there is none.
  Cable* find(int x, int y) const { return find(probe(x, y)); }
  Cable* find(Probe at) const {
    std::size_t i = at.home;
    for (uint32_t d = 0; d <= reach_; ++d, i = (i + 1) & mask_) {
      ++probes;
      uint64_t s = slots()[i];
      if (s == 0) return nullptr;
      if (s >> 32 == at.key) return &cables()[(s & 0xFFFFFFFF) - 1];
    }
    return nullptr;
  }

  // The record number + 1 of the cable at probe at, 0 where there is none:
  // find() without its count, for the worker that parses a long case and
  // looks its requests up while another answers them (ahead.h), reading
  // the index alone while no cable is added.
  uint32_t locate(Probe at) const {
    std::size_t i = at.home;
    for (uint32_t d = 0; d <= reach_; ++d, i = (i + 1) & mask_) {
      uint64_t s = slots()[i];
      if (s == 0) return 0;
      if (s >> 32 == at.key) return static_cast<uint32_t>(s);
    }
    return 0;
  }

  // The cable between x and y, added without owner or holders if need be.
  Cable& insert(int x, int y) {
    if (Cable* e = find(x, y)) return *e;
    if (count_ + 1 >= UINT32_MAX) throw std::bad_alloc();  // 128 GiB of them
    if (count_ + 1 > (mask_ + 1) / 2) rebuild(2 * (mask_ + 1));
    std::size_t bytes = (count_ + 1) * sizeof(Cable);
    if (bytes > records_.size()) records_.grow(2 * records_.size());
    Cable& e = cables()[count_++];
    e = Cable{{0, 0}, key(x, y), 0, 0, 0};
    place(count_ - 1);
    return cables()[count_ - 1];
  }

  // Makes room for the n cables that a case's header promises, up to a
  // bound (2 MiB of index): a header may promise what never comes, and
  // growing the index as the cables come costs more.
  void expect(std::size_t n) {
    n = std::min<std::size_t>(n, kExpected);
    std::size_t slots = mask_ + 1;
    while (slots < 2 * n) slots *= 2;
    if (slots > mask_ + 1) rebuild(slots);
  }
  static constexpr std::size_t kExpected = std::size_t{1} << 17;

  // Empties the table for the next case.
  void clear() {
    if (count_ == 0) return;
    if (count_ * 16 >= mask_ + 1) {
      std::memset(slots(), 0, (mask_ + 1) * sizeof(uint64_t));
    } else {
      for (const Cable& e : *this) slots()[e.slot] = 0;
    }
    count_ = 0;
    reach_ = 0;
  }

  // The record in the home slot of a probe, if it is the probe's: a quick
  // look-up for the read-ahead, where a cable further on can wait.
  Cable* peek(Probe at) const {
    uint64_t s = slots()[at.home];
    return s >> 32 == at.key && s != 0 ? &cables()[(s & 0xFFFFFFFF) - 1]
                                       : nullptr;
  }

  // Starts loading the slot where a look-up begins.
  void prefetch(Probe at) const { __builtin_prefetch(&slots()[at.home]); }

  // The furthest that any key sits from its home slot.
  uint32_t reach() const { return reach_; }

  // The index built again under the hash key drawn from seed.
  void reseed(uint64_t seed) {
    rekey(seed);
    rebuild(mask_ + 1);
  }

  // Slots looked at by look-ups so far (for tests of the bound), and how
  // often the index was built again under a fresh key.
  mutable uint64_t probes = 0;
  uint64_t reseeds = 0;

  static uint64_t system_seed() {
    uint64_t s = 0;
    if (getrandom(&s, sizeof s, GRND_NONBLOCK) != sizeof s) {
      timespec t{};
      clock_gettime(CLOCK_MONOTONIC, &t);
      s = static_cast<uint64_t>(t.tv_nsec) * 0x9E3779B97F4A7C15u ^
          reinterpret_cast<uintptr_t>(&s);
    }
    return s;
  }

 private:
  static uint32_t key(int x, int y) {
    auto a = static_cast<uint32_t>(x), b = static_cast<uint32_t>(y);
    return a < b ? a << 16 | b : b << 16 | a;
  }
  std::size_t home(uint32_t k) const {
    return static_cast<std::size_t>((k * mul_ + add_) >> shift_);
  }
  uint64_t* slots() const { return static_cast<uint64_t*>(index_.data()); }
  Cable* cables() const { return static_cast<Cable*>(records_.data()); }

  // Puts record r into the index; false when it lands beyond kReach.
  bool try_place(std::size_t r) {
    Cable& e = cables()[r];
    std::size_t i = home(e.key);
    for (uint32_t d = 0;; ++d, i = (i + 1) & mask_) {
      if (d > kReach) return false;
      if (slots()[i] == 0) {
        slots()[i] = uint64_t{e.key} << 32 | (r + 1);
        e.slot = static_cast<uint32_t>(i);
        if (d > reach_) reach_ = d;
        return true;
      }
    }
  }
  void place(std::size_t r) {
    if (try_place(r)) return;
    fresh_key();  // the keys are no longer spread
    rebuild(mask_ + 1);
  }
  void fresh_key() {
    rekey(system_seed() ^ mul_);
    ++reseeds;
  }

  // The multiplier and addend of the hash, two 64-bit values drawn from
  // seed (splitmix64 steps).
  void rekey(uint64_t seed) {
    auto next = [&seed] {
      uint64_t z = (seed += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      return z ^ (z >> 31);
    };
    mul_ = next();
    add_ = next();
  }

  // Builds the index anew with n slots (a power of two), the records in the
  // order loaded; keys that land beyond kReach ask for a fresh hash key, and
  // after a few, for twice the slots. The index is made from the records
  // alone, so the old one goes first: the two are never held together.
  void rebuild(std::size_t n) {
    if (n < 1024) n = 1024;
    for (int tries = 0;; ++tries) {
      if (tries > 0 && tries % 4 == 0) n *= 2;
      index_.release();
      index_.grow(n * sizeof(uint64_t));
      mask_ = n - 1;
      shift_ = 64 - __builtin_ctzll(n);
      reach_ = 0;
      bool ok = true;
      for (std::size_t r = 0; r < count_ && ok; ++r) ok = try_place(r);
      if (ok) break;
      fresh_key();
    }
  }

  Pages index_;    // slots: key << 32 | record + 1, 0 when free
  Pages records_;  // the cables
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 64;
  uint32_t reach_ = 0;  // the furthest any key sits from its home
  uint64_t mul_ = 1, add_ = 0;
};
