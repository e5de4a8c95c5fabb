// The evidence behind program's answers (--explain, a check's report, a
// picture): the record of a list's search, filled by the worker, and
// render(), which writes it as the reasons' text.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/tools/evidence.h"
#include "common/writing/output.h"

namespace program {

// A modulus tried that failed: the value that failed, and its index from 1.
struct Failed {
  int d = 0;
  int index = 0;
  double value = 0;
};

// Why a value fails the integrality test, in the order the test finds it.
inline const char* failing_because(double v) {
  return std::isnan(v)   ? "not a number"
         : std::isinf(v) ? "infinite"
         : v + 1e-11 <= -2147483649.0 || v + 1e-11 >= 2147483648.0
             ? "beyond 32 bits"
         : v < 0 ? "negative"
                 : "not within 1e-11 of a whole number";
}

// The facts behind one list's answer.
struct Evidence {
  int64_t line = 0;             // of the list's count
  int n = 0;                    // its pairs
  int xx[10] = {}, r[10] = {};  // the pairs, from index 1
  std::vector<Failed> failed;   // every modulus tried before the one found
  int d = 0;                    // the modulus that passes (0: none)
  int coef[10] = {};            // its coefficients, from index 1
  // Its system solved again step by step: the values, and the pivot row
  // of each column, from index 1.
  double values[10] = {};
  int pivot[10] = {};
  // The pivot row of each step i as it stands then: columns i to n + 1.
  double row[10][11] = {};
  // What the trace shows: a value as -0.000000, a NaN.
  bool traced_negative_zero = false, traced_nan = false;
};

namespace text {

inline std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string failed(const Failed& f) {
  return "modulus " + std::to_string(f.d) + ": coefficient " +
         std::to_string(f.index) + " is " + num(f.value) + ", " +
         failing_because(f.value);
}

inline std::string passes(const Evidence& e) {
  std::string poly;
  for (int i = 1; i <= e.n; ++i) {
    if (i > 1) poly += " + ";
    poly += std::to_string(e.coef[i]);
    if (i > 1) poly += " m";
    if (i > 2) poly += "^" + std::to_string(i - 1);
  }
  return "modulus " + std::to_string(e.d) + " passes: " + poly +
         ", with m = argument mod " + std::to_string(e.d);
}

// The passing modulus's values to 17 digits, with their signs, and the
// pivot row of each column: evidence against any other answer.
inline std::string values(const Evidence& e) {
  std::string s = "modulus " + std::to_string(e.d) + "'s values to 17 digits:";
  bool negative_zero = false;
  for (int i = 1; i <= e.n; ++i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " %.17g", e.values[i]);
    s += buf;
    s += i < e.n ? "," : "";
    negative_zero =
        negative_zero || (std::signbit(e.values[i]) && e.values[i] > -5e-7);
  }
  s += "; pivot rows";
  for (int i = 1; i <= e.n; ++i)
    s += (i > 1 ? ", " : " ") + std::to_string(e.pivot[i]);
  if (negative_zero)
    s += "; a value below 0 that rounds to 0 is traced -0.000000";
  return s;
}

// m for each pair under the passing modulus: C's remainder, which keeps
// the argument's sign.
inline std::string ms(const Evidence& e) {
  std::string s = "m = argument mod " + std::to_string(e.d) + ":", args;
  for (int j = 1; j <= e.n; ++j) {
    s += (j > 1 ? ", " : " ") + std::to_string(e.xx[j] % e.d);
    args += (j > 1 ? ", " : "") + std::to_string(e.xx[j]);
  }
  return s + " (the arguments " + args + ")";
}

// The pivot row of each elimination step: the row chosen, and its entries
// from the step's column on, the right-hand side after the bar; each
// number the shortest text that reads back as it (a list of eight pairs
// has 44 of them, and "%.17g" is dear).
inline std::string steps(const Evidence& e) {
  std::string s = "elimination:";
  char buf[32];
  for (int i = 1; i <= e.n; ++i) {
    s += (i > 1 ? "; step " : " step ") + std::to_string(i) + ", pivot row " +
         std::to_string(e.pivot[i]) + ":";
    for (int k = i; k <= e.n + 1; ++k) {
      s += k == e.n + 1 ? " | " : k > i ? ", " : " ";
      s.append(buf, std::to_chars(buf, buf + sizeof buf, e.row[i][k]).ptr);
    }
  }
  return s;
}

}  // namespace text

// What the record says: for every modulus tried, the value that failed;
// then the polynomial of the one that passed, or that none did; then,
// against any other answer, the passing system's values, its m and the
// pivot row of each step.
template <class Say>
void each_said(const Evidence& e, Say say) {
  for (const Failed& f : e.failed)
    say(filter::Said{false, {}, text::failed(f)});
  if (e.d == 0) {
    say(filter::Said{false, {}, "no modulus from 2 to 100 passes"});
    return;
  }
  say(filter::Said{false, {}, text::passes(e)});
  say(filter::Said{true, {}, text::values(e)});
  say(filter::Said{true, {}, text::ms(e)});
  say(filter::Said{true, {}, text::steps(e)});
}

// The same, as a list (a picture's).
inline std::vector<filter::Said> said(const Evidence& e) {
  std::vector<filter::Said> out;
  each_said(e, [&](filter::Said s) { out.push_back(std::move(s)); });
  return out;
}

// The record as --explain writes it: the list's line on its first reason.
inline void render(const Evidence& e, filter::Text& out) {
  int64_t at = e.line;
  each_said(e, [&](const filter::Said& s) {
    if (s.against) {
      out.against_with(0, s.answer, [&] { return s.why; });
    } else {
      out.note(at, s.why);
      at = 0;
    }
  });
}

}  // namespace program
