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

// Writes v at p as "%lf" does (fixed notation, six decimals, "inf", "nan",
// the C library's digits and rounding) and returns the end; p must have room
// for kFixedMax characters. Whole numbers, the common case, take a short path.
inline char* fixed6(char* p, double v) {
  double a = v < 0 ? -v : v;
  if (a < 1e15 && a == static_cast<double>(static_cast<int64_t>(a))) {
    if (std::signbit(v)) *p++ = '-';
    p = std::to_chars(p, p + 16, static_cast<int64_t>(a)).ptr;
    std::memcpy(p, ".000000", 7);
    return p + 7;
  }
  return std::to_chars(p, p + kFixedMax, v, std::chars_format::fixed, 6).ptr;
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
