// Standard output of the three filters: one large buffer, and the texts of
// "%d" and "%lf" written straight into it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace filter {

// Longest "%lf" text: sign, 309 integer digits, point, six decimals.
constexpr std::size_t kFixedMax = 320;

// frac / 2^s (0 <= frac < 2^s) to six decimals, rounded half to even on the
// exact value; U must hold frac * 10^6.
template <class U>
uint64_t six_decimals(U frac, int s) {
  U scaled = frac * 1000000;
  auto six = static_cast<uint64_t>(scaled >> s);
  U rest = scaled & ((U{1} << s) - 1), half = U{1} << (s - 1);
  return six + (rest > half || (rest == half && (six & 1)));
}

// Writes v at p as "%lf" does (fixed notation, six decimals, "inf", "nan",
// the C library's digits and rounding) and returns the end; p must have room
// for kFixedMax characters. Below 2^63 the six decimals come from the exact
// binary value in integer arithmetic, rounded half to even as the C library
// rounds; that is three times faster than the general conversion.
inline char* fixed6(char* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int exp = static_cast<int>(bits >> 52) & 0x7ff;
  if (exp >= 1023 + 63) {  // 2^63 and above, infinities, NaN
    return std::to_chars(p, p + kFixedMax, v, std::chars_format::fixed, 6).ptr;
  }
  // |v| = m * 2^-s exactly
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int s = 1074;
  if (exp != 0) {
    m |= uint64_t{1} << 52;
    s = 1075 - exp;
  }
  uint64_t whole = 0, six = 0;  // the integer part and six decimals
  if (s <= 0) {
    whole = m << -s;
  } else if (s < 64) {
    whole = m >> s;
    uint64_t frac = m & ((uint64_t{1} << s) - 1);
    if (s <= 44) {  // frac * 10^6 fits in 64 bits, the common case
      six = six_decimals(frac, s);
    } else {
      __extension__ typedef unsigned __int128 u128;
      six = six_decimals(u128{frac}, s);
    }
  } else if (s <= 100) {  // beyond, |v| < 2^-47 shows as 0.000000
    __extension__ typedef unsigned __int128 u128;
    six = six_decimals(u128{m}, s);
  }
  if (six == 1000000) {  // rounded up to the next whole number
    six = 0;
    ++whole;
  }
  if (bits >> 63) *p++ = '-';
  p = std::to_chars(p, p + 20, whole).ptr;
  *p = '.';
  for (int i = 6; i >= 1; --i, six /= 10)
    p[i] = static_cast<char>('0' + six % 10);
  return p + 7;
}

// Standard output through one buffer. A descriptor of -1 discards.
class Output {
 public:
  explicit Output(int fd = 1) : fd_(fd) { buf_.resize(kSize); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { flush(); }

  // Keeps what is written in memory instead of sending it anywhere.
  void capture(std::string* into) { capture_ = into; }

  void put(char ch) {
    if (n_ == kSize) flush();
    buf_[n_++] = ch;
  }
  void put(std::string_view s) {
    if (s.size() > kSize - n_) flush();
    if (s.size() > kSize) {
      emit(s.data(), s.size());
      return;
    }
    std::memcpy(buf_.data() + n_, s.data(), s.size());
    n_ += s.size();
  }
  // A line as puts writes it: the text and a newline.
  void line(std::string_view s) {
    put(s);
    put('\n');
  }
  // The text of "%d".
  void integer(int32_t v) {
    reserve(16);
    n_ = static_cast<std::size_t>(
        std::to_chars(buf_.data() + n_, buf_.data() + kSize, v).ptr -
        buf_.data());
  }
  // The text of "%lf" (see filter::fixed6).
  void fixed6(double v) {
    reserve(kFixedMax);
    n_ = static_cast<std::size_t>(filter::fixed6(buf_.data() + n_, v) -
                                  buf_.data());
  }

  // Sends the buffer on; false when the descriptor refused it.
  bool flush() {
    bool ok = emit(buf_.data(), n_);
    n_ = 0;
    return ok;
  }

 private:
  static constexpr std::size_t kSize = 1 << 16;

  void reserve(std::size_t k) {
    if (kSize - n_ < k) flush();
  }

  bool emit(const char* s, std::size_t k) {
    if (capture_ != nullptr) {
      capture_->append(s, k);
      return true;
    }
    if (fd_ < 0) return true;
    while (k > 0) {
      ssize_t w = ::write(fd_, s, k);
      if (w < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
      }
      s += w;
      k -= static_cast<std::size_t>(w);
    }
    return !failed_;
  }

  std::vector<char> buf_;
  std::size_t n_ = 0;
  int fd_;
  bool failed_ = false;
  std::string* capture_ = nullptr;
};

}  // namespace filter
