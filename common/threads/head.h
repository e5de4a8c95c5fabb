// The writer's head and the answers' room behind it, a monitor: which job
// the writer writes now (the head, the oldest not yet written) and the
// answers that jobs behind it hold, charged to the budget (budget.h). Its
// one value is the room each job has for a chunk of answers: all it needs
// for the head (which waits only for the writer, made.h: fact 1), the
// budget's for the others. A job behind the head waits for that room; the
// writer's setters, chunks written and a new head, each notify it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/threads/budget.h"
#include "common/threads/monitor.h"

namespace filter {

class Head {
 public:
  explicit Head(Budget& b) : budget_(b) {}
  Head(const Head&) = delete;
  Head& operator=(const Head&) = delete;

  enum class Grant { stopped, head, charged };

  // A job's worker: job `seq` would hand on a chunk that the budget counts
  // as n bytes. Behind the head it waits for room, then charges it; as the
  // head it charges nothing here (it waits for the writer first, then
  // charge()); after a stop, neither.
  Grant room(uint64_t seq, std::size_t n) {
    Locked lock(m_);
    if (seq != head_ && !stopped_ && !budget_.answers_fit(n)) {
      ++waiting_;
      cv_.wait(lock, [&] {
        return seq == head_ || stopped_ || budget_.answers_fit(n);
      });
      --waiting_;
    }
    if (stopped_) return Grant::stopped;
    if (seq == head_) return Grant::head;
    budget_.try_answers(n);
    return Grant::charged;
  }
  // The head's chunk: never refused.
  void charge(std::size_t n) {
    Locked lock(m_);
    budget_.charge_answers(n);
  }
  bool is_head(uint64_t seq) {
    Locked lock(m_);
    return seq == head_;
  }

  // ---- The writer ----

  // Chunks that the budget counted as n bytes are written (or dropped).
  void written(std::size_t n) {
    Locked lock(m_);
    budget_.refund_answers(n);
    if (waiting_ > 0) cv_.notify_all();
  }
  // Job `seq` is the head now.
  void advance(uint64_t seq) {
    Locked lock(m_);
    head_ = seq;
    if (waiting_ > 0) cv_.notify_all();
  }

  void stop() {
    Locked lock(m_);
    stopped_ = true;
    if (waiting_ > 0) cv_.notify_all();
  }

  // The jobs behind the head that wait for room (where a test holds one).
  std::size_t waiting() {
    Locked lock(m_);
    return waiting_;
  }

 private:
  Budget& budget_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t head_ = 1;
  std::size_t waiting_ = 0;  // jobs behind the head that wait for room
  bool stopped_ = false;
};

}  // namespace filter
