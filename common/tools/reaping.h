// The reaper of --stress's runs, as a process: it makes itself a child
// subreaper (PR_SET_CHILD_SUBREAPER) and starts the commands it is asked
// for, one run at a time. When a command exits, its time limit passes, it
// holds more memory than it may or the filter asks, it kills whatever is
// left beneath it (orphans come to it, setsid or double-forked or not),
// reaps all of it, and only then answers, with what the run took: nothing a
// run starts outlives the run, and nothing of it goes unmeasured. It is the
// filter's own binary started again in a hidden mode, entered before main;
// here too the words it and the filter exchange over their socket. (The
// filter's side: reaper.h.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace filter::reaper {

// The hidden mode: argv[0] and argv[1] say it, and the socket to the filter
// is descriptor 3.
inline constexpr char kName[] = "cable-filters-reaper";
inline constexpr char kMarker[] = "--reap-runs-of-stress";
constexpr int kSocket = 3;

// What a run may take. Time and memory are of the command and everything
// beneath it together; data is each process's own (RLIMIT_DATA), so that
// an allocation far beyond the memory fails at once rather than swaps.
struct Limits {
  double wall = 0;     // seconds from its start
  double cpu = 0;      // seconds of processor time, user and system; 0: none
  int64_t memory = 0;  // bytes resident at once; 0: none
  int64_t data = 0;    // bytes of data of each process; 0: none
};

// The filter asks: run (the command's standard input, output and error as
// SCM_RIGHTS; its words after the Ask, each ended by a NUL), or kill the
// run under way.
struct Ask {
  char what;  // 'r' or 'k'
  Limits limits;
  uint32_t words;
};
// An Ask and its words at most: a command as long as the kernel passes one
// argument (MAX_ARG_STRLEN, 128 KiB), and a few short words after it.
constexpr std::size_t kAskBytes = sizeof(Ask) + (std::size_t{132} << 10);

// The reaper tells how a run ended, everything beneath it gone, and what it
// took.
struct Told {
  enum Kind : int {
    exited,
    signalled,
    timed_out,
    over_memory,
    killed,
    unstarted,
    gone
  };
  Kind kind;
  int value;     // exited: the status; signalled: the signal; unstarted: errno
  bool by_cpu;   // timed_out: the processor time passed its limit (else
                 // the wall time)
  double took;   // seconds from the start to the end
  double cpu;    // seconds of processor time of all it ran
  int64_t peak;  // bytes resident at most: the largest process, or the
                 // most seen at once, whichever is more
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

// What the processes of the run that are gone took: their processor time,
// and the largest peak of one (wait4's usage, which holds what each reaped
// in turn).
struct Usage {
  double cpu = 0;
  int64_t peak = 0;
};
inline Usage used;

inline void add_usage(const rusage& u) {
  used.cpu +=
      static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
      static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  int64_t peak = static_cast<int64_t>(u.ru_maxrss) * 1024;
  if (peak > used.peak) used.peak = peak;
}

// pid reaped, its usage added; its wait status.
inline int reap(pid_t pid) {
  int st = 0;
  rusage u{};
  while (wait4(pid, &st, 0, &u) < 0) {
    if (errno != EINTR) return st;
  }
  add_usage(u);
  return st;
}

// The children of a process (of its first thread), from the kernel's list,
// into pids from at; the new end. -1 where the kernel keeps no list.
inline int children_of(pid_t pid, pid_t* pids, int at, int room) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children",
                static_cast<int>(pid), static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[4096];
  long n = 0;
  bool digits = false;
  for (;;) {
    ssize_t k = read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    for (ssize_t i = 0; i < k; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        n = n * 10 + (buf[i] - '0');
        digits = true;
      } else {
        if (digits && at < room) pids[at++] = static_cast<pid_t>(n);
        n = 0;
        digits = false;
      }
    }
  }
  if (digits && at < room) pids[at++] = static_cast<pid_t>(n);
  close(fd);
  return at;
}

// SIGKILL to every child of this process, from the kernel's list of them
// where it keeps one, else from the parent field of every process in /proc.
// A child not yet reaped keeps its pid, so no pid here is someone else's.
inline void kill_children() {
  const pid_t me = getpid();
  pid_t pids[1024];
  int n = children_of(me, pids, 0, 1024);
  if (n >= 0) {
    for (int i = 0; i < n; ++i) kill(pids[i], SIGKILL);
    // A list longer than this takes another turn of the sweep.
    return;
  }
  char path[64];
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

// Every process left beneath this one, killed and reaped, its usage added.
// None left is certain only when the kernel says there are no children: a
// process whose parent dies comes to this one, so none below can be missed.
inline void sweep() {
  long nap = 100000;  // ns, doubling to 10 ms
  for (;;) {
    int st;
    rusage u{};
    pid_t p = wait4(-1, &st, WNOHANG, &u);
    if (p > 0) {
      add_usage(u);
      continue;
    }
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
  reap(pid);
  sweep();
}

// What the live processes of the run hold now: their processor time (with
// what each has reaped) and their resident memory, summed, from /proc.
struct Sample {
  double cpu = 0;
  int64_t rss = 0;
};

// One process's part, from /proc/PID/stat: utime, stime, cutime and cstime
// (fields 14 to 17, in clock ticks) and rss (field 24, in pages).
inline bool sample_one(pid_t pid, Sample& s) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t k;
  do {
    k = read(fd, buf, sizeof buf - 1);
  } while (k < 0 && errno == EINTR);
  close(fd);
  if (k <= 0) return false;
  buf[k] = '\0';
  // "pid (comm) state ...": comm may hold anything, even ')'.
  char* p = std::strrchr(buf, ')');
  if (p == nullptr) return false;
  unsigned long long ticks[4] = {};
  long long rss = 0;
  if (std::sscanf(p + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu "
                  "%llu %llu %*d %*d %*d %*d %*u %*u %lld",
                  &ticks[0], &ticks[1], &ticks[2], &ticks[3], &rss) != 5)
    return false;
  s.cpu += static_cast<double>(ticks[0] + ticks[1] + ticks[2] + ticks[3]) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  s.rss += rss * sysconf(_SC_PAGESIZE);
  return true;
}

// The run as it stands: every process beneath this one, the command's
// first, as far as the kernel lists children (else the command alone).
inline Sample sample_run(pid_t command) {
  Sample s;
  constexpr int kRoom = 4096;
  static pid_t pids[kRoom];
  int n = children_of(getpid(), pids, 0, kRoom);
  if (n < 0) {
    sample_one(command, s);
    return s;
  }
  for (int i = 0; i < n; ++i) {
    if (sample_one(pids[i], s)) {
      int more = children_of(pids[i], pids, n, kRoom);
      if (more > n) n = more;
    }
  }
  return s;
}

// The command started with its descriptors, in a process group of its own,
// each of its processes held to limits.data; the pid, or -1 with errno.
// Without a data limit posix_spawn (a vfork) starts it; with one a fork
// sets the limit before the command runs a single instruction.
inline pid_t start(char** argv, char** sh_argv, const int fds[3],
                   const Limits& limits) {
  if (limits.data <= 0) {
    pid_t pid = spawn(argv[0], argv, fds[0], fds[1], fds[2], -1);
    if (pid < 0 && errno == ENOEXEC)
      pid = spawn(sh_argv[0], sh_argv, fds[0], fds[1], fds[2], -1);
    return pid;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    rlimit data{static_cast<rlim_t>(limits.data),
                static_cast<rlim_t>(limits.data)};
    setrlimit(RLIMIT_DATA, &data);
    for (int k = 0; k < 3; ++k) {
      if (fds[k] >= 0) {
        dup2(fds[k], k);
      } else {
        int null = open("/dev/null", k == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != k) {
          dup2(null, k);
          close(null);
        }
      }
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    default_signals(defaults);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&defaults, sig) == 1) signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, environ);
    if (errno == ENOEXEC) execve(sh_argv[0], sh_argv, environ);
    int e = errno;
    [[maybe_unused]] ssize_t k = write(report[1], &e, sizeof e);
    _exit(127);
  }
  int e = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = e;
    return -1;
  }
  setpgid(pid, pid);  // as the child does: whichever comes first
  int failed = 0;
  ssize_t k;
  do {
    k = read(report[0], &failed, sizeof failed);
  } while (k < 0 && errno == EINTR);
  close(report[0]);
  if (k == static_cast<ssize_t>(sizeof failed)) {
    reap(pid);
    errno = failed;
    return -1;
  }
  return pid;
}

// How often the run is looked at while a limit of processor time or
// memory holds: every 10 ms, and every 2 ms once it is near one.
inline double next_look(const Sample& s, const Limits& limits) {
  bool near = (limits.cpu > 0 && s.cpu > 0.75 * limits.cpu) ||
              (limits.memory > 0 && s.rss > limits.memory / 2);
  return near ? 0.002 : 0.01;
}

// A request from the filter: 1 with its descriptors and words, 0 at the
// filter's end, -1 on anything else. words holds the Ask's words, each
// ended by a NUL.
inline int receive(Ask& ask, int fds[3], char* words, std::size_t& bytes) {
  static char buf[kAskBytes];
  fds[0] = fds[1] = fds[2] = -1;
  bytes = 0;
  iovec io{buf, sizeof buf};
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
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(3 * sizeof(int)))
      std::memcpy(fds, CMSG_DATA(c), 3 * sizeof(int));
  }
  if (k < static_cast<ssize_t>(sizeof ask) || (msg.msg_flags & MSG_TRUNC))
    return -1;
  std::memcpy(&ask, buf, sizeof ask);
  bytes = static_cast<std::size_t>(k) - sizeof ask;
  if (words != nullptr) std::memcpy(words, buf + sizeof ask, bytes);
  return 1;
}

// The words of a request as an argv (ended by a null), and the same
// through /bin/sh in sh_argv, for a file that is no program: the shell runs
// it as a script, and so does this. False where they are not whole.
inline bool command_of(char* words, std::size_t bytes, uint32_t count,
                       char** argv, char** sh_argv) {
  static char shell[] = "/bin/sh";
  if (count == 0 || bytes == 0 || words[bytes - 1] != '\0') return false;
  std::size_t at = 0;
  sh_argv[0] = shell;
  for (uint32_t w = 0; w < count; ++w) {
    if (at >= bytes) return false;
    argv[w] = sh_argv[w + 1] = words + at;
    at += std::strlen(words + at) + 1;
  }
  argv[count] = sh_argv[count + 1] = nullptr;
  return at == bytes;
}

// One run of argv under limits, with what it took.
inline Told run_one(char** argv, char** sh_argv, const int fds[3],
                    const Limits& limits, int signals) {
  used = Usage{};
  double start = now();
  pid_t pid = serve::start(argv, sh_argv, fds, limits);
  int err = errno;
  for (int k = 0; k < 3; ++k) close(fds[k]);
  if (pid < 0) return {Told::unstarted, err, false, 0, 0, 0};
  int ends = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Told t{Told::exited, 0, false, 0, 0, 0};
  const bool watch = limits.cpu > 0 || limits.memory > 0;
  double look = start + 0.01;  // the first look at what it holds
  int64_t most = 0;            // resident at once, as seen
  bool ended = false;
  for (;;) {
    double at = now();
    double left = start + limits.wall - at;
    if (left <= 0) {
      t.kind = Told::timed_out;
      break;
    }
    if (watch && at >= look) {
      Sample s = sample_run(pid);
      if (s.rss > most) most = s.rss;
      if (limits.memory > 0 && s.rss > limits.memory) {
        t.kind = Told::over_memory;
        break;
      }
      if (limits.cpu > 0 && s.cpu > limits.cpu) {
        t.kind = Told::timed_out;
        t.by_cpu = true;
        break;
      }
      look = at + next_look(s, limits);
    }
    // Without a descriptor for its end, the command is looked at often.
    if (ends < 0 && left > 0.01) left = 0.01;
    if (watch && left > look - at) left = look - at;
    if (left < 0) left = 0;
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
      Ask a{};
      int more[3];
      std::size_t bytes;
      int r = receive(a, more, nullptr, bytes);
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
      ended = true;
      break;
    }
  }
  t.took = now() - start;
  if (ended) {
    // Ended, not yet reaped: its group goes first, then what is left.
    kill(-pid, SIGKILL);
    int st = reap(pid);
    sweep();
    if (WIFSIGNALED(st)) {
      t.kind = Told::signalled;
      t.value = WTERMSIG(st);
    } else {
      t.value = WEXITSTATUS(st);
    }
  } else {
    end_run(pid);
  }
  if (ends >= 0) close(ends);
  t.cpu = used.cpu;
  t.peak = used.peak > most ? used.peak : most;
  // A run that ended between two looks is judged by what it took.
  if (ended) {
    if (limits.memory > 0 && t.peak > limits.memory) {
      t.kind = Told::over_memory;
    } else if (limits.cpu > 0 && t.cpu > limits.cpu) {
      t.kind = Told::timed_out;
      t.by_cpu = true;
    }
  }
  return t;
}

// The reaper's life: requests until the filter goes (its socket's end), or
// a signal says to end.
[[noreturn]] inline void main() {
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The socket is the reaper's alone: no command inherits it.
  fcntl(kSocket, F_SETFD, FD_CLOEXEC);
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  int signals = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
  static char words[kAskBytes];
  for (;;) {
    pollfd p[2] = {{kSocket, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(0);
    }
    if (p[1].revents != 0) _exit(0);
    Ask a{};
    int fds[3];
    std::size_t bytes;
    int r = receive(a, fds, words, bytes);
    if (r == 0) _exit(0);
    char** argv = nullptr;
    char** sh_argv = nullptr;
    bool whole = r > 0 && a.what == 'r' && fds[0] >= 0 && a.words <= bytes;
    if (whole) {
      argv = static_cast<char**>(std::calloc(a.words + 1, sizeof(char*)));
      sh_argv = static_cast<char**>(std::calloc(a.words + 2, sizeof(char*)));
      whole = argv != nullptr && sh_argv != nullptr &&
              command_of(words, bytes, a.words, argv, sh_argv);
    }
    if (!whole) {
      std::free(argv);
      std::free(sh_argv);
      for (int k = 0; k < 3; ++k) {
        if (fds[k] >= 0) close(fds[k]);
      }
      if (r > 0 && a.what == 'r') {
        // A request it cannot read: said, so that the filter waits no more.
        Told t{Told::unstarted, EINVAL, false, 0, 0, 0};
        if (send(kSocket, &t, sizeof t, MSG_NOSIGNAL) < 0) _exit(0);
      }
      continue;  // or a kill for a run already over
    }
    Told t = run_one(argv, sh_argv, fds, a.limits, signals);
    std::free(argv);
    std::free(sh_argv);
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
  if (argc != 2 || std::strcmp(argv[0], kName) != 0 ||
      std::strcmp(argv[1], kMarker) != 0)
    return;
  struct stat st;
  if (fstat(kSocket, &st) != 0 || !S_ISSOCK(st.st_mode)) _exit(2);
  main();
}

}  // namespace serve

}  // namespace filter::reaper
