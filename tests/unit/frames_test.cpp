// The reading thread's framing: the byte kernels of every set give the
// masks and counts of the plain loop, and integer runs are counted to the
// byte where a "%d" reader would find them, however the bytes are cut.
#include "common/framing/frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/framing/runs.h"
#include "common/kernels/bytes.h"
#include "kernel_sets.h"

namespace {

using filter::Runs;
namespace bytes = filter::bytes;

class Bytes : public KernelSet<bytes::Kernels, bytes::kKernels> {};

// Every byte value at every place of a block, and random blocks.
TEST_P(Bytes, ClassesAndLineEndsAsThePlainLoop) {
  std::mt19937 rng(5);
  std::string block(64, ' ');
  for (int v = 0; v < 256; ++v) {
    for (int at = 0; at < 64; ++at) {
      for (char& c : block)
        c = static_cast<char>(rng() % 4 == 0 ? rng() : "0 \n-"[rng() % 4]);
      block[static_cast<std::size_t>(at)] = static_cast<char>(v);
      bytes::Classes a = k->classify(block.data()),
                     b = bytes::classify_plain(block.data());
      ASSERT_EQ(a.ws, b.ws) << v << " at " << at;
      ASSERT_EQ(a.digit, b.digit) << v << " at " << at;
      ASSERT_EQ(a.sign, b.sign) << v << " at " << at;
    }
  }
  for (int n = 0; n < 5000; n += 1 + n / 7) {
    std::string text(static_cast<std::size_t>(n), 'x');
    for (char& c : text) c = rng() % 5 == 0 ? '\n' : static_cast<char>(rng());
    int64_t want = 0;
    for (char c : text) want += c == '\n';
    ASSERT_EQ(k->newlines(text.data(), text.size()), want) << n;
  }
}
INSTANTIATE_KERNEL_SETS(Bytes);

// Where the k-th integer of text (from the start) ends, read as "%d" reads
// it; npos where the input breaks the plain shape first (or has fewer).
std::size_t plain_end(const std::string& text, int k) {
  std::size_t i = 0;
  for (int n = 0; n < k; ++n) {
    while (i < text.size() &&
           (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
      ++i;
    if (i == text.size()) return std::string::npos;
    if (text[i] == '-' || text[i] == '+') ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
      return std::string::npos;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] != ' ' &&
        !(text[i] >= '\t' && text[i] <= '\r'))
      return std::string::npos;
  }
  return i;
}

class Counting : public ::testing::TestWithParam<filter::isa::Isa> {
 protected:
  void SetUp() override {
    if (!filter::isa::runs(GetParam())) GTEST_SKIP();
  }
};

// Random streams of integers, now and then a byte that breaks the shape,
// cut into pieces anywhere: the count ends where the plain reading does.
TEST_P(Counting, EndsWhereTheReaderDoes) {
  std::mt19937 rng(9);
  const char* blanks[] = {" ", "\n", "  ", "\r\n", "\t", "\n\n  \n"};
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    int count = 1 + static_cast<int>(rng() % 120);
    for (int n = 0; n < count + 3; ++n) {
      text += blanks[rng() % 6];
      if (rng() % 10 == 0) text += rng() % 2 ? "-" : "+";
      int digits = 1 + static_cast<int>(rng() % (rng() % 8 == 0 ? 40 : 5));
      for (int d = 0; d < digits; ++d)
        text += static_cast<char>('0' + rng() % 10);
      if (rng() % 200 == 0) text += "x-+\x01"[rng() % 4];
    }
    text += " ";
    std::size_t want = plain_end(text, count);
    Runs runs;
    runs.expect(static_cast<uint64_t>(count));
    std::size_t at = 0, got = std::string::npos;
    bool odd = false;
    while (at < text.size()) {
      std::size_t piece = rng() % 3 == 0 ? text.size() : 1 + rng() % 200;
      piece = std::min(piece, text.size() - at);
      Runs::Step s = runs.scan(text.data() + at, piece, false, GetParam());
      if (s.got == Runs::Got::end) {
        got = at + s.at;
        break;
      }
      if (s.got == Runs::Got::odd) {
        odd = true;
        break;
      }
      at += piece;
    }
    if (want == std::string::npos) {
      ASSERT_TRUE(odd) << trial << ": '" << text << "' ended at " << got;
    } else {
      ASSERT_FALSE(odd) << trial << ": '" << text << "'";
      ASSERT_EQ(got, want) << trial << ": '" << text << "'";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Sets, Counting, ::testing::ValuesIn(filter::isa::kAll),
                         kernel_set_name);

}  // namespace
