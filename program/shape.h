// program's test data as the shrinker sees it (--stress): a case is one
// part of pairs (argument and result), at least one; the count is the
// part's size when the case is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/shrink.h"

namespace program {

struct Shape {
  using Case = filter::shape::Case;
  static constexpr std::size_t parts = 1, kinds = 0;
  static constexpr std::size_t width(std::size_t) { return 2; }

  template <class B>
  static bool scan(std::string_view text, B& b) {
    filter::shape::Tokens in{text};
    auto num = [&](int64_t& v) { return in.number(v); };
    for (;;) {
      int64_t n;
      if (!num(n)) return false;
      if (n == 0) return true;
      if (n < 1 || n > 8) return false;
      b.begin();
      for (int64_t i = 0; i < n; ++i) {
        int64_t x, r;
        if (!num(x) || !num(r)) return false;
        b.line(0, {x, r});
      }
    }
  }

  template <class K, class O>
  static void put(const K& k, O& out) {
    out.number(static_cast<int64_t>(k.lines(0)));
    out.put('\n');
    for (std::size_t i = 0; i < k.lines(0); ++i) {
      out.number(k.at(0, i, 0));
      out.put(' ');
      out.number(k.at(0, i, 1));
      out.put('\n');
    }
  }

  static bool read(std::string_view text, std::vector<Case>& cases) {
    return filter::shape::read_cases<Shape>(text, cases);
  }
  static void write(const Case& k, std::string& out) {
    filter::shape::write_case<Shape>(k, out);
  }

  static std::size_t fewest(std::size_t) { return 1; }
  template <class K>
  static bool sound(const K&) {
    return true;
  }
  template <class K>
  static filter::shape::Bounds bounds(const K&, filter::shape::At) {
    return {INT32_MIN, INT32_MAX};
  }
  static constexpr int name(std::size_t, std::size_t) { return 0; }
  static constexpr int counts(std::size_t) { return 0; }
};

}  // namespace program
