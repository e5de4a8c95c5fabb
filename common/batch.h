// What the reader hands on to be answered: complete units of input (a case,
// or for a long case some of its lines) in the program's own encoding, and
// where the answers go from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/scanner.h"

namespace filter {

// Bad input: where (the line of the input) and what was wrong.
struct BadInput {
  int64_t line;
  std::string what;
};

[[noreturn]] inline void fail(int64_t line, std::string what) {
  throw BadInput{line, std::move(what)};
}

// What a token other than a number in 32 bits is; kept out of line, so that
// the reading around it stays small.
[[noreturn, gnu::noinline, gnu::cold]] inline void not_integer(int64_t line,
                                                               Got got) {
  fail(line, got == Got::too_big ? "integer does not fit in 32 bits"
                                 : "expected an integer");
}

// One "%d" integer where the format asks for one: anything but a number or
// the end of input is bad input. Returns Got::number or Got::end.
inline Got required(Scanner& in, int32_t& v) {
  Got got = in.integer(v);
  if (got == Got::not_number || got == Got::too_big) [[unlikely]]
    not_integer(in.token_line(), got);
  return got;
}

// "PROGRAM: " or "PROGRAM: FILE: ", what a diagnostic line starts with.
inline std::string where(const char* program, const std::string* label) {
  std::string p = std::string(program) + ": ";
  return label ? p + *label + ": " : p;
}

// The run stops before its input is over: standard output failed, or there
// was no memory. Whoever throws it has reported why.
struct Stopped {};

template <class Word>
struct Batch {
  std::vector<Word> words;  // the units, as the program's reader wrote them
  bool fresh = true;        // first of an input: nothing carries over
  bool open = false;        // ends inside a case, which the next continues
  int64_t line = 1;         // the input line reached when it was cut
  const std::string* label = nullptr;  // the FILE it comes from, if named
};

// Where batches go to be answered: answered at once, or handed to workers.
template <class Word>
class Backend {
 public:
  virtual ~Backend() = default;
  // Takes the units of b to be answered and leaves b empty for more.
  virtual void take(Batch<Word>& b) = 0;
  // Called before a read of in that would wait: every answer to the input
  // taken so far is to be on its way out by then.
  virtual void before_wait(Scanner& in) = 0;
  // Called before every read of the input: throws Stopped once the run has
  // ended on a fault elsewhere, so that no more input is read.
  virtual void check() {}
  // A line for standard error, after the answers to everything taken.
  virtual void diagnostic(std::string line) = 0;
  // Waits until everything taken is answered and written.
  struct Ending {
    int write_err = 0;           // errno of a failed write of standard output
    bool out_of_memory = false;  // answering ran out (and said so)
  };
  virtual Ending finish() = 0;
};

}  // namespace filter
