// A long case on two threads. Its worker (the owner) parses it, and a
// worker that had no job to take (the helper) answers what the owner
// parsed, a batch behind, with the owner's own tables and text, which the
// owner lends it and does not touch until it has them back: the model
// stays on one thread at a time, and what the reader of a case makes of
// its bytes never depends on the model. Two batches of units move between
// them, the owner's and the helper's, so the units held are those of two
// jobs, as before.
//
// A monitor of its own: one lock, one condition variable, and each wait
// reads one value, the batch handed over (`full_`), or whether the helper
// is there (`state_`).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "common/reading/batch.h"
#include "common/writing/output.h"

namespace filter {

// The units of a batch answered, with what the parsing worker found of
// them (F::Ahead, where the filter has one), or without.
template <class Worker, class Word>
void answer_units(Worker& w, std::span<const Word> units,
                  const std::vector<uint32_t>& found, bool continues,
                  Text& text) {
  if constexpr (requires {
                  w.answer(units, std::span<const uint32_t>(found), continues,
                           text);
                }) {
    return w.answer(units, std::span<const uint32_t>(found), continues, text);
  } else {
    w.answer(units, continues, text);
  }
}

template <class Word, class Worker, class JobText>
class Help {
 public:
  Help(Worker& model, JobText& text) : model_(model), text_(text) {}
  Help(const Help&) = delete;
  Help& operator=(const Help&) = delete;

  // The owner's side.

  // Whether a helper has come and stays (it then answers every batch
  // handed).
  bool here() {
    std::lock_guard lock(m_);
    return state_ == serving && !released_;
  }
  // Hands the units over once the batch before is answered: words comes
  // back empty, the helper's batch. flush: the text so far then goes out,
  // as before a wait for input. False, with nothing handed, once the
  // helper is going back: the owner answers from here on, once drained.
  // Throws std::bad_alloc where the helper ran out of memory.
  bool hand(Words<Word>& words, std::vector<uint32_t>& found, bool continues,
            CaseEnds ends, bool flush) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return full_ < kDepth || released_; });
    if (failed_) throw std::bad_alloc();
    if (released_) return false;
    Batch& b = batches_[(next_ + full_) % kDepth];
    std::swap(words, b.units);
    words.clear();
    std::swap(found, b.found);
    found.clear();
    ++handed_;
    b.continues = continues;
    b.ends = ends;
    b.flush = flush;
    if (full_++ == 0) cv_.notify_all();
    return true;
  }
  // Other jobs wait for a worker: the helper goes back to take them once
  // what is handed is answered (the pipeline, with its lock held).
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Batches handed so far, and answered so far.
  uint64_t handed() {
    std::lock_guard lock(m_);
    return handed_;
  }
  uint64_t answered() {
    std::lock_guard lock(m_);
    return answered_;
  }
  // Waits until everything handed is answered: the tables and the text
  // are the owner's again until the next hand().
  void drain() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return full_ == 0; });
    if (failed_) throw std::bad_alloc();
  }
  // The helper goes back to its own work, once what it holds is answered
  // (taken: a helper took the request, and may not have come yet); never
  // throws (the owner's faults are said already or to come).
  void end(bool taken) noexcept {
    std::unique_lock lock(m_);
    ending_ = true;
    cv_.notify_all();
    if (taken) cv_.wait(lock, [&] { return state_ == left; });
  }

  // The helper's side: answers each batch handed until end(), with mine
  // (its own batch) lent for the time.
  void serve(Words<Word>& mine) {
    std::unique_lock lock(m_);
    if (ending_) {
      state_ = left;
      cv_.notify_all();
      return;
    }
    std::swap(batches_[kDepth - 1].units, mine);
    state_ = serving;
    cv_.notify_all();
    std::exception_ptr other;  // not memory: said by the helper's thread
    for (;;) {
      cv_.wait(lock, [&] { return full_ > 0 || ending_ || released_; });
      if (full_ == 0) break;
      Batch& b = batches_[next_];
      lock.unlock();
      bool ok = true;
      try {
        if (!b.units.empty()) {
          b.ends.answer(text_, [&] {
            answer_units(model_, std::span<const Word>(b.units), b.found,
                         b.continues, text_);
          });
        }
        if (b.flush) text_.finish();
      } catch (const std::bad_alloc&) {
        ok = false;
      } catch (...) {
        ok = false;
        other = std::current_exception();
      }
      b.units.clear();
      lock.lock();
      ++answered_;
      if (!ok) failed_ = true;
      next_ = (next_ + 1) % kDepth;
      if (full_-- == kDepth || full_ == 0 || !ok) cv_.notify_all();
      if (!ok) break;
    }
    std::swap(batches_[kDepth - 1].units, mine);
    state_ = left;
    cv_.notify_all();
    lock.unlock();
    if (other) std::rethrow_exception(other);
  }

 private:
  Worker& model_;
  JobText& text_;
  std::mutex m_;
  std::condition_variable cv_;
  enum { asked, serving, left } state_ = asked;
  // Batches handed and not yet answered, from batches_[next_] on: the
  // owner parses a batch ahead while the helper has the next one at hand.
  static constexpr int kDepth = 2;
  struct Batch {
    Words<Word> units;
    std::vector<uint32_t> found;  // F::Ahead's look-ups of the units
    bool continues = false, flush = false;
    CaseEnds ends;
  };
  Batch batches_[kDepth];
  int next_ = 0, full_ = 0;
  uint64_t handed_ = 0, answered_ = 0;
  bool ending_ = false;    // the owner needs no more help
  bool released_ = false;  // other jobs need the helper
  bool failed_ = false;    // the helper ran out of memory
};

}  // namespace filter
