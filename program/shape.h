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

  static bool read(std::string_view text, std::vector<Case>& cases) {
    filter::shape::Tokens in{text};
    auto num = [&](int64_t& v) { return in.number(v); };
    for (;;) {
      int64_t n;
      if (!num(n)) return false;
      if (n == 0) return true;
      if (n < 1 || n > 8) return false;
      Case k;
      k.parts.resize(1);
      for (int64_t i = 0; i < n; ++i) {
        filter::shape::Line l;
        l.v.resize(2);
        if (!num(l.v[0]) || !num(l.v[1])) return false;
        k.parts[0].push_back(std::move(l));
      }
      cases.push_back(std::move(k));
    }
  }

  static void write(const Case& k, std::string& out) {
    out += std::to_string(k.parts[0].size()) + "\n";
    for (const auto& l : k.parts[0])
      out += std::to_string(l.v[0]) + " " + std::to_string(l.v[1]) + "\n";
  }

  static std::size_t fewest(std::size_t) { return 1; }
  static bool sound(const Case&) { return true; }

  static filter::shape::Bounds bounds(const Case&, filter::shape::At) {
    return {INT32_MIN, INT32_MAX};
  }

  static bool renumber(Case&) { return false; }
};

}  // namespace program
