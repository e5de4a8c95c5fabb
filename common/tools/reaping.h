// The reaper of --stress's runs, as a process: it makes itself a child
// subreaper (PR_SET_CHILD_SUBREAPER) and starts the user's command, one run
// at a time. When the command exits, its time limit passes or the filter
// asks, it kills whatever is left beneath it (orphans come to it, setsid or
// double-forked or not), reaps all of it, and only then answers: nothing a
// run starts outlives the run. It is the filter's own binary started again
// in a hidden mode, entered before main; here too the words it and the
// filter exchange over their socket. (The filter's side: reaper.h.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace filter::reaper {

// The hidden mode: argv[0] and argv[1] say it, the socket to the filter is
// descriptor 3, and the command's words follow.
inline constexpr char kName[] = "cable-filters-reaper";
inline constexpr char kMarker[] = "--reap-runs-of-stress";
constexpr int kSocket = 3;

// The filter asks: run (with the command's standard input, output and error
// as SCM_RIGHTS), or kill the run under way.
struct Ask {
  char what;  // 'r' or 'k'
  double limit;
};
// The reaper tells how a run ended, everything beneath it gone.
struct Told {
  enum Kind : int { exited, signalled, timed_out, killed, unstarted, gone };
  Kind kind;
  int value;    // exited: the status; signalled: the signal; unstarted: errno
  double took;  // seconds from the start to the end
};

inline double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The signals that a command starts with at their defaults.
inline void default_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD})
    sigaddset(&set, sig);
}

// Starts argv in a process group of its own with the given standard
// descriptors (-1: /dev/null), and beside them `extra` as descriptor 3
// where it is not -1; the signals at their defaults, none blocked. The pid,
// or -1 with errno.
inline pid_t spawn(const char* path, char* const* argv, int in, int out,
                   int err, int extra) {
  posix_spawn_file_actions_t acts;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&acts);
  const int fds[3] = {in, out, err};
  for (int k = 0; k < 3; ++k) {
    if (fds[k] >= 0) {
      posix_spawn_file_actions_adddup2(&acts, fds[k], k);
    } else {
      posix_spawn_file_actions_addopen(&acts, k, "/dev/null",
                                       k == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (extra >= 0) posix_spawn_file_actions_adddup2(&acts, extra, kSocket);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  default_signals(defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP |
                                      POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid_t pid = -1;
  int e = posix_spawn(&pid, path, &acts, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&acts);
  posix_spawnattr_destroy(&attr);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return pid;
}

// The reaper's side. Plain C calls only: it runs from a constructor, before
// the C++ library's own may have run.
namespace serve {

// SIGKILL to every child of this process, from the kernel's list of them
// where it keeps one, else from the parent field of every process in /proc.
// A child not yet reaped keeps its pid, so no pid here is someone else's.
inline void kill_children() {
  const pid_t me = getpid();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children",
                static_cast<int>(me));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    long pid = 0;
    bool digits = false;
    for (;;) {
      ssize_t k = read(fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      for (ssize_t i = 0; i < k; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
          pid = pid * 10 + (buf[i] - '0');
          digits = true;
        } else {
          if (digits) kill(static_cast<pid_t>(pid), SIGKILL);
          pid = 0;
          digits = false;
        }
      }
    }
    if (digits) kill(static_cast<pid_t>(pid), SIGKILL);
    close(fd);
    return;
  }
  DIR* d = opendir("/proc");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int sfd = open(path, O_RDONLY | O_CLOEXEC);
    if (sfd < 0) continue;
    char stat[512];
    ssize_t k = read(sfd, stat, sizeof stat - 1);
    close(sfd);
    if (k <= 0) continue;
    stat[k] = '\0';
    // "pid (comm) state ppid ...": comm may hold anything, even ')'.
    char* close_paren = std::strrchr(stat, ')');
    int ppid = 0;
    if (close_paren != nullptr &&
        std::sscanf(close_paren + 1, " %*c %d", &ppid) == 1 && ppid == me)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(d);
}

// Every process left beneath this one, killed and reaped. None left is
// certain only when the kernel says there are no children: a process whose
// parent dies comes to this one, so none below can be missed.
inline void sweep() {
  long nap = 100000;  // ns, doubling to 10 ms
  for (;;) {
    int st;
    pid_t p = waitpid(-1, &st, WNOHANG);
    if (p > 0) continue;
    if (p < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: nothing left
    }
    kill_children();
    // A child coming to this one just now may have been missed: look again
    // soon rather than wait for one to end.
    timespec t{0, nap};
    nanosleep(&t, nullptr);
    if (nap < 10000000) nap *= 2;
  }
}

// The command killed, with its group, while it is not yet reaped (its
// group id is then still its own), then reaped, and everything beneath.
inline void end_run(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  sweep();
}

// A request from the filter: 1 with its descriptors, 0 at the filter's
// end, -1 on anything else.
inline int receive(Ask& ask, int fds[3]) {
  fds[0] = fds[1] = fds[2] = -1;
  iovec io{&ask, sizeof ask};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t k;
  do {
    k = recvmsg(kSocket, &msg, MSG_CMSG_CLOEXEC);
  } while (k < 0 && errno == EINTR);
  if (k == 0) return 0;
  if (k != static_cast<ssize_t>(sizeof ask)) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(3 * sizeof(int)))
      std::memcpy(fds, CMSG_DATA(c), 3 * sizeof(int));
  }
  return 1;
}

// One run of argv (sh_argv: the same through /bin/sh, for a file that is
// no program: the shell runs it as a script, and so does this).
inline Told run_one(char** argv, char** sh_argv, const int fds[3], double limit,
                    int signals) {
  double start = now();
  pid_t pid = spawn(argv[0], argv, fds[0], fds[1], fds[2], -1);
  if (pid < 0 && errno == ENOEXEC)
    pid = spawn(sh_argv[0], sh_argv, fds[0], fds[1], fds[2], -1);
  int err = errno;
  for (int k = 0; k < 3; ++k) close(fds[k]);
  if (pid < 0) return {Told::unstarted, err, 0};
  int ends = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Told t{Told::exited, 0, 0};
  for (;;) {
    double left = start + limit - now();
    if (left <= 0) {
      t.kind = Told::timed_out;
      break;
    }
    // Without a descriptor for its end, the command is looked at often.
    if (ends < 0 && left > 0.01) left = 0.01;
    pollfd p[3] = {
        {kSocket, POLLIN, 0}, {signals, POLLIN, 0}, {ends, POLLIN, 0}};
    timespec wait{
        static_cast<time_t>(left),
        static_cast<long>(
            (left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
    int got = ppoll(p, ends >= 0 ? 3 : 2, &wait, nullptr);
    if (got < 0 && errno != EINTR) {
      t.kind = Told::killed;
      break;
    }
    if (p[0].revents != 0) {
      Ask a;
      int more[3];
      int r = receive(a, more);
      for (int k = 0; k < 3; ++k) {
        if (more[k] >= 0) close(more[k]);
      }
      if (r <= 0) {
        t.kind = Told::gone;
        break;
      }
      if (a.what == 'k') {
        t.kind = Told::killed;
        break;
      }
    }
    if (p[1].revents != 0) {
      t.kind = Told::gone;
      break;
    }
    siginfo_t info{};
    if ((ends < 0 || p[2].revents != 0) &&
        waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      // Ended, not yet reaped: its group goes first, then what is left.
      t.took = now() - start;
      kill(-pid, SIGKILL);
      int st = 0;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      sweep();
      if (WIFSIGNALED(st)) {
        t.kind = Told::signalled;
        t.value = WTERMSIG(st);
      } else {
        t.value = WEXITSTATUS(st);
      }
      if (ends >= 0) close(ends);
      return t;
    }
  }
  t.took = now() - start;
  end_run(pid);
  if (ends >= 0) close(ends);
  return t;
}

// The reaper's life: requests until the filter goes (its socket's end), or
// a signal says to end.
[[noreturn]] inline void main(char** command) {
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  int signals = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
  std::size_t words = 0;
  while (command[words] != nullptr) ++words;
  // The same words through the shell.
  auto sh = static_cast<char**>(std::calloc(words + 2, sizeof(char*)));
  if (words == 0 || sh == nullptr) _exit(2);
  static char shell[] = "/bin/sh";
  sh[0] = shell;
  for (std::size_t k = 0; k < words; ++k) sh[k + 1] = command[k];
  for (;;) {
    pollfd p[2] = {{kSocket, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(0);
    }
    if (p[1].revents != 0) _exit(0);
    Ask a;
    int fds[3];
    int r = receive(a, fds);
    if (r <= 0) _exit(0);
    if (a.what != 'r' || fds[0] < 0) {
      for (int k = 0; k < 3; ++k) {
        if (fds[k] >= 0) close(fds[k]);
      }
      continue;  // a kill for a run already over
    }
    Told t = run_one(command, sh, fds, a.limit, signals);
    ssize_t k;
    do {
      k = send(kSocket, &t, sizeof t, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    if (t.kind == Told::gone || k < 0) _exit(0);
  }
}

// The hidden mode, entered before main (the C library hands constructors
// the command line).
[[gnu::constructor]] inline void enter(int argc, char** argv, char**) {
  if (argc < 3 || std::strcmp(argv[0], kName) != 0 ||
      std::strcmp(argv[1], kMarker) != 0)
    return;
  struct stat st;
  if (fstat(kSocket, &st) != 0 || !S_ISSOCK(st.st_mode)) _exit(2);
  main(argv + 2);
}

}  // namespace serve

}  // namespace filter::reaper
