// shapematch's test data as the shrinker sees it (--stress): a case is a
// pair of figures, two parts of command lines (a letter and two numbers);
// the head keeps the two characters after each figure's E, as they were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/shrink.h"

namespace shapematch {

struct Shape {
  using Case = filter::shape::Case;

  // Pairs as the generator writes them: letters, two whole numbers each,
  // E and two characters, Q after the last pair.
  static bool read(std::string_view text, std::vector<Case>& cases) {
    filter::shape::Tokens in{text};
    for (;;) {
      char c;
      if (!in.byte(c)) return false;
      if (c == 'Q') return true;
      Case k;
      k.parts.resize(2);
      for (std::size_t fig = 0; fig < 2; ++fig) {
        if (fig == 1 && !in.byte(c)) return false;
        while (c != 'E') {
          filter::shape::Line l;
          l.letter = c;
          l.v.resize(2);
          if (!in.number(l.v[0]) || !in.number(l.v[1])) return false;
          in.skip_white();
          if (!in.byte(c)) return false;
          k.parts[fig].push_back(std::move(l));
        }
        // The two characters after E, kept as they were.
        char a, b;
        if (!in.byte(a) || !in.byte(b)) return false;
        k.head.push_back(static_cast<unsigned char>(a));
        k.head.push_back(static_cast<unsigned char>(b));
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
