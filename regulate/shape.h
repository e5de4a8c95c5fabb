// regulate's test data as the shrinker sees it (--stress): a case is a head
// of N and C, and two parts, the cables and the requests, each line three
// numbers; M and T are the parts' sizes when the case is written. Cities
// (kind 1) and companies (kind 2) are names, numbered afresh from 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/shrink.h"

namespace regulate {

struct Shape {
  using Case = filter::shape::Case;
  static constexpr std::size_t parts = 2, kinds = 2;
  static constexpr std::size_t width(std::size_t) { return 3; }

  // Whole numbers separated by white space, as the generator writes them.
  template <class B>
  static bool scan(std::string_view text, B& b) {
    filter::shape::Tokens in{text};
    auto num = [&](int64_t& v) { return in.number(v); };
    for (;;) {
      int64_t n, m, c, t;
      if (!num(n) || !num(m) || !num(c) || !num(t)) return false;
      if (n + m + c + t == 0) return true;
      if (m < 0 || t < 0) return false;
      b.begin();
      b.head(n);
      b.head(c);
      for (std::size_t part = 0; part < 2; ++part) {
        for (int64_t i = part == 0 ? m : t; i > 0; --i) {
          int64_t x, y, z;
          if (!num(x) || !num(y) || !num(z)) return false;
          b.line(part, {x, y, z});
        }
      }
    }
  }

  template <class K, class O>
  static void put(const K& k, O& out) {
    out.number(k.head(0));
    out.put(' ');
    out.number(static_cast<int64_t>(k.lines(0)));
    out.put(' ');
    out.number(k.head(1));
    out.put(' ');
    out.number(static_cast<int64_t>(k.lines(1)));
    out.put('\n');
    for (std::size_t p = 0; p < parts; ++p) {
      for (std::size_t i = 0; i < k.lines(p); ++i) {
        out.number(k.at(p, i, 0));
        out.put(' ');
        out.number(k.at(p, i, 1));
        out.put(' ');
        out.number(k.at(p, i, 2));
        out.put('\n');
      }
    }
  }

  static bool read(std::string_view text, std::vector<Case>& cases) {
    return filter::shape::read_cases<Shape>(text, cases);
  }
  static void write(const Case& k, std::string& out) {
    filter::shape::write_case<Shape>(k, out);
  }

  static std::size_t fewest(std::size_t) { return 0; }
  template <class K>
  static bool sound(const K&) {
    return true;
  }

  // Cities from 1 to N, companies from 1 to C; N and C no lower than the
  // lines use, and never both 0 with the parts empty (the terminator).
  template <class K>
  static filter::shape::Bounds bounds(const K& k, filter::shape::At at) {
    if (at.part < 0) {
      int64_t used = 1;
      for (std::size_t p = 0; p < parts; ++p) {
        for (std::size_t i = 0; i < k.lines(p); ++i) {
          used = at.k == 0 ? std::max({used, k.at(p, i, 0), k.at(p, i, 1)})
                           : std::max(used, k.at(p, i, 2));
        }
      }
      return {used, at.k == 0 ? 8080 : 110};
    }
    return {1, at.k == 2 ? k.head(1) : k.head(0)};
  }

  static constexpr int name(std::size_t, std::size_t j) {
    return j == 2 ? 2 : 1;
  }
  static constexpr int counts(std::size_t i) { return i == 0 ? 1 : 2; }
};

}  // namespace regulate
