// The cases of a run, as --check follows them: both transports (one job,
// and the workers and reading thread of the pipeline) tell the ledger where
// each case begins, ends or is cut, and it keeps the input for the report
// (retain.h) and answers one question each time: read on, or stop here.
// Once the answers differ in case k, the run reads on to the end of case k
// (to keep it whole) and no further; and a worker that has parsed ahead of
// the reader parses case k on to its end after the stop, so that a fault in
// it is said as one job says it. Without --check, it keeps nothing and
// every answer is: read on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/harness/faults.h"
#include "common/reading/retain.h"

namespace filter {

class Ledger {
 public:
  Ledger(Faults& faults, Retained* kept) : faults_(faults), kept_(kept) {}
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Where the input is kept, if it is (checking).
  Retained* kept() const { return kept_; }
  bool checking() const { return kept_ != nullptr; }

  // Case k begins at byte `at` of those kept, on `line` of `label`: read
  // on, or stop here (before it).
  // (ask: false where the reader stops before it anyway, for the case
  // before ended where it was to stop.)
  bool begins(int64_t k, uint64_t at, int64_t line, const std::string* label,
              bool ask = true) {
    if (kept_ == nullptr) return true;
    kept_->begin_case(k, at, line, label);
    if (!ask) return false;
    reading_.store(k);
    return k <= read_to_.load();
  }
  // Case k is read whole, up to byte `at`: read on, or stop here.
  bool ends(int64_t k, uint64_t at) {
    if (kept_ == nullptr) return true;
    kept_->end_case(k, at);
    ended_.store(k);
    if (k < read_to_.load()) return true;
    faults_.stop();
    return false;
  }
  // Case k parsed whole by a worker whose cases the reader framed ahead
  // of it (and kept): parse on, or stop here.
  bool parsed(int64_t k) const {
    return kept_ == nullptr || k < read_to_.load();
  }
  // A fault cuts case k short at byte `at`; the case it names for the
  // report (0: none).
  int64_t cut(int64_t k, uint64_t at) {
    if (kept_ == nullptr || k <= 0) return 0;
    kept_->cut_case(k, at);
    return k;
  }
  // After a stop, whether case k is still parsed to its end, as one job
  // parses it: the answers differ in it, and nothing else has ended the
  // run. A fault in it is said.
  bool parses_on(int64_t k) {
    return kept_ != nullptr && faults_.differs_alone() && k <= read_to_.load();
  }

  // The answers differ in case k (the checker, in input order): nothing
  // more is compared, and the reader reads on to the end of case k, no
  // further; where it is past that already, the run stops now.
  void difference(int64_t k) {
    if (!faults_.differs(k)) return;
    read_to_.store(k);
    if (reading_.load() > k || ended_.load() >= k) faults_.stop();
  }

 private:
  Faults& faults_;
  Retained* kept_;
  std::atomic<int64_t> read_to_{INT64_MAX};  // the last case to read
  std::atomic<int64_t> reading_{0};          // the case the reader is in
  std::atomic<int64_t> ended_{0};            // the last case it read whole
};

}  // namespace filter
