// shapematch: compares pairs of figures through sorted angle signatures.
// Reads pairs of figures (letter commands with two integers, closed by "E")
// until "Q"; writes "YES" or "NO" per pair.

#include <string_view>

#include "common/harness/filter.h"
#include "common/tools/modes.h"
#include "draw.h"
#include "generate.h"
#include "model.h"
#include "shape.h"

namespace {

constexpr char kAbout[] =
    "Compares pairs of figures through sorted angle signatures.\n"
    "\n"
    "Reads pairs of figures. A figure is a run of commands, a letter and two\n"
    "integers each ('L x y' adds the segment from (0, 0) to (x, y), at most\n"
    "1000 of them), then the letter E and two characters that are dropped (a\n"
    "CR LF line end, or a blank and a line end); the next figure starts\n"
    "right after them. The letter Q in place of a pair ends an input. Writes\n"
    "YES or NO per pair.\n";

struct Shapematch {
  static constexpr filter::About about{
      "shapematch", kAbout, shapematch::kProfiles, shapematch::kKnobs, nullptr};
  using Word = int32_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  using Frames = ::Frames;
  static void generate(const filter::Generation& g, filter::Text& out) {
    shapematch::generate(g, out);
  }
  using Shape = shapematch::Shape;
  using Draw = shapematch::Draw;
  static constexpr std::span<const filter::Rule> rules = shapematch::kRules;
  static constexpr std::string_view terminator = "Q\r\n";
  static constexpr bool free_space = false;
};
static_assert(filter::Filter<Shapematch>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Shapematch>(argc, argv); }
#endif
