// Input scanner, output buffer and run harness shared by the three filters.
// The scanner is the only code that knows white space, signs, digits, end of
// input and line numbers; the programs ask it for integers and characters.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace filter {

// What an integer read found, in the terms of a "%d" conversion.
enum class Got { number, end, not_number, too_big };

class Scanner {
 public:
  // Takes a copy of the input and puts a NUL behind it, so that every scan
  // loop stops at the end without a bounds test of its own.
  void load(std::string_view data) {
    buf_.assign(data.begin(), data.end());
    start(data.size());
  }

  // Reads all of a file descriptor as the input.
  bool load_fd(int fd) {
    buf_.clear();
    std::size_t n = 0;
    // A regular file is read into one buffer of its size; a pipe grows one.
    struct stat st;
    std::size_t guess = 1 << 16;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      guess = static_cast<std::size_t>(st.st_size) + 1;
    }
    buf_.resize(guess);
    for (;;) {
      if (n == buf_.size()) buf_.resize(buf_.size() * 2);
      ssize_t got = ::read(fd, buf_.data() + n, buf_.size() - n);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      n += static_cast<std::size_t>(got);
    }
    start(n);
    return true;
  }

  // Skips white space as "%d" and a " " directive do.
  void skip_space() {
    for (;;) {
      char ch = *p_;
      if (ch == '\n') {
        ++line_;
      } else if (ch != ' ' && !(ch >= '\t' && ch <= '\r')) {
        return;
      }
      ++p_;
    }
  }

  // Skips white space; true when no input is left after it.
  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // One "%d" conversion: white space, one optional sign, decimal digits.
  // Like the C library it keeps a sign that is not followed by a digit
  // consumed. A value outside 32 bits is reported, never wrapped.
  Got integer(int32_t& out) {
    skip_space();
    tok_line_ = line_;
    if (p_ == end_) return Got::end;
    bool neg = false;
    if (*p_ == '-' || *p_ == '+') {
      neg = *p_ == '-';
      ++p_;
    }
    if (static_cast<unsigned char>(*p_ - '0') > 9) {
      return p_ == end_ ? Got::end : Got::not_number;
    }
    const uint64_t limit = neg ? 2147483648u : 2147483647u;
    uint64_t v = 0;
    bool big = false;
    for (unsigned d; (d = static_cast<unsigned char>(*p_ - '0')) <= 9; ++p_) {
      v = v * 10 + d;
      if (v > limit) {
        big = true;
        v = limit;
      }
    }
    if (big) return Got::too_big;
    out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v))
              : static_cast<int32_t>(v);
    return Got::number;
  }

  // One raw character ("%c" or a discarded character), or -1 at the end.
  int get() {
    if (p_ == end_) return -1;
    char ch = *p_++;
    if (ch == '\n') ++line_;
    return static_cast<unsigned char>(ch);
  }

  // Line of the last integer read (where its token began).
  int token_line() const { return tok_line_; }

  // Line of the scan position; at the end, the last line of the input.
  int line() const {
    if (p_ == end_ && p_ != buf_.data() && end_[-1] == '\n') return line_ - 1;
    return line_;
  }

 private:
  // Puts the sentinel behind the n bytes of input in buf_ and starts at the
  // first of them.
  void start(std::size_t n) {
    buf_.resize(n);
    buf_.push_back('\0');
    p_ = buf_.data();
    end_ = p_ + n;
    line_ = 1;
    tok_line_ = 1;
  }

  std::vector<char> buf_{'\0'};
  const char* p_ = buf_.data();
  const char* end_ = buf_.data();
  int line_ = 1;
  int tok_line_ = 1;
};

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

// Thrown by a program's fail(); carries the diagnostic line to the harness.
struct BadInput {
  std::string message;
};

// "PROGRAM: line L: what" for bad input.
inline BadInput bad_input(const char* program, int line,
                          const std::string& what) {
  return BadInput{std::string(program) + ": line " + std::to_string(line) +
                  ": " + what};
}

// One "%d" integer where the format asks for one: anything but a number or
// the end of input is bad input. Returns Got::number or Got::end.
inline Got required(Scanner& in, const char* program, int32_t& v) {
  Got got = in.integer(v);
  if (got == Got::not_number) {
    throw bad_input(program, in.token_line(), "expected an integer");
  }
  if (got == Got::too_big) {
    throw bad_input(program, in.token_line(),
                    "integer does not fit in 32 bits");
  }
  return got;
}

// Runs a filter's main loop: bad input ends it with status 1 and its
// diagnostic in error, leaving every answer written before in place.
template <class Body>
int guarded(std::string& error, Body body) {
  try {
    body();
  } catch (const BadInput& e) {
    error = e.message;
    return 1;
  }
  return 0;
}

// The process around a run: standard input in, standard output out, and on
// bad input the answers so far flushed before the one diagnostic line.
// run(input, out, error) returns the exit status and fills error on bad input.
template <class Run>
int main_with(const char* program, Run run) {
  Scanner in;
  Output out(1);
  if (!in.load_fd(0)) {
    std::fprintf(stderr, "%s: cannot read standard input\n", program);
    return 1;
  }
  std::string error;
  int status = run(in, out, error);
  if (!out.flush()) {
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
    return 1;
  }
  if (status != 0) std::fprintf(stderr, "%s\n", error.c_str());
  return status;
}

}  // namespace filter
