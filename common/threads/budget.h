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
//
// Each count has one keeper, which changes it under its own lock and
// reads it there for its waits: the input's room (room.h), the writer's
// head for the answers (head.h), the order of jobs for the slots
// (order.h). The counts are atomic only so that the sum held, and its
// peak, are exact across the three.
#pragma once

#include <algorithm>
#include <atomic>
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
  // A copy of the counts as they stand (a test reads them after the run).
  Budget(const Budget& b) { *this = b; }
  Budget& operator=(const Budget& b) {
    jobs_ = b.jobs_;
    input_limit_ = b.input_limit_;
    answers_limit_ = b.answers_limit_;
    auto copy = [](std::atomic<std::size_t>& to,
                   const std::atomic<std::size_t>& from) {
      to.store(from.load());
    };
    copy(input_, b.input_);
    copy(answers_, b.answers_);
    copy(slots_, b.slots_);
    copy(slots_peak_, b.slots_peak_);
    copy(held_, b.held_);
    copy(peak_, b.peak_);
    copy(answers_peak_, b.answers_peak_);
    return *this;
  }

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

  // Input: n bytes, where they fit; head: for the head, which may go one
  // block past the limit. (The input's room, room.h, alone.)
  bool try_input(std::size_t n, bool head = false) {
    if (!input_fits(n, head)) return false;
    input_.store(input_.load(kOwn) + n, kOwn);
    add(n);
    return true;
  }
  void refund_input(std::size_t n) {
    input_.store(input_.load(kOwn) - n, kOwn);
    add(-n);
  }
  bool input_fits(std::size_t n, bool head = false) const {
    return input_.load(kOwn) + n <= input_limit() + (head ? kBlock : 0);
  }

  // Answers: n bytes of a job behind the head, where they fit. (The
  // writer's head, head.h, alone.)
  bool answers_fit(std::size_t n) const {
    return answers_.load(kOwn) + n <= answers_limit();
  }
  bool try_answers(std::size_t n) {
    if (!answers_fit(n)) return false;
    charge_answers(n);
    return true;
  }
  // n bytes of the head's answers: never refused (it is held to kAhead
  // chunks not yet written instead).
  void charge_answers(std::size_t n) {
    std::size_t now = answers_.load(kOwn) + n;
    answers_.store(now, kOwn);
    raise(answers_peak_, now);
    add(n);
  }
  void refund_answers(std::size_t n) {
    answers_.store(answers_.load(kOwn) - n, kOwn);
    add(-n);
  }

  // A slot for a job's record, where one is free; after a stop (force) a
  // job is made without one, to be done with at once. (The order of jobs,
  // order.h, alone.)
  bool job_fits() const { return slots_.load(kOwn) < kJobs; }
  bool take_job(bool force = false) {
    if (!job_fits() && !force) return false;
    std::size_t now = slots_.load(kOwn) + 1;
    slots_.store(now, kOwn);
    raise(slots_peak_, now);
    add(kJobRecord);
    return true;
  }
  void refund_job() {
    slots_.store(slots_.load(kOwn) - 1, kOwn);
    add(-kJobRecord);
  }
  std::size_t jobs() const { return slots_.load(); }
  std::size_t jobs_peak() const { return slots_peak_.load(); }

  std::size_t input() const { return input_.load(); }
  std::size_t answers() const { return answers_.load(); }
  // The most held at once so far, with each job's own share; of answers.
  std::size_t peak() const { return peak_.load() + kPerJob * jobs_; }
  std::size_t answers_peak() const { return answers_peak_.load(); }

 private:
  // A count is changed by its keeper alone, under the keeper's lock.
  static constexpr auto kOwn = std::memory_order_relaxed;
  // What is held in all, by whichever keeper: the peak is of this sum.
  void add(std::size_t n) {  // n may be a negated size: it wraps back
    raise(peak_, held_.fetch_add(n, std::memory_order_relaxed) + n);
  }
  static void raise(std::atomic<std::size_t>& peak, std::size_t now) {
    std::size_t was = peak.load(std::memory_order_relaxed);
    while (now > was &&
           !peak.compare_exchange_weak(was, now, std::memory_order_relaxed)) {
    }
  }

  std::size_t jobs_;
  std::size_t input_limit_, answers_limit_;
  std::atomic<std::size_t> input_{0};
  std::atomic<std::size_t> answers_{0};
  std::atomic<std::size_t> slots_{0};  // jobs made and not yet written
  std::atomic<std::size_t> slots_peak_{0};
  std::atomic<std::size_t> held_{0};  // input, answers and records
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::size_t> answers_peak_{0};
};

}  // namespace filter
