// regulate's test data as the shrinker sees it (--stress): a case is a head
// of N and C, and two parts, the cables and the requests, each line three
// numbers; M and T are the parts' sizes when the case is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/tools/shrink.h"

namespace regulate {

struct Shape {
  using Case = filter::shape::Case;

  // Whole numbers separated by white space, as the generator writes them.
  static bool read(std::string_view text, std::vector<Case>& cases) {
    filter::shape::Tokens in{text};
    auto num = [&](int64_t& v) { return in.number(v); };
    for (;;) {
      int64_t n, m, c, t;
      if (!num(n) || !num(m) || !num(c) || !num(t)) return false;
      if (n + m + c + t == 0) return true;
      if (m < 0 || t < 0) return false;
      Case k;
      k.head = {n, c};
      k.parts.resize(2);
      for (int part = 0; part < 2; ++part) {
        for (int64_t i = part == 0 ? m : t; i > 0; --i) {
          filter::shape::Line l;
          l.v.resize(3);
          if (!num(l.v[0]) || !num(l.v[1]) || !num(l.v[2])) return false;
          k.parts[static_cast<std::size_t>(part)].push_back(std::move(l));
        }
      }
      cases.push_back(std::move(k));
    }
  }

  static void write(const Case& k, std::string& out) {
    out += std::to_string(k.head[0]) + " " + std::to_string(k.parts[0].size()) +
           " " + std::to_string(k.head[1]) + " " +
           std::to_string(k.parts[1].size()) + "\n";
    for (const auto& part : k.parts) {
      for (const auto& l : part) {
        out += std::to_string(l.v[0]) + " " + std::to_string(l.v[1]) + " " +
               std::to_string(l.v[2]) + "\n";
      }
    }
  }

  static std::size_t fewest(std::size_t) { return 0; }
  static bool sound(const Case&) { return true; }

  // Cities from 1 to N, companies from 1 to C; N and C no lower than the
  // lines use, and never both 0 with the parts empty (the terminator).
  static filter::shape::Bounds bounds(const Case& k, filter::shape::At at) {
    if (at.part < 0) {
      int64_t used = 1;
      for (const auto& part : k.parts) {
        for (const auto& l : part) {
          used = at.k == 0 ? std::max({used, l.v[0], l.v[1]})
                           : std::max(used, l.v[2]);
        }
      }
      return {used, at.k == 0 ? 8080 : 110};
    }
    return {1, at.k == 2 ? k.head[1] : k.head[0]};
  }

  // Cities and companies numbered afresh from 1, in their order.
  static bool renumber(Case& k) {
    std::map<int64_t, int64_t> cities, companies;
    for (const auto& part : k.parts) {
      for (const auto& l : part) {
        cities[l.v[0]] = cities[l.v[1]] = 0;
        companies[l.v[2]] = 0;
      }
    }
    int64_t n = 0, c = 0;
    for (auto& [from, to] : cities) to = ++n;
    for (auto& [from, to] : companies) to = ++c;
    for (auto& part : k.parts) {
      for (auto& l : part) {
        l.v[0] = cities[l.v[0]];
        l.v[1] = cities[l.v[1]];
        l.v[2] = companies[l.v[2]];
      }
    }
    k.head = {std::max<int64_t>(n, 1), std::max<int64_t>(c, 1)};
    return true;
  }
};

}  // namespace regulate
