// Reading into the point tables and the comparison threshold, which the
// verdict lines alone do not show.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../shapematch/shapematch.cpp"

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

TEST(Sort, NanEntriesGoLastNumbersAscending) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {nan, 0.5, -1.0, nan, 0.25, nan};
  sort_signature(v);
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(v[1], 0.25);
  EXPECT_EQ(v[2], 0.5);
  EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]) && std::isnan(v[5]));
}

}  // namespace
