// What went wrong in a run, in one record: the diagnostics said on standard
// error, the first failed write of the answers, no memory, and from these
// the exit status. The transports (one job, or the workers) only carry the
// answers and the lines in input order; everything that decides how the run
// ends is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/harness/diagnostic.h"
#include "common/harness/status.h"
#include "common/writing/output.h"

namespace filter {

class Faults {
 public:
  Faults(const char* program, Sink& err) : program_(program), err_(err) {}
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  const char* program() const { return program_; }

  // Bad input or a FILE that cannot be read: its line goes out now (the
  // transport calls this in input order, after the answers before it) and
  // the run goes on. After a fault that ends the run, nothing more is said,
  // but for a fault inside the case whose answers differ (in_case, counted
  // as the checked cases are): the report is then of what was read of it.
  void bad(std::string_view line, int64_t in_case = 0) {
    std::lock_guard lock(m_);
    if (over_ && !(differ_ && in_case > 0 && in_case == differing_)) return;
    trouble_ = true;
    say_locked(line);
    if (checking_) end_locked();  // answers cannot be checked past it
  }

  // A fault that ends the run at once: no memory, a thread that cannot
  // start. Its line is the last but the failed write's; after a difference
  // (while the differing case is read on) it is still said: its status is
  // trouble's.
  void fatal(std::string_view line) {
    std::lock_guard lock(m_);
    trouble_ = true;
    if (says_fatal_locked()) say_locked(line);
    end_locked();
  }
  // A fault as the transports carry it, in its place: bad input and a FILE
  // unread go on to the next FILE, the others end the run.
  void report(const Fault& f) {
    if (f.kind != Fault::input && f.kind != Fault::fatal) return;
    if (f.bare) return no_memory();
    try {
      std::string line = render(program_, f.line);
      if (f.kind == Fault::input) {
        bad(line, f.in_case);
      } else {
        fatal(line);
      }
    } catch (const std::bad_alloc&) {
      no_memory();
    }
  }

  // The same where not even the line's text could be made.
  void no_memory() {
    std::lock_guard lock(m_);
    trouble_ = true;
    if (says_fatal_locked()) err_.write_line(program_, ": out of memory\n");
    end_locked();
  }

  // A write of the answers failed: the first errno is kept for the last
  // line, nothing more is read or answered, and the diagnostics already
  // found still go out.
  void write_failed(int err) {
    std::lock_guard lock(m_);
    trouble_ = true;
    if (write_err_ == 0) write_err_ = err;
    stop_.store(true, std::memory_order_relaxed);
  }

  // Whether the run stops for a failed write alone: the input already read
  // is still parsed, so that its bad input is said as one job would.
  bool only_writes_failed() {
    std::lock_guard lock(m_);
    return write_err_ != 0 && !over_;
  }

  // Whether the run is to stop reading and answering.
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  // Checking answers (--check): trouble ends the run, with status 2; a
  // difference with 1.
  void checking() { checking_ = true; }
  // The answers differ in case k (the ledger, ledger.h, says so): nothing
  // more is said or compared; false where the run is over already.
  bool differs(int64_t k) {
    std::lock_guard lock(m_);
    if (over_) return false;
    differ_ = true;
    over_ = true;
    differing_ = k;
    return true;
  }
  // Whether the answers differ and nothing else has gone wrong.
  bool differs_alone() {
    std::lock_guard lock(m_);
    return differ_ && !trouble_;
  }
  // Reading and answering stop (the ledger: the differing case is read).
  void stop() { stop_.store(true); }
  // Whether nothing more is to be said or compared.
  bool over() {
    std::lock_guard lock(m_);
    return over_;
  }

  // Ends the run: the failed write's line, if any; the exit status.
  int end() {
    std::lock_guard lock(m_);
    if (write_err_ != 0) {
      try {
        say_locked(render(
            program_,
            Diagnostic::plain("cannot write standard output", write_err_)));
      } catch (const std::bad_alloc&) {
        err_.write_line(program_, ": out of memory\n");
      }
    }
    if (checking_) {
      return trouble_  ? status::trouble
             : differ_ ? status::differs
                       : status::same;
    }
    return trouble_ ? status::bad : status::ok;
  }

  // Trouble without a line of its own.
  void trouble() {
    std::lock_guard lock(m_);
    trouble_ = true;
  }
  // A line on standard error, as the others go.
  void say(std::string_view line) {
    std::lock_guard lock(m_);
    say_locked(line);
  }
  void say(const Diagnostic& d) { say(render(program_, d)); }

 private:
  bool says_fatal_locked() {
    if (over_ && !(differ_ && !fatal_said_)) return false;
    fatal_said_ = true;
    return true;
  }
  // Nothing more is said, read or answered.
  void end_locked() {
    over_ = true;
    stop_.store(true, std::memory_order_relaxed);
  }

  // One write per line, so that lines of several processes do not mix; a
  // failure here has nowhere to be reported.
  void say_locked(std::string_view line) { err_.write_line(line, "\n"); }

  const char* program_;
  Sink& err_;
  std::mutex m_;
  int write_err_ = 0;
  bool trouble_ = false;  // bad input, no memory, a failed write
  bool differ_ = false;   // checked answers differ
  bool checking_ = false;
  bool over_ = false;  // no more lines: the run ended on a fatal fault
  bool fatal_said_ = false;
  std::atomic<bool> stop_{false};
  int64_t differing_ = 0;  // the case whose answers differ
};

}  // namespace filter
