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
  static constexpr std::size_t parts = 2, kinds = 0;
  static constexpr bool lettered = true;
  static constexpr std::size_t width(std::size_t) { return 3; }

  // Pairs as the generator writes them: letters, two whole numbers each,
  // E and two characters, Q after the last pair.
  template <class B>
  static bool scan(std::string_view text, B& b) {
    filter::shape::Tokens in{text};
    for (;;) {
      char c;
      if (!in.byte(c)) return false;
      if (c == 'Q') return true;
      b.begin();
      for (std::size_t fig = 0; fig < 2; ++fig) {
        if (fig == 1 && !in.byte(c)) return false;
        while (c != 'E') {
          int64_t x, y;
          if (!in.number(x) || !in.number(y)) return false;
          b.line(fig, {static_cast<unsigned char>(c), x, y});
          in.skip_white();
          if (!in.byte(c)) return false;
        }
        // The two characters after E, kept as they were.
        char a, d;
        if (!in.byte(a) || !in.byte(d)) return false;
        b.head(static_cast<unsigned char>(a));
        b.head(static_cast<unsigned char>(d));
      }
    }
  }

  template <class K, class O>
  static void put(const K& k, O& out) {
    for (std::size_t fig = 0; fig < 2; ++fig) {
      for (std::size_t i = 0; i < k.lines(fig); ++i) {
        out.put(static_cast<char>(k.at(fig, i, 0)));
        out.put(' ');
        out.number(k.at(fig, i, 1));
        out.put(' ');
        out.number(k.at(fig, i, 2));
        out.put("\r\n");
      }
      out.put('E');
      out.put(static_cast<char>(k.head(2 * fig)));
      out.put(static_cast<char>(k.head(2 * fig + 1)));
    }
  }

  static bool read(std::string_view text, std::vector<Case>& cases) {
    return filter::shape::read_cases<Shape>(text, cases);
  }
  static void write(const Case& k, std::string& out) {
    filter::shape::write_case<Shape>(k, out);
  }

  static std::size_t fewest(std::size_t) { return 0; }

  // A pair's first letter Q would end the input instead.
  template <class K>
  static bool sound(const K& k) {
    return k.lines(0) == 0 || k.at(0, 0, 0) != 'Q';
  }

  // Coordinates are 32-bit; the letters and the characters after E stay
  // as they are.
  template <class K>
  static filter::shape::Bounds bounds(const K& k, filter::shape::At at) {
    if (at.part < 0) return {k.head(at.k), k.head(at.k)};
    if (at.k == 0) {
      int64_t letter = k.at(static_cast<std::size_t>(at.part), at.line, 0);
      return {letter, letter};
    }
    return {INT32_MIN, INT32_MAX};
  }

  static constexpr int name(std::size_t, std::size_t) { return 0; }
  static constexpr int counts(std::size_t) { return 0; }
};

}  // namespace shapematch
