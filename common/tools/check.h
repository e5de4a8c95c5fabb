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

#include "common/harness/faults.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/reading/scanner.h"
#include "common/tools/draw.h"
#include "common/writing/output.h"

namespace filter {

class Checker final : public Sink {
 public:
  // How much of a line a report shows around a difference, and how far
  // ahead of it white space is looked past.
  static constexpr std::size_t kLine = 4096, kAhead = 256;

  Checker(int fd, std::string name, Faults& faults, Retained& kept)
      : fd_(fd),
        name_(std::move(name)),
        faults_(faults),
        kept_(kept),
        regular_(regular(fd)),
        buf_(new char[kBuffer]) {}

  const std::string& name() const { return name_; }

  int write(const char* s, std::size_t n) override {
    while (n > 0 && !done_) {
      if (pos_ == len_ && !more(true)) {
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
    if (pos_ < len_ || more(true)) {
      extra_ = true;
      differ(false);
    }
  }

  // The first difference: in which case (0 when ANSWERS goes on after the
  // last answer), where in that case's answers, on which line of ANSWERS;
  // that line, up to kLine bytes before the difference and after it; and
  // up to kAhead bytes of ANSWERS from where they part. Only what ANSWERS
  // holds already is read for it: a pipe is not waited for.
  struct Difference {
    int64_t case_no = 0;
    uint64_t at = 0;
    int64_t line = 1;
    std::string found;
    std::size_t column = 0;  // where in found they part
    bool cut = false;        // found's line began further back
    std::string ahead;
    bool ended = false;  // ANSWERS ends there
    int64_t whole = 0;   // the cases whose answers were whole before it
  };
  bool differs() const { return differs_; }
  const Difference& difference() const { return d_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 16;

  static bool regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  // Reads more of ANSWERS; false at its end, on an error (trouble), or
  // without wait where nothing is there yet.
  bool more(bool wait) {
    if (!wait && !regular_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
    }
    for (;;) {
      ssize_t got = ::read(fd_, buf_.get(), kBuffer);
      if (got > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking ANSWERS with nothing yet: waited for, where asked.
        if (!wait) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      int err = errno;
      done_ = true;
      faults_.report(Fault{Fault::fatal, Diagnostic::unreadable(name_, err)});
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
      tail_.append(p, n);
    } else {
      line_ += std::count(p, nl + 1, '\n');
      tail_.assign(nl + 1, p + n);
      tail_cut_ = false;
    }
    if (tail_.size() > 2 * kLine) {
      tail_.erase(0, tail_.size() - kLine);
      tail_cut_ = true;
    }
  }

  // They part here: the line of ANSWERS and what follows are read for the
  // report, and the run goes no further than this case.
  void differ(bool ended) {
    done_ = differs_ = true;
    try {
      read_difference(ended);
    } catch (const std::bad_alloc&) {
      differs_ = false;  // no report of what could not be kept: no memory
      throw;
    }
    faults_.difference(d_.case_no == 0 ? cases_ : d_.case_no);
  }
  void read_difference(bool ended) {
    d_.case_no = extra_ ? 0 : cases_ + 1;
    d_.at = at_;
    d_.line = line_;
    d_.ended = ended;
    d_.whole = cases_;
    d_.cut = tail_cut_;
    if (tail_.size() > kLine) {
      d_.cut = true;
      tail_.erase(0, tail_.size() - kLine);
    }
    d_.found = tail_;
    d_.column = tail_.size();
    bool line_open = true;
    while (!ended && (d_.ahead.size() < kAhead ||
                      (line_open && d_.found.size() < d_.column + kLine))) {
      if (pos_ == len_ && !more(false)) break;
      char ch = buf_[pos_++];
      if (d_.ahead.size() < kAhead) d_.ahead += ch;
      if (ch == '\n') line_open = false;
      if (line_open && d_.found.size() < d_.column + kLine) d_.found += ch;
    }
  }

  int fd_;
  std::string name_;
  Faults& faults_;
  Retained& kept_;
  bool regular_;  // ANSWERS is a regular file: a read never waits
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
  int64_t cases_ = 0;  // cases whose answers are compared
  uint64_t at_ = 0;    // bytes compared of the case after them
  int64_t line_ = 1;   // of ANSWERS
  std::string tail_;   // ANSWERS since its last line end, the last of it
  bool tail_cut_ = false;
  bool done_ = false;
  bool differs_ = false;
  bool extra_ = false;
  Difference d_;
};

// A case answered again from its bytes, with reasons, as far as the answer
// that holds byte `at` of its answers: the line of answers that holds that
// byte, what follows it, and that answer's reasons are kept, and no reason
// before it is made. So a report costs one case's replay up to the
// difference and holds one answer.
class Replay final : public Text {
 public:
  struct Note {
    int64_t line;
    std::string reason;
  };
  // Of an answer's many reasons, the first kFirst and the last are kept.
  static constexpr std::size_t kFirst = 3;

  explicit Replay(uint64_t at) : at_(at), buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
    explain_ = true;
  }

  // The replay has what it needs.
  struct Enough {};

  void flush() {
    passed();
    capture(begin_, static_cast<std::size_t>(p_ - begin_));
    p_ = begin_;
  }

  std::string line;  // the line that holds byte at, cut to kLine each side
  std::size_t column = 0;  // where byte at is in it
  bool cut = false;        // the line began further back
  bool from_case = true;   // the line began with the case's answers (or before)
  std::string ahead;       // up to kAhead bytes from byte at on
  int64_t answer = 0;      // the answer with reasons that holds it, from 1
  std::vector<Note> notes;  // its reasons
  std::size_t reasons = 0;  // how many it has
  // Its evidence against other answers: the answer ruled out (empty: any).
  struct Against {
    std::string answer, reason;
  };
  std::vector<Against> against;

 private:
  static constexpr std::size_t kLine = Checker::kLine, kAhead = Checker::kAhead;

  void spill() override { flush(); }

  bool wants_note() override {
    flush();
    if (written_ != last_) {  // the reasons of the next answer begin
      if (answer > 0) throw Enough{};
      ++answers_;
      last_ = written_;
      if (written_ > at_) answer = answers_;
    }
    return answer > 0;
  }
  void put_against(int64_t, std::string_view answer,
                   std::string_view reason) override {
    against.push_back({std::string(answer), std::string(reason)});
  }
  void put_note(int64_t at, std::string_view reason) override {
    if (++reasons <= kFirst + 1) {
      notes.push_back({at, std::string(reason)});
    } else {
      notes.back() = {at, std::string(reason)};
    }
  }

  // Text from offset written_ on passes: what it holds of the line and of
  // what follows byte at_ is kept.
  void capture(const char* p, std::size_t n) {
    if (written_ <= at_) {
      std::size_t before =
          static_cast<std::size_t>(std::min<uint64_t>(n, at_ - written_));
      const char* nl = static_cast<const char*>(memrchr(p, '\n', before));
      if (nl != nullptr) {
        line.assign(nl + 1, p + before);
        cut = false;
        from_case = false;
      } else {
        line.append(p, before);
      }
      if (line.size() > 2 * kLine) {
        line.erase(0, line.size() - kLine);
        cut = true;
      }
      column = line.size();
      written_ += before;
      p += before;
      n -= before;
    }
    if (n == 0) return;
    if (ahead.size() < kAhead)
      ahead.append(p, std::min(n, kAhead - ahead.size()));
    if (line_open_) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      std::size_t k = nl != nullptr ? static_cast<std::size_t>(nl - p) : n;
      line.append(p, std::min(k, column + kLine -
                                     std::min(column + kLine, line.size())));
      line_open_ = nl == nullptr;
    }
    written_ += n;
  }

  uint64_t at_;
  uint64_t written_ = 0;        // bytes of answers passed
  uint64_t last_ = UINT64_MAX;  // where the last answer with reasons ended
  int64_t answers_ = 0;         // answers with reasons so far
  bool line_open_ = true;       // the line that holds byte at_ goes on
  std::unique_ptr<char[]> buf_;
};

// Answers case c of what is kept again into out, with every reason, as far
// as out needs: a batch of units at a time, as a worker is given them.
template <class F>
void replay(const Retained& kept, const Retained::Case& c, bool strict,
            Replay& out) {
  using Word = typename F::Word;
  Scanner in;
  uint64_t at = c.from;
  in.pull(
      [&](char* buf, std::size_t n) {
        std::size_t k =
            at < c.to ? kept.read(at, buf, std::min<uint64_t>(n, c.to - at))
                      : 0;
        at += k;
        return k;
      },
      c.line);
  typename F::Reader reader;
  reader.mode = {.many = false, .strict = strict, .explain = true};
  Words<Word> words;
  auto worker = std::make_unique<typename F::Worker>();
  bool continues = false;
  CaseEnds ends;
  auto answer = [&] {
    ends.answer(out, [&] {
      worker->answer(std::span<const Word>(words), continues, out);
    });
    continues = reader.inside_case();
    words.clear();
  };
  try {
    try {
      while (reader.next(in, words)) {
        if (!reader.inside_case()) ends.ended();
        if (words.size() >= kBatchBytes / sizeof(Word)) answer();
      }
    } catch (const BadInput&) {  // the units before it are answered
    }
    answer();
    out.flush();
  } catch (const Replay::Enough&) {
  }
}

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
    out += name + ": ANSWERS ends after case " + std::to_string(d.whole) +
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
    for (const Replay::Note& n : r.notes) draw->reasons.push_back(n.reason);
    for (const Replay::Against& a : r.against)
      draw->against.push_back(a.reason);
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

}  // namespace filter
