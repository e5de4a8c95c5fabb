// A picture of a regulate case (--draw), from the record of the request in
// question: the cities on a ring, each cable in its owner's colour as the
// request finds it, with the owner's number on one side and the request's
// cable dashed in the buyer's colour beside it on the other; a cable from a
// city to itself as a loop outside the ring; the buyer's counts at the two
// cities, the two cables of a monopoly and the chain of a redundant cable
// marked; a key of every company drawn, each in a colour of its own.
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

namespace regulate {

struct Draw {
  static std::string too_large(std::span<const uint16_t> head) {
    std::size_t n = head.empty() ? 0 : head[0];
    if (n <= filter::kDrawMost) return {};
    return std::to_string(n) + " cities: too many to draw (at most " +
           std::to_string(filter::kDrawMost) + ")";
  }

  // A label outward of the ring, anchored away from it.
  static std::string_view anchor(double ux) {
    return ux > 0.3 ? "start" : ux < -0.3 ? "end" : "middle";
  }

  static std::string svg(const filter::Picture<Evidence>& p) {
    using filter::Svg;
    const Evidence& e = *p.record;
    if (static_cast<std::size_t>(e.cities) > filter::kDrawMost) {
      return filter::picture_saying(
          too_large(std::vector<uint16_t>{static_cast<uint16_t>(e.cities)}));
    }
    // The companies drawn, each a colour of its own.
    std::vector<int> drawn{e.b};
    for (const Drawn& c : e.cables) drawn.push_back(c.owner);
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    auto colour = [&](int k) {
      auto i = static_cast<std::size_t>(
          std::lower_bound(drawn.begin(), drawn.end(), k) - drawn.begin());
      return filter::colour_of(i, drawn.size());
    };
    auto n = [](int v) { return std::to_string(v + 1); };
    auto name = [&](int a, int b) { return n(a) + "-" + n(b); };

    std::vector<std::string> said;
    for (const filter::Said& s : regulate::said(e)) said.push_back(s.shown());
    said = filter::wrapped_lines(said);
    const double cx = 310, cy = 340, rad = 210, city = 11, loop = 12;
    const std::size_t per_column = 30;
    const double columns =
        static_cast<double>((drawn.size() + per_column - 1) / per_column);
    const double w = 640 + 150 * columns;
    const double top = 640, h = top + 16 * static_cast<double>(said.size());
    Svg svg(w, h);
    auto pos = [&](int c) {
      double t = 2 * M_PI * static_cast<double>(c) /
                     static_cast<double>(std::max(e.cities, 1)) -
                 M_PI / 2;
      return std::make_pair(cx + rad * std::cos(t), cy + rad * std::sin(t));
    };
    // Outward from the ring's centre at city c, a unit vector.
    auto out = [&](int c) {
      auto [x, y] = pos(c);
      double d = std::hypot(x - cx, y - cy);
      return std::make_pair((x - cx) / d, (y - cy) / d);
    };
    auto loop_at = [&](int c, double r) {
      auto [x, y] = pos(c);
      auto [ux, uy] = out(c);
      return std::make_pair(x + ux * (city + r), y + uy * (city + r));
    };
    // Cable a-b (a < b) as a line moved aside by `side` pixels, one way for
    // the owner's number and the other for the request.
    struct Seg {
      double x1, y1, x2, y2;
    };
    auto aside = [&](int a, int b, double side) {
      auto [x1, y1] = pos(a);
      auto [x2, y2] = pos(b);
      double len = std::max(std::hypot(x2 - x1, y2 - y1), 1e-9);
      double px = -(y2 - y1) / len * side, py = (x2 - x1) / len * side;
      return Seg{x1 + px, y1 + py, x2 + px, y2 + py};
    };

    std::string title = "request " + std::to_string(p.answer) + " (line " +
                        std::to_string(e.line) + "): cable " + name(e.x, e.y) +
                        " to company " + n(e.b);
    svg.text(10, 20, title, 14, "start", "#000", "title");
    if (p.expected.empty()) {
      svg.text(10, 38, std::string("answer: ") + answer_of(e.rule), 12, "start",
               "#000", "answer");
    } else {
      svg.text(10, 38, "expected: " + p.expected, 12, "start", "#000",
               "expected");
      if (p.found != p.expected) {
        svg.text(10, 54, "found: " + p.found, 12, "start", "#c00", "found");
      }
    }

    // Underneath: the cables the reason names.
    auto mark = [&](const Named& c, std::string_view cls,
                    std::string_view tint) {
      if (c.first == c.second) {
        auto [lx, ly] = loop_at(c.first, loop);
        svg.circle(lx, ly, loop, "none", cls, name(c.first, c.second), tint,
                   10);
      } else {
        Seg s = aside(c.first, c.second, 0);
        svg.line(s.x1, s.y1, s.x2, s.y2, tint, 12, cls,
                 name(c.first, c.second));
      }
    };
    for (const Named& c : e.chain) mark(c, "chain", "#ffd54f");
    for (const Named& c : e.two) mark(c, "counted", "#ffab91");

    for (const Drawn& c : e.cables) {
      std::string label = n(c.owner);
      if (c.listed > 1) label += " \u00d7" + std::to_string(c.listed);
      std::string k = colour(c.owner);
      if (c.first == c.second) {  // a loop outside the ring, and its number
        auto [lx, ly] = loop_at(c.first, loop);
        auto [ux, uy] = out(c.first);
        svg.circle(lx, ly, loop, "none", "cable", name(c.first, c.second), k,
                   3);
        svg.text(lx + ux * (loop + 5), ly + uy * (loop + 5) + 4, label, 11,
                 anchor(ux), k, "owner", name(c.first, c.second));
        continue;
      }
      Seg s = aside(c.first, c.second, 0);
      svg.line(s.x1, s.y1, s.x2, s.y2, k, 3, "cable", name(c.first, c.second));
      Seg t = aside(c.first, c.second, -10);
      svg.text((t.x1 + t.x2) / 2, (t.y1 + t.y2) / 2 + 4, label, 11, "middle", k,
               "owner", name(c.first, c.second));
    }
    // The request, beside its cable.
    {
      int a = std::min(e.x, e.y), b = std::max(e.x, e.y);
      std::string k = colour(e.b);
      if (a == b) {
        auto [lx, ly] = loop_at(a, loop);
        svg.circle(lx, ly, loop + 6, "none", "request", name(a, b), k, 2);
      } else {
        Seg s = aside(a, b, e.rule == Evidence::no_cable ? 0 : 7);
        svg.line(s.x1, s.y1, s.x2, s.y2, k, 2, "request", name(a, b), true);
      }
    }
    for (int c = 0; c < e.cities; ++c) {
      auto [x, y] = pos(c);
      svg.circle(x, y, city, "#fff", "city", n(c), "#333");
      svg.text(x, y + 4, n(c), 11, "middle");
    }
    // The buyer's counts at the two cities, outside the ring past any loop
    // there, on a white ground; the city of a monopoly ringed.
    auto count = [&](int c, uint64_t v) {
      auto [x, y] = pos(c);
      auto [ux, uy] = out(c);
      bool looped = std::any_of(e.cables.begin(), e.cables.end(),
                                [&](const Drawn& k) {
                                  return k.first == c && k.second == c;
                                }) ||
                    (e.x == c && e.y == c);
      if (v == 2 && e.rule == Evidence::monopoly && c == e.city)
        svg.circle(x, y, city + 4, "none", "monopoly", n(c), "#d62728", 3);
      double d = city + (looped ? 2 * loop + 34 : 10);
      std::string t = "company " + n(e.b) + ": " + std::to_string(v);
      double tx = x + ux * d, ty = y + uy * d + 4;
      double tw = 5.6 * static_cast<double>(t.size());
      std::string_view a = anchor(ux);
      double from = a == "start" ? tx : a == "end" ? tx - tw : tx - tw / 2;
      svg.rect(from - 2, ty - 10, tw + 4, 13, "#fff", "count-ground");
      svg.text(tx, ty, t, 10, a, colour(e.b), "count",
               n(c) + " " + std::to_string(v));
    };
    count(e.x, e.count_x);
    if (e.y != e.x) count(e.y, e.count_y);

    // The key: every company drawn.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      double x = 630 + 150 * static_cast<double>(i / per_column);
      double y = 80 + 18 * static_cast<double>(i % per_column);
      std::string who = "company " + n(drawn[i]);
      svg.line(x, y, x + 24, y, colour(drawn[i]), 4, "key", who);
      svg.text(x + 30, y + 4, who + (drawn[i] == e.b ? " (buyer)" : ""), 11);
    }
    svg.lines(10, top, said);
    return svg.done();
  }
};

}  // namespace regulate
