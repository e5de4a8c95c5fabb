// The input in flight, a monitor: the blocks of each input read and not yet
// given back (stream.h), what the budget counts of them, and the one value
// the reading thread waits for, its leave to read a block more. The
// reading thread charges and fills the blocks; the workers hold, pass and
// let go of them as they pull their jobs' bytes.
//
// Leave to read input number k: its reading is over (a stop, bad input in
// it, its one-thread path at its end), or room for a refill, or the head
// waits for input and one block beyond the limit fits (fact 1). Every
// setter that can grant it notifies the reading thread where it waits:
// blocks given back, a job that waits for input, a new head, the end.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/threads/budget.h"
#include "common/threads/monitor.h"
#include "common/threads/stream.h"

namespace filter {

// The blocks of its input that one job holds: [first, end) by number.
// Guarded by the room; set before the job is made known.
struct Hold {
  std::size_t first = 0, end = 0;
  bool released = false;  // its worker reads no more: nothing more is held
};

class Room {
 public:
  Room(Budget& b, std::size_t workers) : budget_(b) {
    waiting_.reserve(workers);
  }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  Budget& budget() { return budget_; }

  // ---- The reading thread ----

  // Whether the next read of s needs a fresh block (to be charged first).
  bool full(const Stream& s) {
    Locked lock(m_);
    return s.full();
  }
  // Charges a block of input k, where it fits now (or for the head that
  // waits, one beyond).
  bool try_block(uint64_t k) {
    Locked lock(m_);
    return charge(k);
  }
  // Waits for leave to read input k on (room for `refill`, the head's
  // block, or the input over), and charges a block: false where it is
  // over.
  bool wait_block(uint64_t k, std::size_t refill) {
    Locked lock(m_);
    reading_ = k;
    want_ = refill;
    cv_.wait(lock, [&] { return leave(); });
    want_ = 0;
    if (over_ >= k) return false;
    bool charged = charge(k);
    expect(charged, "a block read without room");
    return true;
  }
  // A block charged and not had after all (no memory for it).
  void refund_block() {
    Locked lock(m_);
    budget_.refund_input(Stream::kBlock);
    changed();
  }
  // Where to read into: the fresh block (charged) where s is full, else the
  // rest of its last block.
  char* to_fill(Stream& s, std::size_t& n, Block fresh) {
    Locked lock(m_);
    return s.room(n, std::move(fresh));
  }
  void fill(Stream& s, std::size_t n) {
    Locked lock(m_);
    s.fill(n);
  }
  // Job h will read s up to `to` (its blocks are held, unless it reads no
  // more); every byte before `handed` is in jobs.
  void hold(Stream& s, Hold& h, uint64_t to, uint64_t handed = 0) {
    Locked lock(m_);
    if (!h.released) {
      while (h.end * Stream::kBlock < to) s.take(h.end++);
    }
    if (handed > 0) s.handed(handed);
  }
  void handed(Stream& s, uint64_t at) {
    Locked lock(m_);
    s.handed(at);
  }
  // Whether the reading of input k is over.
  bool over(uint64_t k) {
    Locked lock(m_);
    return over_ >= k;
  }

  // ---- Any thread ----

  // The kept bytes of s at `at`, as far as one block holds them and limit;
  // they stay while a job holds their block.
  std::string_view view(const Stream& s, uint64_t at, uint64_t limit) {
    Locked lock(m_);
    return s.bytes(at, limit);
  }
  // A worker has read s up to `at`: the blocks before it go back.
  void pass(Stream& s, Hold& h, uint64_t at) {
    Locked lock(m_);
    auto passed = static_cast<std::size_t>(at / Stream::kBlock);
    if (passed <= h.first) return;
    for (; h.first < passed && h.first < h.end; ++h.first) s.drop(h.first);
    s.give_back();
    changed();
  }
  // Its job reads no more: every block it holds goes back.
  void let_go(Stream& s, Hold& h) {
    Locked lock(m_);
    for (; h.first < h.end; ++h.first) s.drop(h.first);
    h.released = true;
    s.give_back();
    changed();
  }
  // The input is done with: what is left of it goes back.
  void release(Stream& s) {
    Locked lock(m_);
    s.release();
    changed();
  }
  // Job `seq` waits for input, or no longer does.
  void waits(uint64_t seq) {
    Locked lock(m_);
    expect(waiting_.size() < waiting_.capacity(), "more waits than workers");
    waiting_.push_back(seq);
    changed();
  }
  void goes_on(uint64_t seq) {
    Locked lock(m_);
    std::erase(waiting_, seq);
  }
  // The writer: job `seq` is the head now.
  void head(uint64_t seq) {
    Locked lock(m_);
    head_ = seq;
    changed();
  }
  // The reading of input k is over (all: a stop).
  void end(uint64_t k = UINT64_MAX) {
    Locked lock(m_);
    if (k <= over_) return;
    over_ = k;
    changed();
  }

  // Whether the reading thread waits for leave (where a test holds it).
  bool reader_waits() {
    Locked lock(m_);
    return want_ != 0;
  }

 private:
  bool head_waits() const {
    return std::find(waiting_.begin(), waiting_.end(), head_) != waiting_.end();
  }
  bool charge(uint64_t k) {
    if (over_ >= k) return false;
    return budget_.try_input(Stream::kBlock, head_waits());
  }
  // The value the reading thread waits for.
  bool leave() const {
    if (over_ >= reading_) return true;
    if (budget_.input_fits(want_)) return true;
    return head_waits() && budget_.input_fits(Stream::kBlock, true);
  }
  // Fact 3: the reading thread is woken where its leave may have come,
  // and only then.
  void changed() {
    if (want_ != 0 && leave()) cv_.notify_one();
  }

  Budget& budget_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t want_ = 0;  // the room the reading thread waits for (0: none)
  uint64_t reading_ = 0;  // the input it waits to read
  uint64_t over_ = 0;     // the inputs numbered up to this one are over
  // The jobs whose workers say they wait for input: one, but for a
  // moment where one is woken and another begins to wait.
  std::vector<uint64_t> waiting_;
  uint64_t head_ = 1;  // the writer's head
};

}  // namespace filter
