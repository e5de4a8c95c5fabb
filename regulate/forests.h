// The company forests (p, sz) and counters (comp) in one 4-byte entry per
// company and city, so that what a request reads of the buyer at a city is
// one memory access, and the tables of all 110 companies take 3.6 MB where
// three int tables took 10.8 MB and missed the cache three times as often.
//
// An entry's low half is the forest link: bit 15 set, a parent city in the
// low 13 bits (cities are below 8192); bit 15 clear, a root and its rank.
// Its high half is the count, up to 0xFFFE; from 0xFFFF on, the count is
// 0xFFFF plus a side table's entry, which only a city with that many cable
// lines of one company ever needs. A zero entry is a fresh root of rank 0
// with no cables: the tables start zeroed, and a reset puts zeros back.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "cables.h"

template <int kRows, int kCities>
class Forests {
  static_assert(kCities <= 8192, "a parent city fits in 13 bits");

 public:
  Forests() { entries_.grow(kBytes); }

  // p: the parent of city i in company j's forest, -1 at a root.
  int p(int j, int i) const {
    uint32_t link = at(j, i) & 0xFFFF;
    return link & 0x8000 ? static_cast<int>(link & 0x1FFF) : -1;
  }
  void set_p(int j, int i, int parent) {
    uint32_t& e = at(j, i);
    e = (e & 0xFFFF0000) | 0x8000 | static_cast<uint32_t>(parent);
  }
  // sz: the rank of a root.
  int sz(int j, int i) const { return static_cast<int>(at(j, i) & 0x7FFF); }
  void set_sz(int j, int i, int rank) {
    uint32_t& e = at(j, i);
    e = (e & 0xFFFF0000) | static_cast<uint32_t>(rank);
  }

  // comp: the cables company j owns at city i.
  uint64_t comp(int j, int i) const {
    uint32_t c = at(j, i) >> 16;
    return c == 0xFFFF ? 0xFFFF + uint64_t{extra(j, i)} : c;
  }
  void add(int j, int i) {
    uint32_t& e = at(j, i);
    if (e >> 16 == 0xFFFF) {
      ++extra(j, i);  // below 2^32: every cable line adds at most 2
    } else {
      if (e >> 16 == 0xFFFE) side();
      e += 0x10000;
    }
  }
  void sub(int j, int i) {
    uint32_t& e = at(j, i);
    if (e >> 16 == 0xFFFF && extra(j, i) > 0) {
      --extra(j, i);
    } else {
      e -= 0x10000;
    }
  }

  // Puts back the fresh entry of company j at city i.
  void clear(int j, int i) {
    uint32_t& e = at(j, i);
    if (e >> 16 == 0xFFFF) extra(j, i) = 0;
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
  uint32_t& at(int j, int i) const {
    return static_cast<uint32_t*>(entries_.data())[j * kCities + i];
  }
  uint32_t& extra(int j, int i) const {
    return static_cast<uint32_t*>(extra_.data())[j * kCities + i];
  }
  void side() { extra_.grow(kBytes); }

  // A table's bytes, rounded up to whole huge pages.
  static constexpr std::size_t kBytes =
      (sizeof(uint32_t) * kRows * kCities + Pages::kHuge - 1) / Pages::kHuge *
      Pages::kHuge;

  Pages entries_;
  Pages extra_;  // the counts beyond 0xFFFF, made on first need
};
