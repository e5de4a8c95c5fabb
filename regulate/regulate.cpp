// regulate: keeps the ownership of a cable network and answers sale requests.
// Reads test cases (header N M C T, M cables, T requests) until a header that
// adds up to zero; writes one message per request and an empty line per case.

#include <string_view>

#include "common/harness/filter.h"
#include "common/tools/modes.h"
#include "draw.h"
#include "generate.h"
#include "model.h"
#include "shape.h"

namespace {

constexpr char kAbout[] =
    "Keeps the ownership of a cable network and answers sale requests.\n"
    "\n"
    "Reads test cases: a header N M C T (cities up to 8080, cables,\n"
    "companies up to 110, requests), M cable lines 'city city company' and\n"
    "T request lines 'city city buyer', numbered from 1; a header adding up\n"
    "to zero ends an input. Writes one message per request and an empty line\n"
    "after each test case.\n";

struct Regulate {
  static constexpr filter::About about{"regulate", kAbout, regulate::kProfiles,
                                       regulate::kKnobs, "request"};
  using Word = uint16_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  using Frames = ::Frames;
  using Ahead = ::LookAhead;  // a long case's look-ups, on its parsing worker
  static void generate(const filter::Generation& g, filter::Text& out) {
    regulate::generate(g, out);
  }
  using Shape = regulate::Shape;
  using Draw = regulate::Draw;
  static constexpr std::span<const filter::Rule> rules = regulate::kRules;
  static constexpr std::string_view terminator = "\n0 0 0 0\n";
  static constexpr bool free_space = true;
};
static_assert(filter::Filter<Regulate>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Regulate>(argc, argv); }
#endif
