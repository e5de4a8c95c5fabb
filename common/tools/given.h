// --stress=COMMAND FILE...: a given test set judged. The FILEs run side by
// side on the jobs, each copied into its run's file; a line each, in the
// order given, says its verdict and what the run took; a summary line
// follows, then the first FILE that fails, shrunk and reported as a hunt's
// failure is. The verdicts and their order do not depend on the jobs, only
// the measures do.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tools/finding.h"
#include "common/tools/rounds.h"
#include "common/tools/shrinking.h"

namespace filter::stress {

// One FILE judged: its verdict and the filter's own time on it, or why it
// was not judged.
struct Judged {
  Verdict v;
  double filter = 0;
  std::string trouble;  // not judged: why
};

// A FILE's line in the table.
inline std::string table_line(const std::string& file, const Judged& j,
                              const Options& o) {
  if (!j.trouble.empty()) return file + ": not judged: " + j.trouble + "\n";
  return file + ": " + verdict_text(j.v, o) + " (" +
         measured(j.v.took, j.filter) + ")\n";
}

// The bytes of from, to its end, into the slot's input file; 0 or the
// errno of a failed read or write.
inline int copy_into(int from, Slot& s) {
  if (!s.fill_with([](shape::Out&) {})) return errno != 0 ? errno : EIO;
  char buf[65536];
  for (;;) {
    ssize_t k = read(from, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) break;
    if (int e = write_all(s.input.fd, buf, static_cast<std::size_t>(k)))
      return e;
  }
  return lseek(s.input.fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

template <Shrinkable F>
class Given {
 public:
  explicit Given(Hunt& h) : h_(h), files_(h.o.files) {}

  // The table, the summary and the first failure's report; the status.
  int run() {
    const std::size_t n = files_.size();
    judged_.assign(n, std::nullopt);
    std::vector<std::thread> threads;
    const int jobs = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(h_.jobs), n));
    for (int t = 0; t < jobs; ++t) {
      {
        std::lock_guard<std::mutex> lock(m_);
        ++working_;
      }
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_);
        --working_;
        break;
      }
    }
    if (threads.empty()) {
      ++working_;
      work();
    }
    show_progress();
    for (auto& t : threads) t.join();
    h_.progress.clear();
    if (cannot_run_set_) return cannot_run_status();
    if (write_err_ != 0) return cannot_write(write_err_);
    if (int e = say_out(summary())) return cannot_write(e);
    int st = troubled_ ? status::trouble : status::same;
    // The failures in the order given, each shrunk, until --failures of
    // them differ once shrunk; one of a kind reported is taken for it.
    std::set<std::string> seen, keys;
    std::size_t reported = 0, same = 0;
    for (std::size_t first : failing_) {
      if (stopping.load() || static_cast<int64_t>(reported) >= h_.o.failures)
        break;
      const Verdict& v = judged_[first]->v;
      if (keys.count(v.key()) > 0) {  // of a kind reported
        ++same;
        continue;
      }
      std::string input;
      if (!read_again(first, input)) {
        h_.say(render(F::about.name,
                      Diagnostic::unreadable(files_[first], errno)) +
               "\n");
        return finally(status::trouble);
      }
      Shrunk s = shrink<F>(h_, std::move(input), v);
      h_.progress.clear();
      keys.insert(v.key());
      keys.insert(s.v.key());
      std::string shrunk;
      if (read_all(s.file.fd, shrunk) && !seen.insert(shrunk).second) {
        ++same;
        continue;
      }
      int reported_st = Finding<F>(h_, s).report(files_[first]);
      if (reported_st != status::differs) return reported_st;
      ++reported;
    }
    if (h_.o.failures > 1 && reported > 0) {
      std::string text = std::string(F::about.name) +
                         ": --stress: " + std::to_string(reported) +
                         (reported == 1 ? " failure" : " failures that differ");
      if (static_cast<int64_t>(reported) < h_.o.failures)
        text += ", of " + std::to_string(h_.o.failures) + " asked,";
      text += " among " + std::to_string(failing_.size()) + " failing FILE" +
              (failing_.size() == 1 ? "" : "s");
      if (same > 0)
        text += "; " + std::to_string(same) +
                (same == 1 ? " more failure was" : " more were") +
                " of a kind reported";
      if (stopping.load()) text += ", stopped";
      if (int e = say_out(text + "\n")) return cannot_write(e);
    }
    if (reported > 0 && !troubled_) st = status::differs;
    return finally(st);
  }

 private:
  // One thread's part: FILEs taken in order until none is left.
  void work() {
    struct Leave {
      Given& g;
      ~Leave() {
        std::lock_guard<std::mutex> lock(g.m_);
        --g.working_;
        g.ended_.notify_all();
      }
    } leave{*this};
    std::unique_ptr<Slot> s = h_.slots.take();
    if (!s) {
      std::lock_guard<std::mutex> lock(m_);
      if (!cannot_run_set_) cannot_run_ = std::strerror(errno ? errno : EIO);
      cannot_run_set_ = true;
      over_.store(true);
      return;
    }
    for (;;) {
      std::size_t k = next_.fetch_add(1);
      if (k >= files_.size() || stopping.load() || over_.load()) break;
      Judged j = judge_one(k, *s);
      s->empty();
      done(k, std::move(j));
    }
    h_.slots.give(std::move(s));
  }

  Judged judge_one(std::size_t k, Slot& s) {
    Judged j;
    const std::string& file = files_[k];
    uint64_t foreseen = 0;
    child::Fd own;
    int fd = 0;
    if (file != "-") {
      own.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      fd = own.fd;
    }
    struct stat st;
    if (fd < 0) {
      j.trouble = std::strerror(errno);
      return j;
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      foreseen = static_cast<uint64_t>(st.st_size);
    if (!flight_.take(foreseen, [] { return stopping.load(); })) {
      j.v.kind = Verdict::skipped;
      return j;
    }
    struct Give {
      Flight& f;
      uint64_t& n;
      ~Give() { f.give(n); }
    } give{flight_, foreseen};
    if (int e = copy_into(fd, s)) {
      j.trouble = std::strerror(e);
      return j;
    }
    if (fstat(s.input.fd, &st) == 0) {
      auto size = static_cast<uint64_t>(st.st_size);
      flight_.made(foreseen, size);
      foreseen = size;
    }
    // A FILE that the filter does not read is no test.
    std::string no = refusal<F>({s.input.fd}, file, false);
    if (!no.empty()) {
      std::string program = std::string(F::about.name) + ": ";
      j.trouble = no.starts_with(program) ? no.substr(program.size()) : no;
      return j;
    }
    j.v =
        judge<F>(h_.judging, s.reaper, {s.input.fd}, stop_pipe[0], s.cancel.fd);
    ++h_.runs;
    if (j.v.kind == Verdict::trouble) return j;
    j.filter = filter_time<F>({s.input.fd});
    // Standard input cannot be read again for the shrinking: its bytes.
    if (j.v.fails() && file == "-" && !read_all(s.input.fd, stdin_bytes_)) {
      j.trouble = std::strerror(errno);
    }
    return j;
  }

  // A FILE's verdict, and the table's lines as far as they are whole.
  void done(std::size_t k, Judged j) {
    std::lock_guard<std::mutex> lock(m_);
    if (j.v.kind == Verdict::trouble) {
      if (!cannot_run_set_) cannot_run_ = first_line(j.v.said);
      cannot_run_set_ = true;
      over_.store(true);
      return;
    }
    if (j.v.kind == Verdict::skipped && j.trouble.empty()) return;
    ++finished_;
    if (!j.trouble.empty()) troubled_ = true;
    if (j.trouble.empty() && j.v.fails()) ++failed_;
    judged_[k] = std::move(j);
    while (printed_ < judged_.size() && judged_[printed_]) {
      const Judged& p = *judged_[printed_];
      tally(p);
      if (p.trouble.empty() && p.v.fails()) failing_.push_back(printed_);
      if (write_err_ == 0)
        write_err_ = say_out_locked(table_line(files_[printed_], p, h_.o));
      ++printed_;
    }
  }

  // The verdicts counted by kind, in the order each first appears.
  void tally(const Judged& j) {
    std::string what = !j.trouble.empty() ? "not judged" : kind_of(j.v);
    for (auto& [w, count] : tally_) {
      if (w == what) {
        ++count;
        return;
      }
    }
    tally_.push_back({what, 1});
  }

  // A verdict's kind as the summary counts it.
  static std::string kind_of(const Verdict& v) {
    switch (v.kind) {
      case Verdict::pass:
        return "passed";
      case Verdict::wrong:
        return "wrong answer";
      case Verdict::crash:
        return v.signal != 0 ? "killed by " + signal_name(v.signal)
                             : "with exit status " + std::to_string(v.status);
      case Verdict::timeout:
        return "over the time limit";
      case Verdict::memory:
        return "over the memory limit";
      case Verdict::flood:
        return "flooding its output";
      default:
        return "not judged";
    }
  }

  std::string summary() const {
    std::size_t n = printed_;
    std::string text = std::string(F::about.name) +
                       ": --stress: " + std::to_string(n) +
                       (n == 1 ? " FILE" : " FILEs");
    if (n < files_.size()) text += " of " + std::to_string(files_.size());
    const char* sep = ": ";
    for (const auto& [what, count] : tally_) {
      text += sep + std::to_string(count) + " " + what +
              (what == "wrong answer" && count > 1 ? "s" : "");
      sep = ", ";
    }
    if (stopping.load()) text += ", stopped";
    return text + "\n";
  }

  // A failing FILE's bytes again, for the shrinking.
  bool read_again(std::size_t k, std::string& input) {
    if (files_[k] == "-") {
      input = std::move(stdin_bytes_);
      return true;
    }
    child::Fd fd(open(files_[k].c_str(), O_RDONLY | O_CLOEXEC));
    return fd.fd >= 0 && read_all(fd.fd, input);
  }

  // This thread shows how far the others are until all end.
  void show_progress() {
    std::unique_lock<std::mutex> lock(m_);
    while (working_ > 0) {
      double t = child::now() - h_.start;
      h_.progress.show(
          std::string(F::about.name) +
          " --stress: " + std::to_string(finished_) + " of " +
          std::to_string(files_.size()) + " FILEs, " +
          std::to_string(static_cast<int64_t>(static_cast<double>(finished_) /
                                              std::max(t, 1e-3))) +
          "/s, " + std::to_string(failed_) + " failed, " + elapsed(t));
      ended_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  int say_out(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    return say_out_locked(text);
  }
  int say_out_locked(const std::string& text) {
    return h_.out.write(text.data(), text.size());
  }

  int cannot_write(int e) {
    h_.say(render(F::about.name,
                  Diagnostic::plain("cannot write standard output", e)) +
           "\n");
    return status::trouble;
  }

  int cannot_run_status() {
    h_.say(render(F::about.name,
                  Diagnostic::plain(
                      "--stress: cannot run '" + *h_.o.stress + "'" +
                      (cannot_run_.empty() ? "" : ": " + cannot_run_))) +
           "\n");
    return finally(status::trouble);
  }

  int finally(int st) const {
    return stopping.load() ? status::signalled(stopped_by.load()) : st;
  }

  Hunt& h_;
  const std::vector<std::string>& files_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> over_{false};  // a COMMAND that cannot run ends it
  Flight flight_{kRoundsFlight};
  std::mutex m_;
  std::condition_variable ended_;
  int working_ = 0;
  std::vector<std::optional<Judged>> judged_;
  std::size_t printed_ = 0, finished_ = 0, failed_ = 0;
  std::vector<std::pair<std::string, std::size_t>> tally_;
  std::vector<std::size_t> failing_;  // in the order given
  std::string stdin_bytes_;
  std::string cannot_run_;
  bool cannot_run_set_ = false;
  bool troubled_ = false;
  int write_err_ = 0;
};

}  // namespace filter::stress
