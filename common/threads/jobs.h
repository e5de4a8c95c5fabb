// The pipeline's records and its parts: what it knows of each input, job
// and worker (lane), and the monitors that the threads share (pipeline.h
// names them), each with its lock, its value and its waits. The parts of
// the pipeline (pipeline.h) define its members.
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
#include "common/threads/head.h"
#include "common/threads/help.h"
#include "common/threads/lines.h"
#include "common/threads/made.h"
#include "common/threads/monitor.h"
#include "common/threads/order.h"
#include "common/threads/progress.h"
#include "common/threads/queue.h"
#include "common/threads/room.h"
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
    order_.wait_slots(1);
    said(std::move(f));
  }

  // Waits until everything is answered and written, and the threads end.
  void finish() {
    if (closing_) return;
    closing_ = true;
    queue_.close();
    order_.close();
    for (auto& lane : lanes_) {
      if (lane->started) pthread_join(lane->thread, nullptr);
    }
    if (writer_started_) pthread_join(writer_, nullptr);
    if (tuning_.budget != nullptr) *tuning_.budget = budget_;
  }

 private:
  struct Input {
    Input(Room& r, const std::string* l, uint64_t at, uint64_t k)
        : room(r), stream(r.budget()), label(l), base(at), number(k) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { room.release(stream); }
    Room& room;
    Stream stream;  // (the room's)
    const std::string* label;
    uint64_t base;    // checking: the offset of its first byte among those kept
    uint64_t number;  // inputs read before it and itself
    Cut cut;          // (the progress's) bad input: what follows is dropped
  };
  struct Lane;
  struct Job {
    uint64_t seq = 0;              // its place in the output order (order.h)
    std::shared_ptr<Input> input;  // null for a diagnostic alone
    JobFrame frame;                // what to read of the input (progress.h)
    Hold hold;                     // the blocks it holds (room.h)
    // Where frame.from stands, and the reader's state there: set before
    // the job is made known.
    int64_t line = 1, column = 0;
    int before = -1;  // the byte before from, and its column
    int64_t before_column = 0;
    Mark mark{};
    int64_t first_case = 0;  // checking: the number of its first case
    uint64_t pulled = 0;     // its worker's: how far it has read
    Job* next = nullptr;     // in the queue (queue.h)
    Made made;               // its answers, for the writer (made.h)
    Fault fault;  // the line it ends with: its worker's until done, then the
                  // writer's
  };
  struct Lane {
    explicit Lane(Pipeline* p) : owner(p) {}
    Pipeline* owner;
    pthread_t thread{};
    bool started = false;
    // It waits here on its job's frame (progress.h).
    std::condition_variable cv;
  };

  Pipeline(int jobs, Sink& out, Faults& faults, const Options& o,
           Ledger& ledger, const Tuning* tuning, const int (&wake)[2]);
  // The budget for `jobs`, with a test's limits.
  static Budget limited(int jobs, const Tuning& t) {
    Budget b(jobs);
    if (t.input_limit != 0) b.limit_input(t.input_limit);
    if (t.answers_limit != 0) b.limit_answers(t.answers_limit);
    return b;
  }
  // The writer and the workers start here, outside any lock; without the
  // writer or any worker, one job answers instead.
  bool start();
  // Every thread's entry catches everything: a run ends with one line.
  static void* enter_worker(void* lane);
  static void* enter_writer(void* self);
  template <class Body>
  void guarded(Body body);
  void failed_thread(const char* what);

  static_assert(sizeof(Job) + 64 <= Budget::kJobRecord,
                "a job's record fits its slot");
  static_assert(sizeof(Chunk) * 2 + 32 <= Budget::kChunkRecord,
                "a chunk's entry fits its charge");

  // A job made known: in the output order, in a slot of its own (after a
  // stop, without one: it is done with at once); one that reads goes to the
  // workers too. Throws std::bad_alloc, with nothing made known.
  void add_job(std::shared_ptr<Job> j) {
    // A diagnostic alone may be written and gone once in the order.
    Job* reads = j->input ? j.get() : nullptr;
    order_.add(std::move(j));
    if (reads != nullptr) queue_.push(reads);
  }

  // A job of the fault's line alone, in a slot of its own.
  void said(Fault f) {
    auto j = std::make_shared<Job>();
    j->fault = std::move(f);
    j->made.done();
    add_job(std::move(j));
  }

  // Nothing more is read or answered: every wait wakes. Again where what
  // the worker of the case whose answers differ may do has changed (it may
  // parse on, or no longer): it asks anew.
  void stop_all() {
    int told = faults_.differs_alone() ? 1 : 2;
    if (told_.exchange(told) == told) return;
    stopped_.store(true);
    progress_.stop();
    room_.end();
    order_.stop();
    head_.stop();
    if (std::shared_ptr<Job> h = order_.head()) h->made.stop();
    wake_reader();
  }
  bool stopped() const { return stopped_.load(); }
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

  // ---- The reading thread ------------------------------------------------

  // Whether the reading of in is over: a stop, bad input in it, or its
  // one-thread path read to its end.
  bool over(const Input& in) {
    return faults_.stopping() || room_.over(in.number);
  }
  // The room the reader waits for once the input is full: a wake-up then
  // reads many blocks, where the room of one would wake it for each block
  // a worker passes.
  std::size_t refill() const {
    return std::max(Stream::kBlock,
                    std::min(Budget::kRefill, budget_.input_limit()));
  }

  // The jobs the reading thread makes of one input.
  class Reading;
  void settle(Reading& r);

  // ---- The workers -------------------------------------------------------

  void work(Lane& lane);
  void take(Lane& lane, Job& j, std::unique_ptr<Worker>& model,
            std::unique_ptr<Scanner>& in, Words<Word>& words);
  void answer(Lane& lane, Job& j, std::unique_ptr<Worker>& model, Scanner& in,
              Words<Word>& words);
  std::size_t pull(Lane& lane, Job& j, int64_t parsing, char* buf,
                   std::size_t n, const std::function<void()>& flush);
  void let_go(Job& j) {  // it reads no more
    if (j.input) room_.let_go(j.input->stream, j.hold);
  }

  // The text of one job, in chunks that go over to the writer's side; the
  // spare chunks it takes and gives back.
  class JobText;
  Block spare_chunk();
  using Helping = Help<Word, Worker, JobText>;

  // ---- The writer --------------------------------------------------------

  void write_loop();
  void write_head(Job& h, int& err);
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

  // The monitors (pipeline.h): each its own lock, none held with another.
  Queue<Job, Helping> queue_;  // jobs not yet taken, a request for help
  Progress progress_;          // each job's frame
  Room room_;                  // the input in flight
  Order<Job> order_;           // the jobs not yet written, their slots
  Head head_;                  // the writer's head, the answers behind it
  Spares spares_;              // chunks kept for use again
  std::atomic<bool> stopped_{false};
  std::atomic<int> told_{0};  // what stop_all told (0: nothing yet)

  // The reading thread's own.
  uint64_t inputs_ = 0;  // inputs begun
  int64_t cases_ = 0;    // checking: the cases begun so far
  bool closing_ = false;
  // The ratio of answers to input so far, for the size of a job.
  std::atomic<uint64_t> input_seen_{0}, answers_seen_{0};
};

}  // namespace filter
