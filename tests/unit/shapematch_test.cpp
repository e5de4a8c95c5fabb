// Reading into the point tables and the comparison threshold, which the
// verdict lines alone do not show.
#include "../../shapematch/shapematch.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// Reads one figure whose first letter is the first character of text.
int read_figure(const char* text, filter::Scanner& s) {
  s.load(text);
  in = &s;
  c = static_cast<char>(s.get());
  return read(x1, yy1);
}

TEST(Read, LineCommandStoresOriginThenPoint) {
  filter::Scanner s;
  ASSERT_EQ(read_figure("L 3 4\r\nL -1\n\n 2\r\nE\r\n", s), 4);
  EXPECT_EQ(x1[0], 0);
  EXPECT_EQ(yy1[0], 0);
  EXPECT_EQ(x1[1], 3);
  EXPECT_EQ(yy1[1], 4);
  EXPECT_EQ(x1[2], 0);
  EXPECT_EQ(x1[3], -1);
  EXPECT_EQ(yy1[3], 2);
  EXPECT_EQ(c, 'E');
}

TEST(Read, MissingIntegersCountAsZero) {
  filter::Scanner s;
  ASSERT_EQ(read_figure("L 7 E\r\nL\nE\r\n", s), 2);
  EXPECT_EQ(x1[1], 7);
  EXPECT_EQ(yy1[1], 0);
}

TEST(Read, OtherLettersAddNoPoints) {
  filter::Scanner s;
  EXPECT_EQ(read_figure("l 1 1\r\nQ 2 2\r\nX 3 3\r\nE\r\n", s), 0);
}

// A lone sign is taken as the C library's "%d" takes it, and the character
// behind it is read as the next command letter.
TEST(Read, LoneSignIsConsumed) {
  filter::Scanner s;
  ASSERT_EQ(read_figure("L - L 1 1 E\r\n", s), 4);
  EXPECT_EQ(x1[1], 0);
  EXPECT_EQ(x1[3], 1);
}

TEST(Dlzka, ExtremeCoordinatesDoNotOverflow) {
  EXPECT_EQ(dlzka(2147483647, 0, -2147483647 - 1, 0), 4294967295.0);
  EXPECT_EQ(dlzka(0, 0, 3, 4), 5.0);
}

// With the segments (3, 0) and (0, 4) the candidate value is exactly -0.
class Threshold : public ::testing::Test {
 protected:
  void SetUp() override {
    N1 = N2 = 4;
    int xs[] = {0, 3, 0, 0}, ys[] = {0, 0, 0, 4};
    for (int i = 0; i < 4; ++i) {
      x2[i] = xs[i];
      y2[i] = ys[i];
    }
    lengths(x2, y2, N2, len2);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
};

TEST_F(Threshold, DifferenceOfExactly1e11Passes) {
  ua = {1e-11, nan};
  EXPECT_EQ(comp(0), 0);
  ua = {-1e-11, nan};
  EXPECT_EQ(comp(0), 0);
}

TEST_F(Threshold, AnyGreaterDifferenceFails) {
  ua = {std::nextafter(1e-11, 1.0), nan};
  EXPECT_EQ(comp(0), -1);
}

TEST_F(Threshold, NanOnEitherSideNeverFails) {
  ua = {nan, nan};
  EXPECT_EQ(comp(0), 0);
  ua = {0.5, 0.25};  // the candidate's NaN sorts last and meets 0.25
  EXPECT_EQ(comp(0), -1);
  ua = {0.0, 0.25};
  EXPECT_EQ(comp(0), 0);
}

// Long lists take the radix sort; it must agree with less-than everywhere.
TEST(Sort, AgreesWithLessThan) {
  std::mt19937_64 gen(3);
  for (std::size_t n : {0, 1, 5, 127, 128, 1000, 1998}) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
      switch (gen() % 4) {
        case 0:
          v.push_back(static_cast<double>(static_cast<int64_t>(gen() % 7) - 3));
          break;
        case 1:
          v.push_back(gen() % 2 ? 0.0 : -0.0);
          break;
        default:
          v.push_back(
              std::ldexp(static_cast<double>(gen() % 1000000) - 500000.0,
                         static_cast<int>(gen() % 80) - 60));
      }
    }
    std::vector<double> want = v;
    std::sort(want.begin(), want.end());
    sort_numbers(v.data(), v.size());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(v[i], want[i]) << n << " " << i;
  }
}

// NaN entries stand after every number, as many as the figure gives.
TEST(Signature, NumbersAscendingThenNan) {
  int xs[] = {0, 3, 0, 0, 0, -1, 0, 4}, ys[] = {0, 0, 0, 0, 0, 0, 0, 3};
  double len[8];
  lengths(xs, ys, 8, len);
  std::vector<double> sig;
  signature(xs, ys, len, 8, 0, sig);
  ASSERT_EQ(sig.size(), 6u);
  EXPECT_EQ(sig[0], -1.0);
  EXPECT_NEAR(sig[1], 0.8, 1e-15);
  for (int k = 2; k < 6; ++k) EXPECT_TRUE(std::isnan(sig[k])) << k;
}

}  // namespace
