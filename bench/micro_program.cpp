// One batch of the search: build the systems of eight moduli, eliminate,
// substitute, on each instruction set this processor runs.
#include <benchmark/benchmark.h>

#include "../program/program.cpp"

namespace {

template <void (*Eliminuj)(), void (*Substituuj)()>
void Solve(benchmark::State& state) {
  N = static_cast<int>(state.range(0));
  for (int j = 1; j <= N; ++j) {
    xx[j] = 37 * j - 100;
    r[j] = 11 * j * j - 5;
  }
  remainders();
  int d[kLanes];
  for (int l = 0; l < kLanes; ++l) d[l] = 2 + l;
  for (auto _ : state) {
    build(d);
    Eliminuj();
    Substituuj();
    benchmark::DoNotOptimize(x[1]);
    for (int& m : d) m = m >= 93 ? m - 91 : m + 8;
  }
  state.SetItemsProcessed(state.iterations() * kLanes);
}
BENCHMARK(Solve<eliminuj_x86_64, substituuj_x86_64>)->DenseRange(1, 8, 7);
BENCHMARK(Solve<eliminuj_avx2, substituuj_avx2>)->DenseRange(1, 8, 7);
BENCHMARK(Solve<eliminuj_avx512, substituuj_avx512>)->DenseRange(1, 8, 7);

}  // namespace

BENCHMARK_MAIN();
