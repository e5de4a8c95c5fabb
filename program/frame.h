// Where program's lists end in its raw input: a count N from 1 to 8, then
// 2 N integers. The terminating 0, a count outside 1..8 and anything but
// plain integers are left to the one-thread path.
#pragma once

#include <cstdint>

#include "common/framing/frames.h"

struct ListRule {
  static int64_t body(const int64_t (&h)[1]) {
    return h[0] >= 1 && h[0] <= 8 ? 2 * h[0] : -1;
  }
};
using Frames = filter::IntegerFrames<1, ListRule>;
