// Where regulate's test cases end in its raw input: a header N M C T, then
// 3 (M + T) integers. A terminator, a header outside the limits or with a
// negative count, and anything but plain integers are left to the
// one-thread path, which reads them as the reader does.
#pragma once

#include <cstdint>

#include "common/framing/frames.h"

struct CaseRule {
  static int64_t body(const int64_t (&h)[4]) {
    int64_t n = h[0], m = h[1], c = h[2], t = h[3];
    if (n + m + c + t == 0 || n < 0 || n > 8080 || c < 0 || c > 110 || m < 0 ||
        t < 0)
      return -1;
    return 3 * (m + t);
  }
};
using Frames = filter::IntegerFrames<4, CaseRule>;
