// The blocks that batches and answers pass in: used again, and never more
// held than is in use at once.
#include "common/threads/blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using filter::Blocks;
constexpr std::size_t kB = Blocks::kBlock;

TEST(Blocks, GivenBackIsTakenAgain) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "each block is its own allocation for the checker";
#endif
  Blocks blocks;
  void* a = blocks.take(kB);
  std::memset(a, 7, kB);
  blocks.give(a, kB);
  EXPECT_EQ(blocks.take(kB), a);
  EXPECT_EQ(blocks.held(), kB);
  blocks.give(a, kB);
}

// Batches of one size, then of another: the kept blocks of the first size
// go back before the second takes fresh memory.
TEST(Blocks, HoldsNoMoreThanInUse) {
  Blocks blocks;
  std::vector<void*> small, large;
  for (int i = 0; i < 32; ++i) small.push_back(blocks.take(kB));
  for (void* p : small) blocks.give(p, kB);
  for (int i = 0; i < 8; ++i) large.push_back(blocks.take(4 * kB));
  EXPECT_EQ(blocks.held(), 32 * kB);
  for (void* p : large) blocks.give(p, 4 * kB);
  for (void*& p : large) p = blocks.take(4 * kB);
  EXPECT_EQ(blocks.held(), 32 * kB);
  for (void* p : large) blocks.give(p, 4 * kB);
}

// A block larger than a stretch, and a vector that grows through blocks
// keeps its contents.
TEST(Blocks, VectorsGrowThroughBlocks) {
  filter::Words<uint16_t> w;
  for (uint32_t i = 0; i < (5u << 20); ++i)
    w.push_back(static_cast<uint16_t>(i * 7));
  for (uint32_t i = 0; i < (5u << 20); i += 4099) {
    ASSERT_EQ(w[i], static_cast<uint16_t>(i * 7)) << i;
  }
  filter::Words<uint16_t> v = w;
  w.clear();
  w.shrink_to_fit();
  EXPECT_EQ(v.size(), std::size_t{5} << 20);
  EXPECT_EQ(v[12345], static_cast<uint16_t>(12345 * 7));
}

}  // namespace
