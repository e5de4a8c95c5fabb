// The answers' way out: a job's text in chunks charged to the budget before
// they go over, the spare chunks kept for use again, and the writer thread
// that sends the chunks in input order and says each job's fault after.
#pragma once

#include "common/threads/jobs.h"

namespace filter {

// The text of one job, in chunks that go over to the writer's side.
template <class F>
class Pipeline<F>::JobText final : public Text {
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

template <class F>
Block Pipeline<F>::spare_chunk() {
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
template <class F>
void Pipeline<F>::keep_chunk(Block c) noexcept {
  std::lock_guard lock(m_);
  keep_chunk_locked(std::move(c));
}
// Spare chunks are kept up to what can be in use at once; without the
// memory to keep one, it goes (destructors call this).
template <class F>
void Pipeline<F>::keep_chunk_locked(Block c) noexcept {
  if (chunks_.size() <
      budget_.answers_limit() / Text::kChunk + Budget::kAhead + lanes_.size()) {
    try {
      chunks_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
    }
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
