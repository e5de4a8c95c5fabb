// What the reader hands on to be answered: complete units of input (a case,
// or for a long case some of its lines) in the program's own encoding, and
// the transport that carries them to be answered and their answers out.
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

template <class Word>
struct Batch {
  std::vector<Word> words;  // the units, as the program's reader wrote them
  // Whether the first unit continues a case that the batch before it, of the
  // same input, left open. The reader's side alone decides it; the batch
  // goes to the worker that holds that case, and a worker given a batch that
  // does not continue drops any case it holds.
  bool continues = false;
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
  // Takes the units of b to be answered and leaves b empty for more.
  virtual void take(Batch<Word>& b) = 0;
  // Called before a read of in that would wait: every answer to the input
  // taken so far is to be on its way out by then. Throws Stopped when the
  // run stops while it waits.
  virtual void before_wait(Scanner& in) = 0;
  // A line for standard error, after the answers to everything taken; with
  // ends, the run ends there.
  virtual void diagnostic(std::string line, bool ends = false) = 0;
  // No memory even for a line: the run ends after the answers so far.
  virtual void out_of_memory() = 0;
  // Waits until everything taken is answered and written.
  virtual void finish() = 0;
};

}  // namespace filter
