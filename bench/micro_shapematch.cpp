// One candidate signature of a 1000-segment figure: the angle values and
// their sort, the work done once per segment of the second figure.
#include <benchmark/benchmark.h>

#include <random>

#include "../shapematch/shapematch.cpp"

namespace {

void Signature(benchmark::State& state) {
  std::mt19937 gen(3);
  N1 = N2 = 2000;
  for (int i = 0; i < N1; i += 2) {
    x2[i] = y2[i] = 0;
    x2[i + 1] = static_cast<int>(gen() % 2001) - 1000;
    y2[i + 1] = static_cast<int>(gen() % 2001) - 1000;
  }
  lengths(x2, y2, N2, len2);
  int ref = 0;
  for (auto _ : state) {
    signature(x2, y2, len2, N1, ref, ub);
    benchmark::DoNotOptimize(ub.data());
    ref = (ref + 2) % N1;
  }
}
BENCHMARK(Signature);

}  // namespace

BENCHMARK_MAIN();
