// Pictures of a case (--draw=FILE.svg): what a report or an explanation
// is about, as SVG. A filter's Draw is handed the record of the answer in
// question (drawn.h makes it) with the expected and the found answer lines
// of a report, and lays it out with the small builder below.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tools/evidence.h"

namespace filter {

// What a report asks a picture to show: the answer in question of its case
// (from 1; 0: the case's last), and the expected and the found answer lines
// (empty where there is no report).
struct Drawing {
  int64_t answer = 0;
  std::string expected, found;
};

// What a filter's Draw lays out: the record of the answer drawn, which
// answer of its case that is, and the lines of the report.
template <class Evidence>
struct Picture {
  const Evidence* record;
  int64_t answer;
  std::string expected, found;
};

// The length of the UTF-8 sequence that starts s[at], if it is a valid
// one that XML takes (no surrogates, no U+FFFE or U+FFFF); 0 if it is not.
inline std::size_t utf8_at(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
  };
  auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  unsigned c = byte(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (byte(1) < lo || byte(1) > hi || !tail(2)) return 0;
    if (c == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < lo || byte(1) > hi || !tail(2) || !tail(3)) return 0;
    return 4;
  }
  return 0;
}

// An SVG document built element by element.
class Svg {
 public:
  Svg(double width, double height) : w_(width), h_(height) {}

  // Text as XML holds it: the markup characters as entities, and every
  // byte that is not printable, valid UTF-8 shown as \xNN (a backslash as
  // \x5c, so that what is shown reads back one way).
  static std::string esc(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = utf8_at(s, i);
      auto ch = static_cast<unsigned char>(s[i]);
      if (n > 1) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
      ++i;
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
          if (n == 0 || ch < 0x20 || ch == 0x7F || ch == '\\') {
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
          } else {
            out += static_cast<char>(ch);
          }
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
              std::string_view stroke = "none", double width = 2) {
    body_ += "<circle class=\"" + esc(cls) + "\"" + attr(data) + " cx=\"" +
             num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" +
             esc(fill) + "\" stroke=\"" + esc(stroke) + "\" stroke-width=\"" +
             num(width) + "\"/>\n";
  }
  void rect(double x, double y, double w, double h, std::string_view fill,
            std::string_view cls, std::string_view data = {},
            std::string_view stroke = "none") {
    body_ += "<rect class=\"" + esc(cls) + "\"" + attr(data) + " x=\"" +
             num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
             "\" height=\"" + num(h) + "\" fill=\"" + esc(fill) +
             "\" stroke=\"" + esc(stroke) + "\"/>\n";
  }
  void text(double x, double y, std::string_view s, double size = 12,
            std::string_view anchor = "start", std::string_view colour = "#000",
            std::string_view cls = {}, std::string_view data = {}) {
    body_ += "<text" +
             (cls.empty() ? std::string() : " class=\"" + esc(cls) + "\"") +
             attr(data) + " x=\"" + num(x) + "\" y=\"" + num(y) +
             "\" font-size=\"" + num(size) +
             "\" font-family=\"sans-serif\" text-anchor=\"" + esc(anchor) +
             "\" fill=\"" + esc(colour) + "\">" + esc(s) + "</text>\n";
  }
  void polyline(const std::vector<std::pair<double, double>>& pts,
                std::string_view colour, std::string_view cls,
                bool dashed = false) {
    body_ += "<polyline class=\"" + esc(cls) + "\" fill=\"none\" stroke=\"" +
             esc(colour) + "\" stroke-width=\"2\"" +
             (dashed ? " stroke-dasharray=\"6 4\"" : "") + " points=\"";
    for (auto [x, y] : pts) body_ += num(x) + "," + num(y) + " ";
    body_ += "\"/>\n";
  }

  // Lines of text from (x, y) down, 16 apart.
  void lines(double x, double y, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      text(x, y, t, 11, "start", "#000", "said");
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

// Colour i of n told apart at a glance: ten fixed ones while they do, else
// hues spread evenly round the wheel, lightness alternating, so that n
// colours are n distinct ones.
inline std::string colour_of(std::size_t i, std::size_t n) {
  static constexpr std::string_view kColours[] = {
      "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
      "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
  if (n <= std::size(kColours)) return std::string(kColours[i % 10]);
  double h = 6.0 * static_cast<double>(i) / static_cast<double>(n);
  double l = i % 2 ? 0.32 : 0.52, c = (1 - std::fabs(2 * l - 1)) * 0.75;
  double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = l - c / 2;
  double rgb[3] = {};
  int sector = static_cast<int>(h) % 6;
  static constexpr int kAt[6][2] = {{0, 1}, {1, 0}, {1, 2},
                                    {2, 1}, {2, 0}, {0, 2}};  // c, then x
  rgb[kAt[sector][0]] = c;
  rgb[kAt[sector][1]] = x;
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x",
                static_cast<int>(std::lround((rgb[0] + m) * 255)),
                static_cast<int>(std::lround((rgb[1] + m) * 255)),
                static_cast<int>(std::lround((rgb[2] + m) * 255)));
  return b;
}

// A picture that only says why there is no other.
inline std::string picture_saying(std::string_view why) {
  Svg svg(640, 40);
  svg.text(10, 25, why, 14);
  return svg.done();
}

}  // namespace filter
