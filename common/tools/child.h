// One run of a user's command (--stress): /bin/sh -c COMMAND (or, for a
// command of plain words whose first names a program, that program) in a
// process group of its own, an input on its standard input, its standard output
// kept up to a cap, under a wall-time limit. Whatever way the run ends, the
// whole group is killed before the command is reaped, so nothing it started
// is left running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace filter {

struct Ran {
  enum Kind { exited, signalled, timed_out, flooded, stopped, unstarted };
  Kind kind = unstarted;
  int status = 0;    // exited: the exit status; signalled: the signal
  int err = 0;       // unstarted: why
  std::string out;   // its standard output, up to the cap
  std::string said;  // the start of its standard error
};

namespace child {

inline double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A descriptor closed once, whatever way the scope is left.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

// What a new command is started with.
struct Start {
  char* const* argv;
  int in, out, err;
  volatile int failed;  // the child's errno, where it could not run argv
};

// Starts argv in a process group of its own, in, out and err its standard
// descriptors, the signals at their defaults. vfork: the parent's memory is
// shared until the exec, so no thread maps or unmaps a stack for it (which
// stalls every thread of the run); the child calls only what is safe there.
// (ThreadSanitizer makes vfork a fork, whose child may hang in its runtime
// before the exec: there the C library's posix_spawn starts the command.)
#if defined(__SANITIZE_THREAD__)
inline pid_t start(Start& s) {
  posix_spawn_file_actions_t acts;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_adddup2(&acts, s.in, 0);
  posix_spawn_file_actions_adddup2(&acts, s.out, 1);
  posix_spawn_file_actions_adddup2(&acts, s.err, 2);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP})
    sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  int e = posix_spawn(&pid, s.argv[0], &acts, &attr, s.argv, environ);
  posix_spawn_file_actions_destroy(&acts);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return pid;
}
#else
[[gnu::noinline]] inline pid_t start(Start& s) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = vfork();
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGQUIT, &dfl, nullptr);
    sigaction(SIGHUP, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(s.in, 0) >= 0 && dup2(s.out, 1) >= 0 && dup2(s.err, 2) >= 0)
      execve(s.argv[0], s.argv, environ);
    s.failed = errno;
    _exit(127);
  }
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}
#endif

}  // namespace child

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

// Runs command with input on its standard input. More than cap bytes of
// output end the run (flooded); so does stop_fd becoming readable (stopped).
inline Ran run_command(const std::string& command, std::string_view input,
                       std::size_t cap, double limit, int stop_fd) {
  using child::Fd;
  Ran ran;
  constexpr std::size_t kSaid = 2048;
  Fd in(memfd_create("stress-input", MFD_CLOEXEC));
  int outp[2], errp[2];
  if (in.fd < 0 || !child::put_all(in.fd, input) ||
      lseek(in.fd, 0, SEEK_SET) != 0) {
    ran.err = errno != 0 ? errno : EIO;
    return ran;
  }
  if (pipe2(outp, O_CLOEXEC) != 0) {
    ran.err = errno;
    return ran;
  }
  Fd out_r(outp[0]), out_w(outp[1]);
  if (pipe2(errp, O_CLOEXEC) != 0) {
    ran.err = errno;
    return ran;
  }
  Fd err_r(errp[0]), err_w(errp[1]);

  char sh[] = "/bin/sh", dash_c[] = "-c";
  std::string cmd = command;
  std::vector<std::string> words = plain_words(command);
  std::vector<char*> argv;
  if (words.empty()) {
    argv = {sh, dash_c, cmd.data()};
  } else {
    for (std::string& w : words) argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  child::Start how{argv.data(), in.fd, out_w.fd, err_w.fd, 0};
  pid_t pid = child::start(how);
  if (pid < 0 || how.failed != 0) {
    ran.err = pid < 0 ? errno : how.failed;
    if (pid > 0) waitpid(pid, nullptr, 0);
    return ran;
  }
  out_w.close_now();
  err_w.close_now();
  in.close_now();

  // Its end is seen through a descriptor, so that one poll waits for all.
  Fd ends(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  double deadline = child::now() + limit;
  bool gone = false;  // the command has ended; its group is killed
  // The command itself too: it may not have made its group yet.
  auto kill_group = [&] {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  char buf[65536];
  ran.kind = Ran::exited;
  for (;;) {
    if (out_r.fd < 0 && err_r.fd < 0 && gone) break;
    pollfd fds[4];
    int n = 0;
    int at_out = -1, at_err = -1, at_end = -1, at_stop = -1;
    if (out_r.fd >= 0) fds[at_out = n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[at_err = n++] = {err_r.fd, POLLIN, 0};
    if (!gone && ends.fd >= 0) fds[at_end = n++] = {ends.fd, POLLIN, 0};
    if (stop_fd >= 0) fds[at_stop = n++] = {stop_fd, POLLIN, 0};
    double left = deadline - child::now();
    // Without a descriptor for its end, the command is looked at often.
    int wait_ms = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
    if (!gone && ends.fd < 0 && wait_ms > 10) wait_ms = 10;
    int got = poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (got < 0 && errno != EINTR) break;
    if (at_stop >= 0 && (fds[at_stop].revents & POLLIN)) {
      ran.kind = Ran::stopped;
      break;
    }
    if (!gone && (ends.fd < 0 || (at_end >= 0 && fds[at_end].revents != 0))) {
      // Ended, and not yet reaped: its group id is still its own.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        kill_group();
        gone = true;
      }
    }
    if (at_out >= 0 && fds[at_out].revents != 0) {
      ssize_t k = read(out_r.fd, buf, sizeof buf);
      if (k > 0) {
        ran.out.append(buf, static_cast<std::size_t>(k));
        if (ran.out.size() > cap) {
          ran.kind = Ran::flooded;
          break;
        }
      } else if (k == 0 || errno != EINTR) {
        out_r.close_now();
      }
    }
    if (at_err >= 0 && fds[at_err].revents != 0) {
      ssize_t k = read(err_r.fd, buf, sizeof buf);
      if (k > 0) {
        std::size_t room = kSaid - std::min(kSaid, ran.said.size());
        ran.said.append(buf, std::min(room, static_cast<std::size_t>(k)));
      } else if (k == 0 || errno != EINTR) {
        err_r.close_now();
      }
    }
    if (child::now() >= deadline) {
      ran.kind = Ran::timed_out;
      break;
    }
  }
  kill_group();
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (ran.kind == Ran::exited) {
    if (WIFSIGNALED(st)) {
      ran.kind = Ran::signalled;
      ran.status = WTERMSIG(st);
    } else {
      ran.status = WEXITSTATUS(st);
    }
  }
  return ran;
}

}  // namespace filter
