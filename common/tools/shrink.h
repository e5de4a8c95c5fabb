// Shrinking a failing input (--stress): an input as cases, a case as a head
// of numbers and parts of lines, each line numbers. A filter's Shape reads
// its data into that form and writes it back with every count right; the
// shrinker below removes cases and lines and lowers numbers while the input
// still fails the same way, every pass again until none changes anything.
// The input is held once, its numbers flat (flat.h); a candidate is that
// input and one change, its text written only when it runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/flat.h"

namespace filter::shape {

// What ends a shrinking early: a stop (a signal), a deadline, and for each
// pass a time of its own (0: none), past which the pass ends where it is.
struct Halt {
  const std::atomic<bool>* stop = nullptr;
  double seconds = std::numeric_limits<double>::infinity();
  double pass = 0;
};

// The shrinking loop. Judge::first(cur, count, make, until) answers the
// index of the first of count candidates (make(k) is the change of the
// k-th to cur) that still fails the same way, or -1, running none after
// time until; candidates are taken in order, so the result does not depend
// on how many run side by side. Judge::taken(cur) hears of each change
// taken.
template <class S, class Judge>
class Shrinker {
 public:
  Shrinker(Flat<S> start, Judge& judge, Halt halt)
      : cur_(std::move(start)), judge_(judge), halt_(halt) {
    begun_ = Clock::now();
  }

  // Until nothing more goes: then no one case, no one line and no one
  // number one step lower still fails.
  const Flat<S>& run() {
    for (bool changed = true; changed && !halted();) {
      changed = false;
      begin_pass();
      changed |= cut_list([&] { return cur_.cases(); }, 1,
                          [](std::size_t from, std::size_t to) {
                            return Change{Change::cases, 0, 0, from, to};
                          });
      begin_pass();
      for (std::size_t c = 0; c < cur_.cases() && !over(); ++c) {
        for (std::size_t p = 0; p < S::parts && !over(); ++p) {
          changed |=
              cut_list([&, c, p] { return cur_.lines(c, p); }, S::fewest(p),
                       [c, p](std::size_t from, std::size_t to) {
                         return Change{Change::lines, c, p, from, to};
                       });
        }
      }
      begin_pass();
      changed |= renumber();
      begin_pass();
      changed |= lower_numbers();
    }
    return cur_;
  }

  const Flat<S>& current() const { return cur_; }
  Flat<S>& current() { return cur_; }
  // Whether a pass ended at its time rather than at its end.
  bool cut_short() const { return cut_; }
  // Whether the stop or the deadline ended it.
  bool halted() const {
    return (halt_.stop != nullptr && halt_.stop->load()) || timed_out_ ||
           (timed_out_ = seconds_since(begun_) >= halt_.seconds);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }
  static Clock::time_point after(Clock::time_point t, double s) {
    if (!(s < 1e9)) return Clock::time_point::max();
    return t + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(s));
  }
  // When the pass, or the whole shrinking, is out of time.
  Clock::time_point until() const {
    Clock::time_point end = after(begun_, halt_.seconds);
    return halt_.pass > 0 ? std::min(end, after(pass_begun_, halt_.pass)) : end;
  }

  void begin_pass() { pass_begun_ = Clock::now(); }
  // The pass's time is up, or the whole shrinking's.
  bool over() {
    if (halted()) return true;
    if (halt_.pass > 0 && seconds_since(pass_begun_) >= halt_.pass) {
      cut_ = true;
      return true;
    }
    return false;
  }

  // The change of the k-th candidate, none where its case may not stand.
  template <class Make>
  Change sound(Make& make, std::size_t k) const {
    Change ch = make(k);
    bool one = ch.kind == Change::lines || ch.kind == Change::number;
    if (one && !S::sound(cur_.view(ch.c, &ch))) ch.kind = Change::none;
    return ch;
  }

  // Takes the first failing candidate; its index or -1.
  template <class Make>
  std::ptrdiff_t accept(std::size_t count, Make make) {
    if (count == 0 || over()) return -1;
    auto checked = [&](std::size_t k) { return sound(make, k); };
    std::ptrdiff_t i = judge_.first(cur_, count, checked, until());
    if (i >= 0) {
      cur_.apply(checked(static_cast<std::size_t>(i)));
      judge_.taken(cur_);
    }
    return i;
  }

  // Removes chunks of a list, halving the chunk down to one item; the
  // large chunks first, so a pass cut short has removed the most it could.
  template <class Size, class Without>
  bool cut_list(Size size, std::size_t fewest, Without without) {
    bool any = false;
    std::size_t chunk = std::max<std::size_t>(size() / 2, 1);
    for (;;) {
      std::size_t from = 0;
      while (from < size() && !over()) {
        std::size_t n = size();
        std::size_t count = (n - from + chunk - 1) / chunk;
        std::ptrdiff_t i = accept(count, [&, n, from](std::size_t k) {
          std::size_t j = from + k * chunk, to = std::min(n, j + chunk);
          if (n - (to - j) < fewest) return Change{};
          return without(j, to);
        });
        if (i < 0) break;
        any = true;
        from += static_cast<std::size_t>(i) * chunk;
      }
      if (chunk == 1 || over()) break;
      chunk /= 2;
    }
    return any;
  }

  // Every case's names numbered afresh from 1, in their order, at once.
  bool renumber() {
    if (S::kinds == 0 || over()) return false;
    names_ = cur_.names();
    if (!names_.moves) return false;
    return accept(1, [&](std::size_t) {
             Change ch{Change::names};
             ch.renaming = &names_;
             return ch;
           }) >= 0;
  }

  bool lower_numbers() {
    bool any = false;
    for (std::size_t c = 0; c < cur_.cases() && !over(); ++c) {
      for (std::size_t k = 0; k < cur_.heads(c) && !over(); ++k)
        any |= lower(c, At{-1, 0, k});
      for (std::size_t p = 0; p < S::parts; ++p) {
        for (std::size_t l = 0; l < cur_.lines(c, p) && !over(); ++l) {
          for (std::size_t k = 0; k < S::width(p); ++k)
            any |= lower(c, At{static_cast<int>(p), l, k});
        }
      }
    }
    return any;
  }

  // Each number toward 0 within its bounds: the target first, then a
  // search between the value (which fails) and the nearest value known to
  // pass, kPoints points a step, nearest the target first, down to one
  // step apart. So a number costs a few runs per fivefold narrowing, and
  // ends where one step lower no longer fails.
  static constexpr int64_t kPoints = 4;
  bool lower(std::size_t c, At at) {
    Bounds b = S::bounds(cur_.view(c, nullptr), at);
    int64_t v = cur_.number(c, at);
    int64_t t = b.least > 0 ? b.least : b.most < 0 ? b.most : 0;
    if (v == t || v < b.least || v > b.most) return false;
    auto with = [c, at](int64_t w) {
      return Change{Change::number, c, 0, 0, 0, at, w};
    };
    if (accept(1, [&](std::size_t) { return with(t); }) >= 0) return true;
    bool moved = false;
    int64_t pass = t, fail = v;  // the span between: width at most 2^33
    while ((fail > pass ? fail - pass : pass - fail) > 1 && !over()) {
      std::vector<int64_t> points;
      for (int64_t j = 1; j <= kPoints; ++j) {
        int64_t w = pass + (fail - pass) * j / (kPoints + 1);
        if (w != pass && w != fail && (points.empty() || points.back() != w))
          points.push_back(w);
      }
      if (points.empty()) points.push_back(pass + (fail > pass ? 1 : -1));
      std::ptrdiff_t i =
          accept(points.size(), [&](std::size_t k) { return with(points[k]); });
      if (i < 0) {
        pass = points.back();
        continue;
      }
      moved = true;
      fail = points[static_cast<std::size_t>(i)];
      if (i > 0) pass = points[static_cast<std::size_t>(i) - 1];
    }
    return moved;
  }

  Flat<S> cur_;
  Judge& judge_;
  Halt halt_;
  Names names_;
  Clock::time_point begun_, pass_begun_;
  bool cut_ = false;
  mutable bool timed_out_ = false;
};

}  // namespace filter::shape
