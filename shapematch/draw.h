// A picture of a shapematch pair (--draw): each figure in its own
// coordinates, its segments from (0, 0); the reference segment (the first
// figure's first) and the second figure's segment that the reasons name
// marked, with the deciding values said below.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/tools/draw.h"

namespace shapematch {

struct Draw {
  static std::string svg(const filter::Drawing& d) {
    using filter::Svg;
    const auto& k = d.c;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> segs(2);
    for (std::size_t fig = 0; fig < 2; ++fig) {
      for (const auto& l : k.parts[fig]) {
        if (l.letter == 'L') segs[fig].emplace_back(l.v[0], l.v[1]);
      }
      if (segs[fig].size() > filter::kDrawMost) {
        return filter::picture_saying("figure " + std::to_string(fig + 1) +
                                      " has " +
                                      std::to_string(segs[fig].size()) +
                                      " segments: too many to draw (at most " +
                                      std::to_string(filter::kDrawMost) + ")");
      }
    }
    // The second figure's segment that the reasons name, from 1.
    std::size_t marked = 0;
    for (const auto* list : {&d.reasons, &d.against}) {
      for (const std::string& why : *list) {
        std::size_t at = why.find("segment ");
        if (marked == 0 && at != std::string::npos &&
            why.find(" of the second figure", at) != std::string::npos)
          marked = std::strtoul(why.c_str() + at + 8, nullptr, 10);
      }
    }
    const double panel = 300, top = 70, w = 2 * panel + 60;
    std::vector<std::string> all = d.reasons;
    all.insert(all.end(), d.against.begin(), d.against.end());
    std::vector<std::string> said = filter::wrapped_lines(all);
    Svg svg(w, top + panel + 30 + 16 * static_cast<double>(said.size()));
    svg.text(10, 20,
             "a pair of figures: " + std::to_string(segs[0].size()) + " and " +
                 std::to_string(segs[1].size()) + " segments",
             14);
    if (!d.expected.empty()) svg.text(10, 38, "expected: " + d.expected, 12);
    if (!d.found.empty() && d.found != d.expected)
      svg.text(10, 54, "found: " + d.found, 12, "start", "#c00");
    for (std::size_t fig = 0; fig < 2; ++fig) {
      double ox = 20 + static_cast<double>(fig) * (panel + 20), oy = top;
      double most = 1;
      for (auto [a, b] : segs[fig])
        most = std::max({most, std::fabs(static_cast<double>(a)),
                         std::fabs(static_cast<double>(b))});
      double scale = (panel / 2 - 10) / most;
      double zx = ox + panel / 2, zy = oy + panel / 2;  // (0, 0)
      svg.line(ox, zy, ox + panel, zy, "#ddd", 1, "axis");
      svg.line(zx, oy, zx, oy + panel, "#ddd", 1, "axis");
      svg.text(ox, oy - 4, "figure " + std::to_string(fig + 1), 12);
      for (std::size_t s = 0; s < segs[fig].size(); ++s) {
        double ex = zx + static_cast<double>(segs[fig][s].first) * scale;
        double ey = zy - static_cast<double>(segs[fig][s].second) * scale;
        bool reference = fig == 0 && s == 0;
        bool differs = fig == 1 && s + 1 == marked;
        if (reference || differs) {
          svg.line(zx, zy, ex, ey, reference ? "#ffd54f" : "#ff8a80", 10,
                   reference ? "reference" : "differs",
                   "segment " + std::to_string(s + 1));
        }
        svg.line(zx, zy, ex, ey, filter::colour_of(static_cast<int64_t>(fig)),
                 2, "segment",
                 "figure " + std::to_string(fig + 1) + " segment " +
                     std::to_string(s + 1));
        svg.circle(ex, ey, 3, filter::colour_of(static_cast<int64_t>(fig)),
                   "end");
      }
      svg.circle(zx, zy, 4, "#000", "origin");
    }
    svg.lines(10, top + panel + 24, said);
    return svg.done();
  }
};

}  // namespace shapematch
