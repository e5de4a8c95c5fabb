// Memory straight from the kernel at an address aligned to a huge page
// (2 MiB): mmap does not promise that alignment, and without it madvise
// gets no huge page (docs/benchmarks.md, "Figures behind the design").
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace filter {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Set by the tests of allocation failures only: asked before each large
// take of memory (straight from the kernel, or a block), which fails as
// the system's would where it says so.
inline bool (*refuse_memory)() = nullptr;
inline bool refused() { return refuse_memory != nullptr && refuse_memory(); }

// n rounded up to a whole multiple of unit.
constexpr std::size_t round_up(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

// n bytes, zeroed and untouched, at an aligned address: cut from a stretch
// one huge page longer; huge: advised to come in huge pages (a hint that
// may do nothing). Throws std::bad_alloc.
inline void* map_aligned(std::size_t n, bool huge = false) {
  if (refused()) throw std::bad_alloc();
  void* r = mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (r == MAP_FAILED) throw std::bad_alloc();
  auto lo = reinterpret_cast<uintptr_t>(r);
  uintptr_t at = round_up(lo, kHugePage);
  if (at > lo) munmap(r, at - lo);
  munmap(reinterpret_cast<void*>(at + n), lo + kHugePage - at);
  if (huge) madvise(reinterpret_cast<void*>(at), n, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(at);
}

}  // namespace filter
