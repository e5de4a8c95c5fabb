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

TEST(Mod, AgreesWithTruncatingRemainder) {
  std::mt19937_64 gen(5);
  std::vector<int> xs = {0,   1,    -1,        99,        -99,
                         100, -100, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int i = 0; i < 20000; ++i) xs.push_back(static_cast<int32_t>(gen()));
  for (int x : xs) {
    for (int d = 2; d <= 100; ++d)
      ASSERT_EQ(mod(x, d), x % d) << x << " % " << d;
  }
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

// Puts an n x (n + 1) system into lane l of a.
void system_in_lane(int l, int n, const double* rows) {
  N = n;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= n; ++k) a[i + 1][k + 1][l] = rows[i * (n + 1) + k];
  }
}

// Each lane pivots on its own: lane 0 meets a zero pivot, lane 1 keeps its
// first row on equal magnitudes, lane 2 exchanges rows in the second pass.
TEST(Solver, LanesSolveTheirOwnSystems) {
  const double singular[] = {1, 1, 5, 1, 1, 7};
  const double equal[] = {1, 1, 5, 1, 0, 7};
  const double three[] = {1, 1, 1, 6, 1, 2, 4, 11, 1, 3, 9, 18};
  system_in_lane(0, 2, singular);
  system_in_lane(1, 2, equal);
  for (int l = 2; l < kLanes; ++l) system_in_lane(l, 2, equal);
  eliminuj();
  substituuj();
  EXPECT_EQ(x[2][0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(x[1][0], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(x[2][1], -2);
  EXPECT_EQ(x[1][1], 7);
  for (int l = 0; l < kLanes; ++l) system_in_lane(l, 3, three);
  eliminuj();
  substituuj();
  EXPECT_EQ(x[1][5], 3);
  EXPECT_EQ(x[2][5], 2);
  EXPECT_EQ(x[3][5], 1);
}

TEST(Solver, PivotOnlyMovesOnStrictlyGreaterMagnitude) {
  const double rows[] = {1, 1, 1, 6, -1, 2, 4, 11, -1, 3, 9, 18};
  for (int l = 0; l < kLanes; ++l) system_in_lane(l, 3, rows);
  eliminuj();
  EXPECT_EQ(a[1][1][3], 1);
  EXPECT_EQ(a[1][4][3], 6);
}

// Every compilation of the solver gives the same bits on random systems,
// NaN and infinities included (singular systems), on this processor's
// instruction sets.
TEST(Solver, SameBitsOnEveryInstructionSet) {
  using filter::simd::Isa;
  struct Build {
    Isa isa;
    void (*eliminuj)();
    void (*substituuj)();
  } builds[] = {{Isa::x86_64, eliminuj_x86_64, substituuj_x86_64},
                {Isa::avx2, eliminuj_avx2, substituuj_avx2},
                {Isa::avx512, eliminuj_avx512, substituuj_avx512}};
  std::mt19937_64 gen(11);
  for (int round = 0; round < 2000; ++round) {
    int n = 1 + static_cast<int>(gen() % 8);
    double start[10][10][kLanes];
    for (int i = 1; i <= n; ++i) {
      for (int k = 1; k <= n + 1; ++k) {
        for (int l = 0; l < kLanes; ++l) {
          int span = gen() % 3 == 0 ? 3 : 200;  // small values: singular ones
          start[i][k][l] = static_cast<double>(
              static_cast<int64_t>(gen() % (2 * span + 1)) - span);
        }
      }
    }
    uint64_t want[10][kLanes] = {};
    bool first = true;
    for (const Build& b : builds) {
      if (b.isa > filter::simd::widest()) continue;
      N = n;
      std::memcpy(a, start, sizeof a);
      b.eliminuj();
      b.substituuj();
      for (int i = 1; i <= n; ++i) {
        for (int l = 0; l < kLanes; ++l) {
          uint64_t bits;
          std::memcpy(&bits, &x[i][l], sizeof bits);
          if (first) want[i][l] = bits;
          ASSERT_EQ(bits, want[i][l]) << filter::simd::name(b.isa);
        }
      }
      first = false;
    }
  }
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
  // Every binary exponent where the digits are worked out differently
  // (whole numbers, 64-bit and 128-bit fractions, values that show as zero,
  // the general conversion from 2^63 on), with random mantissas and with
  // the ties of the sixth decimal (odd multiples of 2^-7 and the like).
  for (int e = -1080; e <= 70; ++e) {
    for (int i = 0; i < 20; ++i) {
      auto mant = static_cast<double>((gen() >> 11) | 1);
      values.push_back(std::ldexp(gen() % 2 ? mant : -mant, e - 53));
    }
    values.push_back(std::ldexp(1.0, e));
  }
  for (int k = 1; k < 1000; k += 2) {
    values.push_back(k / 128.0);
    values.push_back(-k / 64.0 - 1e6);
    values.push_back(k / 2e6);  // near ties, not exact ones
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
