// A picture of a program list (--draw), from the record of its search: for
// the modulus d that passes, each pair as a point at m = argument mod d and
// its result, each m on the axis, and the polynomial of the coefficients
// through m = 0 .. d-1; the expected value at each m marked, and where a
// report's found line is a coefficient line, its polynomial and values
// beside. With no modulus, the pairs at their arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/tools/draw.h"
#include "explain.h"

namespace program {

struct Draw {
  static std::string too_large(std::span<const int32_t>) { return {}; }

  // The coefficients a found line ends with, where it is a coefficient
  // line of n of them: numbers, the last n of them whole.
  static bool coefficients(const std::string& line, int n,
                           std::vector<double>& out) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      if (end > at) words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (static_cast<int>(words.size()) < n || n == 0) return false;
    out.clear();
    for (std::size_t i = words.size() - static_cast<std::size_t>(n);
         i < words.size(); ++i) {
      char* end = nullptr;
      long v = std::strtol(words[i].c_str(), &end, 10);
      if (end == words[i].c_str() || *end != '\0') return false;
      out.push_back(static_cast<double>(v));
    }
    return true;
  }

  static std::string svg(const filter::Picture<Evidence>& p) {
    using filter::Svg;
    const Evidence& e = *p.record;
    int d = e.d;
    auto poly = [](const std::vector<double>& c, double m) {
      double v = 0, power = 1;
      for (double k : c) {
        v += k * power;
        power *= m;
      }
      return v;
    };
    std::vector<double> coef(e.coef + 1, e.coef + 1 + (d > 0 ? e.n : 0));
    std::vector<double> found;
    bool has_found = d > 0 && !p.found.empty() && p.found != p.expected &&
                     coefficients(p.found, e.n, found);
    // Each pair at m (C's remainder keeps the argument's sign) or, with no
    // modulus, at its argument.
    std::vector<double> xs, ys;
    std::set<int> ms;
    for (int j = 1; j <= e.n; ++j) {
      int m = d > 0 ? e.xx[j] % d : e.xx[j];
      xs.push_back(m);
      ys.push_back(e.r[j]);
      if (d > 0) ms.insert(m);
    }
    int least = ms.empty() ? 0 : std::min(0, *ms.begin());
    std::vector<std::pair<double, double>> curve, other;
    for (int m = least; d > 0 && m < d; ++m) {
      curve.emplace_back(m, poly(coef, m));
      if (has_found) other.emplace_back(m, poly(found, m));
    }
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool first = true;
    auto take = [&](double x, double y) {
      if (!std::isfinite(x) || !std::isfinite(y)) return;
      if (first) x0 = x1 = x, y0 = y1 = y, first = false;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    };
    for (std::size_t i = 0; i < xs.size(); ++i) take(xs[i], ys[i]);
    for (const auto* list : {&curve, &other})
      for (auto [x, y] : *list) take(x, y);
    if (x1 - x0 < 1) x1 = x0 + 1;
    if (y1 - y0 < 1) y1 = y0 + 1;

    std::vector<std::string> said;
    for (const filter::Said& s : program::said(e)) said.push_back(s.shown());
    said = filter::wrapped_lines(said);
    const double w = 640, left = 70, top = 80, pw = 530, ph = 300;
    const double h = top + ph + 60 + 16 * static_cast<double>(said.size());
    auto px = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
    auto py = [&](double y) { return top + ph - (y - y0) / (y1 - y0) * ph; };
    Svg svg(w, h);
    svg.text(10, 20,
             d > 0 ? "modulus " + std::to_string(d) +
                         ": the pairs at m = argument mod " +
                         std::to_string(d) + ", and the polynomial"
                   : "no modulus passes: the pairs at their arguments",
             14, "start", "#000", "title");
    if (p.expected.empty()) {
      svg.text(10, 38,
               d > 0 ? "answer: modulus " + std::to_string(d)
                     : std::string("answer: no modulus"),
               12, "start", "#000", "answer");
    } else {
      svg.text(10, 38, "expected: " + p.expected.substr(0, 90), 12, "start",
               "#000", "expected");
      if (p.found != p.expected) {
        svg.text(10, 54, "found: " + p.found.substr(0, 90), 12, "start", "#c00",
                 "found");
      }
    }
    svg.line(left, top + ph, left + pw, top + ph, "#999", 1, "axis");
    svg.line(left, top, left, top + ph, "#999", 1, "axis");
    svg.text(left - 4, top + ph, Svg::num(y0), 10, "end");
    svg.text(left - 4, top + 8, Svg::num(y1), 10, "end");
    if (d > 0) {  // each m of the pairs on the axis
      for (int m : ms) {
        svg.line(px(m), top + ph, px(m), top + ph + 5, "#333", 1, "m-tick");
        svg.text(px(m), top + ph + 17, std::to_string(m), 10, "middle", "#000",
                 "m", std::to_string(m));
      }
      svg.text(left + pw / 2, top + ph + 34,
               "m = argument mod " + std::to_string(d), 11, "middle");
    } else {
      svg.text(left, top + ph + 16, Svg::num(x0), 10, "middle");
      svg.text(left + pw, top + ph + 16, Svg::num(x1), 10, "middle");
    }
    std::vector<std::pair<double, double>> line;
    for (auto [x, y] : curve) line.emplace_back(px(x), py(y));
    if (!line.empty()) svg.polyline(line, "#1f77b4", "curve");
    line.clear();
    for (auto [x, y] : other) line.emplace_back(px(x), py(y));
    if (!line.empty()) svg.polyline(line, "#d62728", "found-curve", true);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      std::string pair =
          std::to_string(e.xx[i + 1]) + " " + std::to_string(e.r[i + 1]);
      svg.circle(px(xs[i]), py(ys[i]), 5, "#2ca02c", "pair", pair);
      if (d > 0) {  // the value the coefficients give there
        double v = poly(coef, xs[i]);
        svg.circle(px(xs[i]), py(v), 8, "none", "expected-value",
                   std::to_string(static_cast<int>(xs[i])), "#1f77b4", 1.5);
        if (has_found) {
          double f = poly(found, xs[i]);
          double fx = px(xs[i]), fy = py(f);
          svg.line(fx - 5, fy - 5, fx + 5, fy + 5, "#d62728", 2, "found-value",
                   std::to_string(static_cast<int>(xs[i])));
          svg.line(fx - 5, fy + 5, fx + 5, fy - 5, "#d62728", 2, "found-mark");
        }
      }
    }
    svg.lines(10, top + ph + 60, said);
    return svg.done();
  }
};

}  // namespace program
