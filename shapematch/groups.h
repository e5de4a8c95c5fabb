// A candidate signature certified by counting instead of sorting. With the
// NaN entries last in both lists, comp compares the first min(p, q) numbers
// of the sorted reference (p of them) and the sorted candidate (q) position
// by position. The numbers of a symmetric figure's signature come in a few
// groups of values that differ by rounding only; around each group lies a
// window in which a value is within 1e-11 of every member. If the
// candidate's values fill the windows in order with the reference's counts,
// its sorted list matches the reference at every position compared, and no
// sort is needed. Anything else is left to the sort.
//
// Why a window is safe: it is [max - w, min + w] with w = 0.99e-11, computed
// in double, so each end is off by at most half an ulp of a value in
// [-1, 1], about 1e-16; a value v in it is then, for every member a, within
// 0.99e-11 + 2.3e-16 < 1e-11 of a in exact arithmetic, and the rounded
// |a - v| is at most the double nearest 1e-11, which comp accepts. A
// narrower w keeps the bound at w + 2.3e-16: coverage certifies with
// kTight, under which every difference certified is below 9e-12.
#pragma once

#include <cmath>
#include <cstddef>

#include "lanes.h"

class Groups {
 public:
  static constexpr int kMax = 16;  // beyond, counting costs what a sort does
  static constexpr double kWindow = 0.99e-11, kTight = 0.89e-11;

  // From the p numbers of the sorted reference, ascending; window: w.
  void build(const double* a, int p, double window = kWindow) {
    numbers_ = p;
    count_ = 0;
    usable_ = true;
    constexpr double kSpread = 1e-12;
    for (int k = 0; k < p;) {
      int first = k;
      while (k < p && a[k] - a[first] <= kSpread) ++k;
      if (count_ == kMax || !std::isfinite(a[first]) ||
          !std::isfinite(a[k - 1])) {
        usable_ = false;
        return;
      }
      lo_[count_] = a[k - 1] - window;
      hi_[count_] = a[first] + window;
      size_[count_] = k - first;
      if (count_ > 0 && lo_[count_] <= hi_[count_ - 1]) {
        usable_ = false;  // overlapping windows: a value could go either way
        return;
      }
      ++count_;
    }
  }

  // True when every candidate matches: the reference has no numbers, so
  // every position compared holds one of its NaN.
  bool all_match() const { return usable_ && numbers_ == 0; }

  // True when the candidate's q numbers v (in any order) certainly match:
  // comp would return 0. False says nothing.
  bool match(const double* v, int q, const lanes::Kernels& k) const {
    if (!usable_) return false;
    if (numbers_ == 0 || q == 0) return true;  // no position compared
    int counts[kMax], above;
    k.tally(v, q, lo_, hi_, count_, counts, &above);
    if (q >= numbers_) {
      // Every group full, and the rest sorted after the last window.
      for (int t = 0; t < count_; ++t) {
        if (counts[t] != size_[t]) return false;
      }
      return above == q - numbers_;
    }
    // Every value in a window: full groups, then one partly filled.
    int t = 0, seen = 0;
    while (t < count_ && counts[t] == size_[t]) seen += counts[t++];
    if (t < count_) {
      if (counts[t] > size_[t]) return false;
      seen += counts[t++];
    }
    while (t < count_) {
      if (counts[t++] != 0) return false;
    }
    return seen == q;
  }

 private:
  int numbers_ = 0, count_ = 0;
  bool usable_ = false;
  double lo_[kMax], hi_[kMax];
  int size_[kMax];
};
