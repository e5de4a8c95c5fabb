// The filter's side of a reaper (reaping.h): one per job of a hunt,
// started on first need and kept from run to run (a start per run cost
// about what a small round costs), asked for one run at a time over a
// socket, each with its command's words and limits; it goes when the filter
// closes the socket, or dies.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/tools/reaping.h"

namespace filter::reaper {

// The filter's side: one reaper, started on first need, asked for one run
// at a time.
class Reaper {
 public:
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() { stop(); }

  // Started where it is not running; false with errno.
  bool ready() {
    if (pid_ > 0) return true;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
      return false;
    std::string name = kName, marker = kMarker;
    char* argv[] = {name.data(), marker.data(), nullptr};
    pid_t pid = spawn("/proc/self/exe", argv, -1, -1, -1, sv[1]);
    int err = errno;
    close(sv[1]);
    if (pid < 0) {
      close(sv[0]);
      errno = err;
      return false;
    }
    pid_ = pid;
    sock_ = sv[0];
    return true;
  }

  int socket() const { return sock_; }

  // A run of command (its words: a program and its arguments) with these
  // standard descriptors, under limits; false with errno where the reaper
  // cannot be asked (it is then dropped).
  bool run(int in, int out, int err, const Limits& limits,
           const std::vector<std::string>& command) {
    std::string ask(sizeof(Ask), '\0');
    Ask a{'r', limits, static_cast<uint32_t>(command.size())};
    std::memcpy(ask.data(), &a, sizeof a);
    for (const std::string& w : command) ask.append(w.c_str(), w.size() + 1);
    if (ask.size() > kAskBytes) {
      errno = E2BIG;
      return false;
    }
    iovec io{ask.data(), ask.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(3 * sizeof(int));
    const int fds[3] = {in, out, err};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    return sent(msg, ask.size());
  }

  // The run under way killed: its answer follows.
  bool kill_run() {
    Ask a{'k', {}, 0};
    iovec io{&a, sizeof a};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    return sent(msg, sizeof a);
  }

  // Its answer, once the socket is readable; false where it has gone.
  bool told(Told& t) {
    ssize_t k;
    do {
      k = recv(sock_, &t, sizeof t, 0);
    } while (k < 0 && errno == EINTR);
    if (k == static_cast<ssize_t>(sizeof t)) return true;
    broken();
    return false;
  }

  // It does not answer: killed, and started afresh on the next need.
  void broken() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    close_socket();
  }

 private:
  bool sent(const msghdr& msg, std::size_t bytes) {
    ssize_t k;
    do {
      k = sendmsg(sock_, &msg, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    if (k == static_cast<ssize_t>(bytes)) return true;
    int err = errno;
    broken();
    errno = err != 0 ? err : EPIPE;
    return false;
  }

  void close_socket() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    pid_ = -1;
  }

  // Its socket's end ends it (nothing runs between runs), then it is reaped.
  void stop() {
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    close_socket();
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid_ = -1;
  int sock_ = -1;
};

}  // namespace filter::reaper
