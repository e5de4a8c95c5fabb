// The jobs made and not yet taken, a monitor: what a worker without a job
// takes next, in the order made (fact 2): a job, else a long case's request
// for help (help.h), or nothing once the run closes. Its one wait reads
// that value; a job, a request and the close each notify it. The jobs are
// linked through their records, so that a job once made is queued without
// an allocation that could fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/threads/monitor.h"

namespace filter {

template <class Job, class Helping>
class Queue {
 public:
  // What a worker takes: a job, a request for help, or neither (closed).
  struct Take {
    Job* job = nullptr;
    Helping* help = nullptr;
  };

  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The reading thread: a job made.
  void push(Job* j) {
    Locked lock(m_);
    j->next = nullptr;
    (last_ != nullptr ? last_->next : first_) = j;
    last_ = j;
    ++size_;
    if (idle_ > 0) cv_.notify_one();
  }
  // A worker: waits for a job, or without one for a request for help; null
  // both once closed.
  Take take() {
    Locked lock(m_);
    ++idle_;
    cv_.wait(lock,
             [&] { return first_ != nullptr || asked_ != nullptr || closed_; });
    --idle_;
    if (first_ == nullptr) {
      Take t{nullptr, asked_};
      asked_ = nullptr;
      return t;
    }
    Job* j = first_;
    first_ = j->next;
    if (first_ == nullptr) last_ = nullptr;
    --size_;
    // Fact 2: taken in the order made.
    expect(j->seq > taken_, "a job taken out of order");
    taken_ = j->seq;
    return {j, nullptr};
  }
  // A long case's worker asks for help: false where a job waits to be
  // taken, or another asked.
  bool ask(Helping* h) {
    Locked lock(m_);
    if (first_ != nullptr || asked_ != nullptr) return false;
    asked_ = h;
    if (idle_ > 0) cv_.notify_one();
    return true;
  }
  // It needs no help now: true where nobody took the request.
  bool withdraw(Helping* h) {
    Locked lock(m_);
    if (asked_ != h) return false;
    asked_ = nullptr;
    return true;
  }
  // Whether more jobs wait than workers to take them, beyond a last small
  // one (an input's terminator, which would cost a long case its helper).
  bool crowded() {
    Locked lock(m_);
    return size_ > idle_ + 1;
  }
  // No more jobs come: the workers end once the queue is empty.
  void close() {
    Locked lock(m_);
    closed_ = true;
    cv_.notify_all();
  }

  // The workers waiting to take something (where a test holds one).
  std::size_t idle() {
    Locked lock(m_);
    return idle_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  Job* first_ = nullptr;  // linked through Job::next
  Job* last_ = nullptr;
  std::size_t size_ = 0;
  Helping* asked_ = nullptr;
  std::size_t idle_ = 0;  // workers waiting to take something
  uint64_t taken_ = 0;    // the last job taken (fact 2's check)
  bool closed_ = false;
};

}  // namespace filter
