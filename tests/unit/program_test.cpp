// The integrality test, the remainders, the exponent lines and the solver's
// compilations, each on values that a whole case cannot reach one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "../../program/model.h"
#include "kernel_sets.h"

namespace {

// Pins down single functions of the program on chosen values: the integrality test, the lane
// remainder, the stack lines written for an exponent index, and the solver. The first three are
// called directly with expected results beside them. The solver tests run once per kernel set
// through a fixture that holds the matrix and solution: a test fills lanes, calls eliminuj, which
// works in place on the matrix, and then, where it needs the solution, substituuj on the same
// matrix.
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

// A tolerance is added and the sum truncated toward zero, so -1.0 becomes -0.99999999999 and
// truncates to 0, a whole unit away from the input.
TEST(Integral, TruncationFailsOrdinaryNegatives) {
  int t = 0;
  EXPECT_FALSE(integral(-1.0, t));
  EXPECT_FALSE(integral(-3.0, t));
  EXPECT_FALSE(integral(-0.5, t));
  EXPECT_FALSE(integral(-131072.0, t));  // 1e-11 still moves it
  EXPECT_FALSE(integral(2.5, t));
}

// From -131073 down, neighbouring doubles lie about 2.9e-11 apart, so adding 1e-11 rounds back to
// the same value and truncation leaves it unchanged.
TEST(Integral, LargeNegativeIntegersPass) {
  int t = 0;
  EXPECT_TRUE(integral(-131073.0, t));
  EXPECT_EQ(t, -131073);
  EXPECT_TRUE(integral(-2147483648.0, t));
  EXPECT_EQ(t, -2147483647 - 1);
}

// Converting any of these to int is undefined in C++, so they have to be refused before a cast;
// the two finite bounds are each one past the int range.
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
    // Divisors start at 2, so INT32_MIN % d cannot overflow as it would with -1.
    for (int d = 2; d <= 100; ++d)
      ASSERT_EQ(lanes::mod(x, d), x % d) << x << " % " << d;
  }
}

TEST(Exponent, LinesForEveryIndexThatFits) {
  struct Row {
    int f;
    const char* lines;
    // Counts the DUP DUP MUL groups, each leaving one extra factor on the stack. For f = 1, x
    // becomes x and x^2, so one later MUL gives x^3.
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
  auto w = std::make_unique<Worker>();
  for (const Row& row : rows) {
    std::string want = row.lines;
    for (char& ch : want) {
      if (ch == ' ') ch = '\n';
    }
    want += '\n';
    std::string text;
    int n = 0;
    {
      // The writer is destroyed before text is compared, and w->out is pointed at a new one for
      // every row.
      filter::StringText o(text);
      w->out = &o;
      n = w->exponent(row.f);
    }
    EXPECT_EQ(text, want) << "f = " << row.f;
    EXPECT_EQ(n, row.n) << "f = " << row.f;
  }
}

// The solver of each kernel set.
class Solver : public KernelSet<lanes::Kernels, lanes::kKernels> {
 protected:
  // Puts an n x (n + 1) system into lane l of a.
  void system_in_lane(int l, int n, const double* rows) {
    for (int i = 0; i < n; ++i) {
      // Rows and columns are 1-based in a; column n + 1 takes the right-hand side.
      for (int c = 0; c <= n; ++c) a[i + 1][c + 1][l] = rows[i * (n + 1) + c];
    }
  }
  lanes::Matrix a{};
  lanes::Solution x{};
};

// Each lane pivots on its own: lane 0 meets a zero pivot, lane 1 keeps its
// first row on equal magnitudes, lane 5 exchanges rows in the second pass.
TEST_P(Solver, LanesSolveTheirOwnSystems) {
  const double singular[] = {1, 1, 5, 1, 1, 7};
  const double equal[] = {1, 1, 5, 1, 0, 7};
  const double three[] = {1, 1, 1, 6, 1, 2, 4, 11, 1, 3, 9, 18};
  system_in_lane(0, 2, singular);
  for (int l = 1; l < lanes::kLanes; ++l) system_in_lane(l, 2, equal);
  k->eliminuj(2, a);
  k->substituuj(2, a, x);
  // Elimination leaves 0 * x2 = 2, hence +infinity, and then x1 = 5 - infinity.
  EXPECT_EQ(x[2][0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(x[1][0], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(x[2][1], -2);
  EXPECT_EQ(x[1][1], 7);
  // Every lane is refilled because elimination has overwritten a. The first pass leaves 1 3 5 and
  // 2 8 12, so the second pivot is the larger 2.
  for (int l = 0; l < lanes::kLanes; ++l) system_in_lane(l, 3, three);
  k->eliminuj(3, a);
  k->substituuj(3, a, x);
  EXPECT_EQ(x[1][5], 3);
  EXPECT_EQ(x[2][5], 2);
  EXPECT_EQ(x[3][5], 1);
}

TEST_P(Solver, PivotOnlyMovesOnStrictlyGreaterMagnitude) {
  // The first column is 1, -1, -1: equal magnitudes, so the first row must stay in place.
  const double rows[] = {1, 1, 1, 6, -1, 2, 4, 11, -1, 3, 9, 18};
  for (int l = 0; l < lanes::kLanes; ++l) system_in_lane(l, 3, rows);
  k->eliminuj(3, a);
  EXPECT_EQ(a[1][1][3], 1);
  EXPECT_EQ(a[1][4][3], 6);
}

// Every compilation gives the bits of the plain x86-64 one on random
// systems, NaN and infinities included (singular systems).
TEST_P(Solver, SameBitsAsPlainX86) {
  if (k == &lanes::kKernels[0])
    GTEST_SKIP() << "the plain set is the reference itself";
  std::mt19937_64 gen(11);
  const lanes::Kernels& plain = lanes::kKernels[0];
  for (int round = 0; round < 2000; ++round) {
    int n = 1 + static_cast<int>(gen() % 8);
    for (int i = 1; i <= n; ++i) {
      for (int c = 1; c <= n + 1; ++c) {
        for (int l = 0; l < lanes::kLanes; ++l) {
          int span = gen() % 3 == 0 ? 3 : 200;  // small values: singular ones
          // The cast comes before the subtraction, since an unsigned difference would wrap; span 3
          // gives -3 to 3.
          a[i][c][l] = static_cast<double>(
              static_cast<int64_t>(gen() % (2 * span + 1)) - span);
        }
      }
    }
    lanes::Matrix b;
    lanes::Solution y{};
    // The copy is taken before either elimination, so both sets start from identical input.
    std::memcpy(b, a, sizeof a);
    plain.eliminuj(n, b);
    plain.substituuj(n, b, y);
    k->eliminuj(n, a);
    k->substituuj(n, a, x);
    for (int i = 1; i <= n; ++i) {
      // Bytes are compared because NaN never equals itself and 0 == -0 would hide a differing
      // sign.
      ASSERT_EQ(std::memcmp(x[i], y[i], sizeof x[i]), 0) << "round " << round;
    }
  }
}

// TEST_P bodies run only for an instantiated suite, so this line is what makes the Solver tests
// execute.
INSTANTIATE_KERNEL_SETS(Solver);

}  // namespace
