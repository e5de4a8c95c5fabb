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
    gather(x2, y2, N2, ends2);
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

// Every sort this processor runs agrees with less-than, on lengths around
// the block sizes of the vector sort and the switch to the radix sort.
TEST(Sort, AgreesWithLessThan) {
  using filter::simd::Isa;
  const std::pair<Isa, lanes::Sort> sorts[] = {
      {Isa::x86_64, lanes::sort_x86_64},
      {Isa::avx2, lanes::sort_avx2},
      {Isa::avx512, lanes::sort_avx512}};
  std::mt19937_64 gen(3);
  for (int n : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 31, 33, 127, 128, 129, 500,
                998, 999, 1000}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<double> v;
      for (int i = 0; i < n; ++i) {
        switch (gen() % 4) {
          case 0:
            v.push_back(
                static_cast<double>(static_cast<int64_t>(gen() % 7) - 3));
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
      for (auto [isa, sort] : sorts) {
        if (isa > filter::simd::widest()) continue;
        std::vector<double> got = v, spare(v.size() + lanes::kSlack);
        got.resize(v.size() + lanes::kSlack);
        sort(got.data(), n, spare.data());
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(got[i], want[i])
              << filter::simd::name(isa) << " " << n << " " << i;
      }
    }
  }
}

// Every compilation of the angle values gives the same bits, coordinates at
// the extremes included.
TEST(Values, SameBitsOnEveryInstructionSet) {
  using filter::simd::Isa;
  const std::pair<Isa, lanes::Values> builds[] = {
      {Isa::x86_64, lanes::values_x86_64},
      {Isa::avx2, lanes::values_avx2},
      {Isa::avx512, lanes::values_avx512}};
  std::mt19937_64 gen(9);
  for (int round = 0; round < 200; ++round) {
    int n = 2 * static_cast<int>(1 + gen() % 1000);
    int xs[kPoints], ys[kPoints];
    for (int i = 0; i < n; ++i) {
      bool wide = gen() % 2;
      xs[i] = i % 2 == 0 ? 0 : static_cast<int32_t>(wide ? gen() : gen() % 21);
      ys[i] = i % 2 == 0 ? 0 : static_cast<int32_t>(wide ? gen() : gen() % 21);
    }
    gather(xs, ys, n, ends1);
    if (ends1.count == 0) continue;
    int own = static_cast<int>(gen() % ends1.count);
    std::vector<double> want;
    for (auto [isa, values] : builds) {
      if (isa > filter::simd::widest()) continue;
      std::vector<double> got(Ends::kMax);
      values(ends1.x, ends1.y, ends1.m, ends1.count, ends1.x[own], ends1.y[own],
             ends1.m[own], got.data());
      got.resize(ends1.count);
      if (want.empty()) want = got;
      ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * 8), 0)
          << filter::simd::name(isa);
    }
  }
}

// NaN entries stand after every number, as many as the figure gives.
TEST(Signature, NumbersAscendingThenNan) {
  int xs[] = {0, 3, 0, 0, 0, -1, 0, 4}, ys[] = {0, 0, 0, 0, 0, 0, 0, 3};
  gather(xs, ys, 8, ends1);
  std::vector<double> sig;
  signature(ends1, 8, 0, sig);
  ASSERT_EQ(sig.size(), 6u);
  EXPECT_EQ(sig[0], -1.0);
  EXPECT_NEAR(sig[1], 0.8, 1e-15);
  for (int k = 2; k < 6; ++k) EXPECT_TRUE(std::isnan(sig[k])) << k;
}

}  // namespace
