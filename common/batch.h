// What the reader hands on to be answered: complete units of input (a case,
// or for a long case some of its lines) in the program's own encoding, and
// the transport that carries them to be answered and their answers out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/blocks.h"
#include "common/scanner.h"

namespace filter {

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
[[noreturn, gnu::noinline, gnu::cold]] inline void not_integer(
    Scanner& in, Got got) {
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
    fail(at, ch == '\n'    ? "the line ends too early"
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

// "PROGRAM: FILE:LINE:COLUMN: what (found 'TOKEN')", as GNU tools write
// the place of a fault.
inline std::string diagnostic(const char* program, const std::string* label,
                              const BadInput& e) {
  std::string line = std::string(program) + ": " + name_of(label) + ":" +
                     std::to_string(e.at.line) + ":" +
                     std::to_string(e.at.column) + ": " + e.what;
  if (!e.at.found.empty()) line += " (found '" + e.at.found + "')";
  return line;
}

// "PROGRAM: FILE: ", what other lines about an input start with.
inline std::string where(const char* program, const std::string* label) {
  return std::string(program) + ": " + name_of(label) + ": ";
}

// A batch's units take about this much room, or up to four times it where
// they continue a case.
constexpr std::size_t kBatchBytes = std::size_t{1} << 16;
constexpr std::size_t kLongBatchBytes = 4 * kBatchBytes;

template <class Word>
struct Batch {
  Words<Word> words;  // the units, as the program's reader wrote them
  // Whether the first unit continues a case that the batch before it, of the
  // same input, left open. The reader's side alone decides it; the batch
  // goes to the worker that holds that case, and a worker given a batch that
  // does not continue drops any case it holds.
  bool continues = false;
  // Units still to come of the case open at its end, where the reader
  // knows (Reader::rest()); 0 otherwise.
  uint64_t rest = 0;
  int64_t line = 1;                    // the input line reached when cut
  const std::string* label = nullptr;  // the FILE it comes from, if named
};

// Carries batches to be answered and the answers out in input order: at
// once on the reading thread, or through workers. It records every fault in
// the run's Faults and drops what can no longer go out; no exception
// crosses to the reader but std::bad_alloc and Stopped.
template <class Word>
class Transport {
 public:
  virtual ~Transport() = default;
  // Takes the units of b to be answered and leaves b empty for more, with
  // room for `room` units where a spare batch has it.
  virtual void take(Batch<Word>& b, std::size_t room) = 0;
  // Called before a read of in that would wait: every answer to the input
  // taken so far is to be on its way out by then. Throws Stopped when the
  // run stops while it waits.
  virtual void before_wait(Scanner& in) = 0;
  // A line for standard error, after the answers to everything taken; with
  // ends, the run ends there. in_case: the case the fault cuts short, where
  // answers are checked (0: none).
  virtual void diagnostic(std::string line, bool ends = false, int64_t in_case = 0) = 0;
  // No memory even for a line: the run ends after the answers so far.
  virtual void out_of_memory() = 0;
  // Waits until everything taken is answered and written.
  virtual void finish() = 0;
};

}  // namespace filter
