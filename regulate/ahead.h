// The read-ahead of regulate's lines: they are carried out in input order
// with what the lines a few places ahead will read prefetched, so that the
// look-ups, which jump across the tables, overlap their cache misses. What
// a line reads comes in three steps, each known once the step before is at
// hand: its cable's slot and its company's entries at both cities; then
// the cable's record; then the owner's entries, which a sale changes (the
// forest parents are not prefetched: they gained next to nothing). What a
// step learns waits in a ring for the next, so that no key is hashed twice.
// Cables being loaded only take the first step: an insert may move the
// records and build the index again, and their old owners are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cables.h"

class ReadAhead {
 public:
  static constexpr std::size_t kAhead = 32, kRecord = 16, kOwner = 6;

  // f(x, y, company, cable) for each line of w (three words each) in order;
  // with sales, the cable as found (null if there is none), else null.
  template <bool sales, class Forests, class Do>
  void carry_out(const CableTable& H, const Forests& F,
                 std::span<const uint16_t> w, Do f) {
    std::size_t n = w.size() / 3;
    auto line = [&](std::size_t i) { return &w[3 * i]; };
    auto first = [&](std::size_t i) {
      const uint16_t* q = line(i);
      Step& a = ring_[i % kRing];
      a.at = H.probe(q[0], q[1]);
      H.prefetch(a.at);
      F.prefetch(q[2], q[0]);
      F.prefetch(q[2], q[1]);
    };
    auto second = [&](std::size_t i) {
      Step& a = ring_[i % kRing];
      a.cable = H.peek(a.at);
      if (a.cable != nullptr) __builtin_prefetch(a.cable);
    };
    auto third = [&](std::size_t i) {
      const uint16_t* q = line(i);
      if (const Cable* e = ring_[i % kRing].cable) {
        F.prefetch(e->owner, q[0]);
        F.prefetch(e->owner, q[1]);
      }
    };
    for (std::size_t i = 0; i < n && i < kAhead; ++i) first(i);
    if constexpr (sales) {
      for (std::size_t i = 0; i < n && i < kRecord; ++i) second(i);
      for (std::size_t i = 0; i < n && i < kOwner; ++i) third(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) first(i + kAhead);
      Cable* e = nullptr;
      if constexpr (sales) {
        if (i + kRecord < n) second(i + kRecord);
        if (i + kOwner < n) third(i + kOwner);
        const Step& a = ring_[i % kRing];
        e = a.cable != nullptr ? a.cable : H.find(a.at);
      }
      const uint16_t* q = line(i);
      f(q[0], q[1], q[2], e);
    }
  }

 private:
  struct Step {
    CableTable::Probe at;  // where the cable's look-up begins
    Cable* cable;          // the cable, when it sits in its home slot
  };
  static constexpr std::size_t kRing = 64;  // more than kAhead, a power of 2
  Step ring_[kRing] = {};
};
