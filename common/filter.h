// The harness shared by the three filters: the diagnostic for bad input, the
// required integer, and the run of a filter around its main loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "output.h"
#include "scanner.h"

namespace filter {

#ifndef FILTER_VERSION
#define FILTER_VERSION "unknown"
#endif

// What a run does with each test case: answer it, or write it on one line
// of its own in a form the filter reads as the same case (so that the input
// can be cut at line ends and answered in pieces).
enum class Mode { answer, frame };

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

// The text of --help: what the filter does, reads and writes (about), and
// what every filter shares.
inline std::string usage(const char* program, const char* about) {
  std::string p = program;
  return "Usage: " + p + " [--frame]\n" + about +
         "\n"
         "  --frame    write each test case on one line instead of answering "
         "it\n"
         "             (cut there, the input can be answered in pieces)\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Exit status: 0 when the input follows the format; 2 on a bad "
         "option;\n"
         "1 on bad input, after the line\n"
         "  " +
         p +
         ": line L: what was wrong\n"
         "on standard error. Full documentation: man " +
         p + "\n";
}

// The process around a run: the options, standard input in, standard output
// out, and on bad input the answers so far flushed before the one diagnostic
// line. run(input, out, error, mode) returns the exit status and fills error
// on bad input. about heads the text of --help.
template <class Run>
int main_with(int argc, char** argv, const char* program, const char* about,
              Run run) {
  Mode mode = Mode::answer;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string text;
    if (arg == "--frame") {
      mode = Mode::frame;
    } else if (arg == "--help") {
      text = usage(program, about);
    } else if (arg == "--version") {
      text = std::string(program) + " (cable filters) " FILTER_VERSION "\n";
    } else {
      std::fprintf(stderr, "%s: unknown option '%s'; try '%s --help'\n",
                   program, argv[i], program);
      return 2;
    }
    if (!text.empty()) {
      std::fputs(text.c_str(), stdout);
      if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write standard output\n", program);
        return 1;
      }
      return 0;
    }
  }
  Scanner in(0);
  Output out(1);
  std::string error;
  int status = run(in, out, error, mode);
  if (!out.flush()) {
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
    return 1;
  }
  if (status != 0) std::fprintf(stderr, "%s\n", error.c_str());
  return status;
}

}  // namespace filter
