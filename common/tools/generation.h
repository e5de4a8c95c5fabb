// What --generate asks of a filter: profiles of test data, a seed, a
// number of cases and the size knobs of the filter's format. A filter lists
// its profiles, the knobs each reads and their values when not given; the
// same arguments give the same bytes everywhere. A round of --stress is
// such a generation too, one that --generate writes again from its options.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/writing/output.h"

namespace filter {

// A size knob of a format: --NAME=N on the command line.
struct Knob {
  const char* name;
  const char* help;
  int64_t least, most;
};

// A knob as a profile reads it: its value when not given, and a step that
// each value the profile takes is a multiple of (why: what needs it).
struct Use {
  const char* knob;
  int64_t fallback;
  int64_t step = 1;
  const char* why = "";
};

// A profile of test data and what it is for; it reads the knobs of uses
// and no other.
struct Profile {
  const char* name;
  const char* help;
  int64_t cases;  // written when --cases is not given
  std::span<const Use> uses;
};

// The tables agree: every knob a profile reads is one of the filter's, and
// its fallback is a value that the knob and the profile take.
constexpr bool well_made(std::span<const Profile> profiles,
                         std::span<const Knob> knobs) {
  for (const Profile& p : profiles) {
    if (p.cases < 0) return false;
    for (const Use& u : p.uses) {
      bool known = false;
      for (const Knob& k : knobs) {
        if (std::string_view(k.name) != u.knob) continue;
        known = u.step >= 1 && u.fallback >= k.least && u.fallback <= k.most &&
                u.fallback % u.step == 0;
      }
      if (!known) return false;
    }
  }
  return true;
}

// Knobs that a profile cannot honour, said before anything is written: a
// usage error (status 2), its reason in why.
struct Unmet {
  std::string why;
};

struct Generation {
  std::string profile;                // the profile written
  std::vector<std::string> profiles;  // a list's: each in turn, from profile
  uint64_t seed = 1;
  int64_t cases = -1;                    // -1: the profile's own number
  std::map<std::string, int64_t> knobs;  // those given; settled, all it reads
  bool last = true;                      // the terminator after the cases

  // A knob that the profile reads, in a settled generation.
  int64_t knob(const std::string& name) const { return knobs.at(name); }
};

constexpr const Profile* profile_named(std::span<const Profile> profiles,
                                       std::string_view name) {
  for (const Profile& p : profiles) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// g with every knob that its profile reads and the number of cases filled
// in, each as given, else the profile's own; a given knob that the profile
// does not take is Unmet.
inline Generation settled(std::span<const Profile> profiles,
                          const Generation& g) {
  const Profile* p = profile_named(profiles, g.profile);
  if (p == nullptr) throw Unmet{"no such profile"};
  Generation s = g;
  s.knobs.clear();
  if (s.cases < 0) s.cases = p->cases;
  for (const Use& u : p->uses) {
    auto it = g.knobs.find(u.knob);
    int64_t v = it == g.knobs.end() ? u.fallback : it->second;
    if (v % u.step != 0) {
      throw Unmet{"--" + std::string(u.knob) + "=" + std::to_string(v) +
                  " is not a multiple of " + std::to_string(u.step) + " (" +
                  u.why + ")"};
    }
    s.knobs[u.knob] = v;
  }
  return s;
}

// The generations that g asks for, in the order written: each profile of
// its list with the seed, cases and knobs of g, as --generate=PROFILE alone
// would write it, and the terminator after the last alone.
inline std::vector<Generation> each_profile(const Generation& g) {
  std::vector<Generation> out;
  const std::vector<std::string> one{g.profile};
  for (const std::string& name : g.profiles.empty() ? one : g.profiles) {
    Generation e = g;
    e.profiles.clear();
    e.profile = name;
    e.last = false;
    out.push_back(std::move(e));
  }
  out.back().last = g.last;
  return out;
}

// A round of --stress: the generation it writes (settled), the part of the
// full sizes it has, and the options with which --generate writes the same
// bytes.
struct Round {
  Generation g;
  double part = 1;
  std::string command;
};

// The part of the full sizes at a profile's nth round of a hunt: a 64th at
// first, doubling every four rounds, whole from its 25th on.
inline double part_at(int64_t n) {
  return n >= 24 ? 1.0 : std::exp2((static_cast<double>(n) - 24) / 4);
}

namespace detail {

// n at that part of its size, at least 1 where n is.
inline int64_t scaled(int64_t n, double part) {
  if (part >= 1 || n <= 1) return n;
  auto k = static_cast<int64_t>(static_cast<double>(n) * part);
  return k < 1 ? 1 : k;
}

// The value nearest v that a knob of [least, most] read in steps of step
// takes (of two as near, the larger), and 1 or more where v is.
inline int64_t taken(int64_t v, int64_t least, int64_t most, int64_t step) {
  int64_t low = (least + step - 1) / step * step;  // least and most are >= 0
  int64_t high = most / step * step;
  if (v >= 1) low = std::max(low, step);
  int64_t down = v / step * step;
  int64_t near = v - down < down + step - v ? down : down + step;
  return std::clamp(near, low, std::max(low, high));
}

}  // namespace detail

// Round r of a hunt over the profiles that g asks for, from g's seed on:
// the k profiles of the list take turns (round r is profile r mod k, with
// seed g.seed + r), and each grows with its own rounds: at its nth round,
// every knob it reads and its number of cases are part_at(n) of what they
// would be (at least 1 where they are), each knob the nearest value the
// knob and the profile take.
inline Round round_of(std::span<const Profile> profiles,
                      std::span<const Knob> knobs, const Generation& g,
                      int64_t r) {
  std::vector<Generation> each = each_profile(g);
  auto k = static_cast<int64_t>(each.size());
  Round round;
  round.g = settled(profiles, each[static_cast<std::size_t>(r % k)]);
  round.g.last = true;
  round.g.seed = g.seed + static_cast<uint64_t>(r);
  round.part = part_at(r / k);
  const Profile& p = *profile_named(profiles, round.g.profile);
  round.g.cases = detail::scaled(round.g.cases, round.part);
  round.command = "--generate=" + round.g.profile +
                  " --seed=" + std::to_string(round.g.seed);
  if (round.g.cases != p.cases)
    round.command += " --cases=" + std::to_string(round.g.cases);
  for (const Use& u : p.uses) {
    for (const Knob& kn : knobs) {
      if (std::string_view(kn.name) != u.knob) continue;
      int64_t& v = round.g.knobs[u.knob];
      if (round.part < 1) {
        v = detail::taken(detail::scaled(v, round.part), kn.least, kn.most,
                          u.step);
      }
      if (v != u.fallback)
        round.command += " --" + std::string(u.knob) + "=" + std::to_string(v);
    }
  }
  return round;
}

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
