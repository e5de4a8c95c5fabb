// Reading into the point tables, the comparison threshold and the kernels of
// each set, which the verdict lines alone do not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "../../shapematch/model.h"
#include "kernel_sets.h"

namespace {

// Reads one figure whose first letter is the first character of text.
int read_figure(Reader& r, const char* text) {
  filter::Scanner s;
  s.load(text);
  r.c = static_cast<char>(s.get());
  return r.read(s, r.x1, r.yy1, false);
}

// A command's numbers may be spread over lines: two points a command, and
// the figure ends at the letter after them.
TEST(Read, NumbersAcrossLines) {
  auto r = std::make_unique<Reader>();
  ASSERT_EQ(read_figure(*r, "L 3 4\r\nL -1\n\n 2\r\nE\r\n"), 4);
  EXPECT_EQ(r->c, 'E');
}

TEST(Read, MissingIntegersCountAsZero) {
  auto r = std::make_unique<Reader>();
  ASSERT_EQ(read_figure(*r, "L 7 E\r\nL\nE\r\n"), 2);
  EXPECT_EQ(r->x1[1], 7);
  EXPECT_EQ(r->yy1[1], 0);
}

TEST(Read, OtherLettersAddNoPoints) {
  auto r = std::make_unique<Reader>();
  EXPECT_EQ(read_figure(*r, "l 1 1\r\nQ 2 2\r\nX 3 3\r\nE\r\n"), 0);
}

// A lone sign is taken as the C library's "%d" takes it, and the character
// behind it is read as the next command letter.
TEST(Read, LoneSignIsConsumed) {
  auto r = std::make_unique<Reader>();
  ASSERT_EQ(read_figure(*r, "L - L 1 1 E\r\n"), 4);
  EXPECT_EQ(r->x1[1], 0);
  EXPECT_EQ(r->x1[3], 1);
}

TEST(Dlzka, ExtremeCoordinatesDoNotOverflow) {
  EXPECT_EQ(dlzka(2147483647, 0, -2147483647 - 1, 0), 4294967295.0);
  EXPECT_EQ(dlzka(0, 0, 3, 4), 5.0);
}

// With the segments (3, 0) and (0, 4) the candidate value is exactly -0.
class Threshold : public ::testing::Test {
 protected:
  void SetUp() override {
    w->N1 = w->N2 = 4;
    const int32_t ends[] = {3, 0, 0, 4};
    w->ends2.gather(ends, 4);
  }
  std::unique_ptr<Worker> w = std::make_unique<Worker>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
};

TEST_F(Threshold, DifferenceOfExactly1e11Passes) {
  w->ua = {1e-11, nan};
  EXPECT_EQ(w->comp(0), 0);
  w->ua = {-1e-11, nan};
  EXPECT_EQ(w->comp(0), 0);
}

TEST_F(Threshold, AnyGreaterDifferenceFails) {
  w->ua = {std::nextafter(1e-11, 1.0), nan};
  EXPECT_EQ(w->comp(0), -1);
}

TEST_F(Threshold, NanOnEitherSideNeverFails) {
  w->ua = {nan, nan};
  EXPECT_EQ(w->comp(0), 0);
  w->ua = {0.5, 0.25};  // the candidate's NaN sorts last and meets 0.25
  EXPECT_EQ(w->comp(0), -1);
  w->ua = {0.0, 0.25};
  EXPECT_EQ(w->comp(0), 0);
}

// NaN entries stand after every number, as many as the figure gives.
TEST(Signature, NumbersAscendingThenNan) {
  auto w = std::make_unique<Worker>();
  const int32_t ends[] = {3, 0, 0, 0, -1, 0, 4, 3};
  w->ends1.gather(ends, 8);
  std::vector<double> sig;
  w->N1 = 8;
  w->signature(w->numbers(w->ends1, 8, 0), sig);
  ASSERT_EQ(sig.size(), 6u);
  EXPECT_EQ(sig[0], -1.0);
  EXPECT_NEAR(sig[1], 0.8, 1e-15);
  for (int k = 2; k < 6; ++k) EXPECT_TRUE(std::isnan(sig[k])) << k;
}

// Whenever counting certifies a candidate, comparing the sorted lists
// accepts it too: reference groups and candidate values are drawn around
// the edges of the 1e-11 windows, with more, fewer or as many numbers.
TEST(Groups, CertifiedOnlyWhatTheSortAccepts) {
  std::mt19937_64 gen(17);
  auto uniform = [&](double a, double b) {
    return a + (b - a) * static_cast<double>(gen() >> 11) * 0x1p-53;
  };
  const lanes::Kernels& k = filter::isa::pick(lanes::kKernels);
  int certified = 0;
  for (int round = 0; round < 200000; ++round) {
    int r = 1 + static_cast<int>(gen() % 5);
    std::vector<double> a;
    double c = uniform(-1, -0.5);
    for (int t = 0; t < r; ++t) {
      c += gen() % 3 == 0 ? uniform(1e-11, 3e-11) : uniform(1e-3, 0.3);
      int n = 1 + static_cast<int>(gen() % 4);
      for (int i = 0; i < n; ++i) a.push_back(c + uniform(-1e-12, 1e-12));
    }
    std::sort(a.begin(), a.end());
    int p = static_cast<int>(a.size());
    // The reference's values, each moved by up to about 1e-11, shuffled,
    // with a few taken away or added; or values drawn near random members.
    std::vector<double> b;
    auto moved = [&](double v) {
      double edge = gen() % 2 ? 1e-11 : -1e-11;
      return v + (gen() % 2 ? edge * uniform(0.98, 1.02)
                            : uniform(-1.05e-11, 1.05e-11));
    };
    if (round % 2 == 0) {
      for (double v : a) b.push_back(moved(v));
      std::shuffle(b.begin(), b.end(), gen);
      int change = static_cast<int>(gen() % 5) - 2;
      if (change < 0) b.resize(std::max(0, p + change));
      for (int i = 0; i < change; ++i) b.push_back(uniform(-1, 1));
    } else {
      int n = std::max(0, p + static_cast<int>(gen() % 5) - 2);
      for (int i = 0; i < n; ++i) b.push_back(moved(a[gen() % a.size()]));
    }
    int q = static_cast<int>(b.size());
    Groups g;
    g.build(a.data(), p);
    if (!g.match(b.data(), q, k)) continue;
    ++certified;
    std::vector<double> sorted = b;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < std::min(p, q); ++i) {
      ASSERT_LE(std::fabs(a[i] - sorted[i]), 1e-11) << "round " << round;
    }
  }
  EXPECT_GT(certified, 10000);
}

// The kernels of each set.
using Kernels = KernelSet<lanes::Kernels, lanes::kKernels>;

// The sort agrees with less-than, on lengths around the block sizes of the
// vector sort and the switch to the radix sort.
TEST_P(Kernels, SortAgreesWithLessThan) {
  std::mt19937_64 gen(3);
  auto scratch = std::make_unique<lanes::Scratch<Ends::kMax>>();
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
      std::vector<double> got = v;
      got.resize(v.size() + lanes::kSlack);
      k->sort(got.data(), n, scratch->spare, scratch->keys, scratch->other);
      for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << n << " " << i;
    }
  }
}

// The angle values have the bits of the plain x86-64 compilation,
// coordinates at the extremes included.
TEST_P(Kernels, ValuesSameBitsAsPlainX86) {
  if (k == &lanes::kKernels[0])
    GTEST_SKIP() << "the plain set is the reference itself";
  std::mt19937_64 gen(9);
  auto e = std::make_unique<Ends>();
  for (int round = 0; round < 200; ++round) {
    int n = 2 * static_cast<int>(1 + gen() % 1000);
    std::vector<int32_t> ends;
    for (int i = 0; i < n; ++i) {
      bool wide = gen() % 2;
      ends.push_back(static_cast<int32_t>(wide ? gen() : gen() % 21));
    }
    e->gather(ends, n);
    if (e->count == 0) continue;
    int own = static_cast<int>(gen() % e->count);
    std::vector<double> want(Ends::kMax), got(Ends::kMax);
    lanes::kKernels[0].values(e->x, e->y, e->m, e->count, e->x[own], e->y[own],
                              e->m[own], want.data());
    k->values(e->x, e->y, e->m, e->count, e->x[own], e->y[own], e->m[own],
              got.data());
    ASSERT_EQ(std::memcmp(got.data(), want.data(), e->count * 8), 0);
  }
}

INSTANTIATE_KERNEL_SETS(Kernels);

}  // namespace
