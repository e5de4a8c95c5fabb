// The forest operations on random company rows: joins and finds of random
// cities, the work behind every loaded cable and every sale.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "../regulate/regulate.cpp"

namespace {

void Spoj(benchmark::State& state) {
  std::mt19937 gen(4);
  auto w = std::make_unique<Worker>();
  w->N = 8080;
  w->C = 110;
  for (auto _ : state) {
    state.PauseTiming();
    for (int j = 0; j <= w->C; ++j) {
      for (int i = 0; i < w->N; ++i) w->F.clear(j, i);
    }
    state.ResumeTiming();
    for (int i = 0; i < 20000; ++i) {
      benchmark::DoNotOptimize(w->spoj(static_cast<int>(gen() % 110),
                                       static_cast<int>(gen() % 8080),
                                       static_cast<int>(gen() % 8080)));
    }
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(Spoj);

}  // namespace

BENCHMARK_MAIN();
