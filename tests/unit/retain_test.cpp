// The input kept for a check's report: read back as it was, cut where a
// case is cut, and its temporary file no larger than what is live.
#include "common/reading/retain.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using filter::KeepError;
using filter::Retained;
constexpr std::size_t kB = Retained::kBlock;

std::string block_of(char ch) { return std::string(kB, ch); }

// Cases of three blocks each, checked one after another, with memory for
// two: the file takes the blocks of one case, whatever the number of cases.
TEST(Retained, SpillStaysAtWhatIsLive) {
  Retained kept(2 * kB);
  for (int k = 1; k <= 12; ++k) {
    uint64_t from = kept.size();
    kept.begin_case(k, from, 1, nullptr);
    for (int b = 0; b < 3; ++b)
      kept.append(block_of(static_cast<char>('a' + k)).data(), kB);
    kept.end_case(k, kept.size());
    EXPECT_EQ(kept.bytes(from, from + 3),
              std::string(3, static_cast<char>('a' + k)));
    EXPECT_LE(kept.spilled(), 3 * kB) << "case " << k;
    kept.compared(k);
  }
}

// What went to the file reads back as it was written, across blocks.
TEST(Retained, SpilledBytesReadBack) {
  Retained kept(kB);
  std::string all;
  for (int b = 0; b < 5; ++b) {
    std::string piece(kB + 17, static_cast<char>('0' + b));
    piece[5] = '\n';
    all += piece;
    kept.append(piece.data(), piece.size());
  }
  EXPECT_GT(kept.spilled(), 0u);
  EXPECT_EQ(kept.bytes(0, all.size()), all);
  EXPECT_EQ(kept.bytes(kB - 3, 2 * kB + 9), all.substr(kB - 3, kB + 12));
}

// No folder takes the file: the run is told why, where memory would grow.
TEST(Retained, NoFolderIsSaid) {
  Retained kept(kB, {"/nonexistent/one", "/nonexistent/two"});
  std::string b = block_of('x');
  kept.append(b.data(), kB);
  try {
    kept.append(b.data(), kB);
    kept.append(b.data(), kB);
    FAIL() << "no KeepError";
  } catch (const KeepError& e) {
    EXPECT_EQ(e.where, "/nonexistent/two");
    EXPECT_EQ(e.err, ENOENT);
  }
}

// A folder that does not do is passed over for the next.
TEST(Retained, FallsBackToTheNextFolder) {
  const char* tmp = std::getenv("TMPDIR");
  Retained kept(kB, {"/nonexistent", tmp != nullptr && *tmp ? tmp : "/tmp"});
  std::string b = block_of('y');
  for (int i = 0; i < 3; ++i) kept.append(b.data(), kB);
  EXPECT_EQ(kept.spilled(), 2 * kB);
  EXPECT_EQ(kept.bytes(0, 3 * kB), b + b + b);
}

// A case cut short ends with the line where reading stopped; white space
// before a case is passed over with its lines counted.
TEST(Retained, CutCaseAndItsStart) {
  Retained kept;
  std::string text = "\n\n  3 2 2 5\n1 2 1\n1 x 1\n9 9 9\n";
  kept.append(text.data(), text.size());
  kept.begin_case(1, 0, 1, nullptr);
  kept.cut_case(1, text.find('x'));
  Retained::Case c;
  ASSERT_TRUE(kept.find(1, c, true));
  EXPECT_EQ(kept.bytes(c.from, c.to), "3 2 2 5\n1 2 1\n1 x 1\n");
  EXPECT_EQ(c.line, 3);
  EXPECT_FALSE(c.whole);
  ASSERT_TRUE(kept.find(1, c, false));
  EXPECT_EQ(c.from, 0u);
}

}  // namespace
