// The integrality test, the exponent lines and the number formatting, each
// on values that a whole case cannot reach one by one.
#include "../../program/program.cpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace {

TEST(Integral, PassesWithinToleranceOfNonNegativeIntegers) {
  int t = -1;
  EXPECT_TRUE(integral(-5e-12, t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(integral(3 - 5e-12, t));
  EXPECT_EQ(t, 3);
  EXPECT_TRUE(integral(7.0, t));
  EXPECT_EQ(t, 7);
  EXPECT_TRUE(integral(2147483647.0, t));
  EXPECT_EQ(t, 2147483647);
}

TEST(Integral, TruncationFailsOrdinaryNegatives) {
  int t = 0;
  EXPECT_FALSE(integral(-1.0, t));
  EXPECT_FALSE(integral(-3.0, t));
  EXPECT_FALSE(integral(-0.5, t));
  EXPECT_FALSE(integral(-131072.0, t));  // 1e-11 still moves it
  EXPECT_FALSE(integral(2.5, t));
}

TEST(Integral, LargeNegativeIntegersPass) {
  int t = 0;
  EXPECT_TRUE(integral(-131073.0, t));
  EXPECT_EQ(t, -131073);
  EXPECT_TRUE(integral(-2147483648.0, t));
  EXPECT_EQ(t, -2147483647 - 1);
}

TEST(Integral, NonFiniteAndOutOfRangeFail) {
  int t = 0;
  EXPECT_FALSE(integral(std::numeric_limits<double>::quiet_NaN(), t));
  EXPECT_FALSE(integral(std::numeric_limits<double>::infinity(), t));
  EXPECT_FALSE(integral(-std::numeric_limits<double>::infinity(), t));
  EXPECT_FALSE(integral(2147483648.0, t));
  EXPECT_FALSE(integral(-2147483649.0, t));
  EXPECT_FALSE(integral(1e300, t));
}

std::string exponent_lines(int f, int& n) {
  std::string text;
  filter::Output o(-1);
  o.capture(&text);
  out = &o;
  n = exponent(f);
  o.flush();
  return text;
}

TEST(Exponent, LinesForEveryIndexThatFits) {
  struct Row {
    int f;
    const char* lines;
    int n;
  } rows[] = {
      {1, "DUP DUP MUL", 1},
      {2, "DUP MUL DUP MUL DUP DUP MUL DUP DUP MUL", 2},
      {3, "DUP DUP MUL DUP DUP MUL", 2},
      {4, "DUP MUL DUP DUP MUL DUP MUL DUP DUP MUL", 2},
      {5, "DUP DUP MUL DUP MUL DUP MUL DUP DUP MUL", 2},
      {6, "DUP MUL DUP MUL DUP MUL DUP DUP MUL", 1},
      {7, "DUP DUP MUL DUP DUP MUL DUP DUP MUL", 3},
  };
  for (const Row& row : rows) {
    std::string want = row.lines;
    for (char& ch : want) {
      if (ch == ' ') ch = '\n';
    }
    want += '\n';
    int n = 0;
    EXPECT_EQ(exponent_lines(row.f, n), want) << "f = " << row.f;
    EXPECT_EQ(n, row.n) << "f = " << row.f;
  }
}

TEST(Solver, ZeroPivotGivesInfinities) {
  N = 2;
  a[1][1] = 1;
  a[1][2] = 1;
  a[1][3] = 5;
  a[2][1] = 1;
  a[2][2] = 1;
  a[2][3] = 7;
  eliminuj();
  substituuj();
  EXPECT_EQ(x[2], std::numeric_limits<double>::infinity());
  EXPECT_EQ(x[1], -std::numeric_limits<double>::infinity());
}

TEST(Solver, PivotOnlyMovesOnStrictlyGreaterMagnitude) {
  N = 3;
  double rows[3][4] = {{1, 1, 1, 6}, {-1, 2, 4, 11}, {-1, 3, 9, 18}};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) a[i + 1][k + 1] = rows[i][k];
  }
  eliminuj();
  EXPECT_EQ(a[1][1], 1);
  EXPECT_EQ(a[1][4], 6);
}

// "%lf" through the output buffer must give the C library's bytes.
TEST(Fixed6, MatchesPrintf) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.0078125,
                                -0.0078125,
                                1e300,
                                -1e-7,
                                0.5e-6,
                                2.5e-6,
                                1.5,
                                -20.5,
                                123456.0000005,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 gen(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = gen();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(
        static_cast<double>(static_cast<int64_t>(gen() % 2000001) - 1000000) /
        static_cast<double>(1 << (gen() % 24)));
  }
  for (double v : values) {
    std::string text;
    filter::Output o(-1);
    o.capture(&text);
    o.fixed6(v);
    o.flush();
    char want[400];
    std::snprintf(want, sizeof want, "%lf", v);
    ASSERT_EQ(text, want);
  }
}

}  // namespace
