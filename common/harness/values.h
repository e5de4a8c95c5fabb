// The values an option takes, read as the command line gives them (whole
// numbers, seconds, seeds, lists of profiles), and the one line of a usage
// error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/kernels/isa.h"
#include "common/tools/generation.h"

namespace filter {

namespace detail {

// A whole number in [least, most], in decimal; false for anything else.
inline bool whole(std::string_view s, int64_t least, int64_t most,
                  int64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n < least || n > most) return false;
  out = n;
  return true;
}

// Seconds: a decimal number above 0 and at most a day, such as 10, 0.5 or
// 1e-3 (no sign, no hexadecimal, no infinity).
inline bool seconds(std::string_view s, double& out) {
  if (s.empty() || s.size() > 32 ||
      !((s.front() >= '0' && s.front() <= '9') || s.front() == '.'))
    return false;
  for (char ch : s) {
    if ((ch < '0' || ch > '9') &&
        std::string_view(".eE+-").find(ch) == std::string_view::npos)
      return false;
  }
  std::string text(s);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(v > 0 && v <= 86400)) return false;
  out = v;
  return true;
}

// A seed: any 64-bit whole number.
inline bool seed(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    auto d = static_cast<uint64_t>(ch - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

// A list of profiles, "small,random": each name in list in turn, all for
// every profile of the filter; false with the first name that is none.
inline bool profile_list(std::span<const Profile> profiles,
                         std::string_view text, std::vector<std::string>& list,
                         std::string& bad) {
  list.clear();
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    if (one == "all" && !profiles.empty()) {
      for (const Profile& p : profiles) list.emplace_back(p.name);
    } else if (profile_named(profiles, one) != nullptr) {
      list.emplace_back(one);
    } else {
      bad = one;
      return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

inline int refuse(const char* name, const std::string& what) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", name, what.c_str(), name);
  return 2;
}

// Settles the kernel set; false after saying why it cannot be.
inline bool kernel_set(const char* name) {
  std::string error;
  if (isa::choose(error)) return true;
  std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  return false;
}

}  // namespace detail

}  // namespace filter
