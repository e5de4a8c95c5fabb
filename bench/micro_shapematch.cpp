// One candidate signature of a 1000-segment figure: the angle values and
// their sort, the work done once per segment of the second figure; and the
// sort alone on each instruction set this processor runs.
#include <benchmark/benchmark.h>

#include <random>

#include "../shapematch/shapematch.cpp"

namespace {

void random_figure() {
  std::mt19937 gen(3);
  N1 = N2 = 2000;
  for (int i = 0; i < N1; i += 2) {
    x2[i] = y2[i] = 0;
    x2[i + 1] = static_cast<int>(gen() % 2001) - 1000;
    y2[i + 1] = static_cast<int>(gen() % 2001) - 1000;
  }
  gather(x2, y2, N2, ends2);
}

void Signature(benchmark::State& state) {
  random_figure();
  int ref = 0;
  for (auto _ : state) {
    signature(ends2, N1, ref, ub);
    benchmark::DoNotOptimize(ub.data());
    ref = (ref + 2) % N1;
  }
}
BENCHMARK(Signature);

template <lanes::Sort Sort>
void SortValues(benchmark::State& state) {
  random_figure();
  static double work[Ends::kMax], spare[Ends::kMax], start[Ends::kMax];
  lanes::values_x86_64(ends2.x, ends2.y, ends2.m, ends2.count, ends2.x[0],
                       ends2.y[0], ends2.m[0], start);
  for (auto _ : state) {
    std::copy(start, start + ends2.count, work);
    Sort(work, ends2.count, spare);
    benchmark::DoNotOptimize(work[0]);
  }
}
BENCHMARK(SortValues<lanes::sort_x86_64>);
BENCHMARK(SortValues<lanes::sort_avx2>);
BENCHMARK(SortValues<lanes::sort_avx512>);

}  // namespace

BENCHMARK_MAIN();
