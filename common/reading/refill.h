// The scanner's buffer and where its bytes come from: a descriptor, memory
// handed over in pieces, or a pull (a worker's job). One fixed buffer with
// a NUL sentinel and slack behind it, refilled as the scan reaches its end
// with the last integer's token kept in front where more of it would show,
// and where the scan stands among the bytes kept for --check. The byte
// rules are Scanner's (scanner.h), which reads through it.
#pragma once

#include <emmintrin.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/reading/retain.h"

namespace filter {

// A read of the input that failed; err is the errno value.
struct ReadError {
  int err;
};

class Refill {
 public:
  // Bytes taken by one read of a descriptor.
  static constexpr std::size_t kBuffer = std::size_t{1} << 17;

  // Reads file descriptor fd (standard input by default).
  explicit Refill(int fd = 0)
      : fd_(fd), regular_(regular(fd)), buf_(kBuffer + kSlack) {
    restart();
  }
  Refill(const Refill&) = delete;
  Refill& operator=(const Refill&) = delete;

  // Starts over on file descriptor fd.
  void reset(int fd) {
    fd_ = fd;
    regular_ = regular(fd);
    mem_ = {};
    pieces_.clear();
    pull_ = nullptr;
    restart();
  }

  // Reads data from memory instead, handed over in pieces of the given
  // sizes taken in turn (all at once when there are none), as a pipe might
  // deliver it. data must outlive the scan.
  void load(std::string_view data, std::vector<std::size_t> pieces = {},
            int64_t first_line = 1) {
    fd_ = -1;
    mem_ = data;
    pieces_ = std::move(pieces);
    next_piece_ = 0;
    pull_ = nullptr;
    restart();
    line_ = tok_line_ = first_line;
  }

  // Reads what pull gives instead: each call puts up to n bytes at buf and
  // says how many, 0 at the end. The first byte stands on first_line, after
  // `column` bytes of its line, at `offset` among the input's bytes.
  // before: the byte before the first (-1 at the input's start), with
  // before_column bytes of its line before it; the scan then places the
  // input's end as it would, had it read from the start.
  using Pull = std::function<std::size_t(char* buf, std::size_t n)>;
  void pull(Pull from, int64_t first_line = 1, int64_t column = 0,
            uint64_t offset = 0, int before = -1, int64_t before_column = 0) {
    load({}, {}, first_line);
    pull_ = std::move(from);
    col_base_ = column;
    origin_ = base_ = offset;
    if (before >= 0) {
      buf_[0] = static_cast<char>(before);
      p_ = end_ = buf_.data() + 1;
      *end_ = '\0';
      tok_ = p_;
      col_base_ = before_column;
      origin_ = base_ = offset - 1;
      read_ = 1;
    }
  }

  // Every byte read goes to r as well (null: to none), so that the input
  // can be read again; set before reset() or load().
  void keep(Retained* r) { keep_ = r; }
  // Where the scan stands among all the bytes kept.
  uint64_t offset() const {
    return base_ + static_cast<uint64_t>(p_ - buf_.data());
  }

  // Called before every read of the input, so that the filter can send on
  // what it has answered: nothing then waits for input that it does not need.
  std::function<void()> before_read;

  // Whether the next read returns at once: input is waiting, or the end.
  // Input from memory in pieces arrives as from a pipe that has run dry.
  bool ready() const {
    if (fd_ < 0) return pieces_.empty() || mem_.empty();
    if (regular_) return true;  // no poll per read of a file
    pollfd want{fd_, POLLIN, 0};
    return ::poll(&want, 1, 0) != 0;  // an error shows at the read
  }

  // The descriptor read, or -1 for input from memory.
  int fd() const { return fd_; }

 protected:
  ~Refill() = default;

  // Bytes of a token shown in a diagnostic.
  static constexpr std::size_t kShown = 32;

  // The column of the byte at p in the buffer.
  int64_t column(const char* p) const {
    for (const char* q = p; q > buf_.data(); --q) {
      if (q[-1] == '\n') return p - q + 1;
    }
    return col_base_ + (p - buf_.data()) + 1;
  }

  // The token that begins at p: up to white space or the buffer's end, at
  // most kShown + 1 bytes.
  std::string text(const char* p) const {
    const char* q = p;
    while (q < end_ && static_cast<std::size_t>(q - p) <= kShown && *q != ' ' &&
           !(*q >= '\t' && *q <= '\r')) {
      ++q;
    }
    return std::string(p, q);
  }

  // Starts the scan over with an empty buffer.
  void restart() {
    p_ = end_ = buf_.data();
    *end_ = '\0';
    eof_ = false;
    last_byte_ = '\0';
    line_ = tok_line_ = 1;
    tok_ = p_;
    col_base_ = 0;
    origin_ = keep_ != nullptr ? keep_->size() : 0;
    read_ = 0;
    base_ = origin_;
  }

  // With every buffered byte consumed (a scan loop's own position may be
  // ahead of p_), reads the next piece of input, where the scan goes on.
  [[gnu::noinline]] bool refill() {
    p_ = end_;
    return fetch(end_);
  }

  // Whether the text that begins at t may go on past the buffered bytes and
  // is short enough that more of it would show.
  bool open_short(const char* t) const {
    if (end_ - t >= static_cast<std::ptrdiff_t>(kShown + 1)) return false;
    for (const char* q = t; q < end_; ++q) {
      if (*q == ' ' || (*q >= '\t' && *q <= '\r')) return false;
    }
    return true;
  }

  // Reads on while the text at t (a member position) may go on and would
  // show more: a diagnostic's token, whole whatever the pieces.
  void complete(const char* t) {
    while (!eof_ && open_short(t)) {
      if (!fetch(std::min(p_, const_cast<char*>(t)), &t)) break;
    }
  }

  // Reads more input after the buffered bytes from keep on, which move to the
  // front of the buffer with the last integer's token where it may go on and
  // would show more (else its text and column are kept aside, whole); also
  // (if not null) moves with them. A NUL after the bytes stops every scan
  // loop there. False, for good, once a read finds the end.
  bool fetch(char* keep, const char** also = nullptr) {
    if (eof_) return false;
    if (end_ != buf_.data()) last_byte_ = end_[-1];
    if (before_read) before_read();
    if (tok_ != nullptr && tok_ < keep) {
      if (open_short(tok_)) {
        keep = const_cast<char*>(tok_);
      } else {
        stash_column_ = column(tok_);
        stash_text_ = text(tok_);
        tok_ = nullptr;
      }
    }
    char* buf = buf_.data();
    int64_t col_base = col_base_;
    col_base_ = column(keep) - 1;
    std::ptrdiff_t shift = keep - buf;
    std::size_t moved = static_cast<std::size_t>(end_ - keep);
    // What the move covers is kept aside, for the end (a token's few bytes).
    std::string under(
        buf, std::min<std::size_t>(moved, static_cast<std::size_t>(shift)));
    std::memmove(buf, keep, moved);
    auto move = [&](std::ptrdiff_t by) {
      p_ -= by;
      end_ -= by;
      if (tok_ != nullptr) tok_ -= by;
      if (also != nullptr) *also -= by;
    };
    move(shift);
    std::size_t room = kBuffer - moved;
    std::size_t n = fd_ >= 0 ? read_fd(end_, room)
                    : pull_  ? pull_(end_, room)
                             : read_memory(end_, room);
    if (n == 0) {
      // The end: the bytes go back where they were, so that the positions
      // a scan loop holds stay good.
      eof_ = true;
      std::memmove(keep, buf, moved);
      std::memcpy(buf, under.data(), under.size());
      move(-shift);
      col_base_ = col_base;
      *end_ = '\0';
      return false;
    }
    if (keep_ != nullptr) keep_->append(end_, n);
    read_ += n;
    end_ += n;
    *end_ = '\0';
    base_ = origin_ + read_ - static_cast<uint64_t>(end_ - buf);
    return true;
  }

  // A non-blocking descriptor with nothing to read is waited for.
  std::size_t read_fd(char* to, std::size_t room) {
    for (;;) {
      ssize_t got = ::read(fd_, to, room);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw ReadError{errno};
      pollfd want{fd_, POLLIN, 0};
      if (::poll(&want, 1, -1) < 0 && errno != EINTR) throw ReadError{errno};
    }
  }

  std::size_t read_memory(char* to, std::size_t room) {
    std::size_t n = std::min(mem_.size(), room);
    if (!pieces_.empty()) {
      n = std::min(n, std::max<std::size_t>(pieces_[next_piece_], 1));
      next_piece_ = (next_piece_ + 1) % pieces_.size();
    }
    std::memcpy(to, mem_.data(), n);
    mem_.remove_prefix(n);
    return n;
  }

  static bool regular(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  int fd_;
  bool regular_;  // a regular file: a read never waits
  std::string_view mem_;
  std::vector<std::size_t> pieces_;
  std::size_t next_piece_ = 0;
  Pull pull_;

  // Bytes behind the buffer's filled part and its sentinel that a scan
  // may load but never takes.
  static constexpr std::size_t kSlack = 64;
  std::vector<char> buf_;
  char* p_;
  char* end_;
  bool eof_;
  char last_byte_;  // the byte before the buffer's first one
  int64_t line_;
  int64_t tok_line_;
  // The last integer's token: where it begins, or null once its text is
  // kept aside (whole: it ended, or is longer than is shown), with its
  // column.
  const char* tok_ = nullptr;
  int64_t stash_column_ = 1;
  std::string stash_text_;
  int64_t col_base_ = 0;  // bytes of the line before the buffer's first one
  Retained* keep_ = nullptr;
  uint64_t origin_ =
      0;               // the offset of the input's first byte among those kept
  uint64_t read_ = 0;  // bytes of the input read so far
  uint64_t base_ = 0;  // the offset of the buffer's first byte among those kept
};

}  // namespace filter
