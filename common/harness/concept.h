// What a program gives the harness: the concept Filter, checked where each
// program declares its filter type.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/framing/frames.h"
#include "common/harness/options.h"
#include "common/reading/batch.h"
#include "common/reading/scanner.h"
#include "common/tools/generation.h"
#include "common/writing/output.h"

namespace filter {

// What a program gives the harness:
//
//   about    its name and what --help says of it;
//   Word     what its reader encodes units in;
//   Reader   one per input. next(in, words) reads one unit (a case, or a
//            line of a long one) and appends it to words, or returns false
//            at the terminator or where the input ends instead of a case;
//            bad input leaves through filter::fail. A unit is appended only
//            after the reader's last call of the scanner for it: a scanner
//            call may hand the words so far on to be answered, and they
//            must hold whole units. inside_case() tells whether the last
//            unit left a case open; frame(text) writes the last unit as
//            --frame does. mode: the modes it reads in (batch.h), set by
//            the harness before the first unit. Optional: rest(), the words
//            still to come of the open case, where the reader knows them;
//   Worker   one per thread, the model's tables. answer(units, continues,
//            text) answers the units; continues is false when the first of
//            them does not continue the case that the units before left
//            open, which is then dropped. It calls text.end_case() once
//            after the answers of each case that ends in the units (held
//            by CaseEnds where FILTER_CHECKS is defined);
//   generate(g, text) writes the seeded test data that g asks for;
//   terminator: what ends an input after a case (a saved case gets it);
//   free_space: whether white space before a case means nothing.
template <class F>
concept Filter = requires {
  requires std::same_as<std::remove_cv_t<decltype(F::about)>, About>;
  typename F::Word;
  typename F::Reader;
  typename F::Worker;
}
&&std::default_initializable<typename F::Reader>&&
    std::default_initializable<typename F::Worker>&& requires(
        typename F::Reader& r, const typename F::Reader& cr, Scanner& in,
        Words<typename F::Word>& words, Text& text) {
  { r.next(in, words) } -> std::same_as<bool>;
  { cr.inside_case() } -> std::same_as<bool>;
  cr.frame(text);
}
&&requires(typename F::Worker& w, std::span<const typename F::Word> units,
           bool continues, Text& text) {
  w.answer(units, continues, text);
}
&&requires(const Generation& g, Text& text) { F::generate(g, text); }
&&requires(typename F::Frames& f, const typename F::Frames& cf,
           typename F::Reader& r, const char* p) {
  { f.scan(p, std::size_t{}, bool{}) } -> std::same_as<Frame>;
  r.resume(cf.mark());
  { r.mode } -> std::same_as<Mode&>;
}
&&requires {
  { F::terminator } -> std::convertible_to<std::string_view>;
  { F::free_space } -> std::convertible_to<bool>;
};

}  // namespace filter
