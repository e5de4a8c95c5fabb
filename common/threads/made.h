// What one job has made, a monitor: the chunks of answers it hands on to
// the writer, how many of them are not yet written, and whether it is
// done. Two threads wait on it, never at once: the writer, on the head,
// for chunks or the end; the head's worker for the writer, to be fewer
// than Budget::kAhead chunks ahead (fact 1). Each setter notifies the other
// side where it waits: a chunk handed on or the end the writer, chunks
// written the worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/threads/blocks.h"
#include "common/threads/budget.h"
#include "common/threads/monitor.h"

namespace filter {

struct Chunk {
  Block data;
  std::size_t size;             // bytes of answers in it
  std::size_t charge;           // what the budget counts of it
  bool whole;                   // a chunk of kChunk, kept for use again
  std::vector<uint32_t> cases;  // where cases end in it, if checking
};

class Made {
 public:
  // Chunks of the head that wake the writer (fact 4).
  static constexpr std::size_t kWake = 4;

  Made() = default;
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

  // ---- Its worker ----

  // The head waits until it is fewer than kAhead chunks ahead of the
  // writer: false after a stop.
  bool wait_ahead() {
    Locked lock(m_);
    worker_waits_ = true;
    cv_.wait(lock, [&] { return unwritten_ < Budget::kAhead || stopped_; });
    worker_waits_ = false;
    return !stopped_;
  }
  // A chunk handed on (flush: its worker goes on to wait, or ends). Fact 4:
  // the writer is woken for kWake chunks, or a flush. Throws
  // std::bad_alloc, with nothing changed.
  void push(Chunk&& c, bool flush) {
    Locked lock(m_);
    chunks_.push_back(std::move(c));
    ++unwritten_;
    if (writer_waits_ && (chunks_.size() >= kWake || flush)) cv_.notify_one();
  }
  // Nothing new, but the worker goes on to wait: what it handed on goes.
  void flush() {
    Locked lock(m_);
    if (writer_waits_ && !chunks_.empty()) cv_.notify_one();
  }
  // Nothing more comes of it.
  void done() {
    Locked lock(m_);
    done_ = true;
    if (writer_waits_) cv_.notify_one();
  }

  // ---- The writer ----

  // Waits for chunks, or the end: the chunks in `out`; true where it is
  // done and none are left.
  bool take(std::vector<Chunk>& out) {
    Locked lock(m_);
    writer_waits_ = true;
    cv_.wait(lock, [&] { return !chunks_.empty() || done_; });
    writer_waits_ = false;
    out.swap(chunks_);
    return out.empty();
  }
  // k chunks taken are written: its worker may go on.
  void written(std::size_t k) {
    Locked lock(m_);
    unwritten_ -= k;
    if (worker_waits_ && unwritten_ < Budget::kAhead) cv_.notify_one();
  }

  // The writer may be gone: its worker does not wait for it.
  void stop() {
    Locked lock(m_);
    stopped_ = true;
    if (worker_waits_) cv_.notify_one();
  }

  // Whether the writer or the worker waits here (where a test holds one).
  bool writer_waits() {
    Locked lock(m_);
    return writer_waits_;
  }
  bool worker_waits() {
    Locked lock(m_);
    return worker_waits_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Chunk> chunks_;  // handed on, not yet taken by the writer
  std::size_t unwritten_ = 0;  // handed on, not yet written
  bool done_ = false, stopped_ = false;
  bool writer_waits_ = false, worker_waits_ = false;
};

// The chunks of answers kept for use again once written, up to what can be
// in use at once: a lock of its own, and no wait.
class Spares {
 public:
  explicit Spares(std::size_t most) : most_(most) {}
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;

  // A chunk kept, or null.
  Block take() {
    Locked lock(m_);
    if (free_.empty()) return nullptr;
    Block c = std::move(free_.back());
    free_.pop_back();
    return c;
  }
  // Without the memory to keep it, it goes (destructors call this).
  void keep(Block c) noexcept {
    Locked lock(m_);
    if (free_.size() >= most_) return;
    try {
      free_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  std::mutex m_;
  std::size_t most_;
  std::vector<Block> free_;
};

}  // namespace filter
