// The instruction sets that the vector kernels are compiled for, and the one
// choice among them for the whole run: the widest that this processor runs,
// unless CABLE_FILTERS_ISA names another. A program keeps one table of its
// kernels, an entry per set, and reads the entry of the chosen set; every
// entry gives the same bits, so the choice never shows in the output.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace filter::isa {

enum class Isa { x86_64, avx2, avx512 };
constexpr Isa kAll[] = {Isa::x86_64, Isa::avx2, Isa::avx512};
constexpr int kSets = 3;

// The name used by CABLE_FILTERS_ISA, --version and the test names.
inline const char* name(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    case Isa::x86_64:
      break;
  }
  return "x86-64";
}

// Whether this processor runs the kernels compiled for isa.
inline bool runs(Isa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case Isa::avx512:
      return __builtin_cpu_supports("avx512f");
    case Isa::avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::x86_64:
      break;
  }
  return true;
}

inline Isa widest() {
  return runs(Isa::avx512) ? Isa::avx512
         : runs(Isa::avx2) ? Isa::avx2
                           : Isa::x86_64;
}

namespace detail {
inline Isa& chosen() {
  static Isa isa = widest();
  return isa;
}
}  // namespace detail

// The set in use. choose() settles it at start, before any thread begins.
inline Isa current() { return detail::chosen(); }

// Reads CABLE_FILTERS_ISA (unset or empty: the widest set). False, with the
// reason in error, for a name that is unknown or a set this processor cannot
// run.
inline bool choose(std::string& error) {
  const char* env = std::getenv("CABLE_FILTERS_ISA");
  if (env == nullptr || *env == '\0') return true;
  for (Isa isa : kAll) {
    if (std::string_view(env) != name(isa)) continue;
    if (!runs(isa)) {
      error = std::string("CABLE_FILTERS_ISA: this processor cannot run ") +
              name(isa);
      return false;
    }
    detail::chosen() = isa;
    return true;
  }
  error = std::string("CABLE_FILTERS_ISA: unknown kernel set '") + env +
          "' (x86-64, avx2 or avx512)";
  return false;
}

// The entry of the set in use, from a table with one entry per set.
template <class T>
const T& pick(const T (&table)[kSets]) {
  return table[static_cast<int>(current())];
}

}  // namespace filter::isa

// Marks the compilation of a kernel for one set.
#define FILTER_AVX2 __attribute__((target("avx2")))
#define FILTER_AVX512 __attribute__((target("avx512f")))
