// Answers on several threads. The reader (the caller) cuts the input into
// batches; each batch goes to one worker, which answers it with its own set
// of the program's tables, and the batches that continue a case go to the
// worker that has its start; one writer thread sends the answers out in
// input order, each as soon as it and every answer before it are written.
// Memory is bounded by the batches in flight (kPerWorker per worker) and by
// the answers that a worker may hold while earlier ones are not out (kHeld).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/batch.h"
#include "common/output.h"

namespace filter {

template <class F>
class Pipeline final : public Backend<typename F::Word> {
  using Word = typename F::Word;
  using Worker = typename F::Worker;

 public:
  static constexpr int kPerWorker = 16;
  static constexpr std::size_t kHeld = std::size_t{8} << 20;
  static constexpr std::size_t kStack = std::size_t{1} << 20;

  Pipeline(int workers, const char* name)
      : name_(name), limit_(kPerWorker * workers + 2) {
    for (int w = 0; w < workers; ++w) lanes_.emplace_back(new Lane(this));
    if (pipe2(cancel_, O_CLOEXEC) != 0) throw std::bad_alloc();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() override {
    finish();
    close(cancel_[0]);
    close(cancel_[1]);
  }

  void take(Batch<Word>& b) override {
    if (b.words.empty()) return;  // a fresh input stays fresh
    std::unique_lock lock(m_);
    room_.wait(lock, [&] { return stop_ || order_.size() < limit_; });
    if (stop_) throw Stopped{};
    start_writer();
    Job* j = spare_job();
    j->batch.words.swap(b.words);
    j->batch.fresh = b.fresh;
    j->batch.open = b.open;
    j->batch.line = b.line;
    j->batch.label = b.label;
    Lane* lane;
    try {
      lane = route(*j);
    } catch (...) {
      b.words.swap(j->batch.words);
      spare_.push_back(j);
      throw;
    }
    order_.push_back(j);
    lane->queue.push_back(j);
    lane->cv.notify_one();
    b.words.clear();
    b.fresh = false;
  }

  // Waits for input or the end of the run, whichever comes first.
  void before_wait(Scanner& in) override {
    if (in.fd() < 0) return;
    pollfd p[2] = {{in.fd(), POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (p[1].revents != 0) throw Stopped{};
  }

  void diagnostic(std::string line) override {
    std::unique_lock lock(m_);
    if (stop_) {
      // Bad input found after the output failed is still reported, before
      // the failure's own line; after no memory, the run is over.
      if (write_err_ != 0) {
        lock.unlock();
        say(std::move(line));
      }
      return;
    }
    start_writer();
    Job* j = spare_job();
    j->diag = std::move(line);
    j->done = true;
    order_.push_back(j);
    writer_cv_.notify_one();
  }

  typename Backend<Word>::Ending finish() override {
    {
      std::lock_guard lock(m_);
      if (closing_) return {write_err_, oom_};
      closing_ = true;
      for (auto& lane : lanes_) lane->cv.notify_one();
      writer_cv_.notify_one();
    }
    for (auto& lane : lanes_) {
      if (lane->started) pthread_join(lane->thread, nullptr);
    }
    if (writer_started_) pthread_join(writer_, nullptr);
    return {write_err_, oom_};
  }

  void check() override {
    if (stopping_.load(std::memory_order_relaxed)) throw Stopped{};
  }

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size;
  };
  struct Job {
    Batch<Word> batch;
    std::deque<Chunk> chunks;  // answers ready to be written
    std::size_t held = 0;      // their bytes
    bool done = false;         // answered, or a diagnostic
    bool oom = false;          // answering ran out of memory
    std::string diag;          // a diagnostic's line
  };
  struct Lane {
    explicit Lane(Pipeline* p) : owner(p) {}
    Pipeline* owner;
    pthread_t thread{};
    bool started = false;
    bool poisoned = false;  // its tables ran out of memory: answers no more
    std::deque<Job*> queue;
    Job* current = nullptr;
    std::condition_variable cv;
  };

  // The text of one job: a full chunk goes over to the writer's side.
  class JobText final : public Text {
   public:
    JobText(Pipeline& p, Job& j) : pipe_(p), job_(j), buf_(p.spare_chunk()) {
      begin_ = p_ = buf_.get();
      end_ = begin_ + kChunk;
    }
    ~JobText() {
      if (buf_) pipe_.return_chunk(std::move(buf_));
    }
    // Hands over what is written so far.
    void finish() { publish(false); }

   private:
    void spill() override {
      publish(true);
      if (!buf_) buf_ = pipe_.spare_chunk();
      begin_ = p_ = buf_.get();
      end_ = begin_ + kChunk;
    }
    // A job that is not at the head of the output may hold no more than
    // kHeld of answers: then it waits until the answers before it are out.
    void publish(bool may_wait) {
      auto n = static_cast<std::size_t>(p_ - begin_);
      std::unique_lock lock(pipe_.m_);
      if (n > 0) {
        job_.chunks.push_back(Chunk{std::move(buf_), n});
        job_.held += n;
        begin_ = p_ = end_ = nullptr;
        if (pipe_.order_.front() == &job_) pipe_.writer_cv_.notify_one();
      }
      if (!may_wait) return;
      pipe_.head_cv_.wait(lock, [&] {
        return pipe_.stop_ || job_.held <= kHeld ||
               pipe_.order_.front() == &job_;
      });
      if (pipe_.stop_) throw Stopped{};
    }

    Pipeline& pipe_;
    Job& job_;
    std::unique_ptr<char[]> buf_;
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

  // Starts a thread with a small stack; a thread that cannot start is a
  // lack of memory.
  static void spawn(pthread_t& t, void* (*f)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::bad_alloc();
    pthread_attr_setstacksize(&attr, kStack);
    int err = pthread_create(&t, &attr, f, arg);
    pthread_attr_destroy(&attr);
    if (err != 0) throw std::bad_alloc();
  }

  void start_writer() {  // with m_ held
    if (writer_started_) return;
    spawn(writer_, enter_writer, this);
    writer_started_ = true;
  }

  // The worker for job j: the one with the case it continues, else the one
  // with the least work, starting another while every started one is busy.
  Lane* route(const Job& j) {  // with m_ held
    Lane* lane = nullptr;
    if (!j.batch.fresh && open_ && last_ != nullptr) {
      lane = last_;
    } else {
      std::size_t least = SIZE_MAX;
      Lane* idle = nullptr;
      for (auto& l : lanes_) {
        if (!l->started) {
          if (idle == nullptr) idle = l.get();
          continue;
        }
        std::size_t load = l->queue.size() + (l->current != nullptr);
        if (load < least) {
          least = load;
          lane = l.get();
        }
      }
      if (idle != nullptr && (lane == nullptr || least > 0)) {
        spawn(idle->thread, enter<&Pipeline::work>, idle);
        idle->started = true;
        lane = idle;
      }
    }
    open_ = j.batch.open;
    last_ = lane;
    return lane;
  }

  Job* spare_job() {  // with m_ held
    if (spare_.empty()) {
      jobs_.push_back(std::make_unique<Job>());
      return jobs_.back().get();
    }
    Job* j = spare_.back();
    spare_.pop_back();
    return j;
  }

  void recycle(Job* j) {  // with m_ held
    j->batch.words.clear();
    j->chunks.clear();
    j->held = 0;
    j->done = j->oom = false;
    j->diag.clear();
    spare_.push_back(j);
  }

  std::unique_ptr<char[]> spare_chunk() {
    {
      std::lock_guard lock(m_);
      if (!chunks_.empty()) {
        auto c = std::move(chunks_.back());
        chunks_.pop_back();
        return c;
      }
    }
    return std::unique_ptr<char[]>(new char[Text::kChunk]);
  }
  void return_chunk(std::unique_ptr<char[]> c) {
    std::lock_guard lock(m_);
    keep_chunk(std::move(c));
  }
  void keep_chunk(std::unique_ptr<char[]> c) {  // with m_ held
    if (chunks_.size() < 4 * lanes_.size() + 4) chunks_.push_back(std::move(c));
  }

  void work(Lane* lane) {
    std::unique_ptr<Worker> model;
    std::unique_lock lock(m_);
    for (;;) {
      lane->cv.wait(lock, [&] { return !lane->queue.empty() || closing_; });
      if (lane->queue.empty()) return;
      Job* j = lane->queue.front();
      lane->queue.pop_front();
      lane->current = j;
      if (!stop_ && !lane->poisoned) {
        lock.unlock();
        bool oom = answer(model, *j);
        lock.lock();
        if (oom) {
          j->oom = lane->poisoned = true;
          model.reset();
        }
      }
      j->done = true;
      lane->current = nullptr;
      writer_cv_.notify_one();
    }
  }

  // Answers job j; true when that ran out of memory.
  bool answer(std::unique_ptr<Worker>& model, Job& j) {
    try {
      JobText text(*this, j);
      bool oom = false;
      try {
        if (!model) model = std::make_unique<Worker>();
        model->answer(std::span<const Word>(j.batch.words), j.batch.fresh,
                      text);
      } catch (const std::bad_alloc&) {
        oom = true;
      }
      text.finish();  // the answers finished before it ran out
      return oom;
    } catch (const std::bad_alloc&) {
      return true;
    } catch (const Stopped&) {
      return false;
    }
  }

  void write_loop() {
    std::unique_lock lock(m_);
    for (;;) {
      writer_cv_.wait(lock, [&] {
        if (stop_) return true;
        if (order_.empty()) return closing_;
        return !order_.front()->chunks.empty() || order_.front()->done;
      });
      if (stop_ || order_.empty()) break;
      Job* h = order_.front();
      if (!h->chunks.empty()) {
        std::deque<Chunk> out;
        out.swap(h->chunks);
        h->held = 0;
        lock.unlock();
        int err = 0;
        for (Chunk& c : out) {
          if (err == 0) err = write_all(1, c.data.get(), c.size);
        }
        lock.lock();
        for (Chunk& c : out) keep_chunk(std::move(c.data));
        if (err != 0) {
          stop(lock, err);
          break;
        }
        continue;
      }
      order_.pop_front();
      room_.notify_one();
      head_cv_.notify_all();
      std::string line = std::move(h->diag);
      bool oom = h->oom;
      if (oom) {
        line = where(name_, h->batch.label) + "line " +
               std::to_string(h->batch.line) + ": out of memory";
      }
      recycle(h);
      if (!line.empty()) {
        lock.unlock();
        say(std::move(line));
        lock.lock();
      }
      if (oom) {
        oom_ = true;
        stop(lock, 0);
        break;
      }
    }
  }

  // Ends the run: nothing more is answered, written or read. After a failed
  // write, the diagnostics already found are still reported.
  void stop(std::unique_lock<std::mutex>& lock, int err) {
    stop_ = true;
    write_err_ = err;
    stopping_.store(true, std::memory_order_relaxed);
    for (auto& lane : lanes_) lane->cv.notify_one();
    head_cv_.notify_all();
    room_.notify_all();
    char byte = 0;
    while (::write(cancel_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (err == 0) return;
    std::string lines;
    for (Job* j : order_) {
      if (!j->diag.empty()) lines += j->diag + '\n';
    }
    lock.unlock();
    write_all(2, lines.data(), lines.size());
    lock.lock();
  }

  const char* name_;
  const std::size_t limit_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  int cancel_[2] = {-1, -1};  // readable once the run stops

  std::mutex m_;
  std::condition_variable room_;            // the reader waits for room
  std::condition_variable writer_cv_;       // the writer waits for the head
  std::condition_variable head_cv_;         // a worker waits to be the head
  std::deque<Job*> order_;                  // not yet written, in input order
  std::vector<std::unique_ptr<Job>> jobs_;  // every job made
  std::vector<Job*> spare_;
  std::vector<std::unique_ptr<char[]>> chunks_;  // spare chunks
  bool open_ = false;  // the last batch ended inside a case
  Lane* last_ = nullptr;
  pthread_t writer_{};
  bool writer_started_ = false;
  bool closing_ = false;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  int write_err_ = 0;
  bool oom_ = false;
};

}  // namespace filter
