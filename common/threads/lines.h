// The places where a job may begin, counted by the reading thread as it
// frames: the lines, the starts of the last two lines and the last byte,
// from which a job's first line and column follow.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/kernels/bytes.h"
#include "common/threads/stream.h"

namespace filter {

// The places where a job begins, counted by the reading thread: lines, and
// the starts of the last two lines.
class Lines {
 public:
  // Counts on to offset at, over the stream's bytes.
  void advance(const Stream& s, uint64_t at) {
    while (counted_ < at) {
      std::string_view b = s.bytes(counted_, at);
      count(b.data(), b.size());
    }
  }
  // Counts the n bytes at p, the next ones after those counted.
  void count(const char* p, std::size_t n) {
    line_ += bytes::kernels().newlines(p, n);
    if (n > 0) last_ = static_cast<unsigned char>(p[n - 1]);
    if (const void* nl = memrchr(p, '\n', n)) {
      auto last =
          counted_ + static_cast<uint64_t>(static_cast<const char*>(nl) - p);
      const void* before =
          memrchr(p, '\n', static_cast<std::size_t>(last - counted_));
      prev_start_ = before != nullptr
                        ? counted_ +
                              static_cast<uint64_t>(
                                  static_cast<const char*>(before) - p) +
                              1
                        : start_;
      start_ = last + 1;
    }
    counted_ += n;
  }
  uint64_t counted() const { return counted_; }
  int64_t line() const { return line_; }
  // The last byte counted (-1 before any).
  int last() const { return last_; }
  // Bytes of at's line before it, and of the line of the byte before it.
  int64_t column(uint64_t at) const {
    return static_cast<int64_t>(at - start_);
  }
  int64_t before_column(uint64_t at) const {
    return static_cast<int64_t>(at - 1 -
                                (at - 1 >= start_ ? start_ : prev_start_));
  }

 private:
  uint64_t counted_ = 0;
  int64_t line_ = 1;
  uint64_t start_ = 0, prev_start_ = 0;
  int last_ = -1;
};

}  // namespace filter
