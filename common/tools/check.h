// Checking answers (--check=ANSWERS): the answers, as they come in input
// order, are compared with the file ANSWERS instead of being written. At
// the first difference the run stops reading after that case, and the
// report names the case (and regulate's request), where it stands in the
// input and in ANSWERS, the expected and the found line, and the reason
// for the expected answer: the case is read again from the input kept
// (retain.h) as far as the differing answer, with that answer explained.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/diagnostic.h"
#include "common/harness/faults.h"
#include "common/harness/options.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/reading/scanner.h"
#include "common/tools/checker.h"
#include "common/tools/draw.h"
#include "common/tools/replay.h"
#include "common/tools/save.h"
#include "common/writing/output.h"

namespace filter {

namespace report {

// A line as a report shows it: bytes that do not print escaped, and a long
// line cut to a window around column at (from 0), marked with "...".
inline std::string shown(std::string_view line, std::size_t at) {
  constexpr std::size_t kWidth = 64;
  std::size_t from = 0, to = line.size();
  if (line.size() > kWidth) {
    from =
        at > kWidth / 2 ? std::min(at - kWidth / 2, line.size() - kWidth) : 0;
    to = from + kWidth;
  }
  std::string out = from > 0 ? "..." : "";
  for (unsigned char ch : line.substr(from, to - from)) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch < 0x20 || ch >= 0x7F || ch == '\\') {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  if (to < line.size()) out += "...";
  return out;
}

// Whether a and b differ in white space only, as far as both are seen.
inline bool white_space_only(std::string_view a, std::string_view b) {
  auto ink = [](std::string_view s) {
    std::string out;
    for (char ch : s) {
      if (ch != ' ' && !(ch >= '\t' && ch <= '\r')) out += ch;
    }
    return out;
  };
  std::string x = ink(a), y = ink(b);
  if (x.empty() || y.empty()) return x.empty() && y.empty();
  std::size_t n = std::min(x.size(), y.size());
  return x.compare(0, n, y, 0, n) == 0;
}

}  // namespace report

// The report of the first difference, as it goes to standard output.
// draw, where given, learns what a picture of the difference shows.
template <class F>
std::string report_of(const Checker& c, const Retained& kept, bool strict,
                      Drawing* draw = nullptr) {
  using report::shown;
  const Checker::Difference& d = c.difference();
  const std::string name = F::about.name;
  std::string out;
  if (d.case_no == 0) {
    out += name + ": ANSWERS goes on after the last answer (case " +
           std::to_string(d.whole) + ")\n";
    out += "  ANSWERS:  " + c.name() + ":" + std::to_string(d.line) + "\n";
    out += "  found:    " + shown(d.found, 0) + "\n";
    return out;
  }
  Retained::Case k;
  bool have = kept.find(d.case_no, k, F::free_space);
  Replay r(d.at);
  if (have) replay<F>(kept, k, strict, r);
  std::string what = "case " + std::to_string(d.case_no);
  if (F::about.part != nullptr) {
    what += r.answer > 0 ? ", " + std::string(F::about.part) + " " +
                               std::to_string(r.answer)
                         : ", the empty line after its answers";
  }
  // The expected line as ANSWERS has it: where it began in an earlier
  // case's answers, with what they agree on of those.
  std::string expected = r.line;
  std::size_t column = r.column;
  if (r.from_case && !r.cut && d.column > column && !d.cut) {
    expected.insert(0, d.found, 0, d.column - column);
    column = d.column;
  }
  if (!d.ended) {
    out += name + ": the answers differ in " + what + "\n";
  } else if (d.at == 0) {
    out += name + ": ANSWERS " +
           (d.whole == 0 ? std::string("is empty")
                         : "ends after case " + std::to_string(d.whole)) +
           "; case " + std::to_string(d.case_no) + " is missing\n";
  } else {
    out += name + ": ANSWERS ends inside " + what +
           (column == expected.size() ? ": a line end is missing" : "") + "\n";
  }
  // Where it stands: the answer's line, or the line where the case begins.
  int64_t at = r.answer > 0 && !r.notes.empty() ? r.notes.front().line : k.line;
  if (have)
    out += "  input:    " + name_of(k.label) + ":" + std::to_string(at) + "\n";
  out += "  ANSWERS:  " + c.name() + ":" + std::to_string(d.line) +
         (d.ended ? " (its end)" : "") + "\n";
  auto window = [](const std::string& line, std::size_t at, bool cut) {
    return (cut ? "..." : "") + shown(line, at);
  };
  out += "  expected: " + window(expected, column, r.cut) + "\n";
  if (!d.ended) {
    out += "  found:    " + window(d.found, d.column, d.cut) + "\n";
    auto trimmed = [](std::string_view line) {
      std::size_t end = line.find_last_not_of(" \t\r");
      return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
    };
    if (report::white_space_only(r.ahead, d.ahead) ||
        trimmed(expected) == trimmed(d.found)) {
      out += "            (they differ only in white space)\n";
    }
  }
  // The reasons of that answer; of many, the first three and the last.
  for (std::size_t i = 0; i < r.notes.size(); ++i) {
    if (i == Replay::kFirst && r.reasons > Replay::kFirst + 1) {
      out += "            (" + std::to_string(r.reasons - Replay::kFirst - 1) +
             " more)\n";
    }
    out += std::string(i == 0 ? "  reason:   " : "            ") +
           r.notes[i].reason + "\n";
  }
  if (draw != nullptr) {
    draw->answer = r.answer;
    draw->expected = expected;
    draw->found = d.found;
  }
  // What speaks against the found answer: evidence against it by name, or
  // against any answer but the expected one.
  if (!d.ended) {
    std::string_view found = d.found;
    std::size_t end = found.find_last_not_of(" \t\r");
    found = found.substr(0, end == std::string_view::npos ? 0 : end + 1);
    bool first = true;
    for (const Replay::Against& a : r.against) {
      if (!a.answer.empty() && a.answer != found) continue;
      out += std::string(first ? "  against:  " : "            ") +
             (a.answer.empty() ? a.reason
                               : "not " + std::string(against_name(a.answer)) +
                                     ": " + a.reason) +
             "\n";
      first = false;
    }
  }
  return out;
}

// A picture of a case (stress.h): the report's line that says where it went
// or why there is none.
template <Filter F>
std::string drawn(const Options& o, std::string_view input, Drawing& d);

// The report of a check's first difference, on out; with --save-case, the
// case that differs saved as an input of its own: as the report reads it,
// with the terminator after it where it is whole.
template <Filter F>
void report_difference(const Options& o, const Checker& c, const Retained& kept,
                       Sink& out, Faults& faults) {
  Drawing picture;
  std::string text = report_of<F>(c, kept, o.strict, &picture);
  Retained::Case k;
  // The picture, of a case small enough to be seen.
  if (o.draw && c.difference().case_no > 0 &&
      kept.find(c.difference().case_no, k, F::free_space)) {
    constexpr uint64_t kMost = uint64_t{1} << 20;
    std::string input;
    if (k.to - k.from <= kMost) {
      input.resize(static_cast<std::size_t>(k.to - k.from));
      std::size_t got = 0;
      while (got < input.size()) {
        std::size_t n =
            kept.read(k.from + got, input.data() + got, input.size() - got);
        if (n == 0) break;
        got += n;
      }
      input.resize(got);
      input += F::terminator;
    }
    text += drawn<F>(o, input, picture);
  }
  if (o.save_case && c.difference().case_no > 0 &&
      kept.find(c.difference().case_no, k, F::free_space)) {
    int err = save_kept(*o.save_case, kept, k.from, k.to,
                        k.whole ? F::terminator : std::string_view());
    if (err != 0) {
      faults.say(Diagnostic::unreadable(*o.save_case, err));
      faults.trouble();
    } else {
      text += "  saved:    " + *o.save_case + "\n";
    }
  }
  if (int err = out.write(text.data(), text.size())) faults.write_failed(err);
}

}  // namespace filter
