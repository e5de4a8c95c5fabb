// One run of a user's command (--stress): /bin/sh -c COMMAND (or, for a
// command of plain words whose first names a program, that program; a file
// that is no program runs under /bin/sh, as the shell would run it) under a
// reaper (reaper.h), its input a file, its output read through a pipe as
// the judge asks for it, the start of its standard error kept. The run ends
// when the command exits, when a limit passes, or when the filter ends it;
// everything it started is gone by then, and what they held open does not
// stretch it. What it took comes with how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/reaper.h"

namespace filter {

// What a run took: wall and processor time, and its peak of resident
// memory (reaping.h says how each is counted).
struct Took {
  double wall = 0, cpu = 0;
  int64_t peak = 0;  // bytes
};

struct Ran {
  enum Kind {
    exited,
    signalled,
    timed_out,
    over_memory,
    flooded,
    stopped,    // by a signal to the filter
    cancelled,  // no longer wanted
    unstarted
  };
  Kind kind = unstarted;
  int status = 0;       // exited: the exit status; signalled: the signal
  int err = 0;          // unstarted: why
  bool by_cpu = false;  // timed_out: its processor time, not its wall time
  Took took;
  std::string said;  // the start of its standard error
};

namespace child {

using reaper::now;

// A descriptor closed once, whatever way the scope is left.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd() { close_now(); }
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

inline bool put_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t k = ::write(fd, s.data(), s.size());
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(k));
  }
  return true;
}

// The words of a command that the shell would only split at blanks and
// run: plain words, the first a path to a file that may be run. Such a
// command is run directly, one program start a round fewer (empty where
// the shell is needed).
inline std::vector<std::string> plain_words(const std::string& command) {
  std::vector<std::string> words;
  std::string w;
  for (char ch : command) {
    bool plain =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
        (ch >= '0' && ch <= '9') ||
        std::string_view("_./+,:@%-").find(ch) != std::string_view::npos;
    if (ch == ' ') {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
    } else if (plain) {
      w += ch;
    } else {
      return {};
    }
  }
  if (!w.empty()) words.push_back(std::move(w));
  if (words.empty() || words[0].find('/') == std::string::npos ||
      words[0].find('=') != std::string::npos ||
      access(words[0].c_str(), X_OK) != 0)
    return {};
  return words;
}

// What runs for command: its plain words, or the shell with it.
inline std::vector<std::string> command_words(const std::string& command) {
  std::vector<std::string> words = plain_words(command);
  if (words.empty()) words = {"/bin/sh", "-c", command};
  return words;
}

// What runs for command with more words after it (the shell reads them as
// part of the command, so they are plain words).
inline std::vector<std::string> command_words(
    const std::string& command, const std::vector<std::string>& more) {
  std::vector<std::string> words = plain_words(command);
  if (words.empty()) {
    std::string line = command;
    for (const std::string& w : more) line += " " + w;
    return {"/bin/sh", "-c", line};
  }
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// Before the hunt: empty where the shell can read command, else the
// shell's first line about it (or why the shell could not be asked).
inline std::string syntax_error(const std::string& command) {
  if (!plain_words(command).empty()) return {};
  int errp[2];
  if (pipe2(errp, O_CLOEXEC) != 0) return std::strerror(errno);
  Fd err_r(errp[0]), err_w(errp[1]);
  std::string cmd = command;
  char sh[] = "/bin/sh", n[] = "-n", c[] = "-c";
  char* argv[] = {sh, n, c, cmd.data(), nullptr};
  pid_t pid = reaper::spawn(sh, argv, -1, -1, err_w.fd, -1);
  if (pid < 0) return std::string("/bin/sh: ") + std::strerror(errno);
  err_w.close_now();
  std::string said;
  char buf[4096];
  for (;;) {
    ssize_t k = read(err_r.fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    if (said.size() < 4096) said.append(buf, static_cast<std::size_t>(k));
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  said = said.substr(0, said.find('\n'));
  return said.empty() ? "the shell refuses it" : said;
}

// One run: started with an input file, its output pulled as wanted, then
// finished. stop_fd (a signal to the filter) and cancel_fd (the run is no
// longer wanted) end it as soon as either becomes readable.
class Run {
 public:
  Run(reaper::Reaper& r, int stop_fd, int cancel_fd)
      : r_(r), stop_fd_(stop_fd), cancel_fd_(cancel_fd) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // A run not finished is ended.
  ~Run() {
    if (started_ && !told_) end(Ran::cancelled);
  }

  // Starts command (its words) on the file in under limits; false with
  // ran().err where it cannot be.
  bool start(int in, const reaper::Limits& limits,
             const std::vector<std::string>& command) {
    limit_ = limits.wall;
    int outp[2], errp[2];
    if (!r_.ready() || pipe2(outp, O_CLOEXEC) != 0) return unstarted();
    out_.fd = outp[0];
    Fd out_w(outp[1]);
    if (pipe2(errp, O_CLOEXEC) != 0) return unstarted();
    err_.fd = errp[0];
    Fd err_w(errp[1]);
    fcntl(err_.fd, F_SETFL, O_NONBLOCK);
    if (lseek(in, 0, SEEK_SET) != 0 ||
        !r_.run(in, out_w.fd, err_w.fd, limits, command))
      return unstarted();
    started_ = true;
    started_at_ = now();
    ran_.kind = Ran::exited;
    return true;
  }

  // Up to n bytes of its output: how many; 0 where it has no more; -1
  // where the run was ended before (stopped, cancelled, no answer).
  long pull(char* buf, std::size_t n) {
    for (;;) {
      if (out_.fd < 0) return 0;
      if (told_) {
        // All beneath it is gone: what the pipe holds is all (a holder
        // outside the run does not stretch it).
        ssize_t k = read(out_.fd, buf, n);
        if (k > 0) return k;
        if (k < 0 && errno == EINTR) continue;
        out_.close_now();
        return 0;
      }
      int got = wait(true);
      if (got < 0) return -1;
      if (got == 0) continue;
      ssize_t k = read(out_.fd, buf, n);
      if (k > 0) return k;
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      out_.close_now();  // its end, or a pipe that cannot be read
      return 0;
    }
  }

  // Ends the run now, for why; its reaper's answer is waited for.
  void end(Ran::Kind why) {
    if (!started_ || told_) return;
    ran_.kind = why;
    ending_ = true;
    if (!r_.kill_run()) {
      told_ = true;
      return;
    }
    while (!told_ && wait(false) >= 0) {
    }
  }

  // How the run went, once it has ended (its output no longer read).
  Ran& finish() {
    if (!started_) return ran_;
    out_.close_now();
    while (!told_) {
      if (wait(false) < 0) break;
    }
    drain_said();
    return ran_;
  }

 private:
  // The reaper answers within this of a run's limit, or is taken for dead.
  static constexpr double kGrace = 5;
  static constexpr std::size_t kSaid = 2048;

  bool unstarted() {
    ran_.kind = Ran::unstarted;
    ran_.err = errno != 0 ? errno : EIO;
    out_.close_now();
    err_.close_now();
    return false;
  }

  // Waits for output (with output: 1 when there is some), the reaper's
  // answer, standard error, a stop or a cancel; 0 after anything else; -1
  // once the run has been ended here.
  int wait(bool output) {
    pollfd p[5];
    int n = 0, at_out = -1, at_err = -1, at_stop = -1, at_cancel = -1;
    int at_sock = n++;
    p[at_sock] = {r_.socket(), POLLIN, 0};
    if (output && out_.fd >= 0) p[at_out = n++] = {out_.fd, POLLIN, 0};
    if (err_.fd >= 0) p[at_err = n++] = {err_.fd, POLLIN, 0};
    if (!ending_ && stop_fd_ >= 0) p[at_stop = n++] = {stop_fd_, POLLIN, 0};
    if (!ending_ && cancel_fd_ >= 0)
      p[at_cancel = n++] = {cancel_fd_, POLLIN, 0};
    double left = started_at_ + limit_ + kGrace - now();
    int ms =
        left <= 0 ? 0 : static_cast<int>(std::min(left, 3600.0) * 1000) + 1;
    int got = poll(p, static_cast<nfds_t>(n), ms);
    if (got < 0) return errno == EINTR ? 0 : fail_reaper();
    if (got == 0) return fail_reaper();
    if (p[at_sock].revents != 0) {
      reaper::Told t;
      if (!r_.told(t)) return fail_reaper();
      told(t);
      return 0;
    }
    if (at_err >= 0 && p[at_err].revents != 0) drain_said();
    if (at_stop >= 0 && p[at_stop].revents != 0) {
      end(Ran::stopped);
      return -1;
    }
    if (at_cancel >= 0 && p[at_cancel].revents != 0) {
      end(Ran::cancelled);
      return -1;
    }
    return at_out >= 0 && p[at_out].revents != 0 ? 1 : 0;
  }

  void told(const reaper::Told& t) {
    told_ = true;
    if (out_.fd >= 0) fcntl(out_.fd, F_SETFL, O_NONBLOCK);
    ran_.took = {t.took, t.cpu, t.peak};
    if (ending_) return;  // the kind is why it was ended
    switch (t.kind) {
      case reaper::Told::exited:
        ran_.kind = Ran::exited;
        ran_.status = t.value;
        break;
      case reaper::Told::signalled:
        ran_.kind = Ran::signalled;
        ran_.status = t.value;
        break;
      case reaper::Told::timed_out:
        ran_.kind = Ran::timed_out;
        ran_.by_cpu = t.by_cpu;
        break;
      case reaper::Told::over_memory:
        ran_.kind = Ran::over_memory;
        break;
      case reaper::Told::unstarted:
        ran_.kind = Ran::unstarted;
        ran_.err = t.value;
        break;
      default:
        ran_.kind = Ran::cancelled;
        break;
    }
  }

  // The reaper is taken for dead: killed, and the run over the limit.
  int fail_reaper() {
    r_.broken();
    told_ = true;
    ran_.took.wall = now() - started_at_;
    if (!ending_) ran_.kind = Ran::timed_out;
    return -1;
  }

  void drain_said() {
    char buf[4096];
    while (err_.fd >= 0) {
      ssize_t k = read(err_.fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
          err_.close_now();
        return;
      }
      std::size_t room = kSaid - std::min(kSaid, ran_.said.size());
      ran_.said.append(buf, std::min(room, static_cast<std::size_t>(k)));
    }
  }

  reaper::Reaper& r_;
  int stop_fd_, cancel_fd_;
  double limit_ = 0;
  double started_at_ = 0;
  Fd out_, err_;
  bool started_ = false;
  bool told_ = false;    // the reaper has said how it ended
  bool ending_ = false;  // ended here: ran_.kind says why
  Ran ran_;
};

}  // namespace child
}  // namespace filter
