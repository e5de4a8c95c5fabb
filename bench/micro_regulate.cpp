// The forest operations on random company rows: joins and finds of random
// cities, the work behind every loaded cable and every sale.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "../regulate/model.h"

namespace {

void Spoj(benchmark::State& state) {
  std::mt19937 gen(4);
  const uint16_t header[6] = {8080, 110, 0, 0, 0, 0};  // no cables or requests
  std::unique_ptr<Worker> w;
  for (auto _ : state) {
    state.PauseTiming();
    w = std::make_unique<Worker>();  // every forest fresh
    w->begin(header);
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
