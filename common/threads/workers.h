// The workers: each takes the jobs in the order made, pulls a job's bytes
// as the reader holds them, and parses and answers them with its own
// scanner, reader and model, from where the job begins.
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "common/threads/jobs.h"
#include "common/threads/writer.h"

namespace filter {

template <class F>
void Pipeline<F>::work(Lane& lane) {
  // Made for the first job: without the memory, that job ends with no
  // memory, in its place among the answers.
  std::unique_ptr<Worker> model;
  std::unique_ptr<Scanner> in;
  Words<Word> words;
  std::unique_lock lock(m_);
  for (;;) {
    // Waits for a job (fact 2: in the order they were made); once the run
    // stops, every job is still taken, to be done with at once. Without a
    // job, it answers for a long case's worker that asks.
    ++idle_;
    work_cv_.wait(lock, [&] {
      return !queue_.empty() || closing_ || help_wanted_ != nullptr;
    });
    --idle_;
    if (queue_.empty() && help_wanted_ != nullptr) {
      Helping* h = help_wanted_;
      help_wanted_ = nullptr;
      helping_.push_back(h);
      lock.unlock();
      h->serve(words);
      lock.lock();
      std::erase(helping_, h);
      continue;
    }
    if (queue_.empty()) return;
    Job* j = queue_.front();
    queue_.pop_front();
    // Fact 2: taken in the order made.
    expect(j->seq > taken_, "a job taken out of order");
    taken_ = j->seq;
    j->lane = &lane;
    // After a failed write alone, the jobs made are still parsed (their
    // answers go nowhere): bad input already read is said, as one job says
    // it before its first write.
    if ((!stopped_ || faults_.only_writes_failed()) && !j->cancelled &&
        !tuning_.frame_only) {
      lock.unlock();
      try {
        if (!in) in = std::make_unique<Scanner>(-1);
        words.reserve(kUnits);
        answer(lane, *j, model, *in, words);
        lock.lock();
      } catch (const std::bad_alloc&) {
        // Before its parse began: the job ends with no memory, and is done.
        Fault oom = out_of_memory(j->input->label, j->line);
        lock.lock();
        j->fault = std::move(oom);
      }
    }
    let_go(*j);
    j->done = true;
    writer_cv_.notify_one();
  }
}

template <class F>
std::size_t Pipeline<F>::pull(Lane& lane, Job& j, int64_t parsing, char* buf,
                              std::size_t n,
                              const std::function<void()>& flush) {
  std::unique_lock lock(m_);
  bool flushed = false;
  // After a stop, the worker of the case whose answers differ still parses
  // it to its end: the reader hands on what it read of it, then ends the job.
  auto halted = [&] { return stopped_ && !ledger_.parses_on(parsing); };
  // Waits for bytes of its job, or their end (fact 1 for the head: the
  // reader reads for it where it waits; fact 4: its answers go out first).
  while (j.pulled == j.avail && !j.final && !halted() && !j.cancelled) {
    if (!flushed) {
      lock.unlock();
      flush();
      lock.lock();
      flushed = true;
      continue;
    }
    j.waiting = true;
    room_changed();  // the head may now wait for this input
    lane.cv.wait(lock, [&] {
      return j.pulled < j.avail || j.final || halted() || j.cancelled;
    });
    j.waiting = false;
  }
  if (j.cancelled) throw Stopped{};
  if (halted() && (j.pulled == j.avail || !faults_.only_writes_failed()))
    throw Stopped{};
  if (j.pulled == j.avail) {
    if (j.broken) throw Stopped{};  // a read failed: its line comes after
    return 0;
  }
  std::string_view b = j.input->stream.bytes(j.pulled, j.avail);
  std::size_t k = std::min(n, b.size());
  lock.unlock();
  std::memcpy(buf, b.data(), k);
  lock.lock();
  j.pulled += k;
  // The blocks passed go back (the reader may wait for the room).
  std::size_t passed = static_cast<std::size_t>(j.pulled / Stream::kBlock);
  if (passed > j.held_first) {
    for (; j.held_first < passed && j.held_first < j.held_end; ++j.held_first)
      j.input->stream.drop(j.held_first);
    j.input->stream.give_back();
    room_changed();
  }
  return k;
}

template <class F>
void Pipeline<F>::answer(Lane& lane, Job& j, std::unique_ptr<Worker>& model,
                         Scanner& in, Words<Word>& words) {
  JobText text(*this, j);
  words.clear();
  Reader reader;
  reader.mode = {.many = true, .strict = strict_, .explain = explain_};
  reader.resume(j.mark);
  bool continues = false;
  CaseEnds ends;
  uint64_t to = 0;    // where the job ends, UINT64_MAX while not known
  bool rest = false;  // it reads on to the input's end
  // A long case of a filter that looks ahead (F::Ahead): once a batch is
  // full, the job is the head and much of its case is left, a worker
  // without a job is asked to answer the batches this one parses (help.h),
  // and does from the first batch after it comes.
  std::optional<Helping> help;
  bool asked = false, helped = false;
  // Where the filter looks up what its model reads (F::Ahead), this worker
  // looks up the units it hands over that the helper's answering cannot
  // change; it walks every batch of a long case, to know where it is.
  constexpr bool kLooks = requires { typename F::Ahead; };
  [[maybe_unused]] typename AheadOf<F>::type ahead{};
  std::vector<uint32_t> found;
  uint64_t loading = 0;  // the last batch handed that loads the tables
  const auto help_units = tuning_.help_units >= 0
                              ? static_cast<uint64_t>(tuning_.help_units)
                              : kHelpUnits;
  // The helper goes back once what it holds is answered, whatever ended
  // the parse (an exception too): the tables and the text are this
  // worker's alone again before they go.
  auto let_go_help = [&]() noexcept {
    if (!asked) return;
    asked = false;
    bool taken;
    {
      std::lock_guard lock(m_);
      taken = help_wanted_ != &*help;
      if (!taken) help_wanted_ = nullptr;
    }
    help->end(taken);
  };
  struct Ending {
    decltype(let_go_help)& go;
    ~Ending() { go(); }
  } ending{let_go_help};
  auto ask = [&] {
    help.emplace(*model, text);
    std::lock_guard lock(m_);
    // Only the head, which every answer after it waits for: a helper beside
    // each long case would take processors that other cases can use.
    if (help_wanted_ != nullptr || !queue_.empty() || head() != &j) {
      help.reset();  // the others have work, someone asked, or not the head
      return;
    }
    help_wanted_ = &*help;
    asked = true;
    work_cv_.notify_one();
  };
  // The units so far are answered, or handed over; flush: and the answers
  // so far go out.
  auto give = [&](bool flush) {
    if (!words.empty() || flush) {
      if (!words.empty() && !model) model = std::make_unique<Worker>();
      if (asked && !helped) helped = help->here();
      bool walks = (to == UINT64_MAX || rest) && !explain_;
      if constexpr (kLooks) {
        if (!asked && walks && lanes_.size() > 1 &&
            words.size() >= kUnits / 2 && ahead.left() >= help_units)
          ask();
      }
      bool handed = false;
      if (helped) {
        if constexpr (kLooks) {
          if (walks) {
            bool safe = help->answered() >= loading;
            if (ahead.look(model->cables(), words, continues, safe, &found))
              loading = help->handed() + 1;
          }
        }
        handed = help->hand(words, found, continues, ends, flush);
        if (handed) {
          ends.drop();
        } else {
          helped = false;  // it went back to other jobs: answered here
          help->drain();
        }
      } else if constexpr (kLooks) {
        if (walks && !words.empty())
          ahead.look(model->cables(), words, continues, false, nullptr);
      }
      if (!handed) {
        if (!words.empty()) {
          ends.answer(text, [&] {
            model->answer(std::span<const Word>(words), continues, text);
          });
          words.clear();
        }
        if (flush) text.finish();
      }
    }
    continues = reader.inside_case();
  };
  auto answered = [&] { give(false); };
  // Everything handed over is answered: the tables and text are this
  // worker's again.
  auto drained = [&] {
    answered();
    if (helped) help->drain();
  };
  // Before the worker waits for bytes, its answers so far go out.
  std::function<void()> flush = [&] { give(true); };
  // Checking: the case parsed, as one job counts them (what a unit read
  // next begins, once a case has ended).
  int64_t parsing = j.first_case;
  in.pull([&](char* buf,
              std::size_t n) { return pull(lane, j, parsing, buf, n, flush); },
          j.line, j.column, j.from, j.before, j.before_column);
  Input& input = *j.input;
  // What may change while it is answered is read under the lock: a job
  // made whole keeps its end; an open one learns it from the reader.
  {
    std::lock_guard lock(m_);
    to = j.open ? UINT64_MAX : j.to;
    rest = j.rest;
  }
  // Where an open job's case ends, the reader has framed it (fact 3: the
  // close notifies); or the job now reads on to the input's end.
  auto settled = [&](uint64_t at) {
    std::unique_lock lock(m_);
    lane.cv.wait(lock, [&] {
      return !j.open || j.avail > at || stopped_ || j.cancelled;
    });
    rest = j.rest;
    to = j.open ? UINT64_MAX : j.to;
  };
  // Checking: its cases are counted here, as one job counts them (on the
  // one-thread path also kept and told); the last one read (a case is one
  // once a unit of it is: not a terminator); whether one is open.
  int64_t case_no = j.first_case, last = j.first_case - 1;
  bool open = false;
  Fault f = reading(
      input.label, [&] { return in.line(); },
      [&] {
        for (bool first = true;; first = false) {
          bool began = !reader.inside_case();
          uint64_t from = in.offset();
          int64_t line = in.scan_line();
          if (!reader.next(in, words)) {
            // The input's end, or its terminator, on the one-thread path (an
            // open job reaches the end only once the reader has made it rest).
            std::lock_guard lock(m_);
            rest = j.rest;
            expect(rest, "a framed job read to the input's end");
            input.over = true;
            wake_reader();
            room_changed();
            break;
          }
          // Checking: its cases are counted, and on the one-thread path told.
          if (ledger_.checking() && began && !first) {
            ++case_no;
            if (rest &&
                !ledger_.begins(case_no, input.base + from, line, input.label))
              throw Stopped{};
          }
          last = case_no;
          open = reader.inside_case();
          if (!open) {
            ends.ended();
            uint64_t at = in.offset();
            if (ledger_.checking()) {
              parsing = case_no + 1;
              if (rest ? !ledger_.ends(case_no, input.base + at)
                       : !ledger_.parsed(case_no))
                throw Stopped{};
            }
            if (to == UINT64_MAX && !rest) settled(at);
            if (!rest && at >= to) {
              expect(at == to, "a job's parse ends past its frame");
              break;
            }
          }
          if (words.size() >= kUnits / 2)
            answered();  // the next unit still fits
        }
        drained();
        text.finish();
      },
      [&](Fault& f) {
        // The units before it are answered, then its line goes out; nothing
        // after it in this input is.
        drained();
        if (open) f.in_case = ledger_.cut(case_no, input.base + in.offset());
        {
          std::lock_guard lock(m_);
          j.fault = std::move(f);
          input.failed = true;
          for (auto& k : order_) {
            if (k.get() != &j && k->input == j.input && k->from > j.from) {
              k->cancelled = true;
              if (k->lane != nullptr) k->lane->cv.notify_all();
            }
          }
          text_cv_.notify_all();
          wake_reader();
          room_changed();
        }
        text.finish();
      });
  let_go_help();
  if (f.memory) {
    std::lock_guard lock(m_);
    j.fault = std::move(f);
    model.reset();
  }
  input_seen_.fetch_add(in.offset() - j.from, std::memory_order_relaxed);
  if (rest) {
    std::lock_guard lock(m_);
    input.rest_done = true;
    input.last_case = last;
    rest_cv_.notify_all();
  }
}

}  // namespace filter
