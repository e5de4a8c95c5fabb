// --stress's rounds: seeded --generate data, tiny at first and growing,
// judged side by side on the jobs (slots.h); the lowest failing round
// wins, whatever the job count, and a folder of kept cases (--keep) is
// tried first. With them what every step of a hunt shares: the signals
// that stop it, its status line, the Hunt itself.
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

// A scale as the user's generator reads it: up to six digits.
inline std::string scale_text(double part) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", part);
  return b;
}

// Round r of the hunt: its profile, seed and knobs; with --generator, its
// seed and scale, and the command line that writes its input again.
template <Filter F>
Round round_of(const Hunt& h, int64_t r) {
  if (h.o.generator) {
    Round round;
    round.g.profile = "--generator";
    round.g.seed = h.o.generate->seed + static_cast<uint64_t>(r);
    round.part = part_at(r);
    round.command = *h.o.generator + " " + std::to_string(round.g.seed) + " " +
                    scale_text(round.part);
    return round;
  }
  return filter::round_of(F::about.profiles, F::about.knobs, *h.o.generate, r);
}

// The bytes of the rounds' inputs in flight at once, held to a bound: a
// round waits for room before it is made, unless nothing else is in flight
// (so a round larger than the bound still runs, alone). Each input is held
// once, in the file its run reads; with it go the model's tables and a few
// buffers of 64 KiB (the command's output, the answers being compared).
class Flight {
 public:
  explicit Flight(uint64_t bound) : bound_(bound) {}

  // n bytes more, once they fit; false where give_up() holds first.
  template <class GiveUp>
  bool take(uint64_t n, GiveUp give_up) {
    std::unique_lock<std::mutex> lock(m_);
    while (held_ > 0 && held_ + n > bound_) {
      if (give_up()) return false;
      room_.wait_for(lock, std::chrono::milliseconds(50));
    }
    held_ += n;
    return true;
  }
  // A round's bytes as made, in place of those foreseen.
  void made(uint64_t foreseen, uint64_t n) {
    std::lock_guard<std::mutex> lock(m_);
    held_ = held_ - foreseen + n;
    peak_ = std::max(peak_, held_);
    room_.notify_all();
  }
  void give(uint64_t n) {
    std::lock_guard<std::mutex> lock(m_);
    held_ -= n;
    room_.notify_all();
  }
  uint64_t peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
  }

 private:
  uint64_t bound_;
  mutable std::mutex m_;
  std::condition_variable room_;
  uint64_t held_ = 0, peak_ = 0;
};

// The rounds' inputs in flight at most: 15 jobs of regulate's largest case
// (14 MB) held about a gigabyte with their tables and the commands' own;
// so, four of them at once, and rounds of the other profiles beside.
constexpr uint64_t kRoundsFlight = uint64_t{64} << 20;

// The size of a round's input foreseen from the last one made of its
// profile, in proportion to their parts of the full size (0 before any).
class Foresight {
 public:
  uint64_t of(std::size_t profile, double part) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = seen_.find(profile);
    if (it == seen_.end()) return 0;
    return static_cast<uint64_t>(static_cast<double>(it->second.bytes) * part /
                                 it->second.part);
  }
  void saw(std::size_t profile, double part, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    seen_[profile] = {part, bytes};
  }

 private:
  struct Seen {
    double part;
    uint64_t bytes;
  };
  std::mutex m_;
  std::map<std::size_t, Seen> seen_;
};

// The most a user's generator may write for one round.
constexpr uint64_t kGenerated = uint64_t{1} << 30;

// The first line of text of a diagnostic of the filter's on an input named
// label ("PROGRAM: LABEL:LINE:..."), to show with it; empty where it names
// none.
inline std::string line_named(const std::string& said, const std::string& label,
                              const std::string& text) {
  std::string at = label + ":";
  std::size_t k = said.find(at);
  if (k == std::string::npos) return {};
  int64_t line = 0;
  for (k += at.size(); k < said.size() && said[k] >= '0' && said[k] <= '9'; ++k)
    line = line * 10 + (said[k] - '0');
  std::size_t from = 0;
  for (int64_t l = 1; l < line && from != std::string::npos; ++l) {
    from = text.find('\n', from);
    if (from != std::string::npos) ++from;
  }
  if (line <= 0 || from == std::string::npos || from > text.size()) return {};
  std::string row = text.substr(from, text.find('\n', from) - from);
  if (!row.empty() && row.back() == '\r') row.pop_back();
  if (row.size() > 80) row = row.substr(0, 80) + "...";
  return ", in line " + std::to_string(line) + ": '" + row + "'";
}

// The user's generator run for round r (its seed and scale the arguments),
// under the time limit, its output into the slot's input file and read by
// --strict; its size, or -1 with the one line that says what went wrong.
template <Filter F>
int64_t generated_into(Hunt& h, int64_t r, Slot& s, std::string& trouble) {
  Round round = round_of<F>(h, r);
  std::string p = std::string(F::about.name) + ": --generator: ";
  std::vector<std::string> words = child::command_words(
      *h.o.generator, {std::to_string(round.g.seed), scale_text(round.part)});
  reaper::Limits limits = h.judging.limits;
  limits.memory = limits.data = 0;
  child::Fd none(open("/dev/null", O_RDONLY | O_CLOEXEC));
  child::Run run(s.reaper, stop_pipe[0], s.cancel.fd);
  if (none.fd < 0 || !s.fill_with([](shape::Out&) {}) ||
      !run.start(none.fd, limits, words)) {
    trouble = p + "cannot run '" + round.command +
              "': " + std::strerror(run.finish().err);
    return -1;
  }
  uint64_t bytes = 0;
  char buf[65536];
  int err = 0;
  for (;;) {
    long k = run.pull(buf, sizeof buf);
    if (k <= 0) break;
    bytes += static_cast<uint64_t>(k);
    if (bytes > kGenerated) {
      run.end(Ran::flooded);
      break;
    }
    if (err == 0) err = write_all(s.input.fd, buf, static_cast<std::size_t>(k));
  }
  Ran& ran = run.finish();
  std::string said = ran.said.empty() ? "" : ": " + first_line(ran.said);
  switch (ran.kind) {
    case Ran::stopped:
    case Ran::cancelled:
      return -2;
    case Ran::exited:
      if (ran.status == 0) break;
      trouble = p + round.command + ": exit status " +
                std::to_string(ran.status) + said;
      return -1;
    case Ran::signalled:
      trouble =
          p + round.command + ": killed by " + signal_name(ran.status) + said;
      return -1;
    case Ran::timed_out:
      trouble = p + round.command + ": over the time limit of " +
                seconds(h.o.time_limit) + said;
      return -1;
    case Ran::flooded:
      trouble = p + round.command + ": more than " +
                std::to_string(kGenerated >> 20) + " MiB of output";
      return -1;
    default:
      trouble = p + "cannot run '" + round.command +
                "': " + std::strerror(ran.err != 0 ? ran.err : EIO);
      return -1;
  }
  if (err != 0 || lseek(s.input.fd, 0, SEEK_SET) != 0) {
    trouble = p + round.command + ": " + std::strerror(err != 0 ? err : errno);
    return -1;
  }
  std::string no = refusal<F>({s.input.fd}, round.command, true);
  if (!no.empty()) {
    std::string text;
    read_all(s.input.fd, text);
    std::string program = std::string(F::about.name) + ": ";
    trouble = p + (no.starts_with(program) ? no.substr(program.size()) : no) +
              line_named(no, round.command, text);
    return -1;
  }
  return static_cast<int64_t>(bytes);
}

// The data for round r, written into the slot's input file: --generate's,
// or the user's generator's. Its size; -1 where it cannot be made, with
// the line that says why in trouble (or said on standard error); -2 where
// the round was ended before it was made.
template <Filter F>
int64_t round_into(Hunt& h, int64_t r, Slot& s, std::string& trouble) {
  if (h.o.generator) return generated_into<F>(h, r, s, trouble);
  StringSink said;
  int64_t bytes = -1;
  bool made = s.fill_with([&](shape::Out&) {});  // the file emptied
  if (made) {
    if (h.seen) {
      // Watched: the input made in memory, seen, then written.
      StringSink text;
      if (generate<F>(round_of<F>(h, r).g, text, said) != status::ok) {
        h.say(said.text);
        return -1;
      }
      h.seen(r, text.text);
      if (int e = write_all(s.input.fd, text.text.data(), text.text.size())) {
        h.say(std::string(F::about.name) +
              ": --stress: cannot write a round's input: " + std::strerror(e) +
              "\n");
        return -1;
      }
    } else {
      FdSink to(s.input.fd);
      if (generate<F>(round_of<F>(h, r).g, to, said) != status::ok) {
        h.say(said.text);
        return -1;
      }
    }
    off_t end = lseek(s.input.fd, 0, SEEK_CUR);
    if (end >= 0 && lseek(s.input.fd, 0, SEEK_SET) == 0) bytes = end;
  }
  return bytes;
}

// The failures of kinds already reported (--failures), passed over as the
// hunt goes on: their keys, and how many rounds below the next failure had
// one.
struct Known {
  std::set<std::string> keys;
  int64_t same = 0;
};

// The rounds from from on, side by side; the lowest failing one in input
// and v, its index returned (-1: none failed); a failure of a known kind is
// counted there and passed over. A round whose input the user's generator
// cannot make is trouble in v, its line in v.said and generator_trouble
// set.
template <Filter F>
int64_t hunt_rounds(Hunt& h, int64_t from, std::string& input, Verdict& v,
                    bool& generator_trouble, Known& known) {
  const int64_t limit = h.o.runs > 0 ? h.o.runs : kRuns;
  const auto profiles = static_cast<int64_t>(
      h.o.generator ? 1 : each_profile(*h.o.generate).size());
  std::mutex m;
  std::condition_variable ended;  // a thread has ended
  int64_t next = from, best = INT64_MAX, done = 0;
  std::atomic<int64_t> best_seen{INT64_MAX};  // best, read without m
  int working = 0;
  Running running;
  Flight flight(kRoundsFlight);
  Foresight foresight;
  std::vector<int64_t> same_rounds;
  auto work = [&] {
    struct Leave {
      std::mutex& m;
      std::condition_variable& ended;
      int& working;
      ~Leave() {
        std::lock_guard<std::mutex> lock(m);
        --working;
        ended.notify_all();
      }
    } leave{m, ended, working};
    std::unique_ptr<Slot> s = h.slots.take();
    if (!s) return;
    auto over = [&] {
      return stopping.load() ||
             (h.o.seconds > 0 && child::now() - h.start >= h.o.seconds);
    };
    for (;;) {
      int64_t r;
      {
        std::lock_guard<std::mutex> lock(m);
        if (next >= limit || next > best || over()) break;
        r = next++;
      }
      auto profile = static_cast<std::size_t>(r % profiles);
      double part = part_at(r / profiles);
      uint64_t foreseen = foresight.of(profile, part);
      if (!flight.take(foreseen,
                       [&] { return over() || r > best_seen.load(); }))
        break;
      std::string trouble;
      int64_t bytes = round_into<F>(h, r, *s, trouble);
      if (bytes < 0) {
        flight.give(foreseen);
        if (bytes == -2) continue;  // ended before it was made
        if (trouble.empty()) break;
        // A generator's trouble is the round's verdict: the lowest wins.
        std::lock_guard<std::mutex> lock(m);
        if (r < best) {
          best = r;
          best_seen.store(r);
          v = Verdict{};
          v.kind = Verdict::trouble;
          v.said = trouble;
          generator_trouble = true;
          running.past(static_cast<std::size_t>(r));
        }
        continue;
      }
      auto size = static_cast<uint64_t>(bytes);
      foresight.saw(profile, part, size);
      flight.made(foreseen, size);
      running.begin(static_cast<std::size_t>(r), *s);
      Verdict got = judge<F>(h.judging, s->reaper, {s->input.fd}, stop_pipe[0],
                             s->cancel.fd);
      running.end(static_cast<std::size_t>(r), *s);
      bool same = got.fails() && known.keys.count(got.key()) > 0;
      std::string in;
      if (got.fails() && !same && !read_all(s->input.fd, in)) {
        got.kind = Verdict::trouble;
        got.said = std::strerror(errno);
      }
      s->empty();
      flight.give(size);
      std::lock_guard<std::mutex> lock(m);
      if (got.kind != Verdict::skipped) {
        ++done;
        ++h.verdicts[got.kind];
      }
      ++h.runs;
      if (same) {
        same_rounds.push_back(r);
      } else if (got.fails() && r < best) {
        best = r;
        best_seen.store(r);
        v = std::move(got);
        input = std::move(in);
        running.past(static_cast<std::size_t>(r));
      }
    }
    h.slots.give(std::move(s));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < h.jobs; ++t) {
    {
      std::lock_guard<std::mutex> lock(m);
      ++working;
    }
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(m);
        --working;
      }
      if (t == 0) {
        ++working;
        work();
      }
      break;
    }
  }
  // This thread shows how far they are until all end: the round shown is
  // the last begun, counted from 1 as the report counts it, with its
  // profile and size; the rounds a second over the last second or so.
  {
    std::unique_lock<std::mutex> lock(m);
    // (time, rounds judged) a tenth of a second apart, the last second's.
    std::deque<std::pair<double, int64_t>> seen;
    while (working > 0) {
      double now = child::now(), t = now - h.start;
      int64_t judged = h.rounds + done;
      seen.emplace_back(now, judged);
      while (seen.size() > 2 && now - seen[1].first >= 1) seen.pop_front();
      double span = now - seen.front().first;
      double rate =
          span > 0 ? static_cast<double>(judged - seen.front().second) / span
                   : 0;
      Round round = round_of<F>(h, std::max<int64_t>(next - 1, 0));
      std::string profile =
          h.o.generator ? std::string("generator") : round.g.profile;
      h.progress.show(std::string(F::about.name) + " --stress: round " +
                      std::to_string(std::max<int64_t>(next, 1)) + ", " +
                      std::to_string(static_cast<int64_t>(rate)) + "/s, " +
                      elapsed(t) + ", " + profile + " at " +
                      std::to_string(static_cast<int>(100 * round.part)) +
                      "%; " + verdicts_text(h.verdicts));
      ended.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (auto& t : threads) t.join();
  // Every round below a failure is judged; without one, those done.
  h.rounds += best == INT64_MAX ? done : best - from + 1;
  for (int64_t r : same_rounds) known.same += r < best ? 1 : 0;
  return best == INT64_MAX ? -1 : best;
}

// A kept case's bytes: regular files only, opened without waiting (a FIFO
// or a device there would hold the hunt); false with errno otherwise.
inline bool read_kept(const std::string& path, std::string& text) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  child::Fd fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t k = read(fd.fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) return true;
    text.append(buf, static_cast<std::size_t>(k));
    if (stopping.load()) return false;
  }
}

// A folder's cases (NAME.in), in the order of their names: those it holds
// when the hunt begins, not those the hunt keeps there.
inline std::vector<std::string> kept_cases(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.ends_with(".in")) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The kept cases from the one at from on, tried first: the first that
// fails in input, v and label, its index returned (-1: none). One that is
// not a regular file, or cannot be read, is said and passed over.
template <Filter F>
std::ptrdiff_t replay_kept(Hunt& h, const std::vector<std::string>& names,
                           std::size_t from, std::string& input,
                           std::string& label, Verdict& v) {
  const std::string& dir = *h.o.keep;
  const std::size_t n = names.size() - std::min(from, names.size());
  std::vector<int> unread(n, 0);
  std::mutex m;
  std::size_t best = n;
  std::ptrdiff_t i = first_of(n, h.jobs, h.slots, [&](std::size_t k, Slot& s) {
    std::string text;
    if (!read_kept(dir + "/" + names[from + k], text)) {
      unread[k] = errno;
      return false;
    }
    if (!s.fill(text)) return false;
    Verdict got = judge<F>(h.judging, s.reaper, {s.input.fd, &text},
                           stop_pipe[0], s.cancel.fd);
    ++h.runs;
    if (!got.fails()) return false;
    std::lock_guard<std::mutex> lock(m);
    if (k < best) {
      best = k;
      v = std::move(got);
      input = std::move(text);
    }
    return true;
  });
  for (std::size_t k = 0; k < n; ++k) {
    if (unread[k] == 0 || (i >= 0 && k > static_cast<std::size_t>(i))) continue;
    h.say(std::string(F::about.name) + ": --keep: " + dir + "/" +
          names[from + k] + ": " +
          (unread[k] == EINVAL ? "not a regular file"
                               : std::strerror(unread[k])) +
          "; passed over\n");
  }
  if (i < 0) return -1;
  label = dir + "/" + names[from + static_cast<std::size_t>(i)];
  return static_cast<std::ptrdiff_t>(from) + i;
}

}  // namespace filter::stress
