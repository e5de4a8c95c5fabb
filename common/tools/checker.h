// The comparison of --check=ANSWERS: the answers, as they come in input
// order, are compared with the file ANSWERS instead of being written, and
// the first difference is kept: the case, the line in each, the expected
// and the found text.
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
#include "common/harness/ledger.h"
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

  Checker(int fd, std::string name, Faults& faults, Ledger& ledger,
          Retained& kept)
      : fd_(fd),
        name_(std::move(name)),
        faults_(faults),
        ledger_(ledger),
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
    ledger_.difference(d_.case_no == 0 ? cases_ : d_.case_no);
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
  Ledger& ledger_;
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

}  // namespace filter
