// Checking answers (--check=ANSWERS): the answers, as they come in input
// order, are compared with the file ANSWERS instead of being written. At
// the first difference the run stops reading after that case, and the
// report names the case (and regulate's request), where it stands in the
// input and in ANSWERS, the expected and the found line, and the reason
// for the expected answer: the case is read again from the input kept
// (retain.h), with every answer explained.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/batch.h"
#include "common/faults.h"
#include "common/output.h"
#include "common/retain.h"
#include "common/scanner.h"

namespace filter {

class Checker final : public Sink {
 public:
  // How much of a line a report shows, and how far ahead of a difference
  // white space is looked past.
  static constexpr std::size_t kLine = 4096, kAhead = 256;

  Checker(int fd, std::string name, Faults& faults, Retained& kept)
      : fd_(fd),
        name_(std::move(name)),
        faults_(faults),
        kept_(kept),
        buf_(new char[kBuffer]) {}

  const std::string& name() const { return name_; }

  int write(const char* s, std::size_t n) override {
    while (n > 0 && !done_) {
      if (pos_ == len_ && !more()) {
        if (!done_) differ(true);
        break;
      }
      std::size_t k = std::min(n, len_ - pos_);
      const char* theirs = buf_.get() + pos_;
      std::size_t same = k;
      if (std::memcmp(s, theirs, k) != 0) {
        same = 0;
        while (s[same] == theirs[same]) ++same;
      }
      passed(theirs, same);
      s += same;
      n -= same;
      if (same < k) differ(false);
    }
    return 0;
  }

  void end_case() override {
    if (done_) return;
    kept_.compared(++cases_);
    at_ = 0;
  }

  // Every answer is in: ANSWERS must end here too.
  void finish() {
    if (done_ || faults_.over()) return;
    if (pos_ < len_ || more()) {
      extra_ = true;
      differ(false);
    }
  }

  // The first difference: in which case (0 when ANSWERS goes on after the
  // last answer), where in that case's answers, on which line of ANSWERS,
  // that line as far as kLine bytes, and kAhead bytes of ANSWERS from
  // where they part.
  struct Difference {
    int64_t case_no = 0;
    uint64_t at = 0;
    int64_t line = 1;
    std::string found;
    std::string ahead;
    bool ended = false;    // ANSWERS ends there
    int64_t whole = 0;     // the cases whose answers were whole before it
  };
  bool differs() const { return differs_; }
  const Difference& difference() const { return d_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 16;

  // Reads more of ANSWERS; false at its end or on an error (trouble).
  bool more() {
    for (;;) {
      ssize_t got = ::read(fd_, buf_.get(), kBuffer);
      if (got > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) return false;
      if (errno == EINTR) continue;
      done_ = true;
      faults_.fatal(std::string(faults_.program()) + ": " + name_ + ": " +
                    std::strerror(errno));
      return false;
    }
  }

  // The n bytes of ANSWERS at p agree: the line count and the line so far
  // follow them.
  void passed(const char* p, std::size_t n) {
    pos_ += n;
    at_ += n;
    const char* nl = static_cast<const char*>(memrchr(p, '\n', n));
    if (nl == nullptr) {
      tail_.append(p, std::min(n, kLine - std::min(kLine, tail_.size())));
      return;
    }
    line_ += std::count(p, nl + 1, '\n');
    std::size_t rest = static_cast<std::size_t>(p + n - (nl + 1));
    tail_.assign(nl + 1, std::min(rest, kLine));
  }

  // They part here: the line of ANSWERS and what follows are read for the
  // report, and the run goes no further than this case.
  void differ(bool ended) {
    done_ = differs_ = true;
    d_.case_no = extra_ ? 0 : cases_ + 1;
    d_.at = at_;
    d_.line = line_;
    d_.ended = ended;
    d_.whole = cases_;
    d_.found = tail_;
    bool line_open = true;
    while (!ended && d_.ahead.size() < kAhead) {
      if (pos_ == len_ && !more()) break;
      char ch = buf_[pos_++];
      d_.ahead += ch;
      if (ch == '\n') line_open = false;
      if (line_open && d_.found.size() < kLine) d_.found += ch;
    }
    while (line_open && d_.found.size() < kLine && (pos_ < len_ || more())) {
      char ch = buf_[pos_++];
      if (ch == '\n') break;
      d_.found += ch;
    }
    faults_.difference(d_.case_no == 0 ? cases_ : d_.case_no);
  }

  int fd_;
  std::string name_;
  Faults& faults_;
  Retained& kept_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  int64_t cases_ = 0;  // cases whose answers are compared
  uint64_t at_ = 0;    // bytes compared of the case after them
  int64_t line_ = 1;   // of ANSWERS
  std::string tail_;   // ANSWERS since its last line end
  bool done_ = false;
  bool differs_ = false;
  bool extra_ = false;
  Difference d_;
};

// A case answered again from its bytes, every answer with its reasons: the
// answers' text, and each reason with the place in the text where its
// answer ends and the input line it names.
class Replay final : public Text {
 public:
  struct Note {
    uint64_t at;
    int64_t line;
    std::string reason;
  };
  Replay() : buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
    explain_ = true;
  }
  void note(int64_t at, std::string_view reason) override {
    flush();
    notes.push_back({text.size(), at, std::string(reason)});
  }
  void flush() {
    passed();
    text.append(begin_, p_);
    p_ = begin_;
  }
  std::string text;
  std::vector<Note> notes;

 private:
  void spill() override { flush(); }
  std::unique_ptr<char[]> buf_;
};

template <class F>
void replay(const std::string& bytes, int64_t line, bool strict, Replay& out) {
  Scanner in;
  in.load(bytes, {}, line);
  typename F::Reader reader;
  if constexpr (requires { reader.strict; }) reader.strict = strict;
  if constexpr (requires { reader.explain; }) reader.explain = true;
  Words<typename F::Word> words;
  try {
    while (reader.next(in, words)) {
    }
  } catch (const BadInput&) {  // the units before it are answered
  }
  auto worker = std::make_unique<typename F::Worker>();
  worker->answer(std::span<const typename F::Word>(words), false, out);
  out.flush();
}

namespace report {

// A line as a report shows it: bytes that do not print escaped, and a long
// line cut to a window around column at (from 0), marked with "...".
inline std::string shown(std::string_view line, std::size_t at) {
  constexpr std::size_t kWidth = 64;
  std::size_t from = 0, to = line.size();
  if (line.size() > kWidth) {
    from = at > kWidth / 2 ? std::min(at - kWidth / 2, line.size() - kWidth) : 0;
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
template <class F>
std::string report_of(const Checker& c, const Retained& kept, bool strict) {
  using report::shown;
  const Checker::Difference& d = c.difference();
  std::string out;
  if (d.case_no == 0) {
    out += std::string(F::about.name) + ": ANSWERS goes on after the last answer" +
           " (case " + std::to_string(d.whole) + ")\n";
    out += "  ANSWERS:  " + c.name() + ":" + std::to_string(d.line) + "\n";
    out += "  found:    " + shown(d.found, 0) + "\n";
    return out;
  }
  Retained::Case k;
  bool have = kept.find(d.case_no, k);
  Replay r;
  if (have) replay<F>(kept.bytes(k.from, k.to), k.line, strict, r);
  // The answer that holds the difference: the one whose reason comes first
  // after it (regulate's empty line after a case has none).
  std::size_t first = r.notes.size(), last = r.notes.size();
  for (std::size_t i = 0; i < r.notes.size(); ++i) {
    if (r.notes[i].at > d.at) {
      first = i;
      break;
    }
  }
  int64_t request = 0;
  if (first < r.notes.size()) {
    last = first;
    while (last + 1 < r.notes.size() && r.notes[last + 1].at == r.notes[first].at)
      ++last;
    for (std::size_t i = 0; i <= first; ++i)
      request += i == 0 || r.notes[i].at != r.notes[i - 1].at;
  }
  std::string what = "case " + std::to_string(d.case_no);
  if (F::about.name == std::string_view("regulate")) {
    what += first < r.notes.size() ? ", request " + std::to_string(request)
                                   : ", the empty line after its answers";
  }
  if (d.ended) {
    out += std::string(F::about.name) + ": ANSWERS ends after case " +
           std::to_string(d.whole) + "; " + what + " is missing\n";
  } else {
    out += std::string(F::about.name) + ": the answers differ in " + what + "\n";
  }
  // Where it stands: the answer's line, or the line where the case begins.
  int64_t at = k.line;
  if (first < r.notes.size()) {
    at = r.notes[first].line;
  } else if (have) {
    std::string lead = kept.bytes(k.from, std::min(k.to, k.from + 4096));
    for (char ch : lead) {
      if (ch != ' ' && !(ch >= '\t' && ch <= '\r')) break;
      at += ch == '\n';
    }
  }
  if (have) out += "  input:    " + name_of(k.label) + ":" + std::to_string(at) + "\n";
  out += "  ANSWERS:  " + c.name() + ":" + std::to_string(d.line) +
         (d.ended ? " (its end)" : "") + "\n";
  // The expected line: the replayed text's line that holds the difference.
  std::string_view text = r.text;
  std::size_t pos = std::min<uint64_t>(d.at, text.size());
  std::size_t from = text.rfind('\n', pos == 0 ? std::string_view::npos : pos - 1);
  from = from == std::string_view::npos || pos == 0 ? 0 : from + 1;
  if (pos > 0 && text[pos - 1] == '\n') from = pos;
  std::size_t to = text.find('\n', pos);
  if (to == std::string_view::npos) to = text.size();
  std::size_t column = pos - from;
  out += "  expected: " + shown(text.substr(from, to - from), column) + "\n";
  if (!d.ended) out += "  found:    " + shown(d.found, column) + "\n";
  auto trimmed = [](std::string_view line) {
    std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(0, end == std::string_view::npos ? 0 : end + 1);
  };
  if (report::white_space_only(text.substr(pos), d.ahead) ||
      (!d.ended && trimmed(text.substr(from, to - from)) == trimmed(d.found))) {
    out += "            (they differ only in white space)\n";
  }
  // The reasons of that answer; of many, the first three and the last.
  std::size_t count = first < r.notes.size() ? last - first + 1 : 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 4 && i == 3) {
      out += "            (" + std::to_string(count - 4) + " more)\n";
      i = count - 2;
      continue;
    }
    out += std::string(i == 0 ? "  reason:   " : "            ") +
           r.notes[first + i].reason + "\n";
  }
  return out;
}

}  // namespace filter
