// The harness shared by the three filters: the diagnostic for bad input, the
// required integer, and the run of a filter around its main loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "output.h"
#include "scanner.h"

namespace filter {

// Thrown by a program's fail(); carries the diagnostic line to the harness.
struct BadInput {
  std::string message;
};

// "PROGRAM: line L: what" for bad input.
inline BadInput bad_input(const char* program, int64_t line,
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

// Runs a filter's main loop. Everything answered leaves before each read of
// the input (a program may widen that hook); bad input or a failed read ends
// the loop with status 1 and its diagnostic in error, leaving every answer
// written before in place.
template <class Body>
int run(const char* program, Scanner& in, Output& out, std::string& error,
        Body body) {
  in.before_read = [&out] { out.flush(); };
  try {
    body();
  } catch (const BadInput& e) {
    error = e.message;
    return 1;
  } catch (const ReadError& e) {
    error = std::string(program) +
            ": cannot read standard input: " + std::strerror(e.err);
    return 1;
  }
  return 0;
}

// The process around a run: standard input in, standard output out, and on
// bad input the answers so far flushed before the one diagnostic line.
// run(input, out, error) returns the exit status and fills error on bad input.
template <class Run>
int main_with(const char* program, Run run) {
  Scanner in(0);
  Output out(1);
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
