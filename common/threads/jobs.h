// The pipeline's records and its waits: what it knows of each input, job,
// chunk of answers and worker (lane), the one lock that guards them, and
// every condition a thread waits for there, each with the one value it
// reads. The parts of the pipeline (pipeline.h) define its members.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/harness/faults.h"
#include "common/harness/ledger.h"
#include "common/harness/options.h"
#include "common/kernels/bytes.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/threads/budget.h"
#include "common/threads/help.h"
#include "common/threads/lines.h"
#include "common/threads/stream.h"
#include "common/writing/output.h"

namespace filter {

// The look-ups of a filter's long case on its parsing worker, where it
// has them (help.h, workers.h).
struct NoAhead {};
template <class F>
struct AheadOf {
  using type = NoAhead;
};
template <class F>
requires requires { typename F::Ahead; }
struct AheadOf<F> {
  using type = typename F::Ahead;
};

// What a run of the pipeline is asked to do, and (in the tests) how.
struct Tuning {
  std::size_t input_limit = 0;  // instead of the budget's, where not 0
  std::size_t answers_limit = 0;
  std::size_t job_input = 0;  // the input bytes of a job of whole cases
  // Starts a thread as pthread_create does; a test makes it fail.
  int (*spawn)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
               void*) = nullptr;
  Budget* budget = nullptr;  // where the test reads peak() after the run
  bool frame_only = false;   // the workers drop their jobs: reading is timed
  bool every_job = false;    // as many workers as jobs, whatever the processors
  int64_t* unframed = nullptr;  // counts the inputs whose rest the framer left
  // A long case gets a helper from this many units left (-1: kHelpUnits).
  int64_t help_units = -1;
};

template <class F>
class Pipeline {
  using Word = typename F::Word;
  using Reader = typename F::Reader;
  using Frames = typename F::Frames;
  using Mark = typename Frames::Mark;
  using Worker = typename F::Worker;

 public:
  static constexpr std::size_t kWake =
      4;  // chunks of the head that wake the writer
  static constexpr std::size_t kStack = std::size_t{1} << 20;
  static constexpr std::size_t kUnits = kBatchBytes / sizeof(Word);
  // A long case is answered on two threads while this many units of it are
  // left at least: the helper pulls the tables into its own caches, which
  // a shorter case does not repay (32 regulate cases of 400,000 lines each
  // took 1.08 of the time with a helper for each).
  static constexpr uint64_t kHelpUnits = uint64_t{1} << 20;

  // Null where the threads or the pipe that wakes the reader cannot be had:
  // one job then answers, with the same output.
  static std::unique_ptr<Pipeline> make(int jobs, Sink& out, Faults& faults,
                                        const Options& o, Ledger& ledger,
                                        const Tuning* tuning);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    finish();
    close(wake_[0]);
    close(wake_[1]);
  }

  // Reads one input from src and hands it on; returns how reading ended.
  Outcome read(RawInput& src, const std::string* label);

  // A line for standard error in order: after the answers of everything
  // read before it.
  void diagnostic(Fault f) {
    std::unique_lock lock(m_);
    wait_slots(lock, 1);
    said(std::move(f));
  }

  // Waits until everything is answered and written, and the threads end.
  void finish() {
    {
      std::lock_guard lock(m_);
      if (closing_) return;
      closing_ = true;
      work_cv_.notify_all();
      writer_cv_.notify_one();
    }
    for (auto& lane : lanes_) {
      if (lane->started) pthread_join(lane->thread, nullptr);
    }
    if (writer_started_) pthread_join(writer_, nullptr);
    if (tuning_.budget != nullptr) *tuning_.budget = budget_;
  }

 private:
  struct Input {
    Input(Budget& b, const std::string* l, uint64_t at)
        : stream(b), label(l), base(at) {}
    Stream stream;
    const std::string* label;
    uint64_t base;  // checking: the offset of its first byte among those kept
    bool failed = false;     // bad input: what follows in it is dropped
    bool over = false;       // read on the one-thread path to its end
    bool rest_done = false;  // checking: its one-thread path is done,
    int64_t last_case = 0;   // having begun this case last
  };
  struct Chunk {
    Block data;
    std::size_t size;             // bytes of answers in it
    std::size_t charge;           // what the budget counts of it
    bool whole;                   // a chunk of kChunk, kept for use again
    std::vector<uint32_t> cases;  // where cases end in it, if checking
  };
  struct Lane;
  struct Job {
    uint64_t seq = 0;              // its place in the output order
    std::shared_ptr<Input> input;  // null for a diagnostic alone
    // What to read: [from, to) of the input, cases whole; for an open job
    // (a case read as it comes) to is not known yet; a rest job reads on
    // to the input's end. avail: how far its bytes are read and held.
    uint64_t from = 0, to = UINT64_MAX, avail = 0;
    bool open = false, rest = false;
    bool final = false;            // no more bytes come to it
    bool broken = false;           // and a read of the input failed after them
    int64_t line = 1, column = 0;  // where from stands
    int before = -1;               // the byte before from, and its column
    int64_t before_column = 0;
    Mark mark{};
    int64_t first_case = 0;  // checking: the number of its first case
    std::size_t held_first = 0, held_end = 0;  // the blocks it holds
    uint64_t pulled = 0;                       // how far its worker has read
    Lane* lane = nullptr;                      // the worker that answers it
    bool waiting = false;    // that worker waits for its bytes
    bool cancelled = false;  // bad input before it in its input
    // What it made.
    std::vector<Chunk> chunks;  // answers ready to be written
    std::size_t unwritten = 0;  // chunks published and not yet written
    bool done = false;
    int64_t last_case = 0;  // checking, rest: the number of the last case begun
    Fault fault;            // the line it ends with, if any
  };
  struct Lane {
    explicit Lane(Pipeline* p) : owner(p) {}
    Pipeline* owner;
    pthread_t thread{};
    bool started = false;
    // Its job's frame as the reader extends it (the bytes read of it,
    // whether more come, where it ends), or the job cancelled.
    std::condition_variable cv;
  };

  Pipeline(int jobs, Sink& out, Faults& faults, const Options& o,
           Ledger& ledger, const Tuning* tuning, const int (&wake)[2]);
  // The writer and the workers start here, outside any lock; without the
  // writer or any worker, one job answers instead.
  bool start();
  // Every thread's entry catches everything: a run ends with one line.
  static void* enter_worker(void* lane);
  static void* enter_writer(void* self);
  template <class Body>
  void guarded(Body body);
  void failed_thread(const char* what);

  Job* head() const { return order_.empty() ? nullptr : order_.front().get(); }

  // An invariant the progress rests on, checked in the sanitizer builds.
  static void expect([[maybe_unused]] bool holds,
                     [[maybe_unused]] const char* what) {
#ifdef FILTER_CHECKS
    if (!holds) {
      std::fprintf(stderr, "pipeline: %s\n", what);
      std::abort();
    }
#endif
  }

  static_assert(sizeof(Job) + 64 <= Budget::kJobRecord,
                "a job's record fits its slot");
  static_assert(sizeof(Chunk) * 2 + 32 <= Budget::kChunkRecord,
                "a chunk's entry fits its charge");

  // Waits for n slots for jobs (the reading thread alone takes them, the
  // writer gives them back), or a stop.
  void wait_slots(std::unique_lock<std::mutex>& lock, std::size_t n) {
    slot_cv_.wait(
        lock, [&] { return stopped_ || budget_.jobs() + n <= Budget::kJobs; });
  }
  // A job in the output order, in a slot of its own (after a stop, without
  // one: it is done with at once); one that reads goes to the workers too.
  std::shared_ptr<Job> add_job(std::shared_ptr<Input> in) {  // with m_ held
    auto made = std::make_shared<Job>();
    bool slot = budget_.take_job(stopped_);
    expect(slot, "a job made without a slot");
    try {
      order_.push_back(made);
    } catch (const std::bad_alloc&) {
      budget_.refund_job();
      throw;
    }
    std::shared_ptr<Job> j = order_.back();
    j->seq = ++made_;
    j->input = std::move(in);
    // Bad input earlier in its input: it is dropped, as those made before.
    if (j->input && j->input->failed) j->cancelled = true;
    if (j->input) {
      try {
        queue_.push_back(j.get());
      } catch (const std::bad_alloc&) {
        order_.pop_back();  // a job no worker would take waits for ever
        --made_;
        budget_.refund_job();
        throw;
      }
      // Jobs wait with no worker to take them, more than a last small one
      // (an input's terminator, which would cost the long case its helper):
      // the helpers go back to take them.
      if (queue_.size() > idle_ + 1) {
        for (Helping* h : helping_) h->release();
      }
      work_cv_.notify_one();
    }
    return j;
  }

  // A job of the fault's line alone, in a slot of its own.
  void said(Fault f) {  // with m_ held
    std::shared_ptr<Job> j = add_job(nullptr);
    j->fault = std::move(f);
    j->done = true;
    writer_cv_.notify_one();
  }

  // Nothing more is read or answered: every wait wakes.
  void stop_all() {  // with m_ held
    if (stopped_) return;
    stopped_ = true;
    for (auto& lane : lanes_) lane->cv.notify_all();
    work_cv_.notify_all();
    text_cv_.notify_all();
    room_cv_.notify_all();
    rest_cv_.notify_all();
    slot_cv_.notify_all();
    writer_cv_.notify_one();
    wake_reader();
  }
  // The reader waits on its input's descriptor: it is to look again.
  void wake_reader() {
    char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void drain_wake() {
    char buf[64];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
  }

  // ---- The reading thread --------------------------------------------------

  // Whether the reader may read a block more: room in the budget (for
  // `room`), or the head waits for bytes of this input and it may go one
  // block beyond (fact 1).
  bool may_read(const Input& in,
                std::size_t room = Stream::kBlock) const {  // with m_ held
    if (budget_.input_fits(room)) return true;
    return head_waits(in) && budget_.input_fits(Stream::kBlock, true);
  }
  // Where the input is full, the reader waits for room for kRefill (or the
  // head's block) before it reads on: a wake-up then reads many blocks,
  // where the room of one would wake it for each block a worker passes.
  bool may_refill(const Input& in) const {  // with m_ held
    return may_read(in,
                    std::max(Stream::kBlock,
                             std::min(Budget::kRefill, budget_.input_limit())));
  }
  bool slot_free() const { return stopped_ || budget_.job_fits(); }
  // Whether the reading of in is over: a stop, bad input in it, or its
  // one-thread path read to its end.
  bool over(const Input& in) const {  // with m_ held
    return stopped_ || in.failed || in.over || faults_.stopping();
  }
  // Fact 3 for the reader's wait for room: woken where what it reads may
  // have come true (blocks given back, a head that waits, its input over),
  // and only then.
  void room_changed() {  // with m_ held
    if (room_wait_ != nullptr && (over(*room_wait_) || may_refill(*room_wait_)))
      room_cv_.notify_one();
  }
  bool head_waits(const Input& in) const {  // with m_ held
    const Job* h = head();
    return h != nullptr && h->waiting && h->input.get() == &in;
  }

  // The jobs the reading thread makes of one input.
  class Reading;
  void settle(Reading& r, Input& in, std::unique_lock<std::mutex>& lock);

  // ---- The workers ---------------------------------------------------------

  void work(Lane& lane);
  void answer(Lane& lane, Job& j, std::unique_ptr<Worker>& model, Scanner& in,
              Words<Word>& words);
  std::size_t pull(Lane& lane, Job& j, int64_t parsing, char* buf,
                   std::size_t n, const std::function<void()>& flush);
  void let_go(Job& j) {  // with m_ held: it reads no more
    if (j.input) {
      for (std::size_t b = j.held_first; b < j.held_end; ++b)
        j.input->stream.drop(b);
      j.held_first = j.held_end;
      j.input->stream.give_back();
      room_changed();
    }
  }

  // The text of one job, in chunks that go over to the writer's side; the
  // spare chunks it takes and gives back.
  class JobText;
  using Helping = Help<Word, Worker, JobText>;
  Block spare_chunk();
  void keep_chunk(Block c) noexcept;
  void keep_chunk_locked(Block c) noexcept;

  // ---- The writer ----------------------------------------------------------

  void write_loop();
  void put_out(const char* p, std::size_t n, int& err) {
    if (err != 0 || n == 0 || faults_.stopping()) return;
    err = out_.write(p, n);
    if (err != 0) faults_.write_failed(err);
  }

  Sink& out_;
  Faults& faults_;
  bool strict_, explain_;
  Ledger& ledger_;  // where cases begin and end: read on, or stop
  Retained* kept_;  // checking: the input kept (the ledger's)
  Tuning tuning_;
  Budget budget_;
  int wake_[2];  // readable where the reader is to look again
  std::vector<std::unique_ptr<Lane>> lanes_;
  pthread_t writer_{};
  bool writer_started_ = false;

  std::mutex m_;
  // The reader waits for room for a refill (may_refill) or the end of its
  // input (over); and, checking, for its input's one-thread path to end.
  std::condition_variable room_cv_, rest_cv_;
  const Input* room_wait_ = nullptr;   // the input it waits to read, if so
  std::condition_variable work_cv_;    // a worker waits for a job or help
  std::condition_variable text_cv_;    // a worker waits to publish answers
  std::condition_variable writer_cv_;  // the writer waits for the head
  std::condition_variable slot_cv_;    // the reader waits for a job's slot
  bool slot_wanted_ = false;  // cases wait for a slot: the reader is woken
  // A long case's worker asks a worker without a job to answer for it.
  Helping* help_wanted_ = nullptr;
  std::vector<Helping*> helping_;  // the helpers serving: a new job frees them
  std::size_t idle_ = 0;           // workers waiting for a job
  // Not yet written, in input order; the reader keeps the job it extends.
  std::deque<std::shared_ptr<Job>> order_;
  std::deque<Job*> queue_;            // not yet taken, in input order
  std::vector<Block> chunks_;         // spare chunks
  int64_t cases_ = 0;                 // checking: the cases begun so far
  uint64_t made_ = 0;                 // jobs made
  uint64_t taken_ = 0, written_ = 0;  // the last taken, written (the checks)
  // The ratio of answers to input so far, for the size of a job.
  std::atomic<uint64_t> input_seen_{0}, answers_seen_{0};
  bool closing_ = false;
  bool stopped_ = false;
};

}  // namespace filter
