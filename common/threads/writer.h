// The answers' way out: a job's text in chunks charged to the budget before
// they go over (made.h, head.h), the spare chunks kept for use again, and
// the writer thread that sends the chunks in input order and says each
// job's fault after.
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
    if (buf_) pipe_.spares_.keep(std::move(buf_));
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
  if (Block c = spares_.take()) return c;
  static_assert(Text::kChunk % Blocks::kBlock == 0 &&
                Text::kChunk == Budget::kChunk);
  return Block(static_cast<char*>(Blocks::shared().take(Text::kChunk)),
               BlockFree{Text::kChunk});
}

template <class F>
void Pipeline<F>::JobText::publish(bool full, bool flush) {
  passed();
  auto n = static_cast<std::size_t>(p_ - begin_);
  p_ = begin_;
  if (n == 0) {
    if (flush) job_.made.flush();
    return;
  }
  // A short last chunk is kept in a block of its own size.
  Chunk c{nullptr, n, n, false, {}};
  c.cases.swap(cases_);
  if (!full && n < kChunk / 2) {
    c.data = Block(new char[n]);
    std::memcpy(c.data.get(), begin_, n);
  } else {
    c.data = std::move(buf_);
    c.charge = kChunk;
    c.whole = true;
  }
  c.charge += Budget::kChunkRecord + c.cases.capacity() * sizeof(uint32_t);
  auto keep = [&] {
    if (!buf_ && c.whole) buf_ = std::move(c.data);
  };
  // Dropped (bad input before it): nothing of it is written.
  if (pipe_.progress_.cancelled_job(job_.frame)) return keep();
  // Fact 1: the head waits only for the writer; a job behind it, for room.
  Head::Grant g = pipe_.head_.room(job_.seq, c.charge);
  if (g == Head::Grant::head) {
    if (!job_.made.wait_ahead()) return keep();  // a stop
    pipe_.head_.charge(c.charge);
  } else if (g == Head::Grant::stopped) {
    return keep();
  }
  pipe_.answers_seen_.fetch_add(n, std::memory_order_relaxed);
  std::size_t charge = c.charge;
  try {
    job_.made.push(std::move(c), flush);
  } catch (const std::bad_alloc&) {
    pipe_.head_.written(charge);
    throw;
  }
}

template <class F>
void Pipeline<F>::write_loop() {
  int err = 0;  // of the first failed write: the rest is dropped
  // Fact 2: the jobs in the order made, each written whole.
  while (std::shared_ptr<Job> h = order_.next()) {
    write_head(*h, err);
    // The job goes: its slot is free for the reader, which may wait for one,
    // and the next is the head.
    if (order_.written()) wake_reader();
    head_.advance(h->seq + 1);
    room_.head(h->seq + 1);
    bool said = !(h->input && progress_.cancelled_job(h->frame));
    Fault fault = std::move(h->fault);
    h.reset();  // its input's blocks may go back with it
    if (said) faults_.report(fault);
    if (faults_.stopping()) stop_all();
  }
}

// The head's chunks as they come, until it is done.
template <class F>
void Pipeline<F>::write_head(Job& h, int& err) {
  std::vector<Chunk> out;
  // Fact 4: waits for the head to have answers or be done.
  while (!h.made.take(out)) {
    bool drop = h.input && progress_.cancelled_job(h.frame);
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
    std::size_t charge = 0, k = out.size();
    for (Chunk& c : out) {
      charge += c.charge;
      if (c.whole) spares_.keep(std::move(c.data));
    }
    out.clear();
    head_.written(charge);  // others may fit
    h.made.written(k);      // the head may go on
    if (faults_.stopping()) stop_all();
  }
}

}  // namespace filter
