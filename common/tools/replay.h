// The differing case answered again for a report: read from the input kept
// (retain.h) as far as the differing answer, with that answer's reasons and
// the evidence against the found one kept, and nothing before them made.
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
#include "common/tools/again.h"
#include "common/tools/checker.h"
#include "common/tools/draw.h"
#include "common/writing/output.h"

namespace filter {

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
  auto worker = std::make_unique<typename F::Worker>();
  try {
    answer_again<F>(in, reader, *worker, out);
  } catch (const Replay::Enough&) {
  }
}

}  // namespace filter
