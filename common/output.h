// The answers' text: the "%d" and "%lf" conversions written straight into a
// buffer, and the buffers' way to a descriptor.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// Writes all of s to fd. A full non-blocking descriptor is waited for, an
// interrupted call is repeated. Returns 0, or the errno of the failure.
inline int write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w >= 0) {
      s += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd want{fd, POLLOUT, 0};
    if (::poll(&want, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

// A write of standard output that failed; err is the errno value.
struct WriteFailed {
  int err;
};

// The answers as text, written into a chunk of fixed size. What happens to a
// full chunk is up to the owner (a descriptor, the ordered writer, a string),
// so a program writes its answers the same way alone or among workers.
class Text {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  static_assert(kChunk >= kFixedMax + 16, "a number always fits a chunk");

  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  void put(char ch) {
    if (p_ == end_) spill();
    *p_++ = ch;
  }
  void put(std::string_view s) {
    while (s.size() > room()) {
      std::size_t k = room();
      std::memcpy(p_, s.data(), k);
      p_ += k;
      s.remove_prefix(k);
      spill();
    }
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // A line as puts writes it: the text and a newline.
  void line(std::string_view s) {
    put(s);
    put('\n');
  }
  // The text of "%d".
  void integer(int32_t v) {
    if (room() < 16) spill();
    p_ = std::to_chars(p_, end_, v).ptr;
  }
  // The text of "%lf" (see filter::fixed6).
  void fixed6(double v) {
    if (room() < kFixedMax) spill();
    p_ = filter::fixed6(p_, v);
  }

 protected:
  ~Text() = default;
  std::size_t room() const { return static_cast<std::size_t>(end_ - p_); }
  // Passes on the text in [begin_, p_) and leaves room for at least kChunk.
  virtual void spill() = 0;

  char* begin_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// Text written to a descriptor a chunk at a time; a failed write throws
// WriteFailed. A descriptor of -1 discards.
class FdText final : public Text {
 public:
  explicit FdText(int fd) : fd_(fd), buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
  }
  ~FdText() = default;
  // Sends what is written so far.
  void flush() {
    auto n = static_cast<std::size_t>(p_ - begin_);
    p_ = begin_;
    if (fd_ < 0 || n == 0) return;
    if (int err = write_all(fd_, begin_, n)) throw WriteFailed{err};
  }

 private:
  void spill() override { flush(); }
  int fd_;
  std::unique_ptr<char[]> buf_;
};

// Text kept in a string.
class StringText final : public Text {
 public:
  explicit StringText(std::string& into) : into_(into), buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
  }
  ~StringText() { flush(); }
  // Moves what is written so far into the string.
  void flush() {
    into_.append(begin_, p_);
    p_ = begin_;
  }

 private:
  void spill() override { flush(); }
  std::string& into_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace filter
