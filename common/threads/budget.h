// The memory that answering on several threads holds in flight, by
// construction: every block of input read and every chunk of answers made
// is charged here before it is filled and refunded once it is free, and
// the pipeline waits where a charge does not fit. The limits grow with the
// jobs, so that no worker waits for room while the output can take more.
//
// The head (the oldest job not yet written) is never refused: it may take
// one block of input beyond the limit where it waits for input, and its
// answers go past the limit by at most kAhead chunks, which the writer is
// then taking. Jobs take one of kJobs slots each, charged when made, so
// however the input arrives their records are bounded too. So peak() <=
// bound(jobs), the figure the manual pages and the README quote (a test
// holds them to it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace filter {

class Budget {
 public:
  static constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Input read and not yet taken by the workers that parse it.
  static constexpr std::size_t kInputBase = 8 * kMiB, kInputPerJob = 2 * kMiB;
  // Answers made and not yet written.
  static constexpr std::size_t kAnswersBase = 8 * kMiB,
                               kAnswersPerJob = 1 * kMiB;
  // The blocks input is read into, and the chunks answers are made in: one
  // size, so that the blocks given back serve both (blocks.h).
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  static constexpr std::size_t kChunk = std::size_t{64} << 10;
  // The room the reading thread waits for, once the input is full.
  static constexpr std::size_t kRefill = 1 * kMiB;
  // Chunks of the head's answers not yet written at most.
  static constexpr std::size_t kAhead = 16;
  // Input bytes a job of whole cases takes at most, and the answers it is
  // cut to make at most, by the ratio of answers to input seen so far.
  static constexpr std::size_t kJobInput = std::size_t{64} << 10;
  static constexpr std::size_t kJobAnswers = std::size_t{512} << 10;
  static constexpr std::size_t kJobLeast = std::size_t{4} << 10;
  // A case read this far without its end goes to a worker as it comes.
  static constexpr std::size_t kLong = std::size_t{256} << 10;
  // Jobs not yet written at most: the slots of their records. Where none
  // is free, the cases read wait to join the next job made.
  static constexpr std::size_t kJobs = 1024;
  // What a job's record takes, with its places in the pipeline's lists; and
  // what a chunk of answers takes beyond its bytes (its entry in its job's
  // list, the heap's share of a small copy).
  static constexpr std::size_t kJobRecord = 512;
  static constexpr std::size_t kChunkRecord = 256;
  // What each job holds of its own: the scanner's buffer, its units, the
  // chunk it fills; and its share of what moves between the two workers of
  // a long case (help.h): a batch of units more, and their look-ups.
  static constexpr std::size_t kHelp = std::size_t{64} << 10;
  static constexpr std::size_t kPerJob =
      (std::size_t{128} << 10) + (std::size_t{64} << 10) + kChunk + kHelp;

  explicit Budget(int jobs)
      : jobs_(static_cast<std::size_t>(std::max(jobs, 1))),
        input_limit_(kInputBase + kInputPerJob * jobs_),
        answers_limit_(kAnswersBase + kAnswersPerJob * jobs_) {}

  std::size_t input_limit() const { return input_limit_; }
  std::size_t answers_limit() const { return answers_limit_; }
  // Smaller limits, for the tests that fill them.
  void limit_input(std::size_t n) { input_limit_ = n; }
  void limit_answers(std::size_t n) { answers_limit_ = n; }

  // What the run may hold at most, with `jobs` jobs: the limits, what the
  // head may take beyond them, the jobs' records, and each job's own share.
  std::size_t bound() const {
    return input_limit_ + kBlock + answers_limit_ +
           kAhead * (kChunk + kChunkRecord) + kJobs * kJobRecord +
           kPerJob * jobs_;
  }
  static std::size_t bound(int jobs) { return Budget(jobs).bound(); }

  // n bytes of input, where they fit; head: for the head, which may go one
  // block past the limit.
  bool try_input(std::size_t n, bool head = false) {
    if (!input_fits(n, head)) return false;
    input_ += n;
    note();
    return true;
  }
  void refund_input(std::size_t n) { input_ -= n; }
  bool input_fits(std::size_t n, bool head = false) const {
    return input_ + n <= input_limit() + (head ? kBlock : 0);
  }

  // n bytes of answers of a job behind the head, where they fit.
  bool answers_fit(std::size_t n) const {
    return answers_ + n <= answers_limit();
  }
  bool try_answers(std::size_t n) {
    if (!answers_fit(n)) return false;
    answers_ += n;
    note();
    return true;
  }
  // n bytes of the head's answers: never refused (it is held to kAhead
  // chunks not yet written instead).
  void charge_answers(std::size_t n) {
    answers_ += n;
    note();
  }
  void refund_answers(std::size_t n) { answers_ -= n; }

  // A slot for a job's record, where one is free; after a stop (force) a
  // job is made without one, to be done with at once.
  bool job_fits() const { return slots_ < kJobs; }
  bool take_job(bool force = false) {
    if (!job_fits() && !force) return false;
    ++slots_;
    records_ += kJobRecord;
    slots_peak_ = std::max(slots_peak_, slots_);
    note();
    return true;
  }
  void refund_job() {
    --slots_;
    records_ -= kJobRecord;
  }
  std::size_t jobs() const { return slots_; }
  std::size_t jobs_peak() const { return slots_peak_; }

  std::size_t input() const { return input_; }
  std::size_t answers() const { return answers_; }
  // The most held at once so far, with each job's own share; of answers.
  std::size_t peak() const { return peak_ + kPerJob * jobs_; }
  std::size_t answers_peak() const { return answers_peak_; }

 private:
  void note() {
    peak_ = std::max(peak_, input_ + answers_ + records_);
    answers_peak_ = std::max(answers_peak_, answers_);
  }

  std::size_t jobs_;
  std::size_t input_limit_, answers_limit_;
  std::size_t input_ = 0;
  std::size_t answers_ = 0;
  std::size_t slots_ = 0, records_ = 0;  // jobs made and not yet written
  std::size_t slots_peak_ = 0;
  std::size_t peak_ = 0;
  std::size_t answers_peak_ = 0;
};

}  // namespace filter
