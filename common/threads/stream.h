// One input's raw bytes on the threaded path: the reading thread reads them
// into blocks, frames them, and hands ranges of them to workers, which
// read them again (through their own scanners) as they parse. A block is
// kept while a job may still read it or the reading thread has not handed
// it all on, and given back to the budget once neither holds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "common/reading/scanner.h"
#include "common/threads/blocks.h"
#include "common/threads/budget.h"

namespace filter {

// Where the raw bytes come from: a descriptor, or (in the tests) memory
// handed over in pieces of the given sizes as a pipe might, each piece as
// if the pipe then ran dry.
class RawInput {
 public:
  void open_fd(int fd) {
    fd_ = fd;
    struct stat st;
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  void open_memory(std::string_view data, std::vector<std::size_t> pieces) {
    fd_ = -1;
    mem_ = data;
    pieces_ = std::move(pieces);
    next_ = 0;
  }
  int fd() const { return fd_; }

  // Whether a read returns at once.
  bool ready() const {
    if (fd_ < 0) return pieces_.empty() || mem_.empty();
    if (regular_) return true;
    pollfd want{fd_, POLLIN, 0};
    return ::poll(&want, 1, 0) != 0;
  }
  // Waits until a read would return at once, or wake (a descriptor) is
  // readable: false then. Throws ReadError.
  bool wait(int wake) const {
    if (fd_ < 0 || regular_) return true;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
      if (errno != EINTR) throw ReadError{errno};
    }
    return p[1].revents == 0;
  }
  // What read() returns where a non-blocking descriptor has nothing yet:
  // the caller waits (with its wake) and reads again.
  static constexpr std::size_t kNothing = SIZE_MAX;
  // Up to n bytes into to: how many, 0 at the end, or kNothing. Throws
  // ReadError.
  std::size_t read(char* to, std::size_t n) {
    if (fd_ < 0) {
      std::size_t k = std::min(mem_.size(), n);
      if (!pieces_.empty()) {
        k = std::min(k, std::max<std::size_t>(pieces_[next_], 1));
        next_ = (next_ + 1) % pieces_.size();
      }
      std::memcpy(to, mem_.data(), k);
      mem_.remove_prefix(k);
      return k;
    }
    for (;;) {
      ssize_t got = ::read(fd_, to, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw ReadError{errno};
      return kNothing;
    }
  }

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::string_view mem_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
};

// The blocks of one input, by offset. Not thread-safe: the input's room
// (room.h) guards it, but for the bytes of a block below filled(), which
// never change and may be copied without it while a job holds the block.
class Stream {
 public:
  static constexpr std::size_t kBlock = Budget::kBlock;

  explicit Stream(Budget& budget) : budget_(budget) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { release(); }
  // Every block still kept goes back (where the input is done with).
  void release() {
    for (Piece& b : blocks_) refund(b);
  }

  // Bytes read so far, in all (the reading thread, which alone fills it,
  // reads it without the lock); and whether the input has ended (the
  // reading thread's alone).
  uint64_t filled() const { return filled_; }
  bool ended() const { return ended_; }
  void end() { ended_ = true; }

  // Whether the next read needs a fresh block (to be charged first): a
  // block taken for a read that found nothing yet stays for the next one.
  bool full() const { return filled_ == (first_ + blocks_.size()) * kBlock; }
  // Room to read into at the end: fresh, a block charged and taken (once
  // full()), or the rest of the last one.
  char* room(std::size_t& n, Block fresh) {
    if (full()) blocks_.push_back({std::move(fresh), 0});
    std::size_t used = filled_ % kBlock;
    n = kBlock - used;
    return blocks_.back().data.get() + used;
  }
  void fill(std::size_t n) { filled_ += n; }

  // The kept bytes at offset at, as far as one block holds them and limit.
  std::string_view bytes(uint64_t at, uint64_t limit) const {
    limit = std::min(limit, filled_);
    if (at >= limit) return {};
    const Piece& b = blocks_[index(at)];
    std::size_t off = at % kBlock;
    return {b.data.get() + off, static_cast<std::size_t>(std::min<uint64_t>(
                                    kBlock - off, limit - at))};
  }

  // A job will read block b (by its number), or will not read it again. A
  // block goes back once no job reads it and the reading thread has handed
  // it on: each block is looked at when one of those changes, never again.
  void take(std::size_t b) { ++blocks_[b - first_].readers; }
  void drop(std::size_t b) {
    Piece& p = blocks_[b - first_];
    if (--p.readers == 0 && (b + 1) * kBlock <= handed_) refund(p);
  }
  // Every byte before at has been handed on to jobs.
  void handed(uint64_t at) {
    if (at > handed_) {
      uint64_t end = std::min<uint64_t>(at / kBlock, first_ + blocks_.size());
      for (uint64_t b = std::max<uint64_t>(handed_ / kBlock, first_); b < end;
           ++b) {
        Piece& p = blocks_[b - first_];
        if (p.readers == 0) refund(p);
      }
      handed_ = at;
    }
    give_back();
  }
  // The blocks gone back leave the front.
  void give_back() {
    while (!blocks_.empty() && !blocks_.front().data &&
           (first_ + 1) * kBlock <= handed_) {
      blocks_.pop_front();
      ++first_;
    }
  }

 private:
  struct Piece {
    Block data;
    int readers;  // jobs that will read it
  };
  void refund(Piece& p) {  // the block goes back
    if (!p.data) return;
    p.data.reset();
    budget_.refund_input(kBlock);
  }
  std::size_t index(uint64_t at) const {
    return static_cast<std::size_t>(at / kBlock - first_);
  }
  Budget& budget_;
  std::deque<Piece> blocks_;
  uint64_t first_ = 0;  // the number of the first block kept
  uint64_t filled_ = 0;
  uint64_t handed_ = 0;
  bool ended_ = false;
};

}  // namespace filter
