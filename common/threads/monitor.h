// What the monitors of the threaded path are made of (pipeline.h): an
// invariant that progress rests on, checked in the sanitizer builds and
// the test drivers (FILTER_CHECKS); and a monitor's lock, of which a thread
// holds one at a time, checked there too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace filter {

inline void expect([[maybe_unused]] bool holds,
                   [[maybe_unused]] const char* what) {
#ifdef FILTER_CHECKS
  if (!holds) {
    std::fprintf(stderr, "pipeline: %s\n", what);
    std::abort();
  }
#endif
}

// A monitor's lock, for its condition variable's waits as well: no thread
// takes one while it holds another, so no order among them can deadlock.
class Locked : public std::unique_lock<std::mutex> {
 public:
  explicit Locked(std::mutex& m) : std::unique_lock<std::mutex>(m) {
#ifdef FILTER_CHECKS
    expect(held_ == 0, "two monitors' locks held at once");
    ++held_;
#endif
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
#ifdef FILTER_CHECKS
  ~Locked() {
    if (owns_lock()) --held_;
  }
  // Left for a while (the monitor's thread works outside it), and entered
  // again.
  void unlock() {
    std::unique_lock<std::mutex>::unlock();
    --held_;
  }
  void lock() {
    expect(held_ == 0, "two monitors' locks held at once");
    std::unique_lock<std::mutex>::lock();
    ++held_;
  }

 private:
  static inline thread_local int held_ = 0;
#endif
};

}  // namespace filter
