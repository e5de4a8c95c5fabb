// What every step of a --stress hunt shares: the Hunt itself, its rounds
// at most (kRuns), its status line, and how its lines say verdicts and
// times (the signals that stop it are slots.h's). A round's input is made
// in round.h; the rounds and kept cases are judged in rounds.h.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tools/slots.h"
#include "common/tools/verdict.h"

namespace filter::stress {

constexpr int64_t kRuns = 1000;

// A status line on standard error, where that is a terminal.
class Progress {
 public:
  explicit Progress(Sink& err) : err_(err), on_(isatty(2) == 1) {}
  void show(const std::string& s, bool force = false) {
    if (!on_) return;
    double t = child::now();
    if (!force && t - last_ < 0.1) return;
    last_ = t;
    std::string line = "\r" + s + "\033[K";
    err_.write(line.data(), line.size());
  }
  void clear() {
    if (!on_) return;
    std::string line = "\r\033[K";
    err_.write(line.data(), line.size());
  }

 private:
  Sink& err_;
  bool on_;
  double last_ = 0;
};

// The first line of what a run said, as a report shows it.
inline std::string first_line(const std::string& s) {
  std::string l = s.substr(0, s.find('\n'));
  return l.size() > 200 ? l.substr(0, 200) + "..." : l;
}

// Seconds as a report says them: as many digits as they have, up to six.
inline std::string seconds(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g s", t);
  return b;
}

// Seconds as a status line shows them, a tenth at a time.
inline std::string elapsed(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", t);
  return b;
}

// A verdict as the lines of a hunt say it.
inline std::string verdict_text(const Verdict& v, const Options& o) {
  switch (v.kind) {
    case Verdict::pass:
      return "passed";
    case Verdict::wrong:
      return "a wrong answer";
    case Verdict::crash:
      return v.signal != 0 ? "killed by " + signal_name(v.signal)
                           : "exit status " + std::to_string(v.status);
    case Verdict::timeout:
      return "over the time limit of " + seconds(o.time_limit) +
             (v.by_cpu ? " of processor time"
                       : ": its wall time passed twice that");
    case Verdict::memory:
      return "over the memory limit of " + std::to_string(o.memory_limit) +
             " MiB" + (v.refused ? ": an allocation refused under it" : "");
    case Verdict::flood:
      return "more than " + std::to_string(kFlood) +
             " times the answers' bytes";
    case Verdict::trouble:
      return "not judged";
    case Verdict::skipped:
      break;
  }
  return "not judged";
}

// What a run took, and the filter's own processor time on the same input,
// as a verdict line says them.
inline std::string measured(const Took& t, double filter) {
  char b[160];
  std::snprintf(b, sizeof b,
                "wall %.3f s, CPU %.3f s, peak %.1f MiB; the filter: CPU "
                "%.3f s",
                t.wall, t.cpu, static_cast<double>(t.peak) / (1 << 20), filter);
  return b;
}

// The filter's processor time on in, answered by one job in this thread.
template <Filter F>
double filter_time(const Input& in) {
  class None final : public Sink {
   public:
    int write(const char*, std::size_t) override { return 0; }
  } none;
  timespec a, b;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  answer<F>(in, none);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// What the steps of one hunt share.
struct Hunt {
  const Options& o;
  Sink& out;
  Sink& err;
  Progress progress;
  int jobs;  // as many rounds at once, and no more than processors
  Judging judging;
  Slots slots;
  double start = child::now();
  std::atomic<int64_t> runs{0};  // runs of the command made
  int64_t rounds = 0;            // rounds judged
  // Each round's input as it is made, where someone watches (from any
  // thread of the hunt).
  std::function<void(int64_t round, const std::string&)> seen;
  // The rounds' verdicts so far, a count a kind, for the status line.
  std::array<int64_t, Verdict::skipped> verdicts{};

  Hunt(const Options& opts, Sink& o_, Sink& e)
      : o(opts),
        out(o_),
        err(e),
        progress(e),
        jobs(std::clamp(opts.jobs, 1, processors())),
        judging(judging_of(opts)) {}

  void say(const std::string& line) { err.write(line.data(), line.size()); }
};

// The verdicts so far as the status line shows them: those seen, briefly.
inline std::string verdicts_text(
    const std::array<int64_t, Verdict::skipped>& n) {
  static constexpr const char* kNames[] = {
      "passed",      "wrong",   "crashed",   "over time",
      "over memory", "flooded", "not judged"};
  std::string text;
  for (std::size_t k = 0; k < n.size(); ++k) {
    if (n[k] == 0 && k != Verdict::pass) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(n[k]) + " " + kNames[k];
  }
  return text;
}

}  // namespace filter::stress
