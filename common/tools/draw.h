// Pictures of a case (--draw=FILE.svg): what a report or an explanation
// is about, as SVG. The harness hands a filter's Draw the case, read by its
// Shape, with the answers and the reasons of the answer in question; the
// filter lays it out with the small builder below.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/evidence.h"
#include "common/tools/shrink.h"

namespace filter {

// What a picture shows: a case, the answer it is about (from 1; 0: none),
// the expected and the found answer lines, and that answer's reasons and
// evidence against other answers.
struct Drawing {
  shape::Case c;
  int64_t answer = 0;
  std::vector<std::string> answers;  // the case's expected answer lines
  std::string expected, found;
  std::vector<std::string> reasons, against;
};

// An SVG document built element by element.
class Svg {
 public:
  Svg(double width, double height) : w_(width), h_(height) {}

  static std::string esc(std::string_view s) {
    std::string out;
    for (char ch : s) {
      switch (ch) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          // Control bytes have no place in XML.
          out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
      }
    }
    return out;
  }
  static std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", std::isfinite(v) ? v : 0.0);
    return b;
  }

  void line(double x1, double y1, double x2, double y2, std::string_view colour,
            double width, std::string_view cls, std::string_view data = {},
            bool dashed = false) {
    body_ += "<line class=\"" + esc(cls) + "\"" + attr(data) + " x1=\"" +
             num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) +
             "\" y2=\"" + num(y2) + "\" stroke=\"" + esc(colour) +
             "\" stroke-width=\"" + num(width) + "\"" +
             (dashed ? " stroke-dasharray=\"6 4\"" : "") +
             " stroke-linecap=\"round\"/>\n";
  }
  void circle(double x, double y, double r, std::string_view fill,
              std::string_view cls, std::string_view data = {},
              std::string_view stroke = "none") {
    body_ += "<circle class=\"" + esc(cls) + "\"" + attr(data) + " cx=\"" +
             num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" +
             esc(fill) + "\" stroke=\"" + esc(stroke) +
             "\" stroke-width=\"2\"/>\n";
  }
  void text(double x, double y, std::string_view s, double size = 12,
            std::string_view anchor = "start",
            std::string_view colour = "#000") {
    body_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" +
             num(size) + "\" font-family=\"sans-serif\" text-anchor=\"" +
             esc(anchor) + "\" fill=\"" + esc(colour) + "\">" + esc(s) +
             "</text>\n";
  }
  void polyline(const std::vector<std::pair<double, double>>& pts,
                std::string_view colour, std::string_view cls) {
    body_ += "<polyline class=\"" + esc(cls) + "\" fill=\"none\" stroke=\"" +
             esc(colour) + "\" stroke-width=\"2\" points=\"";
    for (auto [x, y] : pts) body_ += num(x) + "," + num(y) + " ";
    body_ += "\"/>\n";
  }

  // Lines of text from (x, y) down, 16 apart.
  void lines(double x, double y, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      text(x, y, t, 11);
      y += 16;
    }
  }

  std::string done() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           num(w_) + "\" height=\"" + num(h_) + "\" viewBox=\"0 0 " + num(w_) +
           " " + num(h_) + "\">\n<rect width=\"100%\" height=\"100%\" " +
           "fill=\"#fff\"/>\n" + body_ + "</svg>\n";
  }

 private:
  static std::string attr(std::string_view data) {
    return data.empty() ? "" : " data-name=\"" + esc(data) + "\"";
  }
  double w_, h_;
  std::string body_;
};

// Texts cut into lines of at most width characters, at spaces.
inline std::vector<std::string> wrapped_lines(
    const std::vector<std::string>& texts, std::size_t width = 100) {
  std::vector<std::string> out;
  for (std::string_view t : texts) {
    while (t.size() > width) {
      std::size_t cut = t.rfind(' ', width);
      if (cut == std::string_view::npos || cut == 0) cut = width;
      out.emplace_back(t.substr(0, cut));
      t.remove_prefix(cut);
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    }
    out.emplace_back(t);
  }
  return out;
}

// Colours told apart at a glance, one per company or figure.
inline std::string_view colour_of(int64_t k) {
  static constexpr std::string_view kColours[] = {
      "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
      "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
  return kColours[static_cast<std::size_t>(k < 0 ? -k : k) % 10];
}

// A picture that only says why there is no other.
inline std::string picture_saying(std::string_view why) {
  Svg svg(640, 40);
  svg.text(10, 25, why, 14);
  return svg.done();
}

}  // namespace filter
