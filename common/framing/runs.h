// Where runs of integers end in raw input, without reading their values:
// what the framers of regulate and program count, at vector width (64
// bytes a step where a block holds only digits, signs and white space). An
// integer of the plain shape is a run of digits after white space (or at
// the input's start), or a sign there with digits after it; such a run is
// exactly one "%d" read. Anything else (another byte, a sign after a digit
// or before a non-digit) is a layout that is not framed: its case goes to
// the one-thread path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/kernels/bytes.h"

namespace filter {

class Runs {
 public:
  enum class Got { more, end, odd };
  struct Step {
    Got got;
    std::size_t at;  // end: just past the last digit of the run counted
  };

  // From here, `left` more integers are to begin; the case ends after the
  // last of them.
  void expect(uint64_t left) { left_ = left; }
  uint64_t left() const { return left_; }
  // A run is being read (the byte before is part of it).
  bool open() const { return open_; }

  // Scans p[0..n): end where the last integer expected ends (the byte after
  // it is in p, or eof), with its end; odd where a byte breaks the shape
  // before that; else more (all of p taken, the count kept). With the byte
  // kernels of the set in use.
  Step scan(const char* p, std::size_t n, bool eof,
            isa::Isa set = isa::current()) {
    return set == isa::Isa::x86_64 ? scan_sse2(p, n, eof)
                                   : scan_avx2(p, n, eof);
  }

 private:
  Step scan_sse2(const char* p, std::size_t n, bool eof) {
    return scan_with<bytes::classify_sse2>(p, n, eof);
  }
  FILTER_AVX2 Step scan_avx2(const char* p, std::size_t n, bool eof) {
    return scan_with<bytes::classify_avx2>(p, n, eof);
  }

  template <bytes::Classes (*Classify)(const char*)>
  [[gnu::always_inline]] Step scan_with(const char* p, std::size_t n,
                                        bool eof) {
    std::size_t i = 0;
    while (i < n) {
      if (n - i >= 64) {
        Step s{Got::more, 0};
        if (block(Classify(p + i), s)) {
          if (s.got != Got::more) return {s.got, i + s.at};
          i += 64;
          continue;
        }
      }
      // One byte at a time, up to the next block.
      for (std::size_t stop = std::min(n, i + 64); i < stop; ++i) {
        if (Got g = byte(static_cast<unsigned char>(p[i])); g != Got::more)
          return {g, i};
      }
    }
    if (eof) {
      if (sign_) return {Got::odd, n};
      if (open_ && left_ == 0) return {Got::end, n};
    }
    return {Got::more, n};
  }

  Got byte(unsigned char c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      if (sign_) return Got::odd;
      if (open_ && left_ == 0) return Got::end;
      open_ = false;
    } else if (c >= '0' && c <= '9') {
      if (!open_) {
        if (left_ == 0) return Got::odd;  // expects none: not reached
        --left_;
        open_ = true;
      }
      sign_ = false;
    } else if (c == '-' || c == '+') {
      if (open_ || left_ == 0) return Got::odd;
      --left_;
      open_ = sign_ = true;
    } else {
      return Got::odd;
    }
    return Got::more;
  }

  // 64 bytes at once, by their classes; false where they hold anything but
  // the plain shape (then they are read one at a time, which says where it
  // breaks).
  [[gnu::always_inline]] bool block(bytes::Classes c, Step& s) {
    uint64_t ws = c.ws, digit = c.digit, sign = c.sign;
    uint64_t ink = digit | sign;
    if ((ws | ink) != ~uint64_t{0}) return false;
    uint64_t before = ink << 1 | uint64_t{open_};
    constexpr uint64_t kLow63 = ~uint64_t{0} >> 1;
    // A sign begins a run and has a digit after it (after the block, for
    // its last byte); one open from the block before has its digit first.
    if ((sign & before) != 0 || (sign & ~(digit >> 1) & kLow63) != 0)
      return false;
    if (sign_ && (digit & 1) == 0) return false;
    uint64_t starts = ink & ~before;
    uint64_t count = bytes::ones(starts);
    uint64_t last = 0;  // where the last run expected begins, as a bit
    if (left_ == 0) {
      if (!open_) return false;  // expects none: not reached
      last = 1;
    } else if (count >= left_) {
      uint64_t b = starts;
      for (uint64_t k = 1; k < left_; ++k) b &= b - 1;
      last = b & -b;
    }
    if (last != 0) {
      // It ends at the first white space after it.
      uint64_t after = ws & ~(last - 1);
      if (after != 0) {
        s = {Got::end, static_cast<std::size_t>(__builtin_ctzll(after))};
        return true;
      }
      left_ = 0;
    } else {
      left_ -= count;
    }
    open_ = (ink >> 63) != 0;
    sign_ = (sign >> 63) != 0;
    s = {Got::more, 64};
    return true;
  }

  uint64_t left_ = 0;
  bool open_ = false;  // the byte before was in a run
  bool sign_ = false;  // the byte before was a sign beginning a run
};

}  // namespace filter
