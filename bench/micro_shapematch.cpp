// One candidate signature of a 1000-segment figure: the angle values and
// their sort, the work done once per segment of the second figure; and the
// sort alone on each kernel set this processor runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "../shapematch/model.h"

namespace {

std::vector<int32_t> random_ends() {
  std::mt19937 gen(3);
  std::vector<int32_t> ends;
  for (int i = 0; i < 2000; ++i)
    ends.push_back(static_cast<int>(gen() % 2001) - 1000);
  return ends;
}

void Signature(benchmark::State& state) {
  auto w = std::make_unique<Worker>();
  w->N1 = w->N2 = 2000;
  w->ends2.gather(random_ends(), 2000);
  int ref = 0;
  for (auto _ : state) {
    w->signature(w->numbers(w->ends2, 2000, ref), w->ub);
    benchmark::DoNotOptimize(w->ub.data());
    ref = (ref + 2) % 2000;
  }
}
BENCHMARK(Signature);

void SortValues(benchmark::State& state, filter::isa::Isa isa) {
  const lanes::Kernels& k = lanes::kKernels[static_cast<int>(isa)];
  auto e = std::make_unique<Ends>();
  e->gather(random_ends(), 2000);
  auto scratch = std::make_unique<lanes::Scratch<Ends::kMax>>();
  static double work[Ends::kMax], start[Ends::kMax];
  lanes::kKernels[0].values(e->x, e->y, e->m, e->count, e->x[0], e->y[0],
                            e->m[0], start);
  for (auto _ : state) {
    std::copy(start, start + e->count, work);
    k.sort(work, e->count, scratch->spare, scratch->keys, scratch->other);
    benchmark::DoNotOptimize(work[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (filter::isa::Isa isa : filter::isa::kAll) {
    if (!filter::isa::runs(isa)) continue;
    benchmark::RegisterBenchmark(
        (std::string("SortValues/") + filter::isa::name(isa)).c_str(),
        SortValues, isa);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
}
