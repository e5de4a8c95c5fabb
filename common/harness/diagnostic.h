// One fault as one value, and the one way from it to a line of standard
// error: what went wrong, the file it is about (an input, ANSWERS, a file to
// write) with the line and column there, the token found, and the errno
// behind it, rendered by render() alone. reading() is the one catch ladder
// of a reading: the one job's, the reading thread's and each worker's.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/reading/scanner.h"

namespace filter {

// The run stops before its input is over (the answers can no longer be
// written, or there was no memory): the reader's way out.
struct Stopped {};

struct Diagnostic {
  std::string what;    // empty where the errno says it all
  std::string file;    // empty: about no file
  int64_t line = 0;    // 0: no line
  int64_t column = 0;  // 0: no column (said only after a line)
  std::string found;   // the token found there, if shown
  int err = 0;         // the errno behind it, said after what

  // Bad input where the reader met it.
  static Diagnostic bad_input(const std::string* label, const BadInput& e) {
    return {e.what, name_of(label), e.at.line, e.at.column, e.at.found, 0};
  }
  // A FILE that cannot be opened or read (or ANSWERS, a file to write).
  static Diagnostic unreadable(const std::string& file, int err) {
    return {{}, file, 0, 0, {}, err};
  }
  static Diagnostic unreadable(const std::string* label, int err) {
    return unreadable(name_of(label), err);
  }
  // No memory while line `at` of an input was read (0: no place known).
  static Diagnostic no_memory(const std::string* label, int64_t at) {
    return {
        "out of memory", at > 0 ? name_of(label) : std::string(), at, 0, {}, 0};
  }
  // The input of a check cannot be kept for its report.
  static Diagnostic unkept(const KeepError& e) {
    return {"cannot keep the input for the report in a temporary file in " +
                e.where,
            {},
            0,
            0,
            {},
            e.err};
  }
  // What goes wrong outside any input.
  static Diagnostic plain(std::string what, int err = 0) {
    return {std::move(what), {}, 0, 0, {}, err};
  }
};

// "PROGRAM: FILE:LINE:COLUMN: what (found 'TOKEN')", "PROGRAM: FILE: what:
// REASON", "PROGRAM: what": the place of a fault as GNU tools write it.
inline std::string render(const char* program, const Diagnostic& d) {
  std::string s = program;
  s += ": ";
  if (!d.file.empty()) {
    s += d.file;
    if (d.line > 0) {
      s += ':';
      s += std::to_string(d.line);
      if (d.column > 0) {
        s += ':';
        s += std::to_string(d.column);
      }
    }
    s += ": ";
  }
  s += d.what;
  if (d.err != 0) {
    if (!d.what.empty()) s += ": ";
    s += std::strerror(d.err);
  }
  if (!d.found.empty()) {
    s += " (found '";
    s += d.found;
    s += "')";
  }
  return s;
}

// How a reading ended, and the line it owes.
struct Fault {
  enum Kind {
    none,     // it read to its end
    stopped,  // the run stops, and nothing is said here
    input,    // bad input or a FILE unread: said in its place, the run goes
              // on with the next FILE
    fatal,    // no memory, or no room to keep the input: said, the run ends
  };
  Kind kind = none;
  Diagnostic line;
  bool memory = false;  // no memory: the model's tables may be half made
  bool bare = false;    // not even the line's text could be made
  int64_t in_case = 0;  // checking: the case it cuts short, if any
};

// No memory while line `at` of an input was read: its line where there is
// the memory to make it.
inline Fault out_of_memory(const std::string* label, int64_t at) {
  Fault oom{Fault::fatal, {}, true, false, 0};
  try {
    oom.line = Diagnostic::no_memory(label, at);
  } catch (const std::bad_alloc&) {
    oom.bare = true;
  }
  return oom;
}

// Runs read(); what it throws becomes the Fault it is. For bad input, a
// FILE unread and an input that cannot be kept, settle(fault) then answers
// what came before and notes the case cut (fault.in_case); no memory (in
// read() or settle(), where at() says the line) and a stop end it there.
template <class Read, class Settle, class At>
Fault reading(const std::string* label, At&& at, Read&& read, Settle&& settle) {
  Fault f;
  try {
    try {
      read();
      return f;
    } catch (const BadInput& e) {
      f.kind = Fault::input;
      f.line = Diagnostic::bad_input(label, e);
    } catch (const ReadError& e) {
      f.kind = Fault::input;
      f.line = Diagnostic::unreadable(label, e.err);
    } catch (const KeepError& e) {
      f.kind = Fault::fatal;
      f.line = Diagnostic::unkept(e);
    }
    settle(f);
    return f;
  } catch (const Stopped&) {
    return Fault{Fault::stopped, {}, false, false, 0};
  } catch (const std::bad_alloc&) {
  }
  return out_of_memory(label, at());
}

}  // namespace filter
