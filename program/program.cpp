// program: finds the least modulus d under which a polynomial in (argument mod
// d) through integer pairs has integral coefficients. Reads lists of pairs up
// to a count of 0; writes a trace, the coefficients and a stack-machine text.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "../common/filter.h"
#include "../common/simd.h"

constexpr int kPairs = 8;  // column N+1 of a must fit in a row of 10

// The moduli are tried kLanes at a time: each entry of a and x holds one
// value per modulus of a batch (its lane), and every step of the solver
// works on several lanes at once, each lane exactly as it would alone.
constexpr int kLanes = 8;

int N;                     // pairs of the case; unknowns of the system
int xx[10];                // arguments, from index 1
int r[10];                 // results, from index 1
double a[10][10][kLanes];  // augmented matrix a[row][column], from index 1
double x[10][kLanes];      // solution, from index 1

namespace {

filter::Scanner* in;
filter::Output* out;

[[noreturn]] void fail(int64_t line, const std::string& what) {
  throw filter::bad_input("program", line, what);
}

// One integer of the input; Got::end is left to the caller.
filter::Got integer(int& v) { return filter::required(*in, "program", v); }

void pair_value(int& v) {
  if (integer(v) == filter::Got::end)
    fail(in->line(), "input ends inside a case");
}

}  // namespace

// eliminuj brings rows 1..N of a to upper-triangular form by Gaussian
// elimination with partial pivoting; a zero pivot is not caught on purpose.
// It works on V, W lanes at a time; each lane picks its own pivot row, so a
// row exchange is a select per lane.
template <class V>
[[gnu::always_inline]] inline void eliminuj_lanes() {
  constexpr int W = sizeof(V) / sizeof(double);
  using Mask = decltype(V{} < V{});
  for (int c = 0; c < kLanes; c += W) {
    V m[10][10];  // lanes c .. c + W - 1 of a
    for (int i = 1; i <= N; ++i) {
      for (int k = 1; k <= N + 1; ++k) filter::simd::load(m[i][k], &a[i][k][c]);
    }
    for (int i = 1; i <= N; ++i) {
      V best, v;
      filter::simd::abs(best, m[i][i]);  // |m[p][i]|, kept at hand
      Mask p = Mask{} + i;
      for (int j = i + 1; j <= N; ++j) {
        filter::simd::abs(v, m[j][i]);
        Mask greater = v > best;  // strict, and false for NaN
        best = greater ? v : best;
        p = greater ? j : p;
      }
      for (int j = i + 1; j <= N; ++j) {
        Mask swap = p == j;
        for (int k = i; k <= N + 1; ++k) {
          V t = m[i][k];
          m[i][k] = swap ? m[j][k] : t;
          m[j][k] = swap ? t : m[j][k];
        }
      }
      // Every update of row j uses m[j][i] as it was before the row's last
      // update (k = i) changes it, and divides by the pivot each time.
      for (int j = i + 1; j <= N; ++j) {
        const V f = m[j][i], pivot = m[i][i];
        for (int k = i + 1; k <= N + 1; ++k) {
          m[j][k] = m[j][k] - (m[i][k] * f) / pivot;
        }
        m[j][i] = m[j][i] - (m[i][i] * f) / pivot;
      }
    }
    for (int i = 1; i <= N; ++i) {
      for (int k = 1; k <= N + 1; ++k)
        filter::simd::store(&a[i][k][c], m[i][k]);
    }
  }
}

// substituuj solves the triangular system left by eliminuj into x, W lanes
// at a time.
template <class V>
[[gnu::always_inline]] inline void substituuj_lanes() {
  constexpr int W = sizeof(V) / sizeof(double);
  for (int c = 0; c < kLanes; c += W) {
    V xs[10], ai, aik;
    for (int i = N; i >= 1; --i) {
      V s = V{};
      for (int k = i + 1; k <= N; ++k) {
        filter::simd::load(aik, &a[i][k][c]);
        s = s + aik * xs[k];
      }
      filter::simd::load(ai, &a[i][N + 1][c]);
      filter::simd::load(aik, &a[i][i][c]);
      xs[i] = (ai - s) / aik;
      filter::simd::store(&x[i][c], xs[i]);
    }
  }
}

// ---- Instruction sets ------------------------------------------------------
// The solver compiled for AVX-512, AVX2 and any x86-64; the widest that the
// processor runs is used (the mixed benchmark input: 0.20 s against 0.45 s
// one modulus at a time). Every compilation gives the same bits.
using filter::simd::Doubles;
FILTER_AVX512 void eliminuj_avx512() { eliminuj_lanes<Doubles<8>>(); }
FILTER_AVX2 void eliminuj_avx2() { eliminuj_lanes<Doubles<4>>(); }
void eliminuj_x86_64() { eliminuj_lanes<Doubles<2>>(); }
FILTER_AVX512 void substituuj_avx512() { substituuj_lanes<Doubles<8>>(); }
FILTER_AVX2 void substituuj_avx2() { substituuj_lanes<Doubles<4>>(); }
void substituuj_x86_64() { substituuj_lanes<Doubles<2>>(); }

void eliminuj() {
  static auto* const f =
      filter::simd::pick(eliminuj_x86_64, eliminuj_avx2, eliminuj_avx512);
  f();
}
void substituuj() {
  static auto* const f =
      filter::simd::pick(substituuj_x86_64, substituuj_avx2, substituuj_avx512);
  f();
}
// ----------------------------------------------------------------------------

namespace {

// Integrality test: v passes as t when v + 1e-11 truncates to a 32-bit t
// within 1e-11 of v. Truncation, not rounding: most negative values fail.
bool integral(double v, int& t) {
  double s = v + 1e-11;
  if (!(s > -2147483649.0 && s < 2147483648.0)) return false;  // NaN too
  t = static_cast<int>(s);
  return std::fabs(v - t) <= 1e-11;
}

// The magic numbers of mod below, for d = 2..100.
constexpr auto kMod = [] {
  std::array<uint64_t, 101> m{};
  for (int d = 2; d <= 100; ++d) m[d] = UINT64_MAX / d + 1;
  return m;
}();

// x % d for d in 2..100, the remainder of truncating division (it keeps the
// sign of x), by multiplication: Lemire's fastmod on |x|, exact for every
// 32-bit |x|. The search takes about 200 remainders per pair, and a division
// instruction costs 20 cycles.
int mod(int x, int d) {
  __extension__ typedef unsigned __int128 u128;
  uint32_t ax =
      x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  auto rem =
      static_cast<int>((u128{kMod[d] * ax} * static_cast<uint32_t>(d)) >> 64);
  return x < 0 ? -rem : rem;
}

int rem[101][10];  // rem[d][j]: xx[j] mod d, for the case's search

void remainders() {
  for (int d = 2; d <= 100; ++d) {
    for (int j = 1; j <= N; ++j) rem[d][j] = mod(xx[j], d);
  }
}

// Row j of the system for each modulus of a batch, lane l for modulus d[l]:
// powers of (xx[j] mod d[l]), then r[j]. Needs the remainders.
void build(const int* d) {
  for (int j = 1; j <= N; ++j) {
    double m[kLanes], power[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      m[l] = rem[d[l]][j];
      power[l] = 1;
      a[j][N + 1][l] = r[j];
    }
    for (int k = 1; k <= N; ++k) {
      for (int l = 0; l < kLanes; ++l) {
        a[j][k][l] = power[l];  // a[j][k - 1] * m, kept at hand
        power[l] *= m[l];
      }
    }
  }
}

// Writes the values of lane l that the search tests, up to the first that
// fails, into trace; returns the end of the text and whether all passed,
// with their coefficients in coef.
char* tested(int l, char* trace, int* coef, bool& ok) {
  ok = true;
  for (int i = 1; i <= N && ok; ++i) {
    trace = filter::fixed6(trace, x[i][l]);
    *trace++ = ' ';
    ok = integral(x[i][l], coef[i]);
  }
  return trace;
}

// Tries the moduli 2..100, tracing every tested value; the first modulus
// whose values all pass is returned with its coefficients, else 0. A modulus
// whose remainders equal those of the one before it has the same system, so
// the same trace: only the others are solved, a batch at a time.
int search(int* coef) {
  remainders();
  int fresh[99];  // the moduli whose remainders differ from the previous
  int count = 0;
  for (int d = 2; d <= 100; ++d) {
    bool same = d > 2;
    for (int j = 1; j <= N && same; ++j) same = rem[d][j] == rem[d - 1][j];
    if (!same) fresh[count++] = d;
  }
  char trace[8 * (filter::kFixedMax + 1)];
  for (int b = 0; b < count; b += kLanes) {
    int d[kLanes];
    for (int l = 0; l < kLanes; ++l) d[l] = fresh[std::min(b + l, count - 1)];
    build(d);
    eliminuj();
    substituuj();
    for (int l = 0; l < kLanes && b + l < count; ++l) {
      bool ok;
      std::size_t len =
          static_cast<std::size_t>(tested(l, trace, coef, ok) - trace);
      if (ok) {
        out->put({trace, len});
        return d[l];
      }
      int next = b + l + 1 < count ? fresh[b + l + 1] : 101;
      for (int k = d[l]; k < next; ++k) out->put({trace, len});
    }
  }
  return 0;
}

// Exponent lines for f: one position j per pass, j = 0..3, with f reduced by
// 2^j after each; returns how many positions had their bit set.
int exponent(int f) {
  int n = 0;
  for (int j = 0;; ++j) {
    if ((static_cast<uint32_t>(f) >> j) & 1u) {
      out->line("DUP");
      ++n;
    }
    out->line("DUP");
    out->line("MUL");
    if (j == 3) break;
    f -= 1 << j;
    if (f == 0) break;
  }
  return n;
}

void num(int v) {
  out->put("NUM ");
  out->integer(v);
  out->put('\n');
}

// The stack-machine text for modulus d and coef[1..N]; counts N down to 0.
void emit(int d, const int* coef) {
  num(d);
  out->line("MOD");
  out->line("DUP");
  out->line("NUM 0");
  for (int e = N; e >= 2; --e) {
    out->line("SWP");
    int n = exponent(e - 1);
    out->line("POP");
    for (int k = 1; k < n; ++k) out->line("MUL");
    num(coef[e]);
    out->line("MUL");
    out->line("SWP");
  }
  out->line("SWP");
  out->line("POP");
  num(coef[1]);
  out->line("MUL");
  out->line("SWP");
  out->line("POP");
  num(coef[1]);
  for (; N > 0; --N) out->line("MUL");
}

// Reads a count and its pairs; false at the terminator or the end of input.
bool list() {
  if (integer(N) == filter::Got::end) return false;
  if (N == 0) return false;
  if (N < 1 || N > kPairs) {
    fail(in->token_line(), "count " + std::to_string(N) + " outside 1.." +
                               std::to_string(kPairs));
  }
  for (int j = 1; j <= N; ++j) {
    pair_value(xx[j]);
    pair_value(r[j]);
  }
  return true;
}

}  // namespace

int program_run(filter::Scanner& input, filter::Output& output,
                std::string& error, filter::Mode mode) {
  in = &input;
  out = &output;
  return filter::run("program", input, output, error, [&] {
    int coef[10];
    while (list()) {
      if (mode == filter::Mode::frame) {  // the list on one line
        out->integer(N);
        for (int j = 1; j <= N; ++j) {
          out->put(' ');
          out->integer(xx[j]);
          out->put(' ');
          out->integer(r[j]);
        }
        out->put('\n');
        continue;
      }
      int d = search(coef);
      if (d == 0) continue;  // no modulus: the trace stays without a line end
      for (int i = 1; i <= N; ++i) {
        out->integer(coef[i]);
        out->put(' ');
      }
      out->put('\n');
      emit(d, coef);
    }
  });
}

#ifndef FILTER_NO_MAIN
// What --help says of this filter, ahead of the options.
const char kAbout[] =
    "Finds the least modulus under which a polynomial through integer pairs\n"
    "has integral coefficients, and writes a stack-machine program for it.\n"
    "\n"
    "Reads lists from standard input: a count N (1 to 8), then N pairs\n"
    "'argument result'; a count of 0 ends the input. Writes per list every\n"
    "value tried and the coefficients on one line, then the program, one\n"
    "instruction per line.\n";

int main(int argc, char** argv) {
  return filter::main_with(argc, argv, "program", kAbout, program_run);
}
#endif
