// program: finds the least modulus d under which a polynomial in (argument mod
// d) through integer pairs has integral coefficients. Reads lists of pairs up
// to a count of 0; writes a trace, the coefficients and a stack-machine text.

#include <string_view>

#include "common/harness/filter.h"
#include "common/tools/modes.h"
#include "draw.h"
#include "generate.h"
#include "model.h"
#include "shape.h"

namespace {

constexpr char kAbout[] =
    "Finds the least modulus under which a polynomial through integer pairs\n"
    "has integral coefficients, and writes a stack-machine program for it.\n"
    "\n"
    "Reads lists: a count N (1 to 8), then N pairs 'argument result'; a\n"
    "count of 0 ends an input. Writes per list every value tried and the\n"
    "coefficients on one line, then the program, one instruction per line.\n";

struct Program {
  static constexpr filter::About about{"program", kAbout, program::kProfiles,
                                       program::kKnobs, nullptr};
  using Word = int32_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  using Frames = ::Frames;
  static void generate(const filter::Generation& g, filter::Text& out) {
    program::generate(g, out);
  }
  using Shape = program::Shape;
  using Draw = program::Draw;
  static constexpr std::span<const filter::Rule> rules = program::kRules;
  static constexpr std::string_view terminator = "\n0\n";
  static constexpr bool free_space = true;
};
static_assert(filter::Filter<Program>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Program>(argc, argv); }
#endif
