// The reading thread: it reads each input into blocks as the budget has
// room, frames what it read without the lock, hands on the case ends that
// cut, and before a read that would wait hands on what it holds.
#pragma once

#include "common/threads/jobs.h"
#include "common/threads/reading.h"

namespace filter {

template <class F>
Outcome Pipeline<F>::read(RawInput& src, const std::string* label) {
  // The lock first: the input and its jobs go with it held, their blocks
  // given back to the budget that the waits read.
  std::unique_lock lock(m_);
  auto in = std::make_shared<Input>(budget_, label,
                                    kept_ != nullptr ? kept_->size() : 0);
  Reading r(*this, in);
  auto done = [&] { return over(*in); };
  static const char kNone = 0;
  std::vector<typename Reading::Start> ends;  // of the cases in one piece
  bool more = true;    // checking: false once the differing case is read
  bool ended = false;  // read to its end
  Fault f = reading(
      label, [&] { return r.line(); },
      [&] {
        more = r.begin();
        while (more && !done()) {
          if (!src.ready()) {
            // Nothing waits for input it does not need: what is read goes on.
            r.extend(true);
            lock.unlock();
            bool input = src.wait(wake_[0]);
            drain_wake();
            lock.lock();
            if (!input || done()) continue;
          }
          Stream& s = in->stream;
          if (s.full()) {
            // Fact 1: room in the budget, or the head waits for this input.
            // Before it waits, what it holds goes on, as before a wait for
            // input: a budget smaller than a long case then still moves.
            if (!may_read(*in)) {
              r.extend(true);
              // Bytes in no job hold room that only their job gives back: they
              // go on in slots as the writer frees them.
              while (r.unhanded() && !done()) {
                wait_slots(lock, 1);
                r.extend(true);
              }
              room_wait_ = in.get();
              room_cv_.wait(lock, [&] { return over(*in) || may_refill(*in); });
              room_wait_ = nullptr;
            }
            if (done()) break;
            bool charged = budget_.try_input(Stream::kBlock, head_waits(*in));
            expect(charged, "a block read without room");
          }
          std::size_t room = 0;
          char* to = s.room(room);
          lock.unlock();
          std::size_t n = src.read(to, room);
          if (n == RawInput::kNothing) {
            // Nothing yet after all: the wait above, woken by a stop as well.
            lock.lock();
            continue;
          }
          if (n > 0 && kept_ != nullptr) kept_->append(to, n);
          lock.lock();
          if (n == 0) {
            // The input's end: the framer says whether a last case is whole.
            if (r.rest_job() == nullptr &&
                r.frames.scan(&kNone, 0, true).what == Frame::end &&
                !r.ended(r.start_at(s.filled(), r.frames.mark()))) {
              break;
            }
            wait_slots(lock, r.slots_to_end());
            r.end(false);
            settle(r, *in, lock);
            ended = true;
            return;
          }
          s.fill(n);
          while (r.rest_job() == nullptr && r.scanned < s.filled() && more) {
            // Framed without the lock, which every worker's pull takes: the
            // bytes past scanned are the reader's own until it hands them on.
            // Its lines are counted there too, up to each case's start.
            uint64_t from = r.scanned;
            std::string_view b = s.bytes(from, s.filled());
            r.count_to(from);  // as a rule, counted so far already
            lock.unlock();
            ends.clear();
            Frame f;
            std::size_t at = 0, counted = 0;
            // Only the ends that close a long case, cut a job or are checked
            // go on, and the piece's last, where the case in progress begins:
            // a start for every case made the reader the slowest thread on
            // many tiny cases (2 million pairs of empty figures).
            typename Reading::Cuts cuts = r.cuts();
            bool passed = false;  // an end passed over since the last that went
            std::size_t last = 0;
            Mark last_mark{};
            auto tell = [&](std::size_t end, const Mark& mark) {
              r.count(b.data() + counted, end - counted);
              counted = end;
              ends.push_back(r.here(mark));
            };
            for (;;) {
              f = r.frames.scan(b.data() + at, b.size() - at, false);
              if (f.what != Frame::end) break;
              at += f.at;
              if (cuts.tell(from + at)) {
                tell(at, r.frames.mark());
                passed = false;
              } else {
                passed = true;
                last = at;
                last_mark = r.frames.mark();
              }
            }
            if (passed) tell(last, last_mark);
            if (f.what == Frame::more)
              r.count(b.data() + counted, b.size() - counted);
            lock.lock();
            for (const auto& e : ends) {
              r.scanned = e.at;
              more = r.ended(e);
              if (!more) break;
            }
            if (!more) break;
            if (f.what == Frame::stop) {
              wait_slots(lock, r.slots_to_end());
              r.stopped();
            } else {
              r.scanned = from + b.size();
            }
          }
          r.extend();
        }
      },
      [&](Fault& f) {
        if (f.kind == Fault::input && kept_ != nullptr)
          f.in_case = r.case_number();
      });
  if (!lock.owns_lock()) lock.lock();
  if (f.kind == Fault::input || f.kind == Fault::fatal) {
    // The cases before it are answered, then its line goes out.
    try {
      wait_slots(lock, (in->stream.ended() ? 0 : r.slots_to_end()) + 1);
      if (!in->stream.ended()) r.end(true);
      bool goes_on = f.kind == Fault::input;
      said(std::move(f));
      return goes_on ? Outcome::failed : Outcome::stop;
    } catch (const std::bad_alloc&) {
      faults_.no_memory();  // as a thread without memory does
      stop_all();
      return Outcome::stop;
    }
  }
  if (ended) return Outcome::ok;
  // Reading stops before the end: what was read of it goes on, and what
  // is cut there is not said.
  if (!in->stream.ended()) {
    wait_slots(lock, r.slots_to_end());
    r.end(true);
  }
  settle(r, *in, lock);
  if (stopped_ || faults_.stopping() || !more) return Outcome::stop;
  return in->failed ? Outcome::failed : Outcome::ok;
}

// Checking: the cases that the one-thread path reads count before the next
// input's, so the reader waits for it (fact 2 keeps it answered).
template <class F>
void Pipeline<F>::settle(Reading& r, Input& in,
                         std::unique_lock<std::mutex>& lock) {
  if (kept_ == nullptr || r.rest_job() == nullptr) return;
  rest_cv_.wait(lock, [&] { return in.rest_done || stopped_; });
  cases_ = in.last_case;
}

}  // namespace filter
