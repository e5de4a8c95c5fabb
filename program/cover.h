// The rules and corners of program that a list's answer reaches
// (--coverage): their table, with the names the manual page lists, and the
// same told from an answer's record (reach), which the tests hold the
// covering worker (model.h) to.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/tools/evidence.h"
#include "explain.h"

namespace program {

// The rules by their index in kRules.
namespace rule {
enum : int {
  modulus_2,
  modulus_3_to_9,
  modulus_10_to_99,
  modulus_100,
  no_modulus,
  fails_not_a_number,
  fails_infinite,
  fails_beyond_32_bits,
  fails_negative,
  fails_fraction,
  passes_negative,
  passes_negative_zero,
  traced_negative_zero,
  traced_nan,
  pairs_1,                // .. pairs_8
  power_2 = pairs_1 + 8,  // .. power_8
};
}  // namespace rule

inline constexpr filter::Rule kRules[] = {
    {"modulus-2", "the least modulus that passes is 2"},
    {"modulus-3-to-9", "the least modulus that passes is 3 to 9"},
    {"modulus-10-to-99", "the least modulus that passes is 10 to 99"},
    {"modulus-100", "the least modulus that passes is 100"},
    {"no-modulus", "no modulus passes: the trace alone, without a line end"},
    {"fails-not-a-number", "a modulus fails on a value that is not a number"},
    {"fails-infinite", "a modulus fails on an infinite value"},
    {"fails-beyond-32-bits", "a modulus fails on a value beyond 32 bits"},
    {"fails-negative", "a modulus fails on a negative value"},
    {"fails-fraction",
     "a modulus fails on a value not within 1e-11 of a whole number"},
    {"passes-negative",
     "a negative coefficient passes (a whole number below -2^17)"},
    {"passes-negative-zero",
     "a value traced -0.000000 passes as the coefficient 0"},
    {"traced-negative-zero", "the trace holds -0.000000"},
    {"traced-nan", "the trace holds -nan (or nan)"},
    {"pairs-1", "a list of 1 pair"},
    {"pairs-2", "a list of 2 pairs"},
    {"pairs-3", "a list of 3 pairs"},
    {"pairs-4", "a list of 4 pairs"},
    {"pairs-5", "a list of 5 pairs"},
    {"pairs-6", "a list of 6 pairs"},
    {"pairs-7", "a list of 7 pairs"},
    {"pairs-8", "a list of 8 pairs"},
    {"power-2", "the program's block of power 2 (DUP DUP MUL)"},
    {"power-3", "the block of power 3 (its exponent lines for f = 2)"},
    {"power-4", "the block of power 4 (f = 3)"},
    {"power-5", "the block of power 5 (f = 4)"},
    {"power-6", "the block of power 6 (f = 5)"},
    {"power-7", "the block of power 7 (f = 6)"},
    {"power-8", "the block of power 8 (f = 7)"},
};

// The rule of a value that fails the integrality test, in the order the
// test finds it (as failing_because says it).
inline int failing_rule(double v) {
  return std::isnan(v)   ? rule::fails_not_a_number
         : std::isinf(v) ? rule::fails_infinite
         : v + 1e-11 <= -2147483649.0 || v + 1e-11 >= 2147483648.0
             ? rule::fails_beyond_32_bits
         : v < 0 ? rule::fails_negative
                 : rule::fails_fraction;
}

// The rules of the modulus found, or of none, and of the list's length.
inline filter::Reach found_rules(int d, int n) {
  using filter::reach;
  filter::Reach r = reach(rule::pairs_1 + n - 1);
  if (d == 0) return r | reach(rule::no_modulus);
  r |= reach(d == 2    ? rule::modulus_2
             : d < 10  ? rule::modulus_3_to_9
             : d < 100 ? rule::modulus_10_to_99
                       : rule::modulus_100);
  for (int e = 2; e <= n; ++e) r |= reach(rule::power_2 + e - 2);
  return r;
}

// What a trace's text shows of its values: -0.000000, a NaN. A minus sign
// only ever begins a value, so "-0.000000 " is one value whole.
inline filter::Reach traced_rules(std::string_view trace) {
  filter::Reach r = 0;
  if (trace.find("-0.000000 ") != std::string_view::npos)
    r |= filter::reach(rule::traced_negative_zero);
  if (trace.find("nan") != std::string_view::npos)
    r |= filter::reach(rule::traced_nan);
  return r;
}

// The rules a record's answer reaches.
inline filter::Reach reach(const Evidence& e) {
  filter::Reach r = found_rules(e.d, e.n);
  if (e.traced_negative_zero) r |= filter::reach(rule::traced_negative_zero);
  if (e.traced_nan) r |= filter::reach(rule::traced_nan);
  for (const Failed& f : e.failed) r |= filter::reach(failing_rule(f.value));
  for (int i = 1; e.d != 0 && i <= e.n; ++i) {
    if (e.coef[i] < 0) r |= filter::reach(rule::passes_negative);
    if (std::signbit(e.values[i]) && e.coef[i] == 0)
      r |= filter::reach(rule::passes_negative_zero);
  }
  return r;
}

}  // namespace program
