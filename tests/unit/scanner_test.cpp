// The scanner across refills: whatever the sizes of the pieces in which the
// input arrives, every read gives what it gives on the whole input, down to
// the line numbers. Pieces of every size put every token boundary, sign and
// line end of the texts below at the edge of a refill at least once.
#include "common/scanner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using filter::Got;
using filter::Scanner;

// What a filter-like walk over the input sees: each integer read with its
// outcome and line; after anything but a number, one raw character (as a
// command letter would be read), with the scan line after it.
std::string walk(Scanner& s) {
  std::string seen;
  for (int steps = 0; steps < 10000; ++steps) {
    int32_t v = -1;
    Got got = s.integer(v);
    std::ostringstream step;
    step << 'i' << static_cast<int>(got) << ':';
    if (got == Got::number) step << v;
    step << '@' << s.token_line() << ' ';
    seen += step.str();
    if (got == Got::number) continue;
    int ch = s.get();
    step.str("");
    step << 'c' << ch << '@' << s.line() << ' ';
    seen += step.str();
    if (ch < 0) {
      seen += s.at_end() ? "end" : "NOT END";
      return seen;
    }
  }
  return seen + "runaway";
}

std::string walk(const std::string& text, std::vector<std::size_t> pieces) {
  Scanner s;
  s.load(text, std::move(pieces));
  return walk(s);
}

const std::string kTexts[] = {
    "12 -7 +3\n\n  -\n- 5 x 99999999999 -000000000000000000042\r\n",
    "\t-2147483648 2147483648 -2147483649 2147483647\n\nL 3 4\r\nE\r\nQ",
    "+",
    "-",
    "  \n",
    "7",
    "7\n",
    "-\n",
    "9x\n+-1 --2\n\n\n",
    std::string("1\0002 3", 5),  // a NUL in the input is a character
};

TEST(Scanner, AnyPieceSizesReadAsTheWhole) {
  for (const std::string& text : kTexts) {
    const std::string whole = walk(text, {});
    for (std::size_t k = 1; k <= text.size(); ++k) {
      ASSERT_EQ(walk(text, {k}), whole) << "pieces of " << k << ": " << text;
    }
    ASSERT_EQ(walk(text, {1, 2, 3}), whole) << text;
    ASSERT_EQ(walk(text, {5, 1}), whole) << text;
  }
}

TEST(Scanner, ReadsWhatTheFormatSays) {
  EXPECT_EQ(walk(kTexts[0], {1}),
            "i0:12@1 i0:-7@1 i0:3@1 i2:@3 c10@4 i2:@4 c32@4 i0:5@4 i2:@4 "
            "c120@4 i3:@4 c32@4 i0:-42@4 i1:@5 c-1@4 end");
  EXPECT_EQ(walk("+", {}), "i1:@1 c-1@1 end");  // a lone sign is consumed
  EXPECT_EQ(walk("  \n", {1}), "i1:@2 c-1@1 end");
}

// Tokens and white space far longer than a buffer.
TEST(Scanner, RunsLongerThanTheBuffer) {
  const std::size_t n = Scanner::kBuffer * 2 + 3;
  std::string text = std::string(n, ' ') + "-" + std::string(n, '0') + "17" +
                     std::string(n, '\n') + std::string(n, '9');
  for (std::vector<std::size_t> pieces :
       {std::vector<std::size_t>{}, {4096}, {1, 70000}}) {
    Scanner s;
    s.load(text, pieces);
    int32_t v = 0;
    ASSERT_EQ(s.integer(v), Got::number);
    EXPECT_EQ(v, -17);
    EXPECT_EQ(s.integer(v), Got::too_big);
    EXPECT_EQ(s.token_line(), static_cast<int64_t>(n) + 1);
    EXPECT_EQ(s.integer(v), Got::end);
  }
}

// Before each read the filter may send its answers on; the hook runs only
// when the buffer is used up, never at a second look at the end.
TEST(Scanner, HookRunsBeforeEveryRead) {
  Scanner s;
  s.load("1 2 3", {2});
  int reads = 0;
  s.before_read = [&reads] { ++reads; };
  int32_t v;
  while (s.integer(v) == Got::number) {
  }
  EXPECT_EQ(reads, 4);  // "1 ", "2 ", "3", the end
  EXPECT_EQ(s.get(), -1);
  EXPECT_TRUE(s.at_end());
  EXPECT_EQ(reads, 4);
}

}  // namespace
