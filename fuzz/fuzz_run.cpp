// libFuzzer target: one whole run of a filter on the fuzzer's bytes as its
// standard input, the output discarded. Built once per program with RUN set to
// that program's run function. Bad input must end the call with status 1 and
// a diagnostic; anything else (a crash, a sanitizer report, a hang) is a find.
//
// The first byte k (taken mod 8) and the k bytes after it give the sizes of
// the pieces in which the rest arrives, in turn (a size byte s is s + 1
// bytes); k = 0 hands over the rest at once. So every refill path is fuzzed.
// Bit 3 of the first byte asks for --frame instead of the answers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/filter.h"

int RUN(filter::Scanner& input, filter::Output& output, std::string& error,
        filter::Mode mode);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static filter::Scanner in;
  static filter::Output out(-1);
  std::vector<std::size_t> pieces;
  filter::Mode mode = filter::Mode::answer;
  if (size > 0) {
    if (data[0] & 8) mode = filter::Mode::frame;
    std::size_t k = data[0] % 8u;
    ++data;
    --size;
    for (; k > 0 && size > 0; --k, ++data, --size) pieces.push_back(*data + 1u);
  }
  in.load({reinterpret_cast<const char*>(data), size}, std::move(pieces));
  std::string error;
  int status = RUN(in, out, error, mode);
  out.flush();
  if (status == 0 ? !error.empty() : status != 1 || error.empty()) std::abort();
  return 0;
}
