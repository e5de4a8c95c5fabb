// shapematch's test data as the shrinker sees it (--stress): a case is a
// pair of figures, two parts of command lines (a letter and two numbers);
// the head keeps the two characters after each figure's E, as they were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/shrink.h"

namespace shapematch {

struct Shape {
  using Case = filter::shape::Case;

  // Pairs as the generator writes them: letters, two whole numbers each,
  // E and two characters, Q after the last pair.
  static bool read(std::string_view text, std::vector<Case>& cases) {
    std::size_t at = 0;
    auto white = [&](char ch) {
      return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' ||
             ch == '\v' || ch == '\f';
    };
    auto num = [&](int64_t& out) {
      while (at < text.size() && white(text[at])) ++at;
      bool neg = at < text.size() && (text[at] == '-' || text[at] == '+') &&
                 text[at++] == '-';
      std::size_t from = at;
      int64_t n = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
             at - from < 10)
        n = n * 10 + (text[at++] - '0');
      out = neg ? -n : n;
      return at > from && n <= (neg ? 2147483648 : 2147483647);
    };
    for (;;) {
      if (at >= text.size()) return false;
      char c = text[at++];
      if (c == 'Q') return true;
      Case k;
      k.parts.resize(2);
      for (std::size_t fig = 0; fig < 2; ++fig) {
        if (fig == 1) {
          if (at >= text.size()) return false;
          c = text[at++];
        }
        while (c != 'E') {
          filter::shape::Line l;
          l.letter = c;
          l.v.resize(2);
          if (!num(l.v[0]) || !num(l.v[1])) return false;
          while (at < text.size() && white(text[at])) ++at;
          if (at >= text.size()) return false;
          c = text[at++];
          k.parts[fig].push_back(std::move(l));
        }
        if (at + 2 > text.size()) return false;
        k.head.push_back(static_cast<unsigned char>(text[at]));
        k.head.push_back(static_cast<unsigned char>(text[at + 1]));
        at += 2;
      }
      cases.push_back(std::move(k));
    }
  }

  static void write(const Case& k, std::string& out) {
    for (std::size_t fig = 0; fig < 2; ++fig) {
      for (const auto& l : k.parts[fig]) {
        out += l.letter;
        out += ' ';
        out += std::to_string(l.v[0]);
        out += ' ';
        out += std::to_string(l.v[1]);
        out += "\r\n";
      }
      out += 'E';
      out += static_cast<char>(k.head[2 * fig]);
      out += static_cast<char>(k.head[2 * fig + 1]);
    }
  }

  static std::size_t fewest(std::size_t) { return 0; }

  // A pair's first letter Q would end the input instead.
  static bool sound(const Case& k) {
    return k.parts[0].empty() || k.parts[0][0].letter != 'Q';
  }

  // Coordinates are 32-bit; the characters after E stay as they are.
  static filter::shape::Bounds bounds(const Case& k, filter::shape::At at) {
    if (at.part < 0) return {k.head[at.k], k.head[at.k]};
    return {INT32_MIN, INT32_MAX};
  }

  static bool renumber(Case&) { return false; }
};

}  // namespace shapematch
