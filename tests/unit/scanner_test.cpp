// The scanner across refills: whatever the sizes of the pieces in which the
// input arrives, every read gives what it gives on the whole input, down to
// the line numbers. Pieces of every size put every token boundary, sign and
// line end of the texts below at the edge of a refill at least once.
#include "common/reading/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using filter::Got;
using filter::Scanner;

// What a filter-like walk over the input sees: each integer read with its
// outcome and line; after anything but a number, one raw character (as a
// command letter would be read), with the scan line after it.
// Ways to read: integer() alone, or a row of three at once first, or up to
// 64 rows at once first; each must come to the same.
enum class Rows { none, one, many };

// places: where each read that is not a number stands, as a diagnostic
// would name it (token() and here(), which may read on), is seen too.
std::string walk(Scanner& s, Rows rows = Rows::none, bool places = false) {
  std::string seen;
  for (int steps = 0; steps < 1000000; ++steps) {
    int32_t many[64][3];
    int64_t first = 0;
    int n = rows == Rows::many ? s.short_rows(many, 64, first) : 0;
    for (int r = 0; r < n; ++r) {
      for (int32_t v : many[r]) {
        seen +=
            "i0:" + std::to_string(v) + '@' + std::to_string(first + r) + ' ';
      }
    }
    if (n > 0) continue;
    int32_t row[3];
    if (rows != Rows::none && s.short_row(row)) {
      for (int32_t v : row) {
        seen += "i0:" + std::to_string(v) + '@' +
                std::to_string(s.token_line()) + ' ';
      }
      continue;
    }
    int32_t v = -1;
    Got got = s.integer(v);
    std::ostringstream step;
    step << 'i' << static_cast<int>(got) << ':';
    if (got == Got::number) step << v;
    step << '@' << s.token_line() << ' ';
    if (places && got != Got::number) {
      filter::Where t = s.token(), h = s.here();
      step << "t" << t.line << ':' << t.column << ":'" << t.found << "' h"
           << h.line << ':' << h.column << ":'" << h.found << "' ";
    }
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

std::string walk(const std::string& text, std::vector<std::size_t> pieces,
                 Rows rows = Rows::none, bool places = false) {
  Scanner s;
  s.load(text, std::move(pieces));
  return walk(s, rows, places);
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

// A diagnostic names the token as written and where it stands, however
// the pieces cut it (a token cut by a refill once showed only its first
// part): so the standard error of a run is a function of its input.
TEST(Scanner, PlacesAndTokensWhateverThePieces) {
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  texts.push_back("3 1 2 2\n1 2 1\n1 2 xyz12\n1 2 1\n");
  texts.push_back("  abcdefghijklmnopqrstuvwxyz0123456789ABCDEF tail");
  texts.push_back(std::string("1 2\n3\0\06\x05 x", 10));
  for (const std::string& text : texts) {
    const std::string whole = walk(text, {}, Rows::none, true);
    for (std::size_t k = 1; k <= text.size(); ++k) {
      ASSERT_EQ(walk(text, {k}, Rows::none, true), whole)
          << "pieces of " << k << ": " << text;
    }
    ASSERT_EQ(walk(text, {1, 2, 3}, Rows::none, true), whole) << text;
  }
  EXPECT_NE(walk(texts[texts.size() - 3], {}, Rows::none, true).find("'xyz12'"),
            std::string::npos);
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

// Rows of three read at once, one or many: lines of every shape near the
// one taken at once (numbers of up to six digits, signs, doubled and other
// blanks, lines of two or four numbers, empty lines) read as integer() alone
// reads them, down to the line numbers, also where a row meets the edge of
// a refill. Odd lines come one in 8, then one in 200 (long runs of rows).
TEST(Scanner, RowsReadAsIntegersDo) {
  for (int odd : {8, 200}) {
    std::mt19937 rng(7);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % n); };
    std::string text;
    while (text.size() < 3 * Scanner::kBuffer) {
      int numbers = pick(odd) == 0 ? 2 + 2 * pick(2) : 3;
      for (int i = 0; i < numbers; ++i) {
        const char* gaps[] = {" ", " ", " ", "  ", "\t", "\n", " \r"};
        if (i > 0) text += gaps[pick(odd) == 0 ? pick(7) : 0];
        if (pick(4 * odd) == 0) text += "+-"[pick(2)];
        int digits = pick(odd) == 0 ? 5 + pick(2) : 1 + pick(4);
        for (int d = 0; d < digits; ++d)
          text += static_cast<char>('0' + pick(10));
      }
      const char* ends[] = {"\n", "\n", "\n", "\r\n", " \n", "\n\n", "x\n"};
      text += ends[pick(odd) == 0 ? pick(7) : 0];
    }
    const std::string whole = walk(text, {});
    for (std::vector<std::size_t> pieces :
         {std::vector<std::size_t>{}, {4096}, {4093, 17}, {1, 70000, 13}}) {
      ASSERT_EQ(walk(text, pieces, Rows::one), whole) << odd;
      ASSERT_EQ(walk(text, pieces, Rows::many), whole) << odd;
    }
  }
}

// Taken: the values, and the scan goes on right after the third number.
// Not taken: nothing is consumed.
TEST(Scanner, RowsOnlyInTheirShape) {
  const std::string tail = " 8" + std::string(16, ' ');
  struct Row {
    const char* text;
    bool taken;
    int32_t first;
  };
  for (Row r : {Row{" 1 22 333", true, 1}, Row{"\n4444 5 6", true, 4444},
                Row{" 0007 0 9", true, 7}, Row{" 12345 1 1", false, 12345},
                Row{" 1  2 3", false, 1}, Row{"\t1 2 3", false, 1},
                Row{" 1 -2 3", false, 1}, Row{"  1 2 3", false, 1}}) {
    const std::string text = std::string("0") + r.text + tail;
    Scanner s;
    s.load(text);
    int32_t v[3] = {0, 0, 0};
    ASSERT_EQ(s.integer(v[0]), Got::number);
    ASSERT_EQ(s.short_row(v), r.taken) << r.text;
    int32_t next = 0;
    ASSERT_EQ(s.integer(next), Got::number);
    if (r.taken) {
      EXPECT_EQ(v[0], r.first) << r.text;
    }
    EXPECT_EQ(next, r.taken ? 8 : r.first) << r.text;
  }
  const std::string text = "0 1 2 3" + std::string(10, ' ');
  Scanner s;
  s.load(text);  // the row's end is not in the buffer yet
  int32_t v[3];
  ASSERT_EQ(s.integer(v[0]), Got::number);
  EXPECT_FALSE(s.short_row(v));
}

}  // namespace
