// --stress=COMMAND: the hunt for an input on which a user's solution
// answers otherwise than the filter. Rounds of seeded test data, tiny at
// first and growing, run side by side on the jobs; the lowest failing round
// wins, whatever the job count. The failure is shrunk (shrink.h) to a case
// that fails the same way, then reported: a wrong answer as --check reports
// it, a crash, a run over the time limit or a flood of output by what was
// seen.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/harness/filter.h"
#include "common/tools/child.h"
#include "common/tools/draw.h"
#include "common/tools/shrink.h"

namespace filter {

// A filter that --stress can shrink for: it has a Shape (shrink.h).
template <class F>
concept Shrinkable = Filter<F> &&
    requires(std::string_view text, std::vector<shape::Case>& cases,
             const shape::Case& c, shape::Case& m, std::string& out) {
  { F::Shape::read(text, cases) } -> std::same_as<bool>;
  F::Shape::write(c, out);
  { F::Shape::fewest(std::size_t{}) } -> std::convertible_to<std::size_t>;
  { F::Shape::sound(c) } -> std::same_as<bool>;
  { F::Shape::bounds(c, shape::At{}) } -> std::same_as<shape::Bounds>;
  { F::Shape::renumber(m) } -> std::same_as<bool>;
};

namespace stress {

// How a run of the command went against the filter's answers.
struct Verdict {
  enum Kind { pass, wrong, crash, timeout, flood, trouble, skipped };
  Kind kind = pass;
  int status = 0, signal = 0;  // crash: exit status, or the signal
  std::string said;            // the start of its standard error
  std::string found;           // wrong: its answers

  bool fails() const { return kind != pass && kind != skipped; }
  // The same failure, for the shrinking: a crash by the same signal or
  // status; a wrong answer, any difference.
  bool same_way(const Verdict& v) const {
    return kind == v.kind &&
           (kind != crash || (status == v.status && signal == v.signal));
  }
};

// More output than this many times the answers is a flood.
constexpr std::size_t kFlood = 16, kFloodSlack = 4096;
constexpr int64_t kRuns = 1000;

// The size of round r: a 64th at first, doubling every four rounds.
inline double scale_of(int64_t r) {
  return r >= 24 ? 1.0 : std::exp2((static_cast<double>(r) - 24) / 4);
}

inline std::string signal_name(int s) {
  const char* abbrev = sigabbrev_np(s);
  return abbrev != nullptr ? std::string("SIG") + abbrev
                           : "signal " + std::to_string(s);
}

// A byte written to this pipe by SIGINT or SIGTERM stops every wait.
inline int stop_pipe[2] = {-1, -1};
inline std::atomic<bool> stopping{false};

extern "C" inline void on_stop(int) {
  stopping.store(true);
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t k = write(stop_pipe[1], &b, 1);
  errno = saved;
}

inline void catch_stops() {
  if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The first of count tasks, in order, for which fails(i) holds, done on up
// to jobs threads; -1 when none. Tasks past one that failed are not begun.
template <class Fails>
std::ptrdiff_t first_of(std::size_t count, int jobs, Fails fails) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> best{count};
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= count || i > best.load() || stopping.load()) return;
      if (fails(i)) {
        std::size_t b = best.load();
        while (i < b && !best.compare_exchange_weak(b, i)) {
        }
      }
    }
  };
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(jobs), count);
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < n; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the same result, later
    }
  }
  work();
  for (auto& t : threads) t.join();
  std::size_t b = best.load();
  return b == count ? -1 : static_cast<std::ptrdiff_t>(b);
}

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

}  // namespace stress

// The filter's answers to input, in expected; false where it is not a good
// input.
template <Filter F>
bool answers_of(const std::string& input, std::string& expected,
                bool explain = false) {
  Options mo;
  mo.jobs = 1;
  mo.files = {"-"};
  mo.explain = explain;
  mo.keep_tables = true;
  StringSink text, said;
  int st = filter::run<F>(mo, {Source{"-", &input}}, text, said);
  expected = std::move(text.text);
  return st == 0;
}

inline std::vector<std::string> lines_in(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

template <Shrinkable F>
class Stress {
  using Verdict = stress::Verdict;

 public:
  // As many rounds at once as jobs, and no more than processors: more would
  // only wait for one.
  Stress(const Options& o, Sink& out, Sink& err)
      : o_(o),
        out_(out),
        err_(err),
        progress_(err),
        jobs_(std::clamp(o.jobs, 1, processors())) {}

  int run() {
    const char* name = F::about.name;
    stress::catch_stops();
    // Every run sets up buffers of a megabyte or so; from the heap they are
    // used again, where mapped afresh each unmapping would stall every
    // thread.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    start_ = child::now();
    if (o_.keep && !make_folder(*o_.keep)) return 2;
    // The profile and knobs must do: what --generate would refuse.
    {
      std::string input;
      if (int st = round_input(0, input); st != 0) return st;
    }
    std::string input, label;
    Verdict v;
    int64_t round = -1;
    if (o_.keep) replay(input, label, v);
    if (!v.fails()) round = hunt(input, v);
    progress_.clear();
    if (v.kind == Verdict::trouble) {
      std::string line =
          std::string(name) + ": --stress: cannot run '" + *o_.stress + "'" +
          (v.said.empty() ? "" : ": " + first_line(v.said)) + "\n";
      err_.write(line.data(), line.size());
      return 2;
    }
    if (!v.fails()) {
      std::string text =
          std::string(name) + ": --stress: no failure in " +
          std::to_string(rounds_) + " round" + (rounds_ == 1 ? "" : "s") +
          (rounds_ > 0
               ? " (seeds " + std::to_string(o_.generate->seed) + " to " +
                     std::to_string(o_.generate->seed +
                                    static_cast<uint64_t>(rounds_ - 1)) +
                     ")"
               : "") +
          (stress::stopping.load() ? ", stopped" : "") + "\n";
      return said(text, 0);
    }
    // A round below full size says what part of the sizes it had.
    std::string where = label;
    if (round >= 0) {
      double part = stress::scale_of(round);
      where = "round " + std::to_string(round + 1) + ", seed " +
              std::to_string(o_.generate->seed + static_cast<uint64_t>(round));
      if (part < 1)
        where += ", " + std::to_string(static_cast<int>(part * 100)) +
                 "% of the sizes";
    }
    return report(input, v, where);
  }

 private:
  // --generate's data for round r, in input; a status other than 0 where
  // it cannot be made (said on standard error).
  int round_input(int64_t r, std::string& input) {
    Generation g = *o_.generate;
    g.seed += static_cast<uint64_t>(r);
    g.scale = stress::scale_of(r);
    StringSink text, said;
    int st = generate<F>(g, text, said);
    if (st != 0) {
      err_.write(said.text.data(), said.text.size());
      return st;
    }
    input = std::move(text.text);
    return 0;
  }

  Verdict judge(const std::string& input) {
    Verdict v;
    std::string expected;
    if (!answers_of<F>(input, expected)) {
      v.kind = Verdict::skipped;
      return v;
    }
    ++runs_;
    std::size_t cap = expected.size() * stress::kFlood + stress::kFloodSlack;
    Ran ran = run_command(*o_.stress, input, cap, o_.time_limit,
                          stress::stop_pipe[0]);
    v.said = std::move(ran.said);
    switch (ran.kind) {
      case Ran::unstarted:
        v.kind = Verdict::trouble;
        v.said = std::strerror(ran.err);
        break;
      case Ran::stopped:
        v.kind = Verdict::skipped;
        break;
      case Ran::timed_out:
        v.kind = Verdict::timeout;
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
        } else if (ran.out != expected) {
          v.kind = Verdict::wrong;
          v.found = std::move(ran.out);
        }
        break;
    }
    return v;
  }

  // The rounds, side by side; the lowest failing one in input and v.
  int64_t hunt(std::string& input, Verdict& v) {
    const int64_t limit = o_.runs > 0 ? o_.runs : stress::kRuns;
    std::mutex m;
    std::condition_variable ended;  // a thread has ended
    int64_t next = 0, best = INT64_MAX, done = 0;
    int working = 0;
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
      for (;;) {
        int64_t r;
        {
          std::lock_guard<std::mutex> lock(m);
          if (next >= limit || next > best || stress::stopping.load() ||
              (o_.seconds > 0 && child::now() - start_ >= o_.seconds))
            return;
          r = next++;
        }
        std::string in;
        if (round_input(r, in) != 0) return;
        Verdict got = judge(in);
        std::lock_guard<std::mutex> lock(m);
        if (got.kind != Verdict::skipped) ++done;
        if (got.fails() && r < best) {
          best = r;
          v = std::move(got);
          input = std::move(in);
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs_; ++t) {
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
    // The threads work; this one shows how far they are until all end.
    {
      std::unique_lock<std::mutex> lock(m);
      while (working > 0) {
        rounds_ = done;
        double t = child::now() - start_;
        progress_.show(
            std::string(F::about.name) + " --stress: round " +
            std::to_string(done) + ", " +
            std::to_string(static_cast<int64_t>(static_cast<double>(done) /
                                                std::max(t, 1e-3))) +
            "/s, " + seconds(t) + ", size " +
            std::to_string(static_cast<int>(
                100 * stress::scale_of(std::max<int64_t>(next - 1, 0)))) +
            "%");
        ended.wait_for(lock, std::chrono::milliseconds(100));
      }
    }
    for (auto& t : threads) t.join();
    rounds_ = done;
    return best == INT64_MAX ? -1 : best;
  }

  // A folder's cases (NAME.in), in the order of their names, tried first.
  void replay(std::string& input, std::string& label, Verdict& v) {
    std::vector<std::string> names;
    if (DIR* d = opendir(o_.keep->c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.ends_with(".in")) names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts(names.size());
    std::vector<Verdict> got(names.size());
    std::ptrdiff_t i =
        stress::first_of(names.size(), jobs_, [&](std::size_t k) {
          if (!slurp(*o_.keep + "/" + names[k], texts[k])) return false;
          got[k] = judge(texts[k]);
          return got[k].fails();
        });
    if (i < 0) return;
    auto k = static_cast<std::size_t>(i);
    input = std::move(texts[k]);
    v = std::move(got[k]);
    label = *o_.keep + "/" + names[k];
  }

  // The failure cut down, then said on standard output; the status.
  int report(std::string input, const Verdict& first,
             const std::string& where) {
    const char* name = F::about.name;
    std::size_t lines_before = shape::lines_of(input);
    Verdict v = first;
    std::vector<shape::Case> cases;
    if (F::Shape::read(input, cases) && !cases.empty()) {
      std::string again = text_of(cases);
      Verdict w = judge(again);
      if (w.same_way(first)) {
        auto try_all = [&](const std::vector<shape::Input>& cands) {
          std::vector<Verdict> got(cands.size());
          std::ptrdiff_t i =
              stress::first_of(cands.size(), jobs_, [&](std::size_t k) {
                for (const shape::Case& c : cands[k]) {
                  if (!F::Shape::sound(c)) return false;
                }
                got[k] = judge(text_of(cands[k]));
                return got[k].same_way(first);
              });
          // As one job would have: the candidates before the one taken.
          counted_ += i < 0 ? static_cast<int64_t>(cands.size()) : i + 1;
          if (i >= 0) v = got[static_cast<std::size_t>(i)];
          progress_.show(std::string(name) + " --stress: shrinking, " +
                         std::to_string(counted_) + " runs, " +
                         std::to_string(shape::lines_of(
                             text_of(i >= 0 ? cands[static_cast<std::size_t>(i)]
                                            : cands.front()))) +
                         " lines");
          return i;
        };
        counted_ = 1;
        shape::Shrinker<typename F::Shape, decltype(try_all)> s(
            std::move(cases), try_all, stress::stopping);
        input = text_of(s.run());
      }
    }
    progress_.clear();
    std::size_t lines_after = shape::lines_of(input);
    std::string head = std::string(name) + ": --stress: ";
    switch (v.kind) {
      case Verdict::wrong:
        head += "a wrong answer";
        break;
      case Verdict::crash:
        head += v.signal != 0 ? "killed by " + stress::signal_name(v.signal)
                              : "exit status " + std::to_string(v.status);
        break;
      case Verdict::timeout:
        head += "over the time limit of " + seconds(o_.time_limit);
        break;
      default:
        head += "more than " + std::to_string(stress::kFlood) +
                " times the answers' bytes";
        break;
    }
    head += " (" + where + ")\n";
    head += "  shrunk:   from " + std::to_string(lines_before) + " lines to " +
            std::to_string(lines_after) + " in " + std::to_string(counted_) +
            " runs" + (stress::stopping.load() ? ", stopped" : "") + "\n";
    if (!v.said.empty() && v.kind != Verdict::wrong)
      head += "  said:     " + first_line(v.said) + "\n";
    std::string text = head;
    bool saved = false;
    if (v.kind == Verdict::wrong) {
      // The found answers checked as --check would.
      text += check_report(input, v.found, saved);
    } else if (o_.save_case) {
      if (int err = save_text(*o_.save_case, input)) {
        text +=
            "  cannot save " + *o_.save_case + ": " + std::strerror(err) + "\n";
      } else {
        text += "  saved:    " + *o_.save_case + "\n";
        saved = true;
      }
    }
    if (o_.draw && v.kind != Verdict::wrong) {
      Drawing d;
      text += drawn<F>(o_, input, d);
    }
    if (!saved) {
      text += "  case:\n";
      std::size_t at = 0;
      while (at < input.size()) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        text += "    " + input.substr(at, end - at) + "\n";
        at = end + 1;
      }
    }
    if (o_.keep) text += keep(input);
    return said(text, 1);
  }

  // The report on standard output, and status; where it cannot be
  // written, one line on standard error and trouble.
  int said(const std::string& text, int status) {
    if (int e = out_.write(text.data(), text.size())) {
      std::string line = std::string(F::about.name) +
                         ": cannot write standard output: " + std::strerror(e) +
                         "\n";
      err_.write(line.data(), line.size());
      return 2;
    }
    return status;
  }

  // --check's report of found against the answers to input.
  std::string check_report(const std::string& input, const std::string& found,
                           bool& saved) {
    child::Fd fd(memfd_create("found", MFD_CLOEXEC));
    if (fd.fd < 0 || !child::put_all(fd.fd, found) ||
        lseek(fd.fd, 0, SEEK_SET) != 0)
      return "  (no report: " + std::string(std::strerror(errno)) + ")\n";
    Options co;
    co.jobs = 1;
    // The case is named as it is saved, if it is.
    std::string label = o_.save_case ? *o_.save_case : "case";
    co.files = {label};
    co.check = "found";
    co.check_fd = fd.fd;
    co.save_case = o_.save_case;
    co.draw = o_.draw;
    StringSink text, said;
    filter::run<F>(co, {Source{label, &input}}, text, said);
    saved = o_.save_case && text.text.find("  saved:") != std::string::npos;
    return text.text + said.text;
  }

  std::string keep(const std::string& input) {
    // Named by its bytes: the same case is kept once.
    uint64_t h = 1469598103934665603u;
    for (unsigned char ch : input) h = (h ^ ch) * 1099511628211u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(h));
    std::string base = *o_.keep + "/" + F::about.name + "-" + hex;
    std::string expected;
    answers_of<F>(input, expected);
    int err = save_text(base + ".in", input);
    if (err == 0) err = save_text(base + ".out", expected);
    if (err != 0)
      return "  cannot keep " + base + ".in: " + std::strerror(err) + "\n";
    return "  kept:     " + base + ".in\n";
  }

  bool make_folder(const std::string& dir) {
    struct stat st;
    if (mkdir(dir.c_str(), 0777) != 0 &&
        (errno != EEXIST || stat(dir.c_str(), &st) != 0 ||
         !S_ISDIR(st.st_mode))) {
      std::string line = std::string(F::about.name) + ": --keep=" + dir + ": " +
                         std::strerror(errno == EEXIST ? ENOTDIR : errno) +
                         "\n";
      err_.write(line.data(), line.size());
      return false;
    }
    return true;
  }

  static std::string text_of(const std::vector<shape::Case>& cases) {
    std::string text;
    for (const shape::Case& c : cases) F::Shape::write(c, text);
    text += F::terminator;
    // A terminator that opens with a line end needs none before it here.
    if (!text.empty() && text.size() > F::terminator.size() &&
        F::terminator.front() == '\n' &&
        text[text.size() - F::terminator.size() - 1] == '\n')
      text.erase(text.size() - F::terminator.size(), 1);
    return text;
  }

  static bool slurp(const std::string& path, std::string& text) {
    child::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    char buf[65536];
    for (;;) {
      ssize_t k = read(fd.fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return false;
      if (k == 0) return true;
      text.append(buf, static_cast<std::size_t>(k));
    }
  }

  static std::string first_line(const std::string& s) {
    std::string l = s.substr(0, s.find('\n'));
    return l.size() > 200 ? l.substr(0, 200) + "..." : l;
  }

  static std::string seconds(double t) {
    char b[32];
    std::snprintf(b, sizeof b, t < 10 ? "%.1f s" : "%.0f s", t);
    return b;
  }

  const Options& o_;
  Sink& out_;
  Sink& err_;
  stress::Progress progress_;
  int jobs_;
  double start_ = 0;
  std::atomic<int64_t> runs_{0};  // runs of the command made
  int64_t counted_ = 0;           // the shrinking's runs as one job makes them
  int64_t rounds_ = 0;
};

template <Filter F>
int stress_main(const Options& o, Sink& out, Sink& err) {
  if constexpr (Shrinkable<F>) {
    return Stress<F>(o, out, err).run();
  } else {
    std::string line = std::string(F::about.name) + ": no --stress here\n";
    err.write(line.data(), line.size());
    return 2;
  }
}

}  // namespace filter
