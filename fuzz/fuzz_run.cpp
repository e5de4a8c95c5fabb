// libFuzzer target: one whole input of a filter, the fuzzer's bytes, read
// and answered as from standard input with one job, the answers discarded.
// Built once per program, with FILTER_SOURCE its source and FILTER its
// filter type. Bad input must end the input with exactly one diagnostic
// line; anything else (a crash, a sanitizer report, a hang) is a find.
//
// The first byte k (taken mod 8) and the k bytes after it give the sizes of
// the pieces in which the rest arrives, in turn (a size byte s is s + 1
// bytes); k = 0 hands over the rest at once. So every refill path is fuzzed,
// and every piece ends a batch as a pipe that runs dry does. Bit 3 of the
// first byte asks for --frame instead of the answers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include FILTER_SOURCE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static filter::Scanner in(-1);
  std::vector<std::size_t> pieces;
  bool frame = false;
  if (size > 0) {
    frame = data[0] & 8;
    std::size_t k = data[0] % 8u;
    ++data;
    --size;
    for (; k > 0 && size > 0; --k, ++data, --size) pieces.push_back(*data + 1u);
  }
  in.load({reinterpret_cast<const char*>(data), size}, std::move(pieces));
  std::string errors;
  filter::Alone<FILTER> be(-1, &errors);
  filter::Run<FILTER> run(be, frame ? &be.out() : nullptr);
  filter::Outcome got = run.read(in, nullptr);
  be.finish();
  std::size_t lines = 0;
  for (char ch : errors) lines += ch == '\n';
  bool ok = got == filter::Outcome::ok
                ? lines == 0
                : got == filter::Outcome::failed && lines == 1;
  if (!ok) std::abort();
  return 0;
}
