// Where the jobs of a hunt run the command side by side: a slot each (its
// reaper, its input file, its cancel), kept from step to step, and
// first_of, the first of a list of runs that fails, whatever the jobs. The
// signals that stop a hunt stop every wait here.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/tools/cases.h"
#include "common/tools/child.h"

namespace filter::stress {

// SIGINT, SIGTERM and SIGHUP end a hunt: the signal is noted, and a byte
// in this pipe, never read, stops every wait.
inline int stop_pipe[2] = {-1, -1};
inline std::atomic<bool> stopping{false};
inline std::atomic<int> stopped_by{0};

extern "C" inline void on_stop(int sig) {
  int none = 0;
  stopped_by.compare_exchange_strong(none, sig);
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
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The whole of a file read from its start; false on a failed read.
inline bool read_all(int fd, std::string& text) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t k = read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) return true;
    text.append(buf, static_cast<std::size_t>(k));
  }
}

// Where one job runs the command: its reaper, its input file (a memfd,
// written afresh for each run), and a descriptor that, once readable, says
// the run is no longer wanted.
struct Slot {
  reaper::Reaper reaper;
  child::Fd input{memfd_create("stress-input", MFD_CLOEXEC)};
  child::Fd cancel{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  bool good() const { return input.fd >= 0 && cancel.fd >= 0; }

  // The input file holds what put(out) writes, read from its start.
  template <class Put>
  bool fill_with(Put put) {
    if (ftruncate(input.fd, 0) != 0 || lseek(input.fd, 0, SEEK_SET) != 0)
      return false;
    shape::Out out(input.fd);
    put(out);
    return out.flush() == 0 && lseek(input.fd, 0, SEEK_SET) == 0;
  }
  bool fill(std::string_view text) {
    return fill_with([&](shape::Out& out) { out.put(text); });
  }
  // Its input given back: a file left full holds its memory.
  void empty() { [[maybe_unused]] int e = ftruncate(input.fd, 0); }

  void cancel_now() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t k = write(cancel.fd, &one, sizeof one);
  }
  void uncancel() {
    uint64_t n;
    [[maybe_unused]] ssize_t k = read(cancel.fd, &n, sizeof n);
  }
};

// The slots, kept from step to step: a reaper is started once per job.
class Slots {
 public:
  std::unique_ptr<Slot> take() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!free_.empty()) {
        std::unique_ptr<Slot> s = std::move(free_.back());
        free_.pop_back();
        s->uncancel();  // a cancel of its last task is no news to the next
        return s;
      }
    }
    auto s = std::make_unique<Slot>();
    if (!s->good()) return nullptr;
    return s;
  }
  void give(std::unique_ptr<Slot> s) {
    s->empty();
    std::lock_guard<std::mutex> lock(m_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex m_;
  std::vector<std::unique_ptr<Slot>> free_;
};

// The tasks running side by side, each in a slot: those past the first
// failure found so far are cancelled.
class Running {
 public:
  void begin(std::size_t task, Slot& s) {
    std::lock_guard<std::mutex> lock(m_);
    s.uncancel();
    on_.push_back({task, &s});
  }
  void end(std::size_t task, Slot& s) {
    std::lock_guard<std::mutex> lock(m_);
    on_.erase(std::find(on_.begin(), on_.end(), std::pair{task, &s}));
  }
  void past(std::size_t task) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& [t, s] : on_) {
      if (t > task) s->cancel_now();
    }
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::size_t, Slot*>> on_;
};

// Runs work(t) on up to jobs threads (this one among them), t from 0.
template <class Work>
void side_by_side(int jobs, Work work) {
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; ++t) {
    try {
      threads.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;  // fewer threads: the same result, later
    }
  }
  work(0);
  for (auto& t : threads) t.join();
}

// The first of count tasks, in order, for which fails(i, slot) holds, done
// on up to jobs threads; -1 when none. Tasks past one that failed are not
// begun, and those running are cancelled.
template <class Fails>
std::ptrdiff_t first_of(std::size_t count, int jobs, Slots& slots,
                        Fails fails) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> best{count};
  Running running;
  side_by_side(static_cast<int>(std::min<std::size_t>(
                   static_cast<std::size_t>(std::max(jobs, 1)), count)),
               [&](int) {
                 std::unique_ptr<Slot> s = slots.take();
                 if (!s) return;
                 for (;;) {
                   std::size_t i = next.fetch_add(1);
                   if (i >= count || i > best.load() || stopping.load()) break;
                   running.begin(i, *s);
                   bool failed = fails(i, *s);
                   running.end(i, *s);
                   if (!failed) continue;
                   std::size_t b = best.load();
                   while (i < b && !best.compare_exchange_weak(b, i)) {
                   }
                   running.past(best.load());
                 }
                 slots.give(std::move(s));
               });
  std::size_t b = best.load();
  return b == count ? -1 : static_cast<std::ptrdiff_t>(b);
}

}  // namespace filter::stress
