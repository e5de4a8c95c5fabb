// The jobs made and not yet written, in the order made, a monitor: each
// holds one of the budget's slots for jobs (budget.h), so its one value is
// how many are in flight. Two waits read it from either side: the writer
// waits for one to write (a head), the reading thread for slots free; the
// reading thread's add notifies the one, the writer's written the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "common/threads/budget.h"
#include "common/threads/monitor.h"

namespace filter {

template <class Job>
class Order {
 public:
  explicit Order(Budget& b) : budget_(b) {}
  Order(const Order&) = delete;
  Order& operator=(const Order&) = delete;

  // ---- The reading thread ----

  // A job in the output order, in a slot of its own (after a stop, without
  // one: it is done with at once). Throws std::bad_alloc, with nothing
  // changed.
  void add(std::shared_ptr<Job> j) {
    Locked lock(m_);
    bool slot = budget_.take_job(stopped_);
    expect(slot, "a job made without a slot");
    try {
      jobs_.push_back(std::move(j));
    } catch (const std::bad_alloc&) {
      budget_.refund_job();
      throw;
    }
    jobs_.back()->seq = ++made_;
    if (writer_waits_ && jobs_.size() == 1) writer_cv_.notify_one();
  }
  // Waits for n slots free, or a stop.
  void wait_slots(std::size_t n) {
    Locked lock(m_);
    reader_wants_ = n;
    reader_cv_.wait(lock, [&] { return fits(n); });
    reader_wants_ = 0;
  }
  // Whether a slot is free (or the run stopped); where none is, the writer
  // wakes the reading thread through its pipe once one is.
  bool free_or_wanted() {
    Locked lock(m_);
    if (fits(1)) return true;
    slot_wanted_ = true;
    return false;
  }

  // ---- The writer ----

  // Waits for a job to write: the head; null once closed with none left.
  std::shared_ptr<Job> next() {
    Locked lock(m_);
    writer_waits_ = true;
    writer_cv_.wait(lock, [&] { return !jobs_.empty() || closed_; });
    writer_waits_ = false;
    return jobs_.empty() ? nullptr : jobs_.front();
  }
  // The head is written and goes, its slot free: true where the reading
  // thread, waiting for input with cases that wait for a slot, is to be
  // woken through its pipe.
  bool written() {
    std::shared_ptr<Job> gone;  // goes after the lock
    Locked lock(m_);
    gone = std::move(jobs_.front());
    jobs_.pop_front();
    expect(gone->seq == written_ + 1, "a job written out of order");
    written_ = gone->seq;
    budget_.refund_job();
    if (reader_wants_ != 0 && fits(reader_wants_)) reader_cv_.notify_one();
    bool wake = slot_wanted_;
    slot_wanted_ = false;
    return wake;
  }

  // ---- Any thread ----

  // The head, if any (a stop wakes its worker's wait for the writer).
  std::shared_ptr<Job> head() {
    Locked lock(m_);
    return jobs_.empty() ? nullptr : jobs_.front();
  }
  void stop() {
    Locked lock(m_);
    stopped_ = true;
    if (reader_wants_ != 0) reader_cv_.notify_one();
  }
  // No more jobs come: the writer ends once it has written them all.
  void close() {
    Locked lock(m_);
    closed_ = true;
    if (writer_waits_) writer_cv_.notify_one();
  }

  // Whether the reading thread or the writer waits here (where a test
  // holds one).
  bool reader_waits() {
    Locked lock(m_);
    return reader_wants_ != 0;
  }
  bool writer_waits() {
    Locked lock(m_);
    return writer_waits_;
  }

 private:
  bool fits(std::size_t n) const {
    return stopped_ || budget_.jobs() + n <= Budget::kJobs;
  }

  Budget& budget_;
  std::mutex m_;
  std::condition_variable reader_cv_, writer_cv_;
  std::deque<std::shared_ptr<Job>> jobs_;
  uint64_t made_ = 0, written_ = 0;
  std::size_t reader_wants_ = 0;  // the slots the reading thread waits for
  bool writer_waits_ = false;
  bool slot_wanted_ = false;  // cases wait for a slot: the reader is woken
  bool stopped_ = false, closed_ = false;
};

}  // namespace filter
