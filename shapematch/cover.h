// The rules and corners of shapematch that a verdict reaches (--coverage):
// their table, with the names the manual page lists, and the same told
// from a verdict's record (reach), which the tests hold the covering
// worker (model.h) to.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/tools/evidence.h"
#include "explain.h"

namespace shapematch {

// The rules by their index in kRules.
namespace rule {
enum : int {
  yes,
  no,
  no_by_count,
  no_by_segment,
  no_by_later_segment,
  empty_figures,
  one_segment,
  zero_segment,
  reference_all_nan,
  nan_against_number,
  difference_just_below,
  difference_just_above,
};
}  // namespace rule

// A difference within 1e-12 of the threshold, either side of it.
constexpr double kJustBelow = 9e-12, kJustAbove = 1.1e-11;

inline constexpr filter::Rule kRules[] = {
    {"yes", "YES (as many points, every segment matches the reference)"},
    {"no", "NO"},
    {"no-by-count", "NO: the figures have different numbers of points"},
    {"no-by-segment",
     "NO: a segment's signature misses the reference by more than 1e-11"},
    {"no-by-later-segment",
     "NO at a segment after the first (every segment is compared)"},
    {"empty-figures", "YES: both figures hold no segment"},
    {"one-segment", "YES: each figure holds one segment, its signature empty"},
    {"zero-segment",
     "a pair compared holds a segment that ends at (0, 0): its values are "
     "NaN"},
    {"reference-all-nan",
     "every value of the reference is NaN: every segment matches"},
    {"nan-against-number",
     "a NaN meets a number at a position compared: a match"},
    {"difference-just-below",
     "a difference compared is above 9e-12 and at most 1e-11: a match"},
    {"difference-just-above", "the difference that misses is at most 1.1e-11"},
};

// The rules a record's verdict reaches.
inline filter::Reach reach(const Evidence& e) {
  using filter::reach;
  if (e.n1 != e.n2) return reach(rule::no) | reach(rule::no_by_count);
  filter::Reach r = e.zero ? reach(rule::zero_segment) : 0;
  if (e.n1 == 0) return r | reach(rule::yes) | reach(rule::empty_figures);
  if (e.n1 == 2) return r | reach(rule::yes) | reach(rule::one_segment);
  if (e.reference_nan) r |= reach(rule::reference_all_nan);
  if (e.nan_number) r |= reach(rule::nan_against_number);
  if (e.most.segment >= 0 && e.most.difference > kJustBelow)
    r |= reach(rule::difference_just_below);
  if (e.miss.segment < 0) return r | reach(rule::yes);
  r |= reach(rule::no) | reach(rule::no_by_segment);
  if (e.miss.segment > 0) r |= reach(rule::no_by_later_segment);
  if (e.miss.difference <= kJustAbove) r |= reach(rule::difference_just_above);
  return r;
}

}  // namespace shapematch
