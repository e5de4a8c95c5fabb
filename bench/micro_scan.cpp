// The scanner and the output buffer in isolation: integers in, "%lf" out.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "common/harness/filter.h"

namespace {

void ScanIntegers(benchmark::State& state) {
  std::mt19937 gen(1);
  std::string text;
  // Integers from -10000 to 9999, three to a line.
  for (int i = 0; i < 100000; ++i)
    text += std::to_string(static_cast<int>(gen() % 20000) - 10000) +
            (i % 3 == 2 ? "\n" : " ");
  filter::Scanner in;
  for (auto _ : state) {
    // Loading again puts each pass at the start of the text, as the one before read it to its end.
    in.load(text);
    int32_t v = 0;
    int64_t sum = 0;
    while (in.integer(v) == filter::Got::number) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ScanIntegers);

void Fixed6(benchmark::State& state, bool whole) {
  std::mt19937 gen(2);
  std::vector<double> values;
  for (int i = 0; i < 4096; ++i) {
    // The remainder is unsigned, so it becomes an int before the subtraction: 0 gives -1000
    // instead of wrapping round.
    double v = static_cast<double>(static_cast<int>(gen() % 2001) - 1000);
    values.push_back(whole ? v : v / 7.0);
  }
  std::string text;
  filter::StringText out(text);
  for (auto _ : state) {
    for (double v : values) {
      out.fixed6(v);
      out.put(' ');
    }
    // What is still buffered must reach the string before the clear, or it would run into the next
    // pass; the clear keeps the string from growing.
    out.flush();
    text.clear();
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK_CAPTURE(Fixed6, whole, true);
BENCHMARK_CAPTURE(Fixed6, fraction, false);

}  // namespace

BENCHMARK_MAIN();
