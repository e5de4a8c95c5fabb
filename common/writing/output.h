// The answers' text: the "%d" and "%lf" conversions written straight into a
// buffer, and the buffers' way to a descriptor.
#pragma once

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// The eight decimal digits of v < 10^8, one per byte, the first digit in
// the lowest byte (so first in memory), by splitting in parallel lanes: into
// two halves of four digits, each into two of two, each into two digits.
// The divisions by 100 and 10 are multiplications that are exact for the
// lane values (below 10^4 and 10^2).
inline uint64_t eight_digits(uint32_t v) {
  uint64_t x = v / 10000 | uint64_t{v % 10000} << 32;
  uint64_t hundreds = (x * 10486) >> 20 & 0x0000007F0000007Fu;  // x / 100
  x = (x - 100 * hundreds) << 16 | hundreds;
  uint64_t tens = (x * 103) >> 10 & 0x000F000F000F000Fu;  // x / 10
  return (x - 10 * tens) << 8 | tens;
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
  } else if (s < 128) {  // beyond, |v| < 2^-74 shows as 0.000000
    // One path for every binary exponent, without a branch on it: the
    // exponents of the values written vary from one to the next.
    __extension__ typedef unsigned __int128 u128;
    u128 all = m, one = u128{1} << s;
    whole = static_cast<uint64_t>(all >> s);
    six = six_decimals(all & (one - 1), s);
  }
  if (six == 1000000) {  // rounded up to the next whole number
    six = 0;
    ++whole;
  }
  *p = '-';
  p += bits >> 63;
  // Below 10^8 (almost every value written) the digits are stored eight at
  // a time and the leading zeros shifted out, without a branch on how many
  // digits there are; the buffer has room for the bytes stored beyond.
  constexpr uint64_t kAscii = 0x3030303030303030u;
  if (whole < 100000000) {
    uint64_t digits = eight_digits(static_cast<uint32_t>(whole));
    int zeros = digits == 0 ? 7 : __builtin_ctzll(digits) >> 3;
    uint64_t text = (digits + kAscii) >> (8 * zeros);
    std::memcpy(p, &text, 8);
    p += 8 - zeros;
  } else {
    p = std::to_chars(p, p + 20, whole).ptr;
  }
  uint64_t text = ((eight_digits(static_cast<uint32_t>(six)) + kAscii) >> 8 &
                   ~uint64_t{0xFF}) |
                  '.';
  std::memcpy(p, &text, 8);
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

// Where bytes go: standard output or error, or a string in the tests. A
// write returns 0, or the errno of its failure.
class Sink {
 public:
  virtual int write(const char* s, std::size_t n) = 0;
  // One line from two parts, in one write where the sink can: lines of
  // several writers to one descriptor never mix.
  virtual int write_line(std::string_view a, std::string_view b) {
    if (int e = write(a.data(), a.size())) return e;
    return write(b.data(), b.size());
  }
  // The answers of a test case end here: where answers are checked, a
  // case is counted.
  virtual void end_case() {}

 protected:
  ~Sink() = default;
};

class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  int write(const char* s, std::size_t n) override {
    return write_all(fd_, s, n);
  }
  int write_line(std::string_view a, std::string_view b) override {
    iovec v[2] = {{const_cast<char*>(a.data()), a.size()},
                  {const_cast<char*>(b.data()), b.size()}};
    for (;;) {
      ssize_t w = ::writev(fd_, v, 2);
      if (w >= 0) {
        // Whatever a short write left goes after it.
        auto done = static_cast<std::size_t>(w);
        if (done < a.size()) {
          if (int e = write_all(fd_, a.data() + done, a.size() - done))
            return e;
          done = a.size();
        }
        return write_all(fd_, b.data() + (done - a.size()),
                         b.size() - (done - a.size()));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollfd want{fd_, POLLOUT, 0};
      if (::poll(&want, 1, -1) < 0 && errno != EINTR) return errno;
    }
  }

 private:
  int fd_;
};

class StringSink final : public Sink {
 public:
  int write(const char* s, std::size_t n) override {
    try {
      text.append(s, n);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    return 0;
  }
  std::string text;
};

// An answer as evidence against it names it: without its final full stop.
inline std::string_view against_name(std::string_view answer) {
  if (!answer.empty() && answer.back() == '.') answer.remove_suffix(1);
  return answer;
}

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
  // The text of "%d". (The room is made before end_ is read: a spill may
  // move the text to another chunk.)
  void integer(int32_t v) {
    char* at = reserve(16);
    p_ = std::to_chars(at, end_, v).ptr;
  }
  // The text of "%lf" (see filter::fixed6).
  void fixed6(double v) { p_ = filter::fixed6(reserve(kFixedMax), v); }
  // The first n bytes of text, which has N >= n bytes: a copy of fixed size,
  // where a copy of variable length is a library call.
  template <std::size_t N>
  void put_padded(const char (&text)[N], std::size_t n) {
    static_assert(N <= kChunk);
    std::memcpy(reserve(N), text, N);
    p_ += n;
  }
  // Room for n bytes (at most kChunk) to be written in place at the pointer
  // returned; commit(end) then takes them up to end.
  char* reserve(std::size_t n) {
    if (room() < n) spill();
    return p_;
  }
  void commit(char* end) { p_ = end; }

  // Whether each answer is to be followed by its reason (note).
  bool explaining() const { return explain_; }
  // Whether the reasons of the answer just written are kept: a worker makes
  // the record of an answer's evidence only then (asked before its first
  // reason; a replay keeps one answer's alone).
  bool keeps_reasons() { return explain_ && wants_note(); }
  // Whether a record's owner draws it: what only a picture reads (the whole
  // case as it stands) is made then, where the case is small enough.
  bool recording() const { return recording_; }
  // The reason for the answer just written, about input line at (0: none):
  // "# line AT: REASON" on a line of its own, after the answer's text (its
  // line ended first if the answer left it open).
  void note(int64_t at, std::string_view reason) {
    if (wants_note()) put_note(at, reason);
  }
  // The same, with the reason made by make() only where it is kept: a
  // replay for a report keeps the reasons of one answer alone.
  template <class Make>
  void note_with(int64_t at, const Make& make) {
    if (wants_note()) put_note(at, make());
  }

  // Evidence against another answer than the one just written (answer, or
  // empty: against any other), made by make() only where it is kept:
  // "# line AT: not ANSWER: REASON" after the answer's reasons.
  template <class Make>
  void against_with(int64_t at, std::string_view answer, const Make& make) {
    if (wants_note()) put_against(at, answer, make());
  }

  // The end of a test case's answers: counted where answers are checked.
  // A worker owes one after each case it answers (CaseEnds holds it to that).
  void end_case() {
#ifdef FILTER_CHECKS
    ++case_ends_;
#endif
    if (marks_ != nullptr) [[unlikely]]
      marks_->push_back(static_cast<uint32_t>(p_ - begin_));
  }

 protected:
  ~Text() = default;
  std::size_t room() const { return static_cast<std::size_t>(end_ - p_); }
  // Passes on the text in [begin_, p_) and leaves room for at least kChunk.
  virtual void spill() = 0;
  // Whether the reason about to be noted is kept; asked once per reason.
  virtual bool wants_note() { return true; }
  virtual void put_note(int64_t at, std::string_view reason) {
    if (p_ > begin_ ? p_[-1] != '\n' : !line_start_) put('\n');
    put("# ");
    if (at > 0) {
      put("line ");
      char* to = reserve(24);
      p_ = std::to_chars(to, end_, at).ptr;
      put(": ");
    }
    line(reason);
  }
  virtual void put_against(int64_t at, std::string_view answer,
                           std::string_view reason) {
    if (answer.empty()) return put_note(at, reason);
    std::string text = "not ";
    text += against_name(answer);
    text += ": ";
    text += reason;
    put_note(at, text);
  }
  // What an owner's spill() keeps of the chunk that goes: whether the text
  // ends a line there.
  void passed() { line_start_ = p_ == begin_ ? line_start_ : p_[-1] == '\n'; }

  char* begin_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
  bool explain_ = false;
  bool recording_ = false;
  bool line_start_ = true;                  // the text so far ends a line
  std::vector<uint32_t>* marks_ = nullptr;  // case ends in the chunk, if kept
  int64_t case_ends_ = 0;  // end_case() calls so far, where FILTER_CHECKS

  friend class CaseEnds;
};

// The case ends a reader read, against the end_case() calls of the worker
// that answers them: a worker that forgets one miscounts --check. Held to
// it where FILTER_CHECKS is defined (the sanitizer builds, the test
// drivers); elsewhere it does nothing.
class CaseEnds {
 public:
  // A unit read has ended its case.
  void ended() {
#ifdef FILTER_CHECKS
    ++owed_;
#endif
  }
  // The units read so far are answered through call() into text.
  template <class Call>
  void answer([[maybe_unused]] const Text& text, Call&& call) {
#ifdef FILTER_CHECKS
    int64_t before = text.case_ends_;
    call();
    if (text.case_ends_ - before != owed_) {
      std::fprintf(stderr,
                   "harness: a worker ended %lld of the %lld cases it "
                   "answered (end_case() after each)\n",
                   static_cast<long long>(text.case_ends_ - before),
                   static_cast<long long>(owed_));
      std::abort();
    }
    owed_ = 0;
#else
    call();
#endif
  }
  // The units read so far go unanswered.
  void drop() {
#ifdef FILTER_CHECKS
    owed_ = 0;
#endif
  }

 private:
  [[maybe_unused]] int64_t owed_ = 0;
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
    passed();
    into_.append(begin_, p_);
    p_ = begin_;
  }
  void explain(bool on) { explain_ = on; }

 private:
  void spill() override { flush(); }
  std::string& into_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace filter
