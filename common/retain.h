// The input kept while answers are checked (--check): every byte read,
// from the start of the oldest case whose answers are not yet compared, so
// that the first case that differs can be read again (to explain it) and
// saved. Each input's bytes follow the last's, one offset for all. Past
// kMemory bytes the oldest blocks go to an unnamed temporary file: memory
// stays bounded whatever a case's size.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/pages.h"

namespace filter {

class Retained {
 public:
  // Blocks of one huge page: a heavy case kept takes a few page faults, not
  // thousands (regulate's heavy benchmark case: 14 MB kept, the check 44 %
  // slower than a plain run in 1 MiB blocks zeroed on allocation).
  static constexpr std::size_t kBlock = kHugePage;

  explicit Retained(std::size_t memory = std::size_t{64} << 20)
      : memory_(memory) {}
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

  // Keeps n more bytes read.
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
  // end, the input line where it begins, and its input's name.
  struct Case {
    uint64_t from = 0, to = 0;
    int64_t line = 1;
    const std::string* label = nullptr;
    bool whole = false;  // its end was read
  };
  void begin_case(int64_t k, uint64_t from, int64_t line,
                  const std::string* label) {
    std::lock_guard lock(m_);
    cases_[k] = {from, from, line, label, false};
  }
  void end_case(int64_t k, uint64_t to) {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return;
    it->second.to = to;
    it->second.whole = true;
  }
  // The answers of case k are compared: the bytes before the next case
  // (or before its end) may go.
  void compared(int64_t k) {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return;
    uint64_t keep = it->second.to;
    cases_.erase(cases_.begin(), std::next(it));
    if (!cases_.empty()) keep = std::min(keep, cases_.begin()->second.from);
    while (!blocks_.empty() && start_ + kBlock <= keep) {
      if (blocks_.front().at < 0) in_memory_ -= kBlock;
      if (blocks_.front().data && spare_.size() < 2)
        spare_.push_back(std::move(blocks_.front().data));
      blocks_.pop_front();
      start_ += kBlock;
    }
  }

  bool find(int64_t k, Case& c) const {
    std::lock_guard lock(m_);
    auto it = cases_.find(k);
    if (it == cases_.end()) return false;
    c = it->second;
    return true;
  }

  // The bytes from offset from to offset to, if they are still kept.
  std::string bytes(uint64_t from, uint64_t to) const {
    std::lock_guard lock(m_);
    std::string out;
    if (from < start_ || to > end_ || from > to) return out;
    out.reserve(to - from);
    for (uint64_t at = from; at < to;) {
      const Block& b = blocks_[(at - start_) / kBlock];
      std::size_t off = (at - start_) % kBlock;
      std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(to - at, kBlock - off));
      if (b.at < 0) {
        out.append(b.data.get() + off, k);
      } else {
        std::size_t was = out.size();
        out.resize(was + k);
        if (pread(file_, out.data() + was, k, b.at + static_cast<off_t>(off)) !=
            static_cast<ssize_t>(k)) {
          return {};
        }
      }
      at += k;
    }
    return out;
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
  // memory_ bytes are held. Without a file, they stay.
  void spill() {
    while (in_memory_ > memory_) {
      Block* oldest = nullptr;
      for (Block& b : blocks_) {
        if (b.at < 0 && b.used == kBlock) {
          oldest = &b;
          break;
        }
      }
      if (oldest == nullptr || !open_file()) return;
      if (pwrite(file_, oldest->data.get(), kBlock, file_end_) !=
          static_cast<ssize_t>(kBlock)) {
        return;
      }
      oldest->at = file_end_;
      oldest->data.reset();
      file_end_ += static_cast<off_t>(kBlock);
      in_memory_ -= kBlock;
    }
  }
  bool open_file() {
    if (file_ >= 0) return true;
    if (no_file_) return false;
    const char* dir = std::getenv("TMPDIR");
    file_ = open(dir != nullptr && *dir ? dir : "/tmp",
                 O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    no_file_ = file_ < 0;
    return !no_file_;
  }

  mutable std::mutex m_;
  std::size_t memory_;
  std::deque<Block> blocks_;
  uint64_t start_ = 0;  // offset of the first kept byte (a block's start)
  uint64_t end_ = 0;
  std::size_t in_memory_ = 0;
  std::map<int64_t, Case> cases_;  // those not yet compared
  std::vector<Memory> spare_;      // blocks to be used again
  int file_ = -1;
  bool no_file_ = false;
  off_t file_end_ = 0;
};

}  // namespace filter
