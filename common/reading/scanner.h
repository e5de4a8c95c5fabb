// The input scanner of the three filters: the only code that knows white
// space, signs, digits, end of input and line numbers. It reads through one
// fixed buffer that it refills as the scan reaches its end (refill.h), so
// memory does not grow with the input and answers can leave before the
// input is over.
#pragma once

#include <emmintrin.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/reading/refill.h"
#include "common/reading/retain.h"

namespace filter {

// What an integer read found, in the terms of a "%d" conversion.
enum class Got { number, end, not_number, too_big };

// Where in an input something stands: line and column, from 1 (a column
// counts bytes), and the token found there as written (empty at the end of
// the input), with bytes that do not print shown as \xHH.
struct Where {
  int64_t line = 1;
  int64_t column = 1;
  std::string found;
};

// The byte rules, read through the buffer of Refill.
class Scanner : public Refill {
 public:
  using Refill::Refill;

  // Skips white space as "%d" and a " " directive do.
  void skip_space() {
    // The position lives in a local: a member would go back to memory after
    // every byte, since a char may alias it.
    char* p = p_;
    for (;;) {
      char ch = *p;
      if (ch == '\n') {
        ++line_;
      } else if (ch != ' ' && !(ch >= '\t' && ch <= '\r')) {
        if (ch != '\0' || p != end_ || !refill()) break;
        p = p_;
        continue;
      }
      ++p;
    }
    p_ = p;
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
    // Most tokens are a short unsigned number after one blank or line end:
    // taken here, with nothing stored unless it is one; anything else goes
    // the general way below (folded into one flow, the stores of the
    // position on the way cost more instructions).
    char* q = p_;
    bool newline = *q == '\n';
    q += newline || *q == ' ';
    if (digit(*q) <= 9) {
      int n = short_digits(q, out);
      if (n > 0) {
        line_ += newline;
        tok_line_ = line_;
        tok_ = q;
        p_ = q + n;
        return Got::number;
      }
    }
    skip_space();
    tok_line_ = line_;
    tok_ = p_;
    if (p_ == end_) return Got::end;
    bool neg = false;
    if (*p_ == '-' || *p_ == '+') {
      neg = *p_ == '-';
      if (++p_ == end_) refill();
    }
    if (digit(*p_) > 9) return p_ == end_ ? Got::end : Got::not_number;
    if (short_number(neg, out)) return Got::number;
    const uint64_t limit = neg ? 2147483648u : 2147483647u;
    uint64_t v = 0;
    bool big = false;
    char* p = p_;
    for (;;) {
      unsigned d = digit(*p);
      if (d <= 9) {
        v = v * 10 + d;
        if (v > limit) {
          big = true;
          v = limit;
        }
        ++p;
      } else if (p == end_ && refill()) {
        p = p_;
      } else {
        break;
      }
    }
    p_ = p;
    if (big) return Got::too_big;
    out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v))
              : static_cast<int32_t>(v);
    return Got::number;
  }

  // K integers at once where they take the commonest shape of a line: each
  // of one to four digits, the first after at most one blank or line end,
  // the others after one blank each, all within the buffer. False, with
  // nothing consumed, for any other shape, which integer() then reads.
  template <int K>
  bool short_row(int32_t (&out)[K]) {
    char* q = p_;
    bool newline = *q == '\n';
    q += newline || *q == ' ';
    if (end_ - q < 16) return false;  // the row may go on after a refill
    unsigned n = row_at(q, out);
    if (n == 0) return false;
    line_ += newline;
    tok_line_ = line_;
    p_ = q + n;
    return true;
  }

  // Up to max lines at once, each a line end and then K integers as
  // short_row takes them, up to the next line end: their values into out,
  // their number returned, the scan left at the line end after the last.
  // The line ends are found first, so that the lines are read each on its
  // own and the reads overlap (line by line, every line waits for the end
  // of the one before). A line
  // of another shape ends the run, unread. first_line: the line of the
  // first one taken.
  template <int K>
  int short_rows(int32_t (*out)[K], int max, int64_t& first_line) {
    char* p = p_;
    if (*p != '\n') return 0;
    first_line = line_ + 1;
    const char* last = end_ - 16;  // where a line's 16 bytes still fit
    char* block = p;               // line ends 64 bytes at a time
    uint64_t ends = newlines(block) & ~uint64_t{1};  // past the one at p
    int n = 0;
    while (n < max && p < last) {
      while (ends == 0 && block + 64 < last) {
        block += 64;
        ends = newlines(block);
      }
      if (ends == 0) break;
      char* next = block + __builtin_ctzll(ends);
      ends &= ends - 1;
      if (p + 1 + row_at(p + 1, out[n]) != next || next == p + 1) break;
      ++n;
      p = next;
    }
    line_ += n;
    tok_line_ = line_;
    p_ = p;
    return n;
  }

  // The next byte, left unread, or -1 at the end.
  int peek() {
    if (p_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*p_);
  }

  // Whether the last integer was written plainly: no '+', no leading
  // zero, no "-0".
  bool plain_number() const {
    std::string t = tok_ != nullptr
                        ? std::string(tok_, end_ - tok_ < 3 ? end_ : tok_ + 3)
                        : stash_text_;
    if (t.empty()) return true;
    if (t[0] == '+') return false;
    std::size_t i = t[0] == '-';
    return i >= t.size() || t[i] != '0' ||
           (i == 0 && (t.size() < 2 || digit(t[1]) > 9));
  }

  // One raw character ("%c" or a discarded character), or -1 at the end.
  [[gnu::always_inline]] int get() {
    if (p_ == end_) [[unlikely]] {
      if (!refill()) return -1;
    }
    char ch = *p_++;
    line_ += ch == '\n';
    return static_cast<unsigned char>(ch);
  }

  // Line of the last integer read (where its token began).
  int64_t token_line() const { return tok_line_; }
  // Line of the scan position, as counted so far.
  int64_t scan_line() const { return line_; }

  // Where the last integer read began, and its token as written (the end
  // of the input when there was none), read on as far as it shows: the same
  // whatever pieces the input came in. Holds until the next integer is read.
  Where token() {
    Where w{tok_line_, 0, {}};
    if (tok_ != nullptr) {
      complete(tok_);
      w.column = column(tok_);
      w.found = text(tok_);
    } else {
      w.column = stash_column_;
      w.found = stash_text_;
    }
    if (w.found.size() > kShown) w.found = w.found.substr(0, kShown) + "...";
    w.found = printable(w.found);
    return w;
  }

  // Where the scan stands, with the token that begins there (read on as
  // token() reads); at the end, just after the last byte of the input.
  Where here() {
    complete(p_);
    if (p_ == end_ && eof_ && end_ != buf_.data() && end_[-1] == '\n') {
      return {line_ - 1, column(end_ - 1), {}};  // the last line's end
    }
    return {line_, column(p_), printable(text(p_))};
  }

  // Where the byte just taken by get() stands, with that byte.
  Where previous() const {
    const char* at = p_ - 1;
    bool nl = *at == '\n';
    return {line_ - nl, column(at), printable(std::string(1, *at))};
  }

  // A place to come back to, while no refill has happened since: the
  // reads that take many numbers at once leave a fault to be read again
  // one token at a time.
  struct Mark {
    char* p;
    int64_t line;
  };
  Mark mark() const { return {p_, line_}; }
  void rewind(const Mark& m) {
    p_ = m.p;
    line_ = tok_line_ = m.line;
  }

  // Line of the scan position; at the end, the last line of the input.
  int64_t line() const {
    return eof_ && last_byte_ == '\n' ? line_ - 1 : line_;
  }

 private:
  static std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
      if (ch >= 0x20 && ch < 0x7F && ch != '\'' && ch != '\\') {
        out += static_cast<char>(ch);
      } else {
        static const char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[ch >> 4];
        out += hex[ch & 15];
      }
    }
    return out;
  }

  static unsigned digit(char ch) {
    return static_cast<unsigned char>(ch - '0');
  }

  // The common case of integer(), without a branch per digit: up to seven
  // digits that end inside the buffer, read as one 8-byte word and combined
  // pairwise: a branch per digit costs a misprediction per number. False
  // leaves the digits unread.
  bool short_number(bool neg, int32_t& out) {
    int32_t v;
    int n = short_digits(p_, v);
    if (n == 0) return false;
    out = neg ? -v : v;
    p_ += n;
    return true;
  }

  // The digits at p as in short_number: their count (0 when there are eight
  // or more, or they reach the end of the buffer) and their value.
  int short_digits(const char* p, int32_t& out) const {
    uint64_t w;
    std::memcpy(&w, p, 8);  // the buffer has slack behind the sentinel
    uint64_t x = w ^ 0x3030303030303030u;  // digits become 0..9
    // A byte is a digit when neither it nor it plus 6 reaches 16; a carry out
    // of a byte only ever follows a non-digit, beyond the first one.
    uint64_t stop = (x | (x + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    if (stop == 0) return 0;  // eight digits or more
    int n = __builtin_ctzll(stop) >> 3;
    if (p + n == end_) return 0;  // the number may go on after a refill
    out = value<uint64_t>(p, n);
    return n;
  }

  // The value of the n digits at p, read as one word (the buffer has slack
  // behind the sentinel) and combined pairwise: up to 4 digits in a 4-byte
  // Word, up to 7 in an 8-byte one.
  template <class Word>
  static int32_t value(const char* p, int n) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    constexpr auto kZeros = static_cast<Word>(0x3030303030303030u);
    Word x = (w ^ kZeros) << (8 * sizeof w - 8 * n);  // leading zeros
    x = (x * 10 + (x >> 8)) & static_cast<Word>(0x00FF00FF00FF00FFu);
    x = (x * 100 + (x >> 16)) & static_cast<Word>(0x0000FFFF0000FFFFu);
    if constexpr (sizeof w == 8) x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
    return static_cast<int32_t>(x);
  }

  // The numbers of a row at q as short_row takes them, into out: the
  // offset just past the last one, or 0 for a row of another shape. The 16
  // bytes at q must be in the buffer.
  template <int K>
  static unsigned row_at(const char* q, int32_t (&out)[K]) {
    static_assert(K >= 1 && K <= 3, "K numbers fit in 16 bytes");
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    // A byte is a digit when it is at most 9 once '0' is taken off.
    auto digits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
    auto blanks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8(' '))));
    unsigned at = 0;
    for (int i = 0; i < K; ++i) {
      if (i > 0) {
        if (((blanks >> at) & 1) == 0) return 0;
        ++at;
      }
      // Digits from at on; the bits above the 16 loaded bytes count as
      // non-digits, so a number reaching the last byte is left alone.
      unsigned n = __builtin_ctz(~digits >> at);
      if (n - 1 > 3 || at + n >= 16) return 0;
      out[i] = value<uint32_t>(q + at, static_cast<int>(n));
      at += n;
    }
    return at;
  }

  // Bit i: byte i of the 64 at p is a line end. They may reach past the
  // filled part, into the slack: what they find there is never taken.
  static uint64_t newlines(const char* p) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      auto bits = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))));
      m |= uint64_t{bits} << (16 * i);
    }
    return m;
  }
};

}  // namespace filter
