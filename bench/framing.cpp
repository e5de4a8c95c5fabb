// How fast the reading thread frames an input, against one job answering
// it: the threaded path with its workers dropping every job they are given,
// and one job writing its answers nowhere. Medians of RUNS runs, alternating.
// Usage: framing_PROGRAM FILE [RUNS [only]]   (default 5; only: framing alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include FILTER_SOURCE

namespace {

class Nowhere final : public filter::Sink {
 public:
  int write(const char*, std::size_t) override { return 0; }
};

double seconds(const char* file, int jobs, bool frame_only) {
  filter::Options o;
  o.jobs = jobs;
  filter::Tuning t;
  t.frame_only = frame_only;
  o.tuning = &t;
  Nowhere out, err;
  auto start = std::chrono::steady_clock::now();
  filter::run<FILTER>(o, {{file}}, out, err);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  // CABLE_FILTERS_ISA picks the kernels, as it does for the filters.
  std::string error;
  if (!filter::isa::choose(error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  bool only = argc > 3;  // framing alone, for a profiler
  std::vector<double> framing, answering;
  for (int i = 0; i < runs; ++i) {
    framing.push_back(seconds(argv[1], 2, true));
    answering.push_back(only ? 1 : seconds(argv[1], 1, false));
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double f = median(framing), a = median(answering);
  std::printf(
      "framing alone %.4f s, one job answering %.4f s: %.1f times as fast\n", f,
      a, a / f);
  return 0;
}
