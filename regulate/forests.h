// The company forests (p, sz) and counters (comp) in one 2-byte entry per
// company and city, so that what a request reads of the buyer at a city is
// one memory access and the tables stay small in the cache
// (docs/benchmarks.md, "Figures behind the design").
//
// Bit 15 set, the entry is a forest link, a parent city in the low 13 bits
// (cities are below 8192); bit 15 clear, a root, its rank in the low 13
// bits. Bits 13 and 14 hold the count of cables when it is 0, 1 or 2, the
// one count the sale rules test; 3 stands for 3 plus a side table's entry,
// which only a city with more cable lines of one company needs. (Its
// scattered first touches are dear in small pages: docs/benchmarks.md.)
// A zero entry is a fresh root of rank 0
// with no cables: the tables start zeroed, and a reset puts zeros back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cables.h"

template <int kRows, int kCities>
class Forests {
  static_assert(kCities <= 8192, "a parent city fits in 13 bits");

 public:
  // The entries start in small pages: a worker of small cases touches a few
  // of them (many workers would hold much memory in huge pages). They move
  // to huge pages once a case will touch them all, or once small cases may
  // have touched a sixteenth of them (else small cases over many cities
  // fault on every small page).
  Forests() { entries_.grow(kBytes, false); }
  // A case of companies below `rows` and cities below `cities` begins, with
  // `cables` cable lines of its `lines`. Called between cases, every entry
  // fresh: the move takes new memory, since a stretch with small pages
  // touched never becomes a huge page, whatever the advice.
  void begin(int rows, int cities, uint64_t cables, uint64_t lines) {
    if (large_) return;
    rows_ = std::max(rows_, rows);
    cities_ = std::max(cities_, cities);
    touches_ += 2 * cables;
    uint64_t region =
        uint64_t(rows_) * ((uint64_t(cities_) * 2 + kSmall - 1) / kSmall);
    if (lines < kLarge && std::min(region, touches_) * kSmall * 16 < kBytes)
      return;
    entries_.release();
    entries_.grow(kBytes);
    large_ = true;
  }

  // p: the parent of city i in company j's forest, -1 at a root.
  int p(int j, int i) const {
    uint32_t e = at(j, i);
    return e & kLink ? static_cast<int>(e & kField) : -1;
  }
  void set_p(int j, int i, int parent) {
    uint16_t& e = at(j, i);
    e = static_cast<uint16_t>((e & kCount) | kLink | parent);
  }
  // sz: the rank of a root (at most 13).
  int sz(int j, int i) const { return static_cast<int>(at(j, i) & kField); }
  void set_sz(int j, int i, int rank) {
    uint16_t& e = at(j, i);
    e = static_cast<uint16_t>((e & kCount) | rank);
  }

  // comp: the cables company j owns at city i. Whether it is 2 takes no
  // look at the side table.
  uint64_t comp(int j, int i) const {
    uint32_t c = at(j, i) >> 13 & 3;
    return c == 3 ? 3 + uint64_t{extra(j, i)} : c;
  }
  bool two(int j, int i) const { return (at(j, i) & kCount) == 2 * kOne; }
  void add(int j, int i) {
    uint16_t& e = at(j, i);
    if ((e & kCount) == kCount) {
      ++extra(j, i);  // below 2^32: every cable line adds at most 2
    } else {
      if ((e & kCount) == 2 * kOne) side();
      e = static_cast<uint16_t>(e + kOne);
    }
  }
  void sub(int j, int i) {
    uint16_t& e = at(j, i);
    if ((e & kCount) == kCount && extra(j, i) > 0) {
      --extra(j, i);
    } else {
      e = static_cast<uint16_t>(e - kOne);
    }
  }

  // Puts back the fresh entry of company j at city i.
  void clear(int j, int i) {
    uint16_t& e = at(j, i);
    if ((e & kCount) == kCount) extra(j, i) = 0;
    e = 0;
  }

  // Whether every entry of rows 0..rows-1 and cities 0..cities-1 is fresh.
  bool fresh(int rows, int cities) const {
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cities; ++i) {
        if (at(j, i) != 0) return false;
        if (extra_.size() != 0 && extra(j, i) != 0) return false;
      }
    }
    return true;
  }

  // Starts loading the entry of company j at city i.
  void prefetch(int j, int i) const { __builtin_prefetch(&at(j, i)); }

 private:
  static constexpr uint32_t kLink = 0x8000;   // a link, not a root
  static constexpr uint32_t kField = 0x1FFF;  // parent or rank
  static constexpr uint32_t kCount = 0x6000;  // the count, 3 for more
  static constexpr uint32_t kOne = 0x2000;    // one cable in the count

  uint16_t& at(int j, int i) const {
    return static_cast<uint16_t*>(entries_.data())[j * kCities + i];
  }
  uint32_t& extra(int j, int i) const {
    return static_cast<uint32_t*>(extra_.data())[j * kCities + i];
  }
  void side() { extra_.grow(kExtraBytes); }

  // A table's bytes, rounded up to whole huge pages.
  static constexpr std::size_t huge(std::size_t n) {
    return filter::round_up(n, Pages::kHuge);
  }
  static constexpr std::size_t kBytes =
      huge(sizeof(uint16_t) * kRows * kCities);
  static constexpr std::size_t kExtraBytes =
      huge(sizeof(uint32_t) * kRows * kCities);

  static constexpr uint64_t kSmall = 4096;  // a small page
  // Lines of a case from which the table is worth huge pages.
  static constexpr uint64_t kLarge = uint64_t{1} << 15;

  Pages entries_;
  Pages extra_;  // the counts beyond 3, made on first need
  bool large_ = false;
  // Since the start in small pages: the most companies and cities of a
  // case, and two pages for each cable loaded.
  int rows_ = 0, cities_ = 0;
  uint64_t touches_ = 0;
};
