// A picture of a regulate case (--draw): the cities on a ring, each cable
// in its owner's colour as it stands at the request in question, that
// request's cable dashed in the buyer's colour, and the cables its reasons
// name (the buyer's chain, the cables of a monopoly) underlaid.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/tools/draw.h"

namespace regulate {

struct Draw {
  static std::string svg(const filter::Drawing& d) {
    using filter::Svg;
    const auto& k = d.c;
    int64_t n = k.head[0];
    if (static_cast<std::size_t>(n) > filter::kDrawMost) {
      return filter::picture_saying(std::to_string(n) +
                                    " cities: too many to draw (at most " +
                                    std::to_string(filter::kDrawMost) + ")");
    }
    const auto& cables = k.parts[0];
    const auto& requests = k.parts[1];
    auto key = [](int64_t a, int64_t b) {
      return std::make_pair(std::min(a, b), std::max(a, b));
    };
    // The owners: the cables as listed, then the sales before the request.
    int64_t at =
        d.answer < 0 ? static_cast<int64_t>(requests.size()) : d.answer;
    std::map<std::pair<int64_t, int64_t>, int64_t> owner;
    for (const auto& l : cables) owner[key(l.v[0], l.v[1])] = l.v[2];
    for (int64_t i = 0; i + 1 < at && i < static_cast<int64_t>(requests.size());
         ++i) {
      const auto& r = requests[static_cast<std::size_t>(i)];
      auto c = key(r.v[0], r.v[1]);
      if (static_cast<std::size_t>(i) < d.answers.size() &&
          d.answers[static_cast<std::size_t>(i)] == "Sold." && owner.count(c))
        owner[c] = r.v[2];
    }
    // The cables the reasons name, "a-b".
    std::set<std::pair<int64_t, int64_t>> named;
    std::vector<std::string> texts = d.reasons;
    texts.insert(texts.end(), d.against.begin(), d.against.end());
    for (const std::string& why : texts) {
      std::size_t from = why.find(':');
      for (std::size_t i = from == std::string::npos ? 0 : from; i < why.size();
           ++i) {
        if (!std::isdigit(static_cast<unsigned char>(why[i])) ||
            (i > 0 && std::isdigit(static_cast<unsigned char>(why[i - 1]))))
          continue;
        std::size_t end = i;
        int64_t a = 0, b = 0;
        while (end < why.size() &&
               std::isdigit(static_cast<unsigned char>(why[end])))
          a = a * 10 + (why[end++] - '0');
        if (end + 1 >= why.size() || why[end] != '-' ||
            !std::isdigit(static_cast<unsigned char>(why[end + 1])))
          continue;
        ++end;
        while (end < why.size() &&
               std::isdigit(static_cast<unsigned char>(why[end])))
          b = b * 10 + (why[end++] - '0');
        if (owner.count(key(a, b))) named.insert(key(a, b));
        i = end;
      }
    }
    std::vector<std::string> said = filter::wrapped_lines(texts);
    const double w = 640, cx = 320, cy = 300, rad = 200;
    const double h = 540 + 16 * static_cast<double>(said.size());
    Svg svg(w, h);
    svg.lines(10, 540, said);
    auto pos = [&](int64_t city) {
      double t = 2 * M_PI * static_cast<double>(city - 1) /
                     static_cast<double>(std::max<int64_t>(n, 1)) -
                 M_PI / 2;
      return std::make_pair(cx + rad * std::cos(t), cy + rad * std::sin(t));
    };
    const filter::shape::Line* req =
        at >= 1 && at <= static_cast<int64_t>(requests.size())
            ? &requests[static_cast<std::size_t>(at - 1)]
            : nullptr;
    std::string title = req != nullptr
                            ? "request " + std::to_string(at) + ": cable " +
                                  std::to_string(req->v[0]) + "-" +
                                  std::to_string(req->v[1]) + " to company " +
                                  std::to_string(req->v[2])
                            : std::to_string(n) + " cities";
    svg.text(10, 20, title, 14);
    if (!d.expected.empty()) svg.text(10, 38, "expected: " + d.expected, 12);
    if (!d.found.empty() && d.found != d.expected)
      svg.text(10, 54, "found: " + d.found, 12, "start", "#c00");
    for (const auto& c : named) {
      auto [x1, y1] = pos(c.first);
      auto [x2, y2] = pos(c.second);
      svg.line(x1, y1, x2, y2, "#ffd54f", 12, "chain",
               std::to_string(c.first) + "-" + std::to_string(c.second));
    }
    for (const auto& [c, k2] : owner) {
      std::string name =
          std::to_string(c.first) + "-" + std::to_string(c.second);
      auto [x1, y1] = pos(c.first);
      auto [x2, y2] = pos(c.second);
      if (c.first == c.second) {  // a cable from a city to itself: a loop
        double ox = (x1 - cx) * 0.12, oy = (y1 - cy) * 0.12;
        svg.circle(x1 + ox, y1 + oy, 14, "none", "cable", name,
                   filter::colour_of(k2 - 1));
        continue;
      }
      svg.line(x1, y1, x2, y2, filter::colour_of(k2 - 1), 3, "cable", name);
      svg.text((x1 + x2) / 2, (y1 + y2) / 2 - 4, std::to_string(k2), 11,
               "middle", filter::colour_of(k2 - 1));
    }
    if (req != nullptr) {
      auto [x1, y1] = pos(req->v[0]);
      auto [x2, y2] = pos(req->v[1]);
      svg.line(x1, y1, x2, y2, filter::colour_of(req->v[2] - 1), 2, "request",
               std::to_string(req->v[0]) + "-" + std::to_string(req->v[1]),
               true);
    }
    for (int64_t city = 1; city <= n; ++city) {
      auto [x, y] = pos(city);
      svg.circle(x, y, 11, "#fff", "city", std::to_string(city), "#333");
      svg.text(x, y + 4, std::to_string(city), 11, "middle");
    }
    // The companies' colours.
    for (int64_t c = 1; c <= k.head[1] && c <= 10; ++c) {
      double y = 80 + 18 * static_cast<double>(c - 1);
      svg.line(w - 120, y, w - 96, y, filter::colour_of(c - 1), 4, "key");
      svg.text(w - 90, y + 4, "company " + std::to_string(c), 11);
    }
    return svg.done();
  }
};

}  // namespace regulate
