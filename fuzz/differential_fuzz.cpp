// libFuzzer target: the fuzzer's bytes, read by the differential driver as
// a run of FILTER (its source FILTER_SOURCE): inputs, pieces, jobs and
// --frame. Any difference, crash, sanitizer report or hang is a find.
#include <cstdint>

#include FILTER_SOURCE
#include "../tests/differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  differential::check<FILTER>(differential::decode<FILTER>(data, size));
  return 0;
}
