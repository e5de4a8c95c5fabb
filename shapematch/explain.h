// The evidence behind shapematch's verdicts (--explain, a check's report, a
// picture): the record of a pair's facts, filled by the worker, and
// render(), which writes it as the reasons' text.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/tools/evidence.h"
#include "common/writing/output.h"

namespace shapematch {

// A comparison of two signatures at one position: the segment of the
// second figure (from 0), its line, the position (from 0), the candidate's
// and the reference's values, and their difference.
struct Compared {
  int segment = -1;  // -1: none
  int64_t line = 0;
  std::size_t position = 0;
  double got = 0, want = 0, difference = 0;
};

// The facts behind one verdict.
struct Evidence {
  int64_t line = 0;    // of the pair's first letter
  int n1 = 0, n2 = 0;  // the figures' points
  bool yes = false;
  std::size_t length = 0;  // of each signature
  Compared miss;           // the first difference above 1e-11 (NO), if any
  Compared most;         // the largest difference met (not above 1e-11), if any
  Compared nan;          // the first comparison that met a NaN, if any
  std::size_t nans = 0;  // comparisons that met a NaN
  std::size_t compared = 0;  // comparisons made, as far as the verdict goes
  // The NaN met comes from a segment that ends at (0, 0), not from the
  // start of another segment.
  bool own = false;
  bool nan_number = false;  // a NaN met a number at a position compared
  bool zero = false;  // the figures have as many points, a segment at (0, 0)
  bool reference_nan = false;  // every value of the reference is NaN
  // The sorted signatures, where they are shown (at most kShown values) or
  // drawn: the reference, and the candidate of the segment that decides
  // (the miss, else the largest difference, else the first), -1 where
  // none is kept.
  std::vector<double> reference, candidate;
  int candidate_segment = -1;
  // Recording: the figures' segment ends, as a picture draws them.
  std::vector<std::pair<int32_t, int32_t>> first, second;
};

// Signatures shown whole only up to this many values each.
constexpr std::size_t kShown = 20;

namespace text {

inline std::string num(double v, const char* form = "%.17g") {
  if (std::isnan(v)) return "NaN";
  char buf[40];
  std::snprintf(buf, sizeof buf, form, v);
  return buf;
}
inline std::string segment(const Compared& c) {
  return "segment " + std::to_string(c.segment + 1) +
         " of the second figure (line " + std::to_string(c.line) + ")";
}
inline std::string position(const Evidence& e, const Compared& c) {
  return "position " + std::to_string(c.position + 1) + " of " +
         std::to_string(e.length);
}

inline std::string reason(const Evidence& e) {
  if (e.n1 != e.n2) {
    return "the first figure has " + std::to_string(e.n1) +
           " points, the second " + std::to_string(e.n2);
  }
  if (e.miss.segment >= 0) {
    const Compared& m = e.miss;
    return segment(m) + " misses the reference at " + position(e, m) + ": " +
           num(m.got) + " against " + num(m.want) + ", " +
           num(m.difference, "%.3g") + " apart";
  }
  if (e.most.segment < 0)
    return "every segment matches: no number meets a number";
  return "every segment matches the reference; the largest difference is " +
         num(e.most.difference, "%.3g") + " (" + segment(e.most) + ", " +
         position(e, e.most) + ")";
}

// Both sorted signatures in full, the reference's and the deciding
// candidate's, where they hold at most kShown values; empty otherwise.
inline std::string signatures(const Evidence& e) {
  if (e.length == 0 || e.length > kShown || e.candidate_segment < 0) return {};
  auto list = [](const std::vector<double>& v) {
    std::string s;
    for (std::size_t k = 0; k < v.size(); ++k)
      s += (k ? ", " : " ") + num(v[k]);
    return s;
  };
  return "the signatures, sorted: the reference's" + list(e.reference) +
         "; segment " + std::to_string(e.candidate_segment + 1) +
         " of the second figure's" + list(e.candidate);
}

// Against NO, after a YES: what every comparison was, the NaN first.
inline std::string against(const Evidence& e) {
  if (e.n1 != e.n2 || e.miss.segment >= 0) return {};
  if (e.n1 <= 2) return "no other point: every signature is empty";
  std::string s;
  if (e.nan.segment >= 0) {
    s = segment(e.nan) + " has " + num(e.nan.got) + " against " +
        num(e.nan.want) + " at " + position(e, e.nan) +
        ", and a NaN compares as a match (|a - b| is NaN, and NaN > "
        "1e-11 is false); " +
        std::to_string(e.nans) + " of the " +
        std::to_string(e.length * static_cast<std::size_t>(e.n1 / 2)) +
        " comparisons meet a NaN. A NaN is 0/0: " +
        (e.own ? "a segment that ends at (0, 0) has length 0"
               : "a point at (0, 0), where every segment starts, is at "
                 "distance 0");
    if (e.most.segment >= 0) {
      s += "; of the numbers, the largest difference is " +
           num(e.most.difference) + " (" + segment(e.most) + ", " +
           position(e, e.most) + "), not above 1e-11";
    }
  } else if (e.most.segment >= 0) {
    s = "the largest difference is " + num(e.most.difference) + " (" +
        segment(e.most) + ", " + position(e, e.most) + "), not above 1e-11";
  }
  return s;
}

}  // namespace text

// What the record says: the reason, both signatures of a small pair, then
// the evidence against NO where the verdict is YES.
template <class Say>
void each_said(const Evidence& e, Say say) {
  say(filter::Said{false, {}, text::reason(e)});
  std::string shown = text::signatures(e);
  if (!shown.empty()) say(filter::Said{false, {}, std::move(shown)});
  std::string against = text::against(e);
  if (!against.empty()) say(filter::Said{true, "NO", std::move(against)});
}

// The same, as a list (a picture's).
inline std::vector<filter::Said> said(const Evidence& e) {
  std::vector<filter::Said> out;
  each_said(e, [&](filter::Said s) { out.push_back(std::move(s)); });
  return out;
}

// The record as --explain writes it, every line about the pair's first.
inline void render(const Evidence& e, filter::Text& out) {
  each_said(e, [&](const filter::Said& s) {
    if (s.against) {
      out.against_with(e.line, s.answer, [&] { return s.why; });
    } else {
      out.note(e.line, s.why);
    }
  });
}

}  // namespace shapematch
