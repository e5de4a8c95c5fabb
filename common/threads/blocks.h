// Large blocks (whole multiples of 64 KiB) for the buffers that pass
// between threads: batches of units and chunks of answers. They are cut
// from stretches of memory in huge pages and kept for use again: a first
// touch of a small page costs far more, byte for byte, than one of a huge
// page, and fresh small pages of batches and answers added up
// (docs/benchmarks.md, "Figures behind the design").
//
// One job asks for small pages: it holds a single batch, and a huge page
// would add 2 MiB to its peak for nothing. So do the first blocks of a
// run, which a short run alone touches.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/kernels/pages.h"

namespace filter {

class Blocks {
 public:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  Blocks() = default;
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  // The blocks of the process: buffers move between threads and runs.
  static Blocks& shared() {
    static Blocks blocks;
    return blocks;
  }

  // Whether stretches taken from now on ask for huge pages.
  void huge(bool on) {
    std::lock_guard lock(m_);
    huge_ = on;
  }

  // bytes (a multiple of kBlock) of zeroed or reused memory. Throws
  // std::bad_alloc.
  void* take(std::size_t bytes) {
    std::lock_guard lock(m_);
    if (refused()) throw std::bad_alloc();
#ifdef __SANITIZE_ADDRESS__
    void* own = ::operator new(bytes);  // each block its own, for the checker
    held_ += bytes;
    return own;
#else
    for (Free& f : free_) {
      if (f.bytes == bytes && f.head != nullptr) {
        Link* b = f.head;
        f.head = b->next;
        return b;
      }
    }
    // Blocks kept of other sizes go back to the system first, so that
    // what the run holds never exceeds what it has in use at once and
    // a stretch's slack.
    std::size_t freed = 0;
    for (Free& f : free_) {
      while (freed < bytes && f.head != nullptr) {
        Link* b = f.head;
        f.head = b->next;
        munmap(b, f.bytes);
        freed += f.bytes;
        held_ -= f.bytes;
      }
    }
    if (left_ < bytes) {
      // A fresh stretch; what is left of the last one was never touched.
      std::size_t n = bytes > kStretch ? round_up(bytes, kHugePage) : kStretch;
      bool huge = huge_;
      if (held_ == 0 && bytes <= kFirst) {
        // The first blocks come in small pages: a short run touches a few
        // of them, where the first touch of a huge page clears 2 MiB.
        n = kFirst;
        huge = false;
      }
      at_ = static_cast<char*>(map_aligned(n, huge));
      left_ = n;
    }
    void* b = at_;
    at_ += bytes;
    left_ -= bytes;
    held_ += bytes;
    return b;
#endif
  }

  // Takes back a block of bytes from take.
  void give(void* p, std::size_t bytes) noexcept {
    std::lock_guard lock(m_);
#ifdef __SANITIZE_ADDRESS__
    ::operator delete(p);
    held_ -= bytes;
#else
    Free* slot = nullptr;
    for (Free& f : free_) {
      if (f.bytes == bytes || (slot == nullptr && f.head == nullptr)) slot = &f;
      if (f.bytes == bytes) break;
    }
    if (slot == nullptr) {  // a size too many to keep: back to the system
      munmap(p, bytes);
      held_ -= bytes;
      return;
    }
    slot->bytes = bytes;
    slot->head = new (p) Link{slot->head};
#endif
  }

  // The bytes of the blocks in use or kept for use again.
  std::size_t held() {
    std::lock_guard lock(m_);
    return held_;
  }

 private:
  struct Link {
    Link* next;
  };
  struct Free {
    std::size_t bytes = 0;  // the size of the blocks kept here
    Link* head = nullptr;
  };
  static constexpr std::size_t kStretch = std::size_t{4} << 20;
  static constexpr std::size_t kFirst = 4 * kBlock;

  std::mutex m_;
  bool huge_ = false;
  char* at_ = nullptr;  // where the current stretch goes on
  std::size_t left_ = 0;
  std::size_t held_ = 0;
  Free free_[16];  // blocks given back, by size
};

// An allocator that takes large arrays as blocks: a vector of units that
// reaches 64 KiB.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > (SIZE_MAX - Blocks::kBlock) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = n * sizeof(T);
    if (bytes < Blocks::kBlock) return std::allocator<T>().allocate(n);
    return static_cast<T*>(
        Blocks::shared().take(round_up(bytes, Blocks::kBlock)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes < Blocks::kBlock) return std::allocator<T>().deallocate(p, n);
    Blocks::shared().give(p, round_up(bytes, Blocks::kBlock));
  }
  // A unit made without a value is left as it is: a reader writes every
  // unit that it adds with resize, and zeroing them first costs time for
  // nothing.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const {
    return true;
  }
};

// The units of a batch.
template <class Word>
using Words = std::vector<Word, BlockAllocator<Word>>;

// A chunk of answers: a block, or for a short one an array of its own.
struct BlockFree {
  std::size_t bytes = 0;  // of a block; 0 for an array
  void operator()(char* p) const noexcept {
    if (bytes != 0) {
      Blocks::shared().give(p, bytes);
    } else {
      delete[] p;
    }
  }
};
using Block = std::unique_ptr<char[], BlockFree>;

}  // namespace filter
