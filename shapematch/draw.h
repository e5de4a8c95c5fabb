// A picture of a shapematch pair (--draw), from the record of its verdict:
// the two figures, each on its own scale and then both on one scale, their
// segments from (0, 0) numbered, a segment that ends at (0, 0) marked there;
// the reference segment (the first figure's first) and the second figure's
// segment that decides marked; and below, the two sorted signatures plotted
// side by side, position by position, a NaN in a band of its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/tools/draw.h"
#include "explain.h"

namespace shapematch {

struct Draw {
  // The shortest a segment is drawn, in pixels.
  static constexpr double kLeast = 14;

  // The pair's unit: each figure's point count, then its segment ends.
  static std::string too_large(std::span<const int32_t> unit) {
    std::size_t at = 0;
    for (int fig = 1; fig <= 2 && at < unit.size(); ++fig) {
      auto points = static_cast<std::size_t>(std::max(unit[at], 0));
      if (points / 2 > filter::kDrawMost) {
        return "figure " + std::to_string(fig) + " has " +
               std::to_string(points / 2) +
               " segments: too many to draw (at most " +
               std::to_string(filter::kDrawMost) + ")";
      }
      at += 1 + points;
    }
    return {};
  }

  static std::string svg(const filter::Picture<Evidence>& p) {
    using filter::Svg;
    const Evidence& e = *p.record;
    const std::vector<std::pair<int32_t, int32_t>>* figs[2] = {&e.first,
                                                               &e.second};
    std::vector<std::string> said;
    for (const filter::Said& s : shapematch::said(e)) said.push_back(s.shown());
    said = filter::wrapped_lines(said);

    const double panel = 300, gap = 20, left = 20;
    const double w = left + 2 * panel + gap + 20;
    const double own_top = 90, shared_top = own_top + panel + 40;
    const double sig_top = shared_top + panel + 50, sig_h = 220;
    const double text_top = sig_top + sig_h + 50;
    Svg svg(w, text_top + 16 * static_cast<double>(said.size()));
    svg.text(10, 20,
             "a pair of figures: " + std::to_string(e.first.size()) + " and " +
                 std::to_string(e.second.size()) + " segments",
             14, "start", "#000", "title");
    if (p.expected.empty()) {
      svg.text(10, 38, std::string("answer: ") + (e.yes ? "YES" : "NO"), 12,
               "start", "#000", "answer");
    } else {
      svg.text(10, 38, "expected: " + p.expected, 12, "start", "#000",
               "expected");
      if (p.found != p.expected)
        svg.text(10, 54, "found: " + p.found, 12, "start", "#c00", "found");
    }
    // The segment of the second figure that decides: the one that misses,
    // else the one of the largest difference.
    int decides = e.miss.segment >= 0   ? e.miss.segment
                  : e.most.segment >= 0 ? e.most.segment
                                        : -1;
    auto extent = [&](int fig) {
      double most = 1;
      for (auto [a, b] : *figs[fig])
        most = std::max({most, std::fabs(static_cast<double>(a)),
                         std::fabs(static_cast<double>(b))});
      return most;
    };
    double shared = std::max(extent(0), extent(1));
    auto figure = [&](int fig, double top, double most, const char* kind) {
      double ox = left + static_cast<double>(fig) * (panel + gap);
      double scale = (panel / 2 - 16) / most;
      double zx = ox + panel / 2, zy = top + panel / 2;  // (0, 0)
      std::string f = "figure " + std::to_string(fig + 1);
      svg.rect(ox, top, panel, panel, "none", "panel",
               f + (kind[0] != '\0' ? std::string(" ") + kind : ""), "#eee");
      svg.line(ox, zy, ox + panel, zy, "#ddd", 1, "axis");
      svg.line(zx, top, zx, top + panel, "#ddd", 1, "axis");
      std::string k = filter::colour_of(static_cast<std::size_t>(fig), 2);
      std::string cls = std::string(kind) + (kind[0] != '\0' ? "-" : "");
      int zeros = 0;
      for (std::size_t s = 0; s < figs[fig]->size(); ++s) {
        auto [a, b] = (*figs[fig])[s];
        std::string seg = f + " segment " + std::to_string(s + 1);
        if (a == 0 && b == 0) {  // length 0: marked at (0, 0), numbered
          double r = 7 + 4 * zeros++;
          svg.circle(zx, zy, r, "none", cls + "zero", seg, "#d62728", 1.5);
          svg.text(zx + r + 2, zy - r, std::to_string(s + 1), 10, "start",
                   "#d62728", cls + "number", seg);
          continue;
        }
        double ex = zx + static_cast<double>(a) * scale;
        double ey = zy - static_cast<double>(b) * scale;
        // A segment too short to see is drawn at kLeast pixels, dotted:
        // longer than to scale, in its direction.
        double len = std::hypot(ex - zx, ey - zy);
        bool stretched = len < kLeast;
        if (stretched) {
          double d = std::hypot(static_cast<double>(a), static_cast<double>(b));
          ex = zx + static_cast<double>(a) / d * kLeast;
          ey = zy - static_cast<double>(b) / d * kLeast;
          len = kLeast;
        }
        bool reference = fig == 0 && s == 0;
        bool decided = fig == 1 && static_cast<int>(s) == decides;
        if (reference || decided) {
          svg.line(zx, zy, ex, ey, reference ? "#ffd54f" : "#ff8a80", 10,
                   cls + (reference             ? "reference"
                          : e.miss.segment >= 0 ? "differs"
                                                : "decides"),
                   "segment " + std::to_string(s + 1));
        }
        svg.line(zx, zy, ex, ey, k, 2, cls + "segment", seg, stretched);
        svg.circle(ex, ey, 3, k, cls + "end");
        svg.text(ex + (ex - zx) / len * 10, ey + (ey - zy) / len * 10 + 4,
                 std::to_string(s + 1), 10, "middle", k, cls + "number", seg);
      }
      svg.circle(zx, zy, 3, "#000", "origin");
      svg.text(ox, top - 4, f, 12);
    };
    svg.text(10, own_top - 20,
             "each figure on its own scale (a dashed segment is drawn longer "
             "than to scale)",
             12);
    figure(0, own_top, extent(0), "");
    figure(1, own_top, extent(1), "");
    svg.text(10, shared_top - 20, "both figures on one scale", 12);
    figure(0, shared_top, shared, "shared");
    figure(1, shared_top, shared, "shared");
    signatures(svg, e, sig_top, sig_h, w);
    svg.lines(10, text_top, said);
    return svg.done();
  }

 private:
  // The two sorted signatures side by side: the reference's values left,
  // the deciding candidate's right of each position; a NaN in the band at
  // the top; the position that misses marked.
  static void signatures(filter::Svg& svg, const Evidence& e, double top,
                         double h, double w) {
    const std::vector<double>& ref = e.reference;
    const std::vector<double>& cand = e.candidate;
    std::size_t n = std::max(ref.size(), cand.size());
    std::string what = "the signatures: the reference";
    if (e.candidate_segment >= 0)
      what += " and segment " + std::to_string(e.candidate_segment + 1) +
              " of the second figure";
    svg.text(10, top - 20, n == 0 ? what + ": empty" : what, 12);
    if (n == 0) return;
    double lo = -1, hi = 1;
    for (const auto* s : {&ref, &cand}) {
      for (double v : *s) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    const double left = 50, pw = w - left - 20, band = 24;
    auto px = [&](double k) {
      return left + (k + 0.5) / static_cast<double>(n) * pw;
    };
    auto py = [&](double v) {
      return std::isnan(v) ? top + band / 2
                           : top + band + (hi - v) / (hi - lo) * (h - band);
    };
    svg.rect(left, top, pw, band, "#f4f4f4", "nan-band");
    svg.text(left - 4, top + band / 2 + 4, "NaN", 10, "end");
    svg.line(left, top + band, left, top + h, "#999", 1, "axis");
    svg.line(left, top + h, left + pw, top + h, "#999", 1, "axis");
    svg.text(left - 4, py(hi) + 4, filter::Svg::num(hi), 10, "end");
    svg.text(left - 4, py(lo) + 4, filter::Svg::num(lo), 10, "end");
    double step = pw / static_cast<double>(n);
    double dx = std::min(step / 4, 6.0);
    if (e.miss.segment >= 0) {
      double x = px(static_cast<double>(e.miss.position));
      svg.line(x, top, x, top + h, "#d62728", 1.5, "miss",
               "position " + std::to_string(e.miss.position + 1));
    }
    for (std::size_t k = 0; k < n; ++k) {
      std::string at = "position " + std::to_string(k + 1);
      if (k < ref.size()) {
        svg.circle(px(static_cast<double>(k)) - dx, py(ref[k]), 3,
                   filter::colour_of(0, 2),
                   std::isnan(ref[k]) ? "reference-nan" : "reference-value",
                   at);
      }
      if (k < cand.size()) {
        svg.circle(px(static_cast<double>(k)) + dx, py(cand[k]), 3,
                   filter::colour_of(1, 2),
                   std::isnan(cand[k]) ? "candidate-nan" : "candidate-value",
                   at);
      }
    }
  }
};

}  // namespace shapematch
