// The verdict on one run of the command (--stress): the filter's answers,
// made while the command's output comes in, compared with it byte by byte.
// Of either nothing is kept but where they part and a little of the output
// from there, so a run costs its input's file whatever the sizes; the
// report makes the output again from those (found_into). A run fails with
// a wrong answer, a crash, a run over the time or the memory limit or a
// flood of output; each verdict comes with what the run took.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/check.h"
#include "common/tools/child.h"

namespace filter::stress {

// How a run of the command went against the filter's answers.
struct Verdict {
  enum Kind { pass, wrong, crash, timeout, memory, flood, trouble, skipped };
  Kind kind = pass;
  int status = 0, signal = 0;  // crash: exit status, or the signal
  bool by_cpu = false;         // timeout: the processor time's limit fired
  bool refused = false;        // memory: an allocation under it was refused
  Took took;                   // what the run took
  std::string said;            // the start of its standard error
  // wrong: the byte of the output where it parts from the answers, the
  // output from there (cut: more followed), and the answers' size.
  uint64_t at = 0;
  std::string tail;
  bool cut = false;
  uint64_t answers = 0;
  std::string expected;  // the answers from there to the end of that line

  bool fails() const { return kind != pass && kind != skipped; }
  // The same failure, for the shrinking: a crash by the same signal or
  // status; a run over the same time limit; a wrong answer, any difference.
  bool same_way(const Verdict& v) const {
    return kind == v.kind &&
           (kind != crash || (status == v.status && signal == v.signal)) &&
           (kind != timeout || by_cpu == v.by_cpu);
  }
  // Output after the last answer.
  bool extra() const { return kind == wrong && at == answers && !tail.empty(); }
  // The failure's kind, to tell failures apart without shrinking them: its
  // verdict (the signal, status or limit) and for a wrong answer what the
  // answers and the output hold from where they part to their lines' end.
  std::string key() const {
    std::string k = std::to_string(kind) + " " + std::to_string(status) + " " +
                    std::to_string(signal) + " " + (by_cpu ? "cpu" : "wall") +
                    (refused ? " refused" : "");
    if (kind == wrong)
      k += "\n" + expected + "\n" + tail.substr(0, tail.find('\n'));
    return k;
  }
};

// More output than this many times the answers is a flood.
constexpr std::size_t kFlood = 16, kFloodSlack = 4096;
// What a report reads of the found output from where it parts.
constexpr std::size_t kTail = 2 * Checker::kLine + Checker::kAhead;

inline std::string signal_name(int s) {
  const char* abbrev = sigabbrev_np(s);
  return abbrev != nullptr ? std::string("SIG") + abbrev
                           : "signal " + std::to_string(s);
}

// The answers as the model writes them, against the command's output as
// it is pulled: one buffer of output at a time, so a command ahead of the
// model waits on its pipe rather than in memory.
class Against final : public Sink {
 public:
  explicit Against(child::Run& run) : run_(run), buf_(new char[kBuf]) {}

  int write(const char* s, std::size_t n) override {
    answers_ += n;
    while (n > 0 && !parted_ && !ended_) {
      if (pos_ == len_ && !fill()) {
        if (!ended_) {
          expected_from(s, n);
          part();  // the output ends short
        }
        break;
      }
      std::size_t k = std::min(n, len_ - pos_);
      const char* theirs = buf_.get() + pos_;
      std::size_t same = k;
      if (std::memcmp(s, theirs, k) != 0) {
        same = 0;
        while (s[same] == theirs[same]) ++same;
      }
      pos_ += same;
      at_ += same;
      s += same;
      n -= same;
      if (same < k) {
        expected_from(s, n);
        part();
      }
    }
    return ended_ ? ECANCELED : 0;
  }

  // After the last answer: the rest of the output, read to its end unless
  // it passes cap bytes in all (a flood).
  void rest(uint64_t cap) {
    if (ended_) return;
    if (!parted_ && (pos_ < len_ || fill())) part();  // after the last answer
    while (!ended_) {
      if (read_ > cap) {
        run_.end(Ran::flooded);
        ended_ = true;
        return;
      }
      pos_ = len_;
      if (!fill()) return;
    }
  }

  bool ended() const { return ended_; }
  bool parted() const { return parted_; }
  uint64_t at() const { return at_; }
  uint64_t answers() const { return answers_; }
  std::string& tail() { return tail_; }
  bool cut() const { return cut_; }
  // The answers from where they part to that line's end, as far as the
  // chunk in hand holds them (empty: the answers had ended).
  std::string& expected() { return expected_; }

 private:
  void expected_from(const char* s, std::size_t n) {
    const void* end = std::memchr(s, '\n', n);
    std::size_t k =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - s) : n;
    expected_.assign(s, std::min<std::size_t>(k, 200));
  }

  static constexpr std::size_t kBuf = std::size_t{1} << 16;

  bool fill() {
    long k = run_.pull(buf_.get(), kBuf);
    if (k < 0) ended_ = true;
    if (k <= 0) return false;
    pos_ = 0;
    len_ = static_cast<std::size_t>(k);
    read_ += len_;
    if (parted_) keep(buf_.get(), len_);
    return true;
  }

  void part() {
    parted_ = true;
    keep(buf_.get() + pos_, len_ - pos_);
  }

  void keep(const char* p, std::size_t n) {
    std::size_t room = kTail - std::min(kTail, tail_.size());
    if (n > room) cut_ = true;
    tail_.append(p, std::min(n, room));
  }

  child::Run& run_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  uint64_t at_ = 0;       // output bytes that agree
  uint64_t read_ = 0;     // output bytes read
  uint64_t answers_ = 0;  // answer bytes made
  bool parted_ = false, ended_ = false, cut_ = false;
  std::string tail_, expected_;
};

// The input a run reads: the file in, and where it is at hand its bytes
// (text), which the model then reads without opening the file again.
struct Input {
  int fd;
  const std::string* text = nullptr;
};

// Below this size of input a thread keeps the model's tables for its next
// run (a fresh set maps and unmaps pages, which stalls every thread);
// above it the tables go with the run, so that large runs do not hold
// them one per job.
constexpr uint64_t kKeptTables = uint64_t{1} << 20;

// The model's own run of F on in, its answers to out; its status.
template <Filter F>
int answer(const Input& in, Sink& out, bool explain = false) {
  Options mo;
  mo.jobs = 1;
  mo.explain = explain;
  StringSink said;
  if (in.text != nullptr) {
    mo.files = {"-"};
    mo.keep_tables = in.text->size() < kKeptTables;
    return filter::run<F>(mo, {Source{"-", in.text}}, out, said);
  }
  struct stat st;
  mo.keep_tables =
      fstat(in.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < kKeptTables;
  std::string path = "/proc/self/fd/" + std::to_string(in.fd);
  mo.files = {path};
  return filter::run<F>(mo, {Source{path}}, out, said);
}

// Where the input in (its file) is not one the filter reads (with strict,
// not a well-made one), its diagnostic line as the filter says it, naming
// the input label; else empty.
template <Filter F>
std::string refusal(const Input& in, const std::string& label, bool strict) {
  class None final : public Sink {
   public:
    int write(const char*, std::size_t) override { return 0; }
  } none;
  Options mo;
  mo.jobs = 1;
  mo.strict = strict;
  std::string path = "/proc/self/fd/" + std::to_string(in.fd);
  mo.files = {path};
  StringSink said;
  if (filter::run<F>(mo, {Source{path}}, none, said) == status::ok) return {};
  // Read again from its bytes, to be named as it is known.
  std::string text;
  if (lseek(in.fd, 0, SEEK_SET) == 0) {
    char buf[65536];
    for (;;) {
      ssize_t k = read(in.fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      text.append(buf, static_cast<std::size_t>(k));
    }
  }
  lseek(in.fd, 0, SEEK_SET);
  mo.files = {label};
  StringSink again;
  filter::run<F>(mo, {Source{label, &text}}, none, again);
  std::string line = again.text.empty() ? said.text : again.text;
  return line.substr(0, line.find('\n'));
}

// How runs are judged: the command's words and what a run may take.
struct Judging {
  std::vector<std::string> command;
  reaper::Limits limits;
};

// Beyond the memory limit, each process of a run may still take this much
// data: a little above, so that a run over the limit is seen over it, and
// an allocation far beyond it fails at once rather than swaps.
inline int64_t data_limit(int64_t memory) {
  return memory + std::max<int64_t>(memory / 8, int64_t{16} << 20);
}

// The judging of --stress's command under --time-limit (processor time;
// twice as long on the wall clock, for a run that sleeps or waits) and
// --memory-limit.
inline Judging judging_of(const Options& o) {
  Judging j;
  j.command = child::command_words(*o.stress);
  j.limits.cpu = o.time_limit;
  j.limits.wall = 2 * o.time_limit;
  j.limits.memory = o.memory_limit << 20;
  if (j.limits.memory > 0) j.limits.data = data_limit(j.limits.memory);
  return j;
}

template <Filter F>
Verdict judge_once(const Judging& j, reaper::Reaper& r, const Input& in,
                   int stop_fd, int cancel_fd);

// The verdict of one run of the command on in (its file at its start),
// through reaper r; stop_fd and cancel_fd end it early. A crash under a
// memory limit is run again without the data limit (the memory is still
// watched): where it then holds more than the limit, or does not crash the
// same way, an allocation under the limit was refused, and the run is over
// the memory limit.
template <Filter F>
Verdict judge(const Judging& j, reaper::Reaper& r, const Input& in, int stop_fd,
              int cancel_fd) {
  Verdict v = judge_once<F>(j, r, in, stop_fd, cancel_fd);
  if (v.kind != Verdict::crash || j.limits.data <= 0) return v;
  Judging freed = j;
  freed.limits.data = 0;
  Verdict again = judge_once<F>(freed, r, in, stop_fd, cancel_fd);
  if (again.kind == Verdict::skipped || again.kind == Verdict::trouble)
    return again;
  if (again.kind == Verdict::memory) return again;
  if (again.same_way(v)) return v;
  v.kind = Verdict::memory;
  v.refused = true;
  return v;
}

template <Filter F>
Verdict judge_once(const Judging& j, reaper::Reaper& r, const Input& in,
                   int stop_fd, int cancel_fd) {
  Verdict v;
  child::Run run(r, stop_fd, cancel_fd);
  if (!run.start(in.fd, j.limits, j.command)) {
    v.kind = Verdict::trouble;
    v.said = std::strerror(run.finish().err);
    return v;
  }
  Against a(run);
  int st = answer<F>(in, a);
  if (!a.ended()) {
    if (st != status::ok) {  // not an input at all
      run.end(Ran::cancelled);
      v.kind = Verdict::skipped;
      return v;
    }
    a.rest(a.answers() * kFlood + kFloodSlack);
  }
  Ran& ran = run.finish();
  v.said = std::move(ran.said);
  v.took = ran.took;
  switch (ran.kind) {
    case Ran::unstarted:
      v.kind = Verdict::trouble;
      v.said = std::strerror(ran.err);
      break;
    case Ran::stopped:
    case Ran::cancelled:
      v.kind = Verdict::skipped;
      break;
    case Ran::timed_out:
      v.kind = Verdict::timeout;
      v.by_cpu = ran.by_cpu;
      break;
    case Ran::over_memory:
      v.kind = Verdict::memory;
      break;
    case Ran::flooded:
      v.kind = Verdict::flood;
      break;
    case Ran::signalled:
      v.kind = Verdict::crash;
      v.signal = ran.status;
      break;
    case Ran::exited:
      // The shell's "cannot run that": trouble, not an answer.
      if (ran.status == 126 || ran.status == 127) {
        v.kind = Verdict::trouble;
      } else if (ran.status != 0) {
        v.kind = Verdict::crash;
        v.status = ran.status;
      } else if (a.parted()) {
        v.kind = Verdict::wrong;
        v.at = a.at();
        v.expected = std::move(a.expected());
        v.tail = std::move(a.tail());
        v.cut = a.cut();
        v.answers = a.answers();
      }
      break;
  }
  return v;
}

// The output of a wrong run again, as far as a report reads it: the
// answers to where it parted, then what it had there. 0 or the errno.
template <Filter F>
int found_into(const Input& in, const Verdict& v, int fd) {
  class Upto final : public Sink {
   public:
    Upto(int fd, uint64_t left) : fd_(fd), left_(left) {}
    int write(const char* s, std::size_t n) override {
      std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(n, left_));
      left_ -= k;
      if (k > 0 && err_ == 0) err_ = write_all(fd_, s, k);
      return 0;
    }
    int err_ = 0;

   private:
    int fd_;
    uint64_t left_;
  } upto(fd, v.at);
  answer<F>(in, upto);
  if (upto.err_ != 0) return upto.err_;
  return write_all(fd, v.tail.data(), v.tail.size());
}

}  // namespace filter::stress
