// libFuzzer target: one whole run of a filter on the fuzzer's bytes as its
// standard input, the output discarded. Built once per program with RUN set to
// that program's run function. Bad input must end the call with status 1 and
// a diagnostic; anything else (a crash, a sanitizer report, a hang) is a find.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../common/filter.h"

int RUN(filter::Scanner& input, filter::Output& output, std::string& error);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static filter::Scanner in;
  static filter::Output out(-1);
  in.load({reinterpret_cast<const char*>(data), size});
  std::string error;
  int status = RUN(in, out, error);
  out.flush();
  if (status == 0 ? !error.empty() : status != 1 || error.empty()) std::abort();
  return 0;
}
