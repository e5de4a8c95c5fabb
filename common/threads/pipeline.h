// Answers on several threads. The reading thread (the caller) reads each
// input into blocks (stream.h) and frames it (PROGRAM/frame.h): it finds
// where cases end without parsing them, and hands ranges of whole cases,
// or a long case as it comes, to the workers as jobs, in input order. A
// worker parses its job with the program's reader, from the exact line,
// column and reader state where the job begins, and answers it with its own
// set of the model's tables; one writer thread sends the answers out in
// input order. Where the framer does not frame (a terminator, a layout it
// does not certify), that case and the rest of the input go to one job
// that reads on to the input's end: the one-thread path. So the output,
// the diagnostics and the status are those of one job, whatever the jobs.
//
// Memory in flight is charged to the Budget (budget.h) before it is filled:
// input blocks by the reading thread, chunks of answers by the workers.
//
// Progress rests on four facts, each stated again at its wait:
//  1. The head (the oldest job not yet written) never waits for the budget:
//     its answers wait only for the writer (kAhead chunks at most), and
//     where it waits for input, the reader may read one block beyond the
//     input's limit for it.
//  2. Jobs are taken by the workers and written by the writer in the order
//     the reader makes them, the input's: the head is always being answered
//     or done.
//  3. Every wait reads one stated condition, and every change of what it
//     reads that can make it true notifies that wait.
//  4. The writer waits for the head to have answers or be done; it is woken
//     for kWake chunks, the head's end, or the head's worker about to wait
//     (for input or for the writer): a stronger condition, which never
//     leaves it asleep while the head waits on it.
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
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/harness/faults.h"
#include "common/harness/options.h"
#include "common/kernels/bytes.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/threads/budget.h"
#include "common/threads/stream.h"
#include "common/writing/output.h"

namespace filter {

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
};

// The places where a job begins, counted by the reading thread: lines, and
// the starts of the last two lines.
class Lines {
 public:
  // Counts on to offset at, over the stream's bytes.
  void advance(const Stream& s, uint64_t at) {
    while (counted_ < at) {
      std::string_view b = s.bytes(counted_, at);
      count(b.data(), b.size());
    }
  }
  // Counts the n bytes at p, the next ones after those counted.
  void count(const char* p, std::size_t n) {
    line_ += bytes::kernels().newlines(p, n);
    if (n > 0) last_ = static_cast<unsigned char>(p[n - 1]);
    if (const void* nl = memrchr(p, '\n', n)) {
      auto last =
          counted_ + static_cast<uint64_t>(static_cast<const char*>(nl) - p);
      const void* before =
          memrchr(p, '\n', static_cast<std::size_t>(last - counted_));
      prev_start_ = before != nullptr
                        ? counted_ +
                              static_cast<uint64_t>(
                                  static_cast<const char*>(before) - p) +
                              1
                        : start_;
      start_ = last + 1;
    }
    counted_ += n;
  }
  uint64_t counted() const { return counted_; }
  int64_t line() const { return line_; }
  // The last byte counted (-1 before any).
  int last() const { return last_; }
  // Bytes of at's line before it, and of the line of the byte before it.
  int64_t column(uint64_t at) const {
    return static_cast<int64_t>(at - start_);
  }
  int64_t before_column(uint64_t at) const {
    return static_cast<int64_t>(at - 1 -
                                (at - 1 >= start_ ? start_ : prev_start_));
  }

 private:
  uint64_t counted_ = 0;
  int64_t line_ = 1;
  uint64_t start_ = 0, prev_start_ = 0;
  int last_ = -1;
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

  // Null where the threads or the pipe that wakes the reader cannot be had:
  // one job then answers, with the same output.
  static std::unique_ptr<Pipeline> make(int jobs, Sink& out, Faults& faults,
                                        const Options& o, Retained* kept,
                                        const Tuning* tuning) {
    // No more workers than the processors this process may use: each more
    // would set up tables of its own and wait for a processor. The tests
    // ask for every job, to meet more interleavings on a small machine.
    if (tuning == nullptr || !tuning->every_job)
      jobs = std::min(jobs, processors());
    if (jobs < 2) return nullptr;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<Pipeline> p;
    try {
      p.reset(new Pipeline(jobs, out, faults, o, kept, tuning, wake));
    } catch (...) {
      close(wake[0]);  // the destructor that closes them never runs
      close(wake[1]);
      throw;
    }
    if (!p->start()) return nullptr;
    return p;
  }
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
           Retained* kept, const Tuning* tuning, const int (&wake)[2])
      : out_(out),
        faults_(faults),
        strict_(o.strict),
        explain_(o.explain),
        kept_(kept),
        tuning_(tuning != nullptr ? *tuning : Tuning{}),
        budget_(jobs),
        wake_{wake[0], wake[1]} {
    if (tuning_.input_limit != 0) budget_.limit_input(tuning_.input_limit);
    if (tuning_.answers_limit != 0)
      budget_.limit_answers(tuning_.answers_limit);
    for (int w = 0; w < jobs; ++w)
      lanes_.push_back(std::make_unique<Lane>(this));
    Blocks::shared().huge(true);
  }

  // The writer and the workers start here, outside any lock; without the
  // writer or any worker, one job answers instead.
  bool start() {
    auto spawn = [&](pthread_t& t, void* (*f)(void*), void* arg) {
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) return false;
      pthread_attr_setstacksize(&attr, kStack);
      int err = tuning_.spawn != nullptr ? tuning_.spawn(&t, &attr, f, arg)
                                         : pthread_create(&t, &attr, f, arg);
      pthread_attr_destroy(&attr);
      return err == 0;
    };
    writer_started_ = spawn(writer_, enter_writer, this);
    if (!writer_started_) return false;
    int workers = 0;
    for (auto& lane : lanes_) {
      lane->started = spawn(lane->thread, enter_worker, lane.get());
      workers += lane->started;
    }
    if (workers > 0) return true;
    finish();
    return false;
  }

  // Every thread's entry catches everything: a run ends with one line.
  static void* enter_worker(void* lane) {
    Lane* l = static_cast<Lane*>(lane);
    l->owner->guarded([&] { l->owner->work(*l); });
    return nullptr;
  }
  static void* enter_writer(void* self) {
    auto* p = static_cast<Pipeline*>(self);
    p->guarded([&] { p->write_loop(); });
    return nullptr;
  }
  template <class Body>
  void guarded(Body body) {
    try {
      body();
    } catch (const std::bad_alloc&) {
      // Its line now, and nothing after it: what is not yet written is
      // dropped, so no later line may be said.
      std::lock_guard lock(m_);
      faults_.no_memory();
      stop_all();
    } catch (const std::exception& e) {
      failed_thread(e.what());
    } catch (...) {
      failed_thread("an unknown exception");
    }
  }
  void failed_thread(const char* what) {
    try {
      faults_.fatal(
          render(faults_.program(),
                 Diagnostic::plain(std::string("internal error: ") + what)));
    } catch (...) {
      faults_.no_memory();
    }
    std::lock_guard lock(m_);
    stop_all();
  }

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

  // The text of one job, in chunks that go over to the writer's side.
  class JobText final : public Text {
   public:
    JobText(Pipeline& p, Job& j) : pipe_(p), job_(j) {
      fresh();
      explain_ = p.explain_;
      if (p.kept_ != nullptr) marks_ = &cases_;
    }
    ~JobText() {
      if (buf_) pipe_.keep_chunk(std::move(buf_));
    }
    // Hands over what is written so far, and wakes the writer where this
    // is the head; more may be written after (a worker about to wait).
    void finish() {
      publish(false, true);
      if (!buf_) fresh();
    }

   private:
    void spill() override {
      publish(true, false);
      fresh();
    }
    void fresh() {
      if (!buf_) buf_ = pipe_.spare_chunk();
      begin_ = p_ = buf_.get();
      end_ = begin_ + kChunk;
    }
    void publish(bool full, bool flush);

    Pipeline& pipe_;
    Job& job_;
    Block buf_;
    std::vector<uint32_t> cases_;
  };

  Block spare_chunk() {
    {
      std::lock_guard lock(m_);
      if (!chunks_.empty()) {
        auto c = std::move(chunks_.back());
        chunks_.pop_back();
        return c;
      }
    }
    static_assert(Text::kChunk % Blocks::kBlock == 0 &&
                  Text::kChunk == Budget::kChunk);
    return Block(static_cast<char*>(Blocks::shared().take(Text::kChunk)),
                 BlockFree{Text::kChunk});
  }
  void keep_chunk(Block c) noexcept {
    std::lock_guard lock(m_);
    keep_chunk_locked(std::move(c));
  }
  // Spare chunks are kept up to what can be in use at once; without the
  // memory to keep one, it goes (destructors call this).
  void keep_chunk_locked(Block c) noexcept {
    if (chunks_.size() < budget_.answers_limit() / Text::kChunk +
                             Budget::kAhead + lanes_.size()) {
      try {
        chunks_.push_back(std::move(c));
      } catch (const std::bad_alloc&) {
      }
    }
  }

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
  Retained* kept_;  // checking: the input kept, with where cases begin and end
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
  std::condition_variable work_cv_;    // a worker waits for a job
  std::condition_variable text_cv_;    // a worker waits to publish answers
  std::condition_variable writer_cv_;  // the writer waits for the head
  std::condition_variable slot_cv_;    // the reader waits for a job's slot
  bool slot_wanted_ = false;  // cases wait for a slot: the reader is woken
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

// ---- Reading
// ------------------------------------------------------------------

// The reading thread's state for one input: the jobs it has made of it.
template <class F>
class Pipeline<F>::Reading {
 public:
  // Where a job may begin: a case's start, and what its reader needs there.
  struct Start {
    uint64_t at = 0;
    int64_t line = 1, column = 0;
    int before = -1;  // the byte before, and its column
    int64_t before_column = 0;
    Mark mark{};
    int64_t number = 0;  // checking: the case's number
  };

  Reading(Pipeline& p, std::shared_ptr<Input> in) : p_(p), in_(std::move(in)) {}

  // Where nothing was read: the first case begins (checking: false where
  // the run is to read no more).
  bool begin() {  // with m_ held
    case_ = pending_ = Start{};
    case_.mark = pending_.mark = frames.mark();
    if (p_.kept_ == nullptr) return true;
    case_.number = pending_.number = ++p_.cases_;
    p_.kept_->begin_case(case_.number, in_->base, 1, in_->label);
    return p_.faults_.reading(case_.number);
  }

  // A case ends where `next` begins (the framer has seen the byte there).
  // Checking: false where the run is to read no more.
  bool ended(Start next) {  // with m_ held
    uint64_t at = next.at;
    if (open_ != nullptr) {
      close_open(at);
      pending_ = next;
    } else if (at - pending_.at >= job_bytes()) {
      hand(next);
    }
    bool more = true;
    if (p_.kept_ != nullptr) {
      p_.kept_->end_case(case_.number, in_->base + at);
      more = p_.faults_.ended(case_.number);
      next.number = ++p_.cases_;
      p_.kept_->begin_case(next.number, in_->base + at, next.line, in_->label);
      more = more && p_.faults_.reading(next.number);
    }
    case_ = next;
    if (pending_.at == at) pending_ = case_;  // with its number
    return more;
  }

  // The framer stops: this case and the rest go to one job.
  void stopped() {  // with m_ held
    if (p_.tuning_.unframed != nullptr) ++*p_.tuning_.unframed;
    to_rest();
    extend();
  }

  // The bytes read so far go on: to the job of the case read as it comes,
  // to a new one where the case is long; and before a read that would wait
  // (waiting), every whole case and what there is of the next.
  // Where no slot is free, they wait for the next job made.
  void extend(bool waiting = false) {  // with m_ held
    if (open_ == nullptr && !rest_) {
      if (waiting) hand(case_);
      if (scanned > case_.at &&
          (waiting || scanned - case_.at >= Budget::kLong) && hand(case_)) {
        if (p_.slot_free()) {
          open_ = make(case_);
        } else {
          p_.slot_wanted_ = true;
        }
      }
    }
    if (open_ == nullptr) return;
    uint64_t at = rest_ ? in_->stream.filled() : scanned;
    if (at > open_->avail) {
      // Their lines were counted as they were framed, while at hand.
      p_.expect(rest_ || lines_.counted() >= at,
                "bytes handed on before their lines were counted");
      hold(*open_, at);
      open_->avail = at;
      pending_.at = at;
      in_->stream.handed(at);
      if (open_->lane != nullptr) open_->lane->cv.notify_one();
    }
  }

  // The input ends, or a read of it failed (broken), or reading stops
  // (broken: nothing is said of what is cut there): the rest to one job.
  void end(bool broken) {  // with m_ held
    in_->stream.end();
    if (!rest_) to_rest();
    extend();
    open_->final = true;
    open_->broken = broken;
    if (open_->lane != nullptr) open_->lane->cv.notify_one();
  }

  Job* rest_job() const { return rest_ ? open_.get() : nullptr; }
  // The slots that end() and stopped() take: the whole cases not yet in a
  // job, and the job of the rest.
  std::size_t slots_to_end() const {
    if (open_ != nullptr) return 0;
    return pending_.at < case_.at ? 2 : 1;
  }
  // Whether bytes framed are in no job yet (no slot was free for them).
  bool unhanded() const {
    return open_ == nullptr && !rest_ && pending_.at < scanned;
  }

  // The case ends that framing without the lock passes on to ended(): those
  // that close a long case, cut a job (as ended() cuts, by the size when
  // framing began) or are checked; the others change nothing but where the
  // case in progress begins.
  class Cuts {
   public:
    Cuts(uint64_t pending, bool open, bool all, std::size_t job)
        : pending_(pending), open_(open), all_(all), job_(job) {}
    bool tell(uint64_t at) {
      if (!all_ && !open_ && at - pending_ < job_) return false;
      pending_ = at;
      open_ = false;
      return true;
    }

   private:
    uint64_t pending_;
    bool open_, all_;
    std::size_t job_;
  };
  // The reader's own state, read without the lock.
  Cuts cuts() const {
    return {pending_.at, open_ != nullptr, p_.kept_ != nullptr, job_bytes()};
  }

 private:
  // The case being read and the rest of the input go to one job, which
  // reads on to the input's end.
  void to_rest() {  // with m_ held: slots_to_end() slots free
    if (open_ == nullptr) {
      bool handed = hand(case_);
      p_.expect(handed && p_.slot_free(),
                "the rest of an input without a slot");
      open_ = make(case_);
    }
    open_->rest = true;
    open_->open = false;
    open_->to = UINT64_MAX;
    rest_ = true;
  }

 public:
  int64_t case_number() const { return case_.number; }
  // Lines counted as far as framed.
  int64_t line() const { return lines_.line(); }

  Frames frames;
  uint64_t scanned = 0;  // bytes framed

  // The start of a case at `at`, the bytes before it still at hand.
  Start start_at(uint64_t at, const Mark& mark) {  // with m_ held
    count_to(at);
    return here(mark);
  }
  // Counts the lines of the n bytes at p, the next framed: without the
  // lock, since they are the reader's own until it hands them on.
  void count(const char* p, std::size_t n) { lines_.count(p, n); }
  void count_to(uint64_t at) {  // with m_ held
    lines_.advance(in_->stream, at);
    p_.expect(lines_.counted() == at, "lines counted past what was framed");
  }
  // The start of a case where the bytes counted end.
  Start here(const Mark& mark) const {
    uint64_t at = lines_.counted();
    Start s;
    s.at = at;
    s.line = lines_.line();
    s.column = lines_.column(at);
    if (at > 0) {
      s.before = lines_.last();
      s.before_column = lines_.before_column(at);
    }
    s.mark = mark;
    return s;
  }

 private:
  // The input bytes of a job of whole cases: what makes answers of about
  // Budget::kJobAnswers by the ratio seen so far.
  std::size_t job_bytes() const {
    if (p_.tuning_.job_input != 0) return p_.tuning_.job_input;
    uint64_t in = p_.input_seen_.load(std::memory_order_relaxed);
    uint64_t out = p_.answers_seen_.load(std::memory_order_relaxed);
    if (in < Budget::kJobInput) return Budget::kJobLeast * 4;
    uint64_t bytes = Budget::kJobAnswers * in / std::max<uint64_t>(out, 1);
    return static_cast<std::size_t>(
        std::clamp<uint64_t>(bytes, Budget::kJobLeast, Budget::kJobInput));
  }
  // A job of the whole cases from the pending start to where `next` begins,
  // which is pending then; false where no slot is free (they join the next
  // job made).
  bool hand(const Start& next) {
    uint64_t to = next.at;
    if (pending_.at >= to) {
      pending_ = next;
      return true;
    }
    if (!p_.slot_free()) {
      p_.slot_wanted_ = true;
      return false;
    }
    std::shared_ptr<Job> j = make(pending_, false);
    j->to = to;
    j->final = true;
    // The byte after its last case shows that case's last number ends.
    uint64_t avail = std::min(to + 1, in_->stream.filled());
    hold(*j, avail);
    j->avail = avail;
    pending_ = next;
    in_->stream.handed(to);
    return true;
  }
  std::shared_ptr<Job> make(const Start& s, bool open = true) {
    std::shared_ptr<Job> j = p_.add_job(in_);
    j->from = j->pulled = j->avail = s.at;
    j->open = open;
    j->line = s.line;
    j->column = s.column;
    j->before = s.before;
    j->before_column = s.before_column;
    j->mark = s.mark;
    j->first_case = s.number;
    j->held_first = j->held_end =
        static_cast<std::size_t>(s.at / Stream::kBlock);
    return j;
  }
  // Job j will read up to `to`: the blocks are held (not for a job that is
  // done: it reads no more).
  void hold(Job& j, uint64_t to) {
    if (j.done) return;
    while (j.held_end * Stream::kBlock < to) in_->stream.take(j.held_end++);
  }
  void close_open(uint64_t at) {
    Job& j = *open_;
    j.to = at;
    j.open = false;
    j.final = true;
    uint64_t avail = std::min(at + 1, in_->stream.filled());
    hold(j, avail);
    j.avail = std::max(j.avail, avail);
    pending_.at = at;
    in_->stream.handed(at);
    if (j.lane != nullptr) j.lane->cv.notify_one();
    open_ = nullptr;
  }

  Pipeline& p_;
  std::shared_ptr<Input> in_;
  Lines lines_;
  Start case_;     // where the case being framed begins
  Start pending_;  // where the bytes not yet in a job begin
  // The job of the case read as it comes, or of the rest; once done, it is
  // left alone.
  std::shared_ptr<Job> open_;
  bool rest_ = false;  // the rest of the input goes to open_
};

template <class F>
Outcome Pipeline<F>::read(RawInput& src, const std::string* label) {
  // The lock first: the input and its jobs go with it held, their blocks
  // given back to the budget that the waits read.
  std::unique_lock lock(m_);
  auto in = std::make_shared<Input>(budget_, label,
                                    kept_ != nullptr ? kept_->size() : 0);
  Reading r(*this, in);
  auto done = [&] { return over(*in); };
  static const char kNone = 0;
  std::vector<typename Reading::Start> ends;  // of the cases in one piece
  bool more = true;    // checking: false once the differing case is read
  bool ended = false;  // read to its end
  Fault f = reading(
      label, [&] { return r.line(); },
      [&] {
        more = r.begin();
        while (more && !done()) {
          if (!src.ready()) {
            // Nothing waits for input it does not need: what is read goes on.
            r.extend(true);
            lock.unlock();
            bool input = src.wait(wake_[0]);
            drain_wake();
            lock.lock();
            if (!input || done()) continue;
          }
          Stream& s = in->stream;
          if (s.full()) {
            // Fact 1: room in the budget, or the head waits for this input.
            // Before it waits, what it holds goes on, as before a wait for
            // input: a budget smaller than a long case then still moves.
            if (!may_read(*in)) {
              r.extend(true);
              // Bytes in no job hold room that only their job gives back: they
              // go on in slots as the writer frees them.
              while (r.unhanded() && !done()) {
                wait_slots(lock, 1);
                r.extend(true);
              }
              room_wait_ = in.get();
              room_cv_.wait(lock, [&] { return over(*in) || may_refill(*in); });
              room_wait_ = nullptr;
            }
            if (done()) break;
            bool charged = budget_.try_input(Stream::kBlock, head_waits(*in));
            expect(charged, "a block read without room");
          }
          std::size_t room = 0;
          char* to = s.room(room);
          lock.unlock();
          std::size_t n = src.read(to, room);
          if (n == RawInput::kNothing) {
            // Nothing yet after all: the wait above, woken by a stop as well.
            lock.lock();
            continue;
          }
          if (n > 0 && kept_ != nullptr) kept_->append(to, n);
          lock.lock();
          if (n == 0) {
            // The input's end: the framer says whether a last case is whole.
            if (r.rest_job() == nullptr &&
                r.frames.scan(&kNone, 0, true).what == Frame::end &&
                !r.ended(r.start_at(s.filled(), r.frames.mark()))) {
              break;
            }
            wait_slots(lock, r.slots_to_end());
            r.end(false);
            settle(r, *in, lock);
            ended = true;
            return;
          }
          s.fill(n);
          while (r.rest_job() == nullptr && r.scanned < s.filled() && more) {
            // Framed without the lock, which every worker's pull takes: the
            // bytes past scanned are the reader's own until it hands them on.
            // Its lines are counted there too, up to each case's start.
            uint64_t from = r.scanned;
            std::string_view b = s.bytes(from, s.filled());
            r.count_to(from);  // as a rule, counted so far already
            lock.unlock();
            ends.clear();
            Frame f;
            std::size_t at = 0, counted = 0;
            // Only the ends that close a long case, cut a job or are checked
            // go on, and the piece's last, where the case in progress begins:
            // a start for every case made the reader the slowest thread on
            // many tiny cases (2 million pairs of empty figures).
            typename Reading::Cuts cuts = r.cuts();
            bool passed = false;  // an end passed over since the last that went
            std::size_t last = 0;
            Mark last_mark{};
            auto tell = [&](std::size_t end, const Mark& mark) {
              r.count(b.data() + counted, end - counted);
              counted = end;
              ends.push_back(r.here(mark));
            };
            for (;;) {
              f = r.frames.scan(b.data() + at, b.size() - at, false);
              if (f.what != Frame::end) break;
              at += f.at;
              if (cuts.tell(from + at)) {
                tell(at, r.frames.mark());
                passed = false;
              } else {
                passed = true;
                last = at;
                last_mark = r.frames.mark();
              }
            }
            if (passed) tell(last, last_mark);
            if (f.what == Frame::more)
              r.count(b.data() + counted, b.size() - counted);
            lock.lock();
            for (const auto& e : ends) {
              r.scanned = e.at;
              more = r.ended(e);
              if (!more) break;
            }
            if (!more) break;
            if (f.what == Frame::stop) {
              wait_slots(lock, r.slots_to_end());
              r.stopped();
            } else {
              r.scanned = from + b.size();
            }
          }
          r.extend();
        }
      },
      [&](Fault& f) {
        if (f.kind == Fault::input && kept_ != nullptr)
          f.in_case = r.case_number();
      });
  if (!lock.owns_lock()) lock.lock();
  if (f.kind == Fault::input || f.kind == Fault::fatal) {
    // The cases before it are answered, then its line goes out.
    try {
      wait_slots(lock, (in->stream.ended() ? 0 : r.slots_to_end()) + 1);
      if (!in->stream.ended()) r.end(true);
      bool goes_on = f.kind == Fault::input;
      said(std::move(f));
      return goes_on ? Outcome::failed : Outcome::stop;
    } catch (const std::bad_alloc&) {
      faults_.no_memory();  // as a thread without memory does
      stop_all();
      return Outcome::stop;
    }
  }
  if (ended) return Outcome::ok;
  // Reading stops before the end: what was read of it goes on, and what
  // is cut there is not said.
  if (!in->stream.ended()) {
    wait_slots(lock, r.slots_to_end());
    r.end(true);
  }
  settle(r, *in, lock);
  if (stopped_ || faults_.stopping() || !more) return Outcome::stop;
  return in->failed ? Outcome::failed : Outcome::ok;
}

// Checking: the cases that the one-thread path reads count before the next
// input's, so the reader waits for it (fact 2 keeps it answered).
template <class F>
void Pipeline<F>::settle(Reading& r, Input& in,
                         std::unique_lock<std::mutex>& lock) {
  if (kept_ == nullptr || r.rest_job() == nullptr) return;
  rest_cv_.wait(lock, [&] { return in.rest_done || stopped_; });
  cases_ = in.last_case;
}

// ---- Workers
// --------------------------------------------------------------------

template <class F>
void Pipeline<F>::work(Lane& lane) {
  // Made for the first job: without the memory, that job ends with no
  // memory, in its place among the answers.
  std::unique_ptr<Worker> model;
  std::unique_ptr<Scanner> in;
  Words<Word> words;
  std::unique_lock lock(m_);
  for (;;) {
    // Waits for a job (fact 2: in the order they were made); once the run
    // stops, every job is still taken, to be done with at once.
    work_cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Job* j = queue_.front();
    queue_.pop_front();
    // Fact 2: taken in the order made.
    expect(j->seq > taken_, "a job taken out of order");
    taken_ = j->seq;
    j->lane = &lane;
    // After a failed write alone, the jobs made are still parsed (their
    // answers go nowhere): bad input already read is said, as one job says
    // it before its first write.
    if ((!stopped_ || faults_.only_writes_failed()) && !j->cancelled &&
        !tuning_.frame_only) {
      lock.unlock();
      try {
        if (!in) in = std::make_unique<Scanner>(-1);
        words.reserve(kUnits);
        answer(lane, *j, model, *in, words);
        lock.lock();
      } catch (const std::bad_alloc&) {
        // Before its parse began: the job ends with no memory, and is done.
        Fault oom = out_of_memory(j->input->label, j->line);
        lock.lock();
        j->fault = std::move(oom);
      }
    }
    let_go(*j);
    j->done = true;
    writer_cv_.notify_one();
  }
}

template <class F>
std::size_t Pipeline<F>::pull(Lane& lane, Job& j, int64_t parsing, char* buf,
                              std::size_t n,
                              const std::function<void()>& flush) {
  std::unique_lock lock(m_);
  bool flushed = false;
  // After a stop, the worker of the case whose answers differ still parses
  // it to its end: the reader hands on what it read of it, then ends the job.
  auto halted = [&] {
    return stopped_ && !(kept_ != nullptr && faults_.parses_on(parsing));
  };
  // Waits for bytes of its job, or their end (fact 1 for the head: the
  // reader reads for it where it waits; fact 4: its answers go out first).
  while (j.pulled == j.avail && !j.final && !halted() && !j.cancelled) {
    if (!flushed) {
      lock.unlock();
      flush();
      lock.lock();
      flushed = true;
      continue;
    }
    j.waiting = true;
    room_changed();  // the head may now wait for this input
    lane.cv.wait(lock, [&] {
      return j.pulled < j.avail || j.final || halted() || j.cancelled;
    });
    j.waiting = false;
  }
  if (j.cancelled) throw Stopped{};
  if (halted() && (j.pulled == j.avail || !faults_.only_writes_failed()))
    throw Stopped{};
  if (j.pulled == j.avail) {
    if (j.broken) throw Stopped{};  // a read failed: its line comes after
    return 0;
  }
  std::string_view b = j.input->stream.bytes(j.pulled, j.avail);
  std::size_t k = std::min(n, b.size());
  lock.unlock();
  std::memcpy(buf, b.data(), k);
  lock.lock();
  j.pulled += k;
  // The blocks passed go back (the reader may wait for the room).
  std::size_t passed = static_cast<std::size_t>(j.pulled / Stream::kBlock);
  if (passed > j.held_first) {
    for (; j.held_first < passed && j.held_first < j.held_end; ++j.held_first)
      j.input->stream.drop(j.held_first);
    j.input->stream.give_back();
    room_changed();
  }
  return k;
}

template <class F>
void Pipeline<F>::answer(Lane& lane, Job& j, std::unique_ptr<Worker>& model,
                         Scanner& in, Words<Word>& words) {
  JobText text(*this, j);
  words.clear();
  Reader reader;
  reader.mode = {.many = true, .strict = strict_, .explain = explain_};
  reader.resume(j.mark);
  bool continues = false;
  CaseEnds ends;
  auto answered = [&] {
    if (!words.empty()) {
      if (!model) model = std::make_unique<Worker>();
      ends.answer(text, [&] {
        model->answer(std::span<const Word>(words), continues, text);
      });
      words.clear();
    }
    continues = reader.inside_case();
  };
  // Before the worker waits for bytes, its answers so far go out.
  std::function<void()> flush = [&] {
    answered();
    text.finish();
  };
  // Checking: the case parsed, as one job counts them (what a unit read
  // next begins, once a case has ended).
  int64_t parsing = j.first_case;
  in.pull([&](char* buf,
              std::size_t n) { return pull(lane, j, parsing, buf, n, flush); },
          j.line, j.column, j.from, j.before, j.before_column);
  Input& input = *j.input;
  // What may change while it is answered is read under the lock: a job
  // made whole keeps its end; an open one learns it from the reader.
  uint64_t to;
  bool rest;
  {
    std::lock_guard lock(m_);
    to = j.open ? UINT64_MAX : j.to;
    rest = j.rest;
  }
  // Where an open job's case ends, the reader has framed it (fact 3: the
  // close notifies); or the job now reads on to the input's end.
  auto settled = [&](uint64_t at) {
    std::unique_lock lock(m_);
    lane.cv.wait(lock, [&] {
      return !j.open || j.avail > at || stopped_ || j.cancelled;
    });
    rest = j.rest;
    to = j.open ? UINT64_MAX : j.to;
  };
  // Checking: its cases are counted here, as one job counts them (on the
  // one-thread path also kept and told); the last one read (a case is one
  // once a unit of it is: not a terminator); whether one is open.
  int64_t case_no = j.first_case, last = j.first_case - 1;
  bool open = false;
  Fault f = reading(
      input.label, [&] { return in.line(); },
      [&] {
        for (bool first = true;; first = false) {
          bool began = !reader.inside_case();
          uint64_t from = in.offset();
          int64_t line = in.scan_line();
          if (!reader.next(in, words)) {
            // The input's end, or its terminator, on the one-thread path (an
            // open job reaches the end only once the reader has made it rest).
            std::lock_guard lock(m_);
            rest = j.rest;
            expect(rest, "a framed job read to the input's end");
            input.over = true;
            wake_reader();
            room_changed();
            break;
          }
          if (kept_ != nullptr && began && !first) {
            ++case_no;
            if (rest) {
              kept_->begin_case(case_no, input.base + from, line, input.label);
              if (!faults_.reading(case_no)) throw Stopped{};
            }
          }
          last = case_no;
          open = reader.inside_case();
          if (!open) {
            ends.ended();
            uint64_t at = in.offset();
            if (kept_ != nullptr) {
              parsing = case_no + 1;
              if (rest) {
                kept_->end_case(case_no, input.base + at);
                if (!faults_.ended(case_no)) throw Stopped{};
              } else if (!faults_.parses_past(case_no)) {
                throw Stopped{};
              }
            }
            if (to == UINT64_MAX && !rest) settled(at);
            if (!rest && at >= to) {
              expect(at == to, "a job's parse ends past its frame");
              break;
            }
          }
          if (words.size() >= kUnits / 2)
            answered();  // the next unit still fits
        }
        answered();
        text.finish();
      },
      [&](Fault& f) {
        // The units before it are answered, then its line goes out; nothing
        // after it in this input is.
        answered();
        if (kept_ != nullptr && open) {
          f.in_case = case_no;
          kept_->cut_case(case_no, input.base + in.offset());
        }
        {
          std::lock_guard lock(m_);
          j.fault = std::move(f);
          input.failed = true;
          for (auto& k : order_) {
            if (k.get() != &j && k->input == j.input && k->from > j.from) {
              k->cancelled = true;
              if (k->lane != nullptr) k->lane->cv.notify_all();
            }
          }
          text_cv_.notify_all();
          wake_reader();
          room_changed();
        }
        text.finish();
      });
  if (f.memory) {
    std::lock_guard lock(m_);
    j.fault = std::move(f);
    model.reset();
  }
  input_seen_.fetch_add(in.offset() - j.from, std::memory_order_relaxed);
  if (rest) {
    std::lock_guard lock(m_);
    input.rest_done = true;
    input.last_case = last;
    rest_cv_.notify_all();
  }
}

template <class F>
void Pipeline<F>::JobText::publish(bool full, bool flush) {
  passed();
  auto n = static_cast<std::size_t>(p_ - begin_);
  p_ = begin_;
  std::unique_lock lock(pipe_.m_);
  if (n > 0) {
    // A short last chunk is kept in a block of its own size.
    Chunk c{nullptr, n, n, false, {}};
    c.cases.swap(cases_);
    if (!full && n < kChunk / 2) {
      lock.unlock();
      c.data = Block(new char[n]);
      std::memcpy(c.data.get(), begin_, n);
      lock.lock();
    } else {
      c.data = std::move(buf_);
      c.charge = kChunk;
      c.whole = true;
    }
    c.charge += Budget::kChunkRecord + c.cases.capacity() * sizeof(uint32_t);
    // Fact 1: the head waits only for the writer; a job behind it, for room.
    pipe_.expect(pipe_.head() != nullptr, "answers published without a head");
    pipe_.text_cv_.wait(lock, [&] {
      return pipe_.stopped_ || job_.cancelled ||
             (pipe_.head() == &job_ ? job_.unwritten < Budget::kAhead
                                    : pipe_.budget_.answers_fit(c.charge));
    });
    if (pipe_.stopped_ || job_.cancelled) {
      if (!buf_ && c.whole) buf_ = std::move(c.data);
      return;
    }
    if (pipe_.head() == &job_) {
      pipe_.budget_.charge_answers(c.charge);
    } else {
      pipe_.budget_.try_answers(c.charge);
    }
    pipe_.answers_seen_.fetch_add(n, std::memory_order_relaxed);
    job_.chunks.push_back(std::move(c));
    ++job_.unwritten;
  }
  // Fact 4: the writer wakes for a few chunks, or where the head's worker
  // goes on to wait.
  if (pipe_.head() == &job_ &&
      (job_.chunks.size() >= kWake || (flush && !job_.chunks.empty())))
    pipe_.writer_cv_.notify_one();
}

// ---- The writer
// -----------------------------------------------------------------

template <class F>
void Pipeline<F>::write_loop() {
  std::unique_lock lock(m_);
  int err = 0;  // of the first failed write: the rest is dropped
  for (;;) {
    // Fact 4: waits for the head to have answers or be done.
    writer_cv_.wait(lock, [&] {
      if (order_.empty()) return closing_;
      return !order_.front()->chunks.empty() || order_.front()->done;
    });
    if (order_.empty()) break;
    Job* h = order_.front().get();
    if (!h->chunks.empty()) {
      std::vector<Chunk> out;
      out.swap(h->chunks);
      bool drop = h->cancelled;
      lock.unlock();
      for (Chunk& c : out) {
        if (drop) break;
        std::size_t at = 0;
        for (uint32_t m : c.cases) {  // where answers are checked
          put_out(c.data.get() + at, m - at, err);
          out_.end_case();
          at = m;
        }
        put_out(c.data.get() + at, c.size - at, err);
      }
      lock.lock();
      for (Chunk& c : out) {
        budget_.refund_answers(c.charge);
        if (c.whole) keep_chunk_locked(std::move(c.data));
      }
      h->unwritten -= out.size();
      text_cv_.notify_all();  // the head may go on; others may fit
      if (faults_.stopping()) stop_all();
      continue;
    }
    // The job goes, with the lock held: its input's blocks go back to the
    // budget, and the reader, which may wait for them, is told after.
    std::shared_ptr<Job> job = std::move(order_.front());
    order_.pop_front();
    expect(job->seq == written_ + 1, "a job written out of order");
    written_ = job->seq;
    budget_.refund_job();
    slot_cv_.notify_one();
    if (slot_wanted_) {
      // The reader may wait for input with cases that wait for a slot.
      slot_wanted_ = false;
      wake_reader();
    }
    bool said = !job->cancelled;
    Fault fault = std::move(job->fault);
    job.reset();
    text_cv_.notify_all();  // a new head
    room_changed();         // which may wait for input; blocks gone back
    lock.unlock();
    if (said) faults_.report(fault);
    lock.lock();
    if (faults_.stopping()) stop_all();
  }
}

}  // namespace filter
