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
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

  Hunt(const Options& opts, Sink& o_, Sink& e)
      : o(opts),
        out(o_),
        err(e),
        progress(e),
        jobs(std::clamp(opts.jobs, 1, processors())),
        judging(judging_of(opts)) {}

  void say(const std::string& line) { err.write(line.data(), line.size()); }
};

// Round r of the hunt: its profile, seed and knobs.
template <Filter F>
Round round_of(const Hunt& h, int64_t r) {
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

// --generate's data for round r, written into the slot's input file; its
// size, or -1 where it cannot be made (said on standard error).
template <Filter F>
int64_t round_into(Hunt& h, int64_t r, Slot& s) {
  StringSink said;
  int64_t bytes = -1;
  bool made = s.fill_with([&](shape::Out&) {});  // the file emptied
  if (made) {
    FdSink to(s.input.fd);
    if (generate<F>(round_of<F>(h, r).g, to, said) != status::ok) {
      h.say(said.text);
      return -1;
    }
    off_t end = lseek(s.input.fd, 0, SEEK_CUR);
    if (end >= 0 && lseek(s.input.fd, 0, SEEK_SET) == 0) bytes = end;
  }
  return bytes;
}

// The rounds, side by side; the lowest failing one in input and v, its
// index returned (-1: none failed).
template <Filter F>
int64_t hunt_rounds(Hunt& h, std::string& input, Verdict& v) {
  const int64_t limit = h.o.runs > 0 ? h.o.runs : kRuns;
  const auto profiles =
      static_cast<int64_t>(each_profile(*h.o.generate).size());
  std::mutex m;
  std::condition_variable ended;  // a thread has ended
  int64_t next = 0, best = INT64_MAX, done = 0;
  std::atomic<int64_t> best_seen{INT64_MAX};  // best, read without m
  int working = 0;
  Running running;
  Flight flight(kRoundsFlight);
  Foresight foresight;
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
      int64_t bytes = round_into<F>(h, r, *s);
      if (bytes < 0) {
        flight.give(foreseen);
        break;
      }
      auto size = static_cast<uint64_t>(bytes);
      foresight.saw(profile, part, size);
      flight.made(foreseen, size);
      running.begin(static_cast<std::size_t>(r), *s);
      Verdict got = judge<F>(h.judging, s->reaper, {s->input.fd}, stop_pipe[0],
                             s->cancel.fd);
      running.end(static_cast<std::size_t>(r), *s);
      std::string in;
      if (got.fails() && !read_all(s->input.fd, in)) {
        got.kind = Verdict::trouble;
        got.said = std::strerror(errno);
      }
      s->empty();
      flight.give(size);
      std::lock_guard<std::mutex> lock(m);
      if (got.kind != Verdict::skipped) ++done;
      ++h.runs;
      if (got.fails() && r < best) {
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
  // This thread shows how far they are until all end; the round shown is
  // the last begun, counted from 1 as the report counts it.
  {
    std::unique_lock<std::mutex> lock(m);
    while (working > 0) {
      double t = child::now() - h.start;
      h.progress.show(
          std::string(F::about.name) + " --stress: round " +
          std::to_string(std::max<int64_t>(next, 1)) + ", " +
          std::to_string(static_cast<int64_t>(static_cast<double>(done) /
                                              std::max(t, 1e-3))) +
          "/s, " + elapsed(t) + ", size " +
          std::to_string(static_cast<int>(
              100 * round_of<F>(h, std::max<int64_t>(next - 1, 0)).part)) +
          "%");
      ended.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (auto& t : threads) t.join();
  h.rounds = done;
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

// A folder's cases (NAME.in), in the order of their names, tried first:
// the first that fails in input, v and label. One that is not a regular
// file, or cannot be read, is said and passed over.
template <Filter F>
void replay_kept(Hunt& h, std::string& input, std::string& label, Verdict& v) {
  const std::string& dir = *h.o.keep;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.ends_with(".in")) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<int> unread(names.size(), 0);
  std::mutex m;
  std::size_t best = names.size();
  std::ptrdiff_t i =
      first_of(names.size(), h.jobs, h.slots, [&](std::size_t k, Slot& s) {
        std::string text;
        if (!read_kept(dir + "/" + names[k], text)) {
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
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (unread[k] == 0 || (i >= 0 && k > static_cast<std::size_t>(i))) continue;
    h.say(std::string(F::about.name) + ": --keep: " + dir + "/" + names[k] +
          ": " +
          (unread[k] == EINVAL ? "not a regular file"
                               : std::strerror(unread[k])) +
          "; passed over\n");
  }
  if (i >= 0) label = dir + "/" + names[static_cast<std::size_t>(i)];
}

}  // namespace filter::stress
