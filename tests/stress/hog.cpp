// A solution that holds memory before it answers (tests/stress.py, the
// memory limit): hog MIB PARTS HOLD_MS HOW COMMAND...
//   MIB      MiB to take, split over PARTS processes (the first and
//            PARTS - 1 children of it), each holding its share HOLD_MS ms;
//   HOW      touch: every page written; ask: asked for and never touched
//            (exit status 3 where it is refused);
// then the children end, and COMMAND answers in its place.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Read after the memory is written, so that the writing stays.
volatile char held;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: hog MIB PARTS HOLD_MS touch|ask COMMAND...\n");
    return 2;
  }
  long mib = std::atol(argv[1]), parts = std::atol(argv[2]);
  long hold = std::atol(argv[3]);
  bool touch = std::strcmp(argv[4], "touch") == 0;
  std::size_t share = static_cast<std::size_t>(mib) << 20;
  share /= static_cast<std::size_t>(parts);
  for (long k = 1; k < parts; ++k) {
    if (fork() == 0) {
      auto* p = static_cast<char*>(std::malloc(share));
      if (p == nullptr) _exit(3);
      if (touch) std::memset(p, 1, share);
      usleep(static_cast<useconds_t>(hold * 1000));
      if (touch) held = p[share / 2];
      _exit(0);
    }
  }
  char* p = nullptr;
  if (touch) {
    p = new char[share];  // under a data limit: std::bad_alloc, an abort
    std::memset(p, 1, share);
    held = p[share / 2];
  } else if ((p = static_cast<char*>(std::malloc(share))) == nullptr) {
    return 3;
  }
  usleep(static_cast<useconds_t>(hold * 1000));
  while (wait(nullptr) > 0) {
  }
  execvp(argv[5], argv + 5);
  return 127;
}
