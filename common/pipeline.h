// Answers on several threads. The reader (the caller) cuts the input into
// batches; each batch goes to one worker, which answers it with its own set
// of the program's tables, and a batch that continues a case goes to the
// worker that holds it; one writer thread sends the answers out in input
// order once they and every answer before them are finished: a few chunks
// at a time while their job is answered, and the rest when it is done.
//
// Memory is bounded for the run, whatever the number of workers and however
// slow the reader of the answers:
//   input:   at most kInput bytes of batches (the room they hold) wait for
//            a worker, kPerLane batches for any one, plus the batch each
//            worker is answering;
//            a case's worker gets more read ahead only where the rest of
//            the case fits kInput and another worker is idle, so that the
//            reader reaches a case for it (a single long case gets no more
//            read ahead than its worker can take);
//   answers: at most kHeld bytes of them wait to be written, plus the chunk
//            each worker is filling; the oldest job may always go on, at
//            most kAhead chunks ahead of the writer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/batch.h"
#include "common/faults.h"
#include "common/output.h"

namespace filter {

template <class F>
class Pipeline final : public Transport<typename F::Word> {
  using Word = typename F::Word;
  using Worker = typename F::Worker;

 public:
  static constexpr std::size_t kInput = std::size_t{8} << 20;
  static constexpr std::size_t kPerLane = 2;
  static constexpr std::size_t kHeld = std::size_t{8} << 20;
  static constexpr std::size_t kAhead = 16;
  static constexpr std::size_t kWake = 4;  // chunks of the oldest job
  // Jobs not yet written, a bound for those that hold no answers at all.
  static constexpr std::size_t kJobs = 1024;
  static constexpr std::size_t kStack = std::size_t{1} << 20;

  // Null when the pipe that wakes a waiting reader cannot be made: one job
  // then answers, with the same output.
  // explain: answers with their reasons; mark_cases: the ends of cases go
  // to the sink (checking).
  static std::unique_ptr<Pipeline> make(int workers, Sink& out,
                                        Faults& faults, bool explain,
                                        bool mark_cases) {
    int cancel[2];
    if (pipe2(cancel, O_CLOEXEC) != 0) return nullptr;
    return std::unique_ptr<Pipeline>(
        new Pipeline(workers, out, faults, cancel, explain, mark_cases));
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() override {
    finish();
    close(cancel_[0]);
    close(cancel_[1]);
  }

  void take(Batch<Word>& b, std::size_t room) override {
    if (b.words.empty()) return;
    std::unique_lock lock(m_);
    if (!started()) return drop(b);
    Lane* lane = nullptr;
    std::size_t bytes = b.words.capacity() * sizeof(Word);
    reader_cv_.wait(lock, [&] {
      if (stopped_) return true;
      if (queued_ > 0 && queued_ + bytes > kInput) return false;
      if (order_.size() >= kJobs) return false;
      if (!b.continues || last_ == nullptr) return (lane = pick()) != nullptr;
      lane = last_;
      return lane->queue.size() < kPerLane ||
             (queued_ + bytes + b.rest * sizeof(Word) <= kInput && idle());
    });
    if (stopped_ || lane == nullptr) return drop(b);
    Job* j = spare_job();
    enqueue(j, &lane->queue);
    j->batch.words.swap(b.words);
    j->batch.continues = b.continues;
    j->batch.line = b.line;
    j->batch.label = b.label;
    queued_ += bytes;
    last_ = lane;
    lane->cv.notify_one();
    refill(b, room);
  }

  // Waits for input or the end of the run, whichever comes first.
  void before_wait(Scanner& in) override {
    if (in.fd() < 0) return;
    pollfd p[2] = {{in.fd(), POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[1].revents != 0) throw Stopped{};
  }

  void diagnostic(std::string line, bool ends, int64_t in_case) override {
    std::unique_lock lock(m_);
    if (!writer_started_) {  // nothing was taken: nothing comes before it
      lock.unlock();
      return ends ? faults_.fatal(line) : faults_.bad(line, in_case);
    }
    Job* j = spare_job();
    enqueue(j, nullptr);
    j->diag = std::move(line);
    j->ends = ends;
    j->in_case = in_case;
    j->done = true;
    writer_cv_.notify_one();
  }

  void out_of_memory() override {
    std::lock_guard lock(m_);
    if (!writer_started_) return faults_.no_memory();
    no_memory_ = true;  // said once the answers before it are out
    writer_cv_.notify_one();
  }

  void finish() override {
    {
      std::lock_guard lock(m_);
      if (closing_) return;
      closing_ = true;
      for (auto& lane : lanes_) lane->cv.notify_one();
      writer_cv_.notify_one();
    }
    for (auto& lane : lanes_) {
      if (lane->started) pthread_join(lane->thread, nullptr);
    }
    if (writer_started_) pthread_join(writer_, nullptr);
  }

 private:
  Pipeline(int workers, Sink& out, Faults& faults, const int (&cancel)[2],
           bool explain, bool mark_cases)
      : out_(out),
        faults_(faults),
        cancel_{cancel[0], cancel[1]},
        explain_(explain),
        mark_cases_(mark_cases) {
    for (int w = 0; w < workers; ++w) lanes_.emplace_back(new Lane(this));
    Blocks::shared().huge(true);
    // Room for what goes back to the spare lists, made now: giving back
    // takes no memory.
    chunks_.reserve(spare_chunks());
    spare_words_.reserve(spare_batches());
  }

  // As many spare chunks and batches as the bounds above can have in use
  // at once: what the run has touched is used again, where memory handed
  // back and asked for anew came in fresh pages (ten heavy regulate cases
  // on two jobs: 4,600 page faults, about a tenth of the processor time).
  std::size_t spare_chunks() const {
    return kHeld / Text::kChunk + kAhead + lanes_.size() + 2;
  }
  std::size_t spare_batches() const {
    return kInput / kBatchBytes + lanes_.size() * (kPerLane + 1) + 4;
  }

  struct Chunk {
    Block data;
    std::size_t size;             // bytes of answers in it
    std::size_t bytes;            // bytes it takes
    std::vector<uint32_t> cases;  // where cases end in it, if checking
  };
  struct Job {
    Batch<Word> batch;
    std::vector<Chunk> chunks;  // answers ready to be written
    bool done = false;          // answered, or a diagnostic
    bool oom = false;           // answering ran out of memory
    bool ends = false;          // the diagnostic ends the run
    int64_t in_case = 0;        // the case it cuts short, if checking
    std::string diag;           // a diagnostic's line
  };
  struct Lane {
    explicit Lane(Pipeline* p) : owner(p) {}
    Pipeline* owner;
    pthread_t thread{};
    bool started = false;
    bool busy = false;      // answering a job
    bool poisoned = false;  // its tables ran out of memory: answers no more
    bool failed = false;    // its thread could not start
    std::deque<Job*> queue;
    std::condition_variable cv;
  };

  // The text of one job, in chunks that go over to the writer's side.
  class JobText final : public Text {
   public:
    JobText(Pipeline& p, Job& j) : pipe_(p), job_(j) {
      fresh();
      explain_ = p.explain_;
      if (p.mark_cases_) marks_ = &cases_;
    }
    ~JobText() {
      if (buf_) pipe_.keep_chunk(std::move(buf_));
    }
    // Hands over what is written so far.
    void finish() { publish(false); }

   private:
    void spill() override {
      publish(true);
      fresh();
    }
    void fresh() {
      if (!buf_) buf_ = pipe_.spare_chunk();
      begin_ = p_ = buf_.get();
      end_ = begin_ + kChunk;
    }
    // A job behind the oldest waits for room before its answers join those
    // held; the oldest waits until the writer is within kAhead chunks.
    void publish(bool full) {
      passed();
      auto n = static_cast<std::size_t>(p_ - begin_);
      p_ = begin_;
      if (n == 0) return;
      // A short last chunk is kept in a block of its own size.
      Chunk c{nullptr, n, n, {}};
      c.cases.swap(cases_);
      if (!full && n < kChunk / 2) {
        c.data = Block(new char[n]);
        std::memcpy(c.data.get(), begin_, n);
      } else {
        c.data = std::move(buf_);
        c.bytes = kChunk;
      }
      std::unique_lock lock(pipe_.m_);
      pipe_.text_cv_.wait(lock, [&] {
        return pipe_.stopped_ || pipe_.head() == &job_ ||
               pipe_.held_ + c.bytes <= kHeld;
      });
      if (pipe_.stopped_) {
        if (!buf_ && c.bytes == kChunk) buf_ = std::move(c.data);
        return;
      }
      std::size_t bytes = c.bytes;
      job_.chunks.push_back(std::move(c));
      pipe_.held_ += bytes;
      if (pipe_.head() != &job_) return;
      // The writer wakes for a few chunks at a time, or once the job is
      // done (ten heavy regulate cases on two jobs: 1,500 context switches,
      // 650 so).
      if (job_.chunks.size() >= kWake) pipe_.writer_cv_.notify_one();
      pipe_.text_cv_.wait(lock, [&] {
        return pipe_.stopped_ || job_.chunks.size() <= kAhead;
      });
    }

    Pipeline& pipe_;
    Job& job_;
    Block buf_;
    std::vector<uint32_t> cases_;
  };

  template <void (Pipeline::*M)(Lane*)>
  static void* enter(void* lane) {
    Lane* l = static_cast<Lane*>(lane);
    (l->owner->*M)(l);
    return nullptr;
  }
  static void* enter_writer(void* self) {
    static_cast<Pipeline*>(self)->write_loop();
    return nullptr;
  }

  // Starts a thread with a small stack; 0 or the reason it cannot start.
  static int spawn(pthread_t& t, void* (*f)(void*), void* arg) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) return err;
    pthread_attr_setstacksize(&attr, kStack);
    int err = pthread_create(&t, &attr, f, arg);
    pthread_attr_destroy(&attr);
    return err;
  }

  // Whether the writer and a first worker run; they start with the first
  // batch, and if either cannot, the run ends there.
  bool started() {  // with m_ held
    if (writer_started_ && lanes_[0]->started) return !stopped_;
    if (failed_start_) return false;
    int err = 0;
    if (!writer_started_) {
      err = spawn(writer_, enter_writer, this);
      writer_started_ = err == 0;
    }
    if (err == 0) err = start(lanes_[0].get());
    if (err == 0) return true;
    failed_start_ = true;
    faults_.fatal(std::string(faults_.program()) +
                  ": cannot start a thread: " + std::strerror(err));
    stop_all();
    return false;
  }

  int start(Lane* lane) {  // with m_ held
    int err = spawn(lane->thread, enter<&Pipeline::work>, lane);
    lane->started = err == 0;
    return err;
  }

  // The worker for a batch that begins a case: an idle one, else a new one
  // while one can start (one that cannot is done without), else the least
  // loaded one with room. Null when none has room.
  Lane* pick() {  // with m_ held
    Lane* best = nullptr;
    std::size_t least = SIZE_MAX;
    Lane* unstarted = nullptr;
    for (auto& l : lanes_) {
      if (!l->started) {
        if (unstarted == nullptr && !l->failed) unstarted = l.get();
        continue;
      }
      std::size_t load = l->queue.size() + l->busy;
      if (load < least && l->queue.size() < kPerLane) {
        least = load;
        best = l.get();
      }
    }
    if (best != nullptr && least == 0) return best;
    if (unstarted != nullptr) {
      if (start(unstarted) == 0) return unstarted;
      unstarted->failed = true;
    }
    return best;
  }

  Job* head() const { return order_.empty() ? nullptr : order_.front(); }

  // Whether a worker waits for work, or one more could start.
  bool idle() const {  // with m_ held
    for (const auto& l : lanes_) {
      if (l->started ? l->queue.empty() && !l->busy : !l->failed) return true;
    }
    return false;
  }

  void drop(Batch<Word>& b) { b.words.clear(); }

  // Gives the reader's batch a spare vector of words to fill, one with
  // room for `room` units where there is one.
  void refill(Batch<Word>& b, std::size_t room) {  // with m_ held
    if (spare_words_.empty()) return;
    auto fits = std::find_if(
        spare_words_.rbegin(), spare_words_.rend(),
        [&](const Words<Word>& w) { return w.capacity() >= room; });
    Words<Word>& pick = fits != spare_words_.rend() ? *fits : spare_words_.back();
    b.words.swap(pick);
    pick.swap(spare_words_.back());
    spare_words_.pop_back();
  }

  // A job to fill; every job made has room among the spare ones, so that
  // giving it back takes no memory.
  Job* spare_job() {  // with m_ held
    if (spare_.empty()) {
      auto j = std::make_unique<Job>();
      spare_.reserve(jobs_.size() + 1);
      jobs_.push_back(std::move(j));
      return jobs_.back().get();
    }
    Job* j = spare_.back();
    spare_.pop_back();
    return j;
  }

  // Puts job j in the output order and, for a batch, in a worker's queue:
  // both or neither.
  void enqueue(Job* j, std::deque<Job*>* queue) {  // with m_ held
    try {
      order_.push_back(j);
      if (queue != nullptr) queue->push_back(j);
    } catch (...) {
      if (!order_.empty() && order_.back() == j) order_.pop_back();
      spare_.push_back(j);
      throw;
    }
  }

  void recycle(Job* j) {  // with m_ held
    j->batch.words.clear();
    j->chunks.clear();
    j->done = j->oom = j->ends = false;
    j->in_case = 0;
    j->diag.clear();
    spare_.push_back(j);
  }

  Block spare_chunk() {
    {
      std::lock_guard lock(m_);
      if (!chunks_.empty()) {
        auto c = std::move(chunks_.back());
        chunks_.pop_back();
        return c;
      }
    }
    static_assert(Text::kChunk % Blocks::kBlock == 0);
    return Block(static_cast<char*>(Blocks::shared().take(Text::kChunk)),
                 BlockFree{Text::kChunk});
  }
  void keep_chunk(Block c) {
    std::lock_guard lock(m_);
    keep_chunk_locked(std::move(c));
  }
  void keep_chunk_locked(Block c) {
    if (chunks_.size() < spare_chunks()) chunks_.push_back(std::move(c));
  }

  void work(Lane* lane) {
    std::unique_ptr<Worker> model;
    std::unique_lock lock(m_);
    for (;;) {
      lane->cv.wait(lock, [&] { return !lane->queue.empty() || closing_; });
      if (lane->queue.empty()) return;
      Job* j = lane->queue.front();
      lane->queue.pop_front();
      queued_ -= j->batch.words.capacity() * sizeof(Word);
      lane->busy = true;
      reader_cv_.notify_one();
      if (!stopped_ && !lane->poisoned) {
        lock.unlock();
        bool oom = answer(model, *j);
        lock.lock();
        if (oom) {
          j->oom = lane->poisoned = true;
          model.reset();
        }
      }
      // The units are answered: their room goes back to the reader.
      if (spare_words_.size() < spare_batches()) {
        spare_words_.emplace_back();
        spare_words_.back().swap(j->batch.words);
      }
      Words<Word>().swap(j->batch.words);
      j->done = true;
      lane->busy = false;
      writer_cv_.notify_one();
      // The reader's room depends on idle(): a worker that goes idle wakes
      // it, or it sleeps until another worker takes its next batch.
      if (lane->queue.empty()) reader_cv_.notify_one();
    }
  }

  // Answers job j; true when that ran out of memory.
  bool answer(std::unique_ptr<Worker>& model, Job& j) {
    try {
      JobText text(*this, j);
      bool oom = false;
      try {
        if (!model) model = std::make_unique<Worker>();
        model->answer(std::span<const Word>(j.batch.words), j.batch.continues,
                      text);
      } catch (const std::bad_alloc&) {
        oom = true;
      }
      text.finish();  // the answers finished before it ran out
      return oom;
    } catch (const std::bad_alloc&) {
      return true;
    }
  }

  void write_loop() {
    std::unique_lock lock(m_);
    int err = 0;  // of the first failed write: the rest is dropped
    for (;;) {
      writer_cv_.wait(lock, [&] {
        if (order_.empty()) return closing_;
        return !order_.front()->chunks.empty() || order_.front()->done;
      });
      if (order_.empty()) break;
      Job* h = order_.front();
      if (!h->chunks.empty()) {
        std::vector<Chunk> out;
        out.swap(h->chunks);
        text_cv_.notify_all();  // the head may go on
        lock.unlock();
        for (Chunk& c : out) {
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
          held_ -= c.bytes;
          if (c.bytes == Text::kChunk) keep_chunk_locked(std::move(c.data));
        }
        text_cv_.notify_all();  // room for the answers of other jobs
        if (faults_.stopping()) stop_all();
        continue;
      }
      order_.pop_front();
      reader_cv_.notify_one();
      text_cv_.notify_all();  // a new head
      std::string line = std::move(h->diag);
      bool ends = h->ends, oom = h->oom;
      int64_t in_case = h->in_case;
      const std::string* label = h->batch.label;
      int64_t at = h->batch.line;
      recycle(h);
      lock.unlock();
      if (oom) {
        try {
          faults_.fatal(std::string(faults_.program()) + ": " +
                        name_of(label) + ":" + std::to_string(at) +
                        ": out of memory");
        } catch (const std::bad_alloc&) {
          faults_.no_memory();
        }
      } else if (ends) {
        faults_.fatal(line);
      } else if (!line.empty()) {
        faults_.bad(line, in_case);
      }
      lock.lock();
      if (faults_.stopping()) stop_all();
    }
    if (no_memory_) faults_.no_memory();
  }

  void put_out(const char* p, std::size_t n, int& err) {  // writer
    if (err != 0 || n == 0 || faults_.stopping()) return;
    err = out_.write(p, n);
    if (err != 0) faults_.write_failed(err);
  }

  // Nothing more is answered or read: waiting threads wake, the reader too.
  void stop_all() {  // with m_ held
    if (stopped_) return;
    stopped_ = true;
    for (auto& lane : lanes_) lane->cv.notify_one();
    text_cv_.notify_all();
    reader_cv_.notify_all();
    char byte = 0;
    while (::write(cancel_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  Sink& out_;
  Faults& faults_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  int cancel_[2];  // readable once the run stops
  bool explain_;     // answers with their reasons
  bool mark_cases_;  // the ends of cases go to the sink

  std::mutex m_;
  std::condition_variable reader_cv_;  // the reader waits for room
  std::condition_variable writer_cv_;  // the writer waits for the head
  std::condition_variable text_cv_;    // a worker waits to publish answers
  std::deque<Job*> order_;             // not yet written, in input order
  std::vector<std::unique_ptr<Job>> jobs_;  // every job made
  std::vector<Job*> spare_;
  std::vector<Block> chunks_;               // spare chunks
  std::vector<Words<Word>> spare_words_;   // room for batches
  std::size_t queued_ = 0;  // bytes of batches waiting for a worker
  std::size_t held_ = 0;    // bytes of answers waiting to be written
  Lane* last_ = nullptr;    // the worker of the last batch
  pthread_t writer_{};
  bool writer_started_ = false;
  bool failed_start_ = false;
  bool no_memory_ = false;  // the reader ran out, even for its line
  bool closing_ = false;
  bool stopped_ = false;
};

}  // namespace filter
