// One batch of the search: build the systems of eight moduli, eliminate,
// substitute, on each kernel set this processor runs.
#include <benchmark/benchmark.h>

#include <memory>

#include "../program/model.h"

namespace {

void Solve(benchmark::State& state, filter::isa::Isa isa) {
  const lanes::Kernels& k = lanes::kKernels[static_cast<int>(isa)];
  auto w = std::make_unique<Worker>();
  int n = static_cast<int>(state.range(0));
  lanes::Matrix start;
  for (int j = 1; j <= n; ++j) {
    for (int l = 0; l < lanes::kLanes; ++l) {
      // Lane l works modulo 2 + l. With n = 8, row 3 of lane 1 takes 11 modulo 3, so m is 2 and
      // the row begins 1, 2, 4.
      int m = lanes::mod(37 * j - 100, 2 + l);
      double power = 1;
      for (int c = 1; c <= n; ++c, power *= m) start[j][c][l] = power;
      start[j][n + 1][l] = 11 * j * j - 5;
    }
  }
  for (auto _ : state) {
    // Copying the systems back lets every pass start from the same numbers, whatever the kernels
    // left in w->a; the copy is part of the time measured.
    std::memcpy(w->a, start, sizeof start);
    k.eliminuj(n, w->a);
    k.substituuj(n, w->a, w->x);
    benchmark::DoNotOptimize(w->x[1]);
  }
  state.SetItemsProcessed(state.iterations() * lanes::kLanes);
}

}  // namespace

int main(int argc, char** argv) {
  for (filter::isa::Isa isa : filter::isa::kAll) {
    if (!filter::isa::runs(isa)) continue;
    // DenseRange steps by 7 from 1 to 8, so n is 1 or 8.
    benchmark::RegisterBenchmark(
        (std::string("Solve/") + filter::isa::name(isa)).c_str(), Solve, isa)
        ->DenseRange(1, 8, 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
