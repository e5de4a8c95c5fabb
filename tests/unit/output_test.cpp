// The text of "%lf" and "%d" as the output writes it, against the C
// library's, and text that crosses the end of a chunk.
#include "common/writing/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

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
    {
      filter::StringText o(text);
      o.fixed6(v);
    }
    char want[400];
    std::snprintf(want, sizeof want, "%lf", v);
    ASSERT_EQ(text, want);
  }
}

// Every value below 10^8 splits into its eight digits.
TEST(EightDigits, EveryValue) {
  for (uint32_t v = 0; v < 100000000; ++v) {
    uint64_t d = filter::eight_digits(v);
    uint32_t back = 0;
    for (int i = 0; i < 8; ++i) back = back * 10 + ((d >> (8 * i)) & 0xFF);
    ASSERT_EQ(back, v);
  }
}

// Whatever falls on the end of a chunk arrives whole and in order.
TEST(Text, ChunkEdgesKeepEveryByte) {
  std::string got, want;
  {
    filter::StringText o(got);
    std::mt19937 gen(1);
    for (int i = 0; i < 100000; ++i) {
      switch (gen() % 4) {
        case 0:
          o.put('x');
          want += 'x';
          break;
        case 1: {
          std::string s(gen() % 300, 'a' + static_cast<char>(i % 26));
          o.line(s);
          want += s + '\n';
          break;
        }
        case 2: {
          auto v = static_cast<int32_t>(gen());
          o.integer(v);
          want += std::to_string(v);
          break;
        }
        default: {
          double v = static_cast<double>(static_cast<int32_t>(gen())) / 7;
          o.fixed6(v);
          char buf[400];
          std::snprintf(buf, sizeof buf, "%lf", v);
          want += buf;
        }
      }
    }
    std::string big(3 * filter::Text::kChunk + 5, 'z');
    o.put(big);
    want += big;
  }
  ASSERT_EQ(got, want);
}

}  // namespace
