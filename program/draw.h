// A picture of a program list (--draw): each pair as a point at its
// argument mod d and its result, for the modulus d that passes, and the
// polynomial of the coefficients through m = 0 .. d-1; with no modulus,
// the pairs at their arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/tools/draw.h"

namespace program {

struct Draw {
  static std::string svg(const filter::Drawing& d) {
    using filter::Svg;
    const auto& pairs = d.c.parts[0];
    // The modulus and the coefficients that pass, from the reasons.
    int64_t mod = 0;
    std::vector<double> coef;
    for (const std::string& why : d.reasons) {
      std::size_t at = why.find(" passes: ");
      if (!why.starts_with("modulus ") || at == std::string::npos) continue;
      mod = std::strtol(why.c_str() + 8, nullptr, 10);
      const char* p = why.c_str() + at + 9;
      while (*p != '\0' && *p != ',') {
        char* end;
        coef.push_back(std::strtod(p, &end));
        p = end;
        while (*p != '\0' && *p != ',' && *p != '+') ++p;
        if (*p == '+') ++p;
      }
    }
    std::vector<std::pair<double, double>> points;
    for (const auto& l : pairs) {
      double x = mod > 0 ? static_cast<double>(l.v[0] % mod)
                         : static_cast<double>(l.v[0]);
      points.emplace_back(x, static_cast<double>(l.v[1]));
    }
    // C's remainder keeps the argument's sign: m runs from the least.
    int64_t least = 0;
    for (const auto& l : pairs)
      if (mod > 0) least = std::min(least, l.v[0] % mod);
    std::vector<std::pair<double, double>> curve;
    for (int64_t m = least; mod > 0 && m < mod; ++m) {
      double v = 0, power = 1;
      for (double c : coef) {
        v += c * power;
        power *= static_cast<double>(m);
      }
      curve.emplace_back(static_cast<double>(m), v);
    }
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool first = true;
    for (const auto* list : {&points, &curve}) {
      for (auto [x, y] : *list) {
        if (first) x0 = x1 = x, y0 = y1 = y, first = false;
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    if (x1 - x0 < 1) x1 = x0 + 1;
    if (y1 - y0 < 1) y1 = y0 + 1;
    std::vector<std::string> all = d.reasons;
    all.insert(all.end(), d.against.begin(), d.against.end());
    std::vector<std::string> said = filter::wrapped_lines(all);
    const double w = 640, left = 60, top = 70, pw = 540, ph = 300;
    const double h = top + ph + 40 + 16 * static_cast<double>(said.size());
    auto px = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
    auto py = [&](double y) { return top + ph - (y - y0) / (y1 - y0) * ph; };
    Svg svg(w, h);
    svg.text(10, 20,
             mod > 0 ? "modulus " + std::to_string(mod) +
                           ": the pairs at argument mod " +
                           std::to_string(mod) + ", and the polynomial"
                     : "no modulus passes: the pairs at their arguments",
             14);
    if (!d.expected.empty())
      svg.text(10, 38, "expected: " + d.expected.substr(0, 90), 12);
    if (!d.found.empty() && d.found != d.expected)
      svg.text(10, 54, "found: " + d.found.substr(0, 90), 12, "start", "#c00");
    svg.line(left, top + ph, left + pw, top + ph, "#999", 1, "axis");
    svg.line(left, top, left, top + ph, "#999", 1, "axis");
    svg.text(left, top + ph + 16, Svg::num(x0), 10, "middle");
    svg.text(left + pw, top + ph + 16, Svg::num(x1), 10, "middle");
    svg.text(left - 4, top + ph, Svg::num(y0), 10, "end");
    svg.text(left - 4, top + 8, Svg::num(y1), 10, "end");
    std::vector<std::pair<double, double>> drawn;
    for (auto [x, y] : curve) drawn.emplace_back(px(x), py(y));
    if (!drawn.empty()) svg.polyline(drawn, "#1f77b4", "curve");
    for (std::size_t i = 0; i < points.size(); ++i) {
      auto [x, y] = points[i];
      svg.circle(
          px(x), py(y), 5, "#d62728", "pair",
          std::to_string(pairs[i].v[0]) + " " + std::to_string(pairs[i].v[1]));
    }
    svg.lines(10, top + ph + 40, said);
    return svg.done();
  }
};

}  // namespace program
