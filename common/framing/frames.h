// Framing: where the test cases of an input end, found in its raw bytes by
// the reading thread, so that workers can parse and answer the cases side
// by side. A framer certifies only what it reads exactly as the program's
// reader does; where it meets anything else (a terminator, a layout it
// does not frame), it stops, and that case with all after it is read on
// the one-thread path.
//
// The framer of a program gives the harness:
//   Mark           what the reader needs to begin at a case's start
//                  (Reader::resume);
//   scan(p, n, eof)  over the input's next bytes: where the first case ends
//                  in them (the next call gets the bytes after it), or that
//                  it stops, or that all were taken;
//   mark()         the Mark of the case that begins at the last end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/framing/runs.h"

namespace filter {

struct Frame {
  enum What { more, end, stop } what;
  std::size_t at;  // end: the offset just past the case in the bytes given
};

// The Mark of a reader whose state at a case's start is only whether a
// case came before it in the input.
struct Later {
  bool later = false;
};

// A framer for inputs of integers alone: a case is a header of H values,
// then as many more integers as Rule::body(header) says (-1: stop there).
// The header's values are read as "%d" reads them, a byte at a time; the
// rest are counted (Runs).
template <int H, class Rule>
class IntegerFrames {
 public:
  using Mark = Later;
  Mark mark() const { return {cases_ > 0}; }

  Frame scan(const char* p, std::size_t n, bool eof) {
    std::size_t i = 0;
    while (in_header_) {
      if (i == n) {
        if (!eof) return {Frame::more, n};
        // The input ends: a last value is whole, and may end the case; else
        // the case is cut (or is none), which the one-thread path says.
        if (digits_ == 0 || !value_done() || !header_done() || in_header_ ||
            runs_.left() > 0) {
          return {Frame::stop, n};
        }
        return ended(n);
      }
      auto c = static_cast<unsigned char>(p[i]);
      bool white = c == ' ' || (c >= '\t' && c <= '\r');
      if (white) {
        if (sign_ && !digits_) return {Frame::stop, i};
        if (digits_) {
          if (!value_done()) return {Frame::stop, i};
          if (!header_done()) return {Frame::stop, i};
          if (!in_header_ && runs_.left() == 0) return ended(i);
        }
      } else if (c >= '0' && c <= '9') {
        if (++digits_ > 10) return {Frame::stop, i};
        value_ = value_ * 10 + (c - '0');
      } else if ((c == '-' || c == '+') && !sign_ && !digits_) {
        sign_ = true;
        negative_ = c == '-';
      } else {
        return {Frame::stop, i};
      }
      ++i;
    }
    Runs::Step s = runs_.scan(p + i, n - i, eof);
    if (s.got == Runs::Got::odd) return {Frame::stop, i + s.at};
    if (s.got == Runs::Got::more) return {eof ? Frame::stop : Frame::more, n};
    return ended(i + s.at);
  }

 private:
  // A header value is whole: false where it is beyond 32 bits.
  bool value_done() {
    int64_t v = negative_ ? -value_ : value_;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    header_[got_++] = v;
    value_ = 0;
    digits_ = 0;
    sign_ = negative_ = false;
    return true;
  }
  // After a value: once the header is whole, what follows it; false to stop.
  bool header_done() {
    if (got_ < H) return true;
    int64_t body = Rule::body(header_);
    if (body < 0) return false;
    in_header_ = false;
    runs_.expect(static_cast<uint64_t>(body));
    return true;
  }
  // The case ends at `at`, at white space (or the input's end).
  Frame ended(std::size_t at) {
    ++cases_;
    in_header_ = true;
    got_ = 0;
    runs_ = Runs();
    return {Frame::end, at};
  }

  bool in_header_ = true;
  int got_ = 0;  // header values read
  int64_t header_[H] = {};
  int64_t value_ = 0;
  int digits_ = 0;
  bool sign_ = false, negative_ = false;
  Runs runs_;
  uint64_t cases_ = 0;
};

}  // namespace filter
