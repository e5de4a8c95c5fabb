// The forest operations on one company row: joins and finds of random
// cities, the work behind every loaded cable and every sale.
#include <benchmark/benchmark.h>

#include <random>

#include "../regulate/regulate.cpp"

namespace {

void Spoj(benchmark::State& state) {
  std::mt19937 gen(4);
  N = 8080;
  C = 110;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    state.ResumeTiming();
    for (int i = 0; i < 20000; ++i) {
      benchmark::DoNotOptimize(spoj(static_cast<int>(gen() % 110),
                                    static_cast<int>(gen() % 8080),
                                    static_cast<int>(gen() % 8080)));
    }
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(Spoj);

}  // namespace

BENCHMARK_MAIN();
