// What a model gives beside its answers: the record of the facts behind an
// answer (its evidence, which --explain renders and a picture reads), and
// the rules and corners of the problem that each answer reaches (its
// coverage, which --coverage counts). Each filter names its own rules once,
// in a table; an answer's reach is a set of them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/writing/output.h"

namespace filter {

// Beyond this many cities or segments a case is not drawn, and its record
// holds no picture of it.
constexpr std::size_t kDrawMost = 40;

// What a record says, line by line, as --explain and a picture show it: a
// reason of the answer, or evidence against another answer (by its text,
// which lives as long as the program; empty: against any other).
struct Said {
  bool against = false;
  std::string_view answer;
  std::string why;
  // As a picture shows it, on a line of its own.
  std::string shown() const {
    if (!against || answer.empty()) return why;
    std::string_view a = against_name(answer);
    return "not " + std::string(a) + ": " + why;
  }
};

// A rule or corner of a filter: its stable name (lowercase, hyphens) and
// what it means, as the manual page lists them.
struct Rule {
  const char* name;
  const char* what;
};

// The rules an answer reaches: bit i for rule i of the filter's table.
using Reach = uint64_t;
constexpr Reach reach(int rule) { return Reach{1} << rule; }

// An answer's reach as a worker writes it where its text counts coverage:
// the 8 bytes of the set, in place of the answer.
inline void put_reach(Text& out, Reach r) {
  char* at = out.reserve(sizeof r);
  std::memcpy(at, &r, sizeof r);
  out.commit(at + sizeof r);
}

// Each rule of a table that reach holds, by index.
template <class Each>
void each_rule(Reach r, Each f) {
  for (; r != 0; r &= r - 1) f(std::countr_zero(r));
}

}  // namespace filter
