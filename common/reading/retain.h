// The input kept while answers are checked (--check): every byte read,
// from the start of the oldest case whose answers are not yet compared, so
// that the first case that differs can be read again (to explain it) and
// saved. Each input's bytes follow the last's, one offset for all. Past
// kMemory bytes the oldest blocks go to an unnamed temporary file, whose
// freed stretches are used again and given back to the file system: memory
// and disk stay bounded by what is live, whatever a case's size.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/kernels/pages.h"

namespace filter {

// The kept input could not go to a temporary file: where it was to go and
// the errno. Memory would then grow with the case, past the stated bound.
struct KeepError {
  std::string where;
  int err;
};

class Retained {
 public:
  // Blocks of one huge page: a heavy case kept takes a few page faults, not
  // thousands.
  static constexpr std::size_t kBlock = kHugePage;

  // memory: bytes kept in memory at most; folders: where the file may go,
  // in turn (by default $TMPDIR, then /tmp).
  explicit Retained(std::size_t memory = std::size_t{64} << 20,
                    std::vector<std::string> folders = {})
      : memory_(memory), folders_(std::move(folders)) {}
  Retained(const Retained&) = delete;
  Retained& operator=(const Retained&) = delete;
  ~Retained() {
    if (file_ >= 0) close(file_);
  }

  // Bytes read so far, in all: the offset of the next one.
  uint64_t size() const {
    std::lock_guard lock(m_);
    return end_;
  }

  // Keeps n more bytes read. Throws KeepError where the oldest blocks
  // cannot be spilled, std::bad_alloc where memory runs out.
  void append(const char* p, std::size_t n) {
    std::lock_guard lock(m_);
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().used == kBlock) {
        Memory m = fresh();
        blocks_.push_back({std::move(m), 0, -1});
        in_memory_ += kBlock;
        spill();
      }
      Block& b = blocks_.back();
      std::size_t k = std::min(n, kBlock - b.used);
      std::memcpy(b.data.get() + b.used, p, k);
      b.used += k;
      end_ += k;
      p += k;
      n -= k;
    }
  }

  // A case, numbered from 1 across the inputs: where its bytes begin and
  // end (for a case still open, or cut short, where reading stopped), the
  // input line where it begins, and its input's name.
  struct Case {
    uint64_t from = 0, to = UINT64_MAX;
    int64_t line = 1;
    const std::string* label = nullptr;
    bool whole = false;  // its end was read
  };
  void begin_case(int64_t k, uint64_t from, int64_t line,
                  const std::string* label) {
    std::lock_guard lock(m_);
    cases_[k] = {from, UINT64_MAX, line, label, false};
  }
  void end_case(int64_t k, uint64_t to) {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return;
    it->second.to = to;
    it->second.whole = true;
  }
  // Case k was cut short by bad input at offset at, or by the end of its
  // input there: its bytes end with that line.
  void cut_case(int64_t k, uint64_t at) {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end() || it->second.whole) return;
    char ch = 0;
    while (at < end_ && read_locked(at, &ch, 1) == 1 && ch != '\n') ++at;
    it->second.to = std::min(at + (ch == '\n'), end_);
  }

  // The answers of case k are compared: the bytes before the next case
  // (or before its end) may go.
  void compared(int64_t k) {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return;
    uint64_t keep = std::min(it->second.to, end_);
    cases_.erase(cases_.begin(), std::next(it));
    if (!cases_.empty()) keep = std::min(keep, cases_.begin()->second.from);
    while (!blocks_.empty() && start_ + kBlock <= keep) {
      Block& b = blocks_.front();
      if (b.at < 0) {
        in_memory_ -= kBlock;
        if (spare_.size() < 2) spare_.push_back(std::move(b.data));
      } else {
        free_stretch(b.at);
      }
      blocks_.pop_front();
      start_ += kBlock;
    }
  }

  // Case k as the report, its replay and a saved case take it: to its end,
  // or for a case cut short, to where reading stopped; with skip_space,
  // from its first byte that is not white space, the line counted on.
  bool find(int64_t k, Case& c, bool skip_space = false) const {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return false;
    c = it->second;
    if (c.to > end_) c.to = end_;
    for (char ch = 0; skip_space && c.from < c.to; ++c.from) {
      if (read_locked(c.from, &ch, 1) != 1) return false;
      if (ch != ' ' && !(ch >= '\t' && ch <= '\r')) break;
      c.line += ch == '\n';
    }
    return true;
  }

  // Up to n kept bytes from offset at (within one block) into buf: how
  // many, 0 at the end of what is kept or where a read of the file fails.
  std::size_t read(uint64_t at, char* buf, std::size_t n) const {
    std::lock_guard lock(m_);
    return read_locked(at, buf, n);
  }

  // The bytes from offset from to offset to, if they are still kept.
  std::string bytes(uint64_t from, uint64_t to) const {
    std::string out;
    if (from > to) return out;
    out.resize(to - from);
    std::size_t got = 0;
    while (got < out.size()) {
      std::size_t k = read(from + got, out.data() + got, out.size() - got);
      if (k == 0) return {};
      got += k;
    }
    return out;
  }

  // The disk that the file takes; for the tests.
  uint64_t spilled() const {
    std::lock_guard lock(m_);
    struct stat st;
    if (file_ < 0 || fstat(file_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_blocks) * 512;
  }

 private:
  // A block's memory: whole huge pages at an aligned address where the
  // kernel gives them (a hint only), untouched until written.
  struct Unmap {
    void operator()(char* p) const { munmap(p, kBlock); }
  };
  using Memory = std::unique_ptr<char, Unmap>;
  struct Block {
    Memory data;  // null once in the file
    std::size_t used;
    off_t at;  // its place in the file, or -1 in memory
  };

  std::size_t read_locked(uint64_t at, char* buf, std::size_t n) const {
    if (at < start_ || at >= end_ || n == 0) return 0;
    const Block& b = blocks_[(at - start_) / kBlock];
    std::size_t off = (at - start_) % kBlock;
    std::size_t k =
        std::min({n, b.used - off, static_cast<std::size_t>(end_ - at)});
    if (b.at < 0) {
      std::memcpy(buf, b.data.get() + off, k);
      return k;
    }
    ssize_t got = pread(file_, buf, k, b.at + static_cast<off_t>(off));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  Memory fresh() {
    if (!spare_.empty()) {
      Memory m = std::move(spare_.back());
      spare_.pop_back();
      return m;
    }
    void* at = map_aligned(kBlock);
    // The first block in small pages: small inputs touch little of it.
    if (!blocks_.empty()) madvise(at, kBlock, MADV_HUGEPAGE);
    return Memory(static_cast<char*>(at));
  }

  // The oldest full blocks in memory go to the file while more than
  // memory_ bytes are held, each to a freed stretch where there is one.
  void spill() {
    while (in_memory_ > memory_) {
      Block* oldest = nullptr;
      for (Block& b : blocks_) {
        if (b.at < 0 && b.used == kBlock) {
          oldest = &b;
          break;
        }
      }
      if (oldest == nullptr) return;
      open_file();
      off_t at = file_end_;
      if (!holes_.empty()) {
        at = holes_.back();
        holes_.pop_back();
      }
      ssize_t put = pwrite(file_, oldest->data.get(), kBlock, at);
      if (put != static_cast<ssize_t>(kBlock)) {
        int err = put < 0 ? errno : ENOSPC;
        if (at != file_end_) holes_.push_back(at);
        if (file_end_ == 0) {  // a full folder holding nothing yet: the next
          close(file_);
          file_ = -1;
          ++dir_at_;
          last_err_ = err;
          continue;
        }
        throw KeepError{dir_, err};
      }
      if (at == file_end_) file_end_ += static_cast<off_t>(kBlock);
      oldest->at = at;
      oldest->data.reset();
      in_memory_ -= kBlock;
    }
  }

  // A stretch of the file no longer needed: its disk space goes back.
  void free_stretch(off_t at) {
    fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at,
              static_cast<off_t>(kBlock));
    holes_.push_back(at);
  }

  // The file, in $TMPDIR, else in /tmp; unnamed where the file system
  // allows, else named and removed at once. Throws KeepError.
  void open_file() {
    if (file_ >= 0) return;
    std::vector<std::string> dirs = folders_;
    if (dirs.empty()) {
      const char* env = std::getenv("TMPDIR");
      if (env != nullptr && *env != '\0') dirs.emplace_back(env);
      dirs.emplace_back("/tmp");
    }
    int err = last_err_;
    for (; dir_at_ < dirs.size(); ++dir_at_) {
      const std::string& dir = dirs[dir_at_];
      dir_ = dir;
      file_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (file_ < 0 &&
          (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/.kept-XXXXXX";
        file_ = mkostemp(name.data(), O_CLOEXEC);
        if (file_ >= 0) unlink(name.c_str());
      }
      if (file_ >= 0) return;
      err = last_err_ = errno;
    }
    throw KeepError{dir_, err};
  }

  mutable std::mutex m_;
  std::size_t memory_;
  std::vector<std::string> folders_;
  std::deque<Block> blocks_;
  uint64_t start_ = 0;  // offset of the first kept byte (a block's start)
  uint64_t end_ = 0;
  std::size_t in_memory_ = 0;
  std::map<int64_t, Case> cases_;  // those not yet compared
  std::vector<Memory> spare_;      // blocks to be used again
  int file_ = -1;
  std::string dir_;         // where the file is, or was to be
  std::size_t dir_at_ = 0;  // of $TMPDIR and /tmp, the one tried now
  int last_err_ = ENOSPC;   // why the one before would not do
  off_t file_end_ = 0;
  std::vector<off_t> holes_;  // stretches of the file freed, to be used again
};

}  // namespace filter
