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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

  // The same for sale lines whose cables are found already (found[i]: the
  // record of line i, LookAhead::kNone where there is none): the records
  // and the forest entries they read are prefetched a few lines ahead.
  template <class Forests, class Do>
  void carry_found(const CableTable& H, const Forests& F,
                   std::span<const uint16_t> w, const uint32_t* found, Do f);

 private:
  struct Step {
    CableTable::Probe at;  // where the cable's look-up begins
    Cable* cable;          // the cable, when it sits in its home slot
  };
  static constexpr std::size_t kRing = 64;  // more than kAhead, a power of 2
  Step ring_[kRing] = {};
};

// The look-ups of a long case's sale lines on the worker that parses it,
// while another answers them with the tables (threads/help.h): the worker
// walks its batches as the model does, and finds the cable of each sale
// line of a case whose cables are all loaded. The index does not change
// between the last cable of a case and its next header (a sale changes a
// record's owner and holders, which the look-up does not read), so the
// walker looks up only where every batch before that loads cables is
// answered (safe) and, within its batch, before any header or cable line.
class LookAhead {
 public:
  static constexpr uint32_t kNone = UINT32_MAX - 1;   // no such cable
  static constexpr uint32_t kNotLooked = UINT32_MAX;  // the model looks
  // Walks the units w (continues: as Worker::answer takes it); where found
  // is not null, one entry for each sale line in it. True where w holds a
  // header or a cable line.
  bool look(const CableTable& H, std::span<const uint16_t> w, bool continues,
            bool safe, std::vector<uint32_t>* found) {
    if (!continues) cables_ = requests_ = 0;
    if (found != nullptr) found->clear();
    bool loads = false;
    std::size_t at = 0;
    while (at < w.size()) {
      if (cables_ == 0 && requests_ == 0) {
        cables_ = w[at + 2] | uint64_t{w[at + 3]} << 16;
        requests_ = w[at + 4] | uint64_t{w[at + 5]} << 16;
        at += 6;
        loads = true;
        continue;
      }
      uint64_t n = (w.size() - at) / 3;
      if (cables_ > 0) {
        n = std::min(n, cables_);
        cables_ -= n;
        loads = true;
      } else {
        n = std::min(n, requests_);
        requests_ -= n;
        if (found != nullptr) {
          for (uint64_t i = 0; i < n; ++i) {
            const uint16_t* q = &w[at + 3 * i];
            uint32_t r = kNotLooked;
            if (safe && !loads) {
              uint32_t got = H.locate(H.probe(q[0], q[1]));
              r = got == 0 ? kNone : got - 1;
            }
            found->push_back(r);
          }
        }
      }
      at += static_cast<std::size_t>(3 * n);
    }
    return loads;
  }
  // Lines left of the case walked: what a helper would answer.
  uint64_t left() const { return cables_ + requests_; }

 private:
  uint64_t cables_ = 0, requests_ = 0;  // lines left of the case walked
};

template <class Forests, class Do>
void ReadAhead::carry_found(const CableTable& H, const Forests& F,
                            std::span<const uint16_t> w, const uint32_t* found,
                            Do f) {
  std::size_t n = w.size() / 3;
  auto line = [&](std::size_t i) { return &w[3 * i]; };
  auto cable = [&](std::size_t i) -> Cable* {
    return found[i] == LookAhead::kNone ? nullptr : H.begin() + found[i];
  };
  auto first = [&](std::size_t i) {
    const uint16_t* q = line(i);
    if (const Cable* e = cable(i)) __builtin_prefetch(e);
    F.prefetch(q[2], q[0]);
    F.prefetch(q[2], q[1]);
  };
  auto third = [&](std::size_t i) {
    const uint16_t* q = line(i);
    if (const Cable* e = cable(i)) {
      F.prefetch(e->owner, q[0]);
      F.prefetch(e->owner, q[1]);
    }
  };
  for (std::size_t i = 0; i < n && i < kRecord; ++i) first(i);
  for (std::size_t i = 0; i < n && i < kOwner; ++i) third(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kRecord < n) first(i + kRecord);
    if (i + kOwner < n) third(i + kOwner);
    const uint16_t* q = line(i);
    f(q[0], q[1], q[2], cable(i));
  }
}
