// One modulus of the search: build the system, eliminate, substitute.
#include <benchmark/benchmark.h>

#include "../program/program.cpp"

namespace {

void Solve(benchmark::State& state) {
  N = static_cast<int>(state.range(0));
  for (int j = 1; j <= N; ++j) {
    xx[j] = 37 * j - 100;
    r[j] = 11 * j * j - 5;
  }
  int d = 2;
  for (auto _ : state) {
    build(d);
    eliminuj();
    substituuj();
    benchmark::DoNotOptimize(x[1]);
    d = d == 100 ? 2 : d + 1;
  }
}
BENCHMARK(Solve)->DenseRange(1, 8);

}  // namespace

BENCHMARK_MAIN();
