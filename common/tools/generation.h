// What --generate asks of a filter: a profile of test data, a seed, a
// number of cases and the size knobs of the filter's format. A filter lists
// its profiles and knobs; the same arguments give the same bytes everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/writing/output.h"

namespace filter {

// A size knob of a format: --NAME=N on the command line.
struct Knob {
  const char* name;
  const char* help;
  int64_t least, most;
};

// A profile of test data and what it is for.
struct Profile {
  const char* name;
  const char* help;
};

struct Generation {
  std::string profile;
  uint64_t seed = 1;
  int64_t cases = -1;                    // -1: the profile's own number
  std::map<std::string, int64_t> knobs;  // those given on the command line
  // Below 1, every size and count is that part of what it would be, at
  // least 1 (--stress starts tiny and grows).
  double scale = 1;

  int64_t knob(const std::string& name, int64_t fallback) const {
    auto it = knobs.find(name);
    return scaled(it == knobs.end() ? fallback : it->second);
  }
  int64_t count(int64_t fallback) const {
    return scaled(cases < 0 ? fallback : cases);
  }

 private:
  int64_t scaled(int64_t n) const {
    if (scale >= 1 || n <= 1) return n;
    auto k = static_cast<int64_t>(static_cast<double>(n) * scale);
    return k < 1 ? 1 : k;
  }
};

// Knobs that a profile cannot honour, said before anything is written: a
// usage error (status 2), its reason in why.
struct Unmet {
  std::string why;
};

// An edge profile's cases: its fixed ones first, as many as cases asks,
// then more(), which writes one case more each call.
template <std::size_t N, class More>
void fixed_first(const std::string_view (&fixed)[N], int64_t cases, Text& out,
                 More more) {
  for (int64_t i = 0; i < cases; ++i) {
    if (i < static_cast<int64_t>(N)) {
      out.put(fixed[i]);
    } else {
      more();
    }
  }
}

}  // namespace filter
