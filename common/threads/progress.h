// Each job's progress, a monitor: its frame as the reading thread hands its
// bytes on (how far they are read, whether more come, where it ends),
// whether it is dropped (bad input before it in its input) or the run has
// stopped, and for the job that reads the rest of an input whether its
// parse is over. One lock for the frames of every job; each wait reads the
// one frame it waits on, and each setter notifies the one thread that
// waits on what it changed.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/threads/monitor.h"

namespace filter {

// Where the jobs of one input are cut: bad input in the job that begins at
// `from`, so every job after it is dropped. Guarded by the progress.
struct Cut {
  uint64_t from = UINT64_MAX;
};

// A job's frame. Set before the job is made known; then the reading thread
// changes it (which reads its own writes without the lock), the job's
// worker reads it, both under the progress's lock.
struct JobFrame {
  const Cut* cut = nullptr;  // of its input (none for a diagnostic alone)
  uint64_t from = 0;
  // [from, to) of the input, cases whole; an open job (a case read as it
  // comes) does not know `to` yet; a rest job reads on to the input's end.
  // avail: how far its bytes are read and held.
  uint64_t to = UINT64_MAX, avail = 0;
  bool open = false, rest = false;
  bool final = false;   // no more bytes come to it
  bool broken = false;  // and a read of the input failed after them
  // A rest job whose parse is over (checking), having begun this case last.
  bool parsed = false;
  int64_t last_case = 0;
  std::condition_variable* waiter = nullptr;  // its worker, while it waits
};

class Progress {
 public:
  // The frame as a worker sees it.
  struct Seen {
    uint64_t avail = 0, to = UINT64_MAX;
    bool open = false, rest = false, final = false, broken = false;
    bool cancelled = false;
    uint64_t stops = 0;  // how many times the run was told to stop
  };

  explicit Progress(std::size_t workers) { waiting_.reserve(workers); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // ---- The reading thread ----

  // More of the job's bytes are read and held, up to avail.
  void extend(JobFrame& f, uint64_t avail) {
    Locked lock(m_);
    f.avail = avail;
    wake(f);
  }
  // An open job's case ends at `to`; its bytes are held up to avail.
  void close(JobFrame& f, uint64_t to, uint64_t avail) {
    Locked lock(m_);
    f.to = to;
    f.open = false;
    f.final = true;
    f.avail = std::max(f.avail, avail);
    wake(f);
  }
  // The job reads on to its input's end (the one-thread path).
  void to_rest(JobFrame& f) {
    Locked lock(m_);
    f.rest = true;
    f.open = false;
    f.to = UINT64_MAX;
    wake(f);
  }
  // No more bytes come to it (broken: a read failed, or reading stopped).
  void end(JobFrame& f, bool broken) {
    Locked lock(m_);
    f.final = true;
    f.broken = broken;
    wake(f);
  }
  // Checking: waits until the rest job's parse is over (or a stop); the
  // last case it began.
  int64_t wait_parsed(JobFrame& f) {
    Locked lock(m_);
    reader_waits_ = &f;
    reader_cv_.wait(lock, [&] { return f.parsed || stops_ != 0; });
    reader_waits_ = nullptr;
    return f.last_case;
  }
  // Whether bad input was found in the input of this cut.
  bool failed(const Cut& c) {
    Locked lock(m_);
    return c.from != UINT64_MAX;
  }

  // ---- A job's worker ----

  Seen look(const JobFrame& f) {
    Locked lock(m_);
    return seen(f);
  }
  // Waits for bytes past `pulled`, their end, the job dropped, or a stop
  // beyond the `stops` it has seen.
  Seen wait_bytes(JobFrame& f, uint64_t pulled, uint64_t stops,
                  std::condition_variable& cv) {
    Locked lock(m_);
    wait(lock, f, cv, [&] {
      return f.avail > pulled || f.final || cancelled(f) || stops_ != stops;
    });
    return seen(f);
  }
  // Waits until the reading thread has framed the open job past `at`, where
  // its worker found a case's end, or made it read on to the input's end.
  Seen settled(JobFrame& f, uint64_t at, std::condition_variable& cv) {
    Locked lock(m_);
    wait(lock, f, cv, [&] {
      return !f.open || f.avail > at || stops_ != 0 || cancelled(f);
    });
    return seen(f);
  }
  // Bad input in this job: the jobs after it in its input are dropped.
  void cut(JobFrame& f, Cut& c) {
    Locked lock(m_);
    c.from = std::min(c.from, f.from);
    for (JobFrame* w : waiting_) {
      if (cancelled(*w)) w->waiter->notify_one();
    }
  }
  // The rest job's parse is over, having begun case `last` last.
  void parsed(JobFrame& f, int64_t last) {
    Locked lock(m_);
    f.parsed = true;
    f.last_case = last;
    if (reader_waits_ == &f) reader_cv_.notify_one();
  }
  bool cancelled_job(const JobFrame& f) {
    Locked lock(m_);
    return cancelled(f);
  }

  // The run stops (again: what parses on may have changed): every wait
  // wakes.
  void stop() {
    Locked lock(m_);
    ++stops_;
    for (JobFrame* w : waiting_) w->waiter->notify_one();
    if (reader_waits_ != nullptr) reader_cv_.notify_one();
  }

  // Whether a worker waits on f, or the reading thread on a rest job
  // (where a test holds one).
  bool waited_on(const JobFrame& f) {
    Locked lock(m_);
    return f.waiter != nullptr;
  }
  bool reader_waits() {
    Locked lock(m_);
    return reader_waits_ != nullptr;
  }

 private:
  static bool cancelled(const JobFrame& f) {
    return f.cut != nullptr && f.cut->from < f.from;
  }
  Seen seen(const JobFrame& f) const {
    return {f.avail, f.to,     f.open,       f.rest,
            f.final, f.broken, cancelled(f), stops_};
  }
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, JobFrame& f,
            std::condition_variable& cv, Ready ready) {
    if (ready()) return;
    expect(waiting_.size() < waiting_.capacity(), "more waits than workers");
    f.waiter = &cv;
    waiting_.push_back(&f);
    cv.wait(lock, ready);
    std::erase(waiting_, &f);
    f.waiter = nullptr;
  }
  // The worker that waits on f, if any, looks again.
  static void wake(JobFrame& f) {
    if (f.waiter != nullptr) f.waiter->notify_one();
  }

  std::mutex m_;
  std::vector<JobFrame*> waiting_;  // the frames workers wait on
  std::condition_variable reader_cv_;
  JobFrame* reader_waits_ =
      nullptr;  // the rest job the reading thread waits on
  uint64_t stops_ = 0;
};

}  // namespace filter
