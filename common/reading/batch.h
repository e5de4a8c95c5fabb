// What a reader makes of the input: complete units of it (a case, or for a
// long case some of its lines) in the program's own encoding, and the
// faults it meets on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/reading/scanner.h"
#include "common/threads/blocks.h"

namespace filter {

// The modes a reader reads in, given to it by the harness: many (it may
// take many units at once: not where each case is framed), strict (it
// refuses what a well-made file never holds) and explain (each unit carries
// its input line).
struct Mode {
  bool many = false;
  bool strict = false;
  bool explain = false;
};

// A unit's input line, as explain carries it: the 64 bits of the number
// after the unit, low words first, in kLineWords<Word> words of the
// reader's encoding; line_at reads it back.
template <class Word>
inline constexpr std::size_t kLineWords = 8 / sizeof(Word);
template <class Word>
void put_line(Words<Word>& words, int64_t at) {
  static_assert(std::is_integral_v<Word> && sizeof(Word) <= 4);
  auto u = static_cast<uint64_t>(at);
  for (std::size_t i = 0; i < kLineWords<Word>; ++i)
    words.push_back(static_cast<Word>(u >> (8 * sizeof(Word) * i)));
}
template <class Word>
int64_t line_at(const Word* w) {
  uint64_t u = 0;
  for (std::size_t i = kLineWords<Word>; i-- > 0;)
    u = u << 8 * sizeof(Word) | static_cast<std::make_unsigned_t<Word>>(w[i]);
  return static_cast<int64_t>(u);
}

// What reading one input came to.
enum class Outcome { ok, failed, stop };

// Bad input: where it stands, and what was wrong.
struct BadInput {
  Where at;
  std::string what;
};

[[noreturn]] inline void fail(Where at, std::string what) {
  throw BadInput{std::move(at), std::move(what)};
}

// What a token other than a number in 32 bits is; kept out of line, so that
// the reading around it stays small.
[[noreturn, gnu::noinline, gnu::cold]] inline void not_integer(Scanner& in,
                                                               Got got) {
  fail(in.token(), got == Got::too_big ? "integer does not fit in 32 bits"
                                       : "expected an integer");
}

// One "%d" integer where the format asks for one: anything but a number or
// the end of input is bad input. Returns Got::number or Got::end.
inline Got required(Scanner& in, int32_t& v) {
  Got got = in.integer(v);
  if (got == Got::not_number || got == Got::too_big) [[unlikely]]
    not_integer(in, got);
  return got;
}

// ---- The layout of a well-made file (--strict) -----------------------------
// Numbers are written plainly, one blank between the numbers of a record,
// a line end (LF) before every record but the first, nothing else.

inline bool blank(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Takes the separator sep (' ' or '\n') before a number; false where the
// input ends there instead.
inline bool separator(Scanner& in, char sep) {
  int ch = in.peek();
  if (ch == sep) {
    in.get();
    return true;
  }
  Where at = in.here();
  if (ch < 0) {
    if (sep == '\n') fail(at, "the last line has no line end");
    return false;
  }
  if (sep == ' ') {
    fail(at, ch == '\n'  ? "the line ends too early"
             : blank(ch) ? "numbers are separated by one blank"
                         : "expected a blank");
  }
  if (ch == '\r') fail(at, "a line ends in CR LF, not LF");
  if (blank(ch)) {  // at the end of the line, or before more on it
    while (in.peek() == ' ' || in.peek() == '\t') in.get();
    int next = in.peek();
    if (next < 0 || next == '\n' || next == '\r')
      fail(at, "white space at the end of a line");
  }
  fail(in.here(), "expected the line to end");
}

// One number of a well-made file, after its separator (none, 0, for the
// first of the input). Got::end where the input ends instead of it.
inline Got strict_integer(Scanner& in, char sep, int32_t& v) {
  if (sep != 0 && !separator(in, sep)) return Got::end;
  int ch = in.peek();
  if (ch < 0) return Got::end;
  if (blank(ch)) {
    fail(in.here(), ch == '\n'   ? "a blank line"
                    : sep == ' ' ? "numbers are separated by one blank"
                                 : "white space at the start of a line");
  }
  if (ch == '+') fail(in.here(), "a number written with '+'");
  Got got = required(in, v);
  if (!in.plain_number()) fail(in.token(), "a number with a leading zero");
  return got;
}

// The end of a well-made file: the line end after the terminator, and
// nothing after it.
inline void strict_end(Scanner& in) {
  separator(in, '\n');
  if (in.peek() >= 0) fail(in.here(), "text after the terminator");
}

// How a diagnostic names an input: its FILE, or - for standard input.
inline const std::string& name_of(const std::string* label) {
  static const std::string kStandard = "-";
  return label != nullptr ? *label : kStandard;
}

// A batch of units takes about this much room.
constexpr std::size_t kBatchBytes = std::size_t{1} << 16;

}  // namespace filter
