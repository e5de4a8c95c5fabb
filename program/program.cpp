// program: finds the least modulus d under which a polynomial in (argument mod
// d) through integer pairs has integral coefficients. Reads lists of pairs up
// to a count of 0; writes a trace, the coefficients and a stack-machine text.

#include <cmath>
#include <cstdint>
#include <string>

#include "../common/filter.h"

constexpr int kPairs = 8;  // column N+1 of a must fit in a row of 10

int N;             // pairs of the case; unknowns of the system
int xx[10];        // arguments, from index 1
int r[10];         // results, from index 1
double a[10][10];  // augmented matrix a[row][column], from index 1
double x[10];      // solution, from index 1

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
void eliminuj() {
  for (int i = 1; i <= N; ++i) {
    int p = i;
    double best = std::fabs(a[i][i]);  // |a[p][i]|, kept at hand
    for (int j = i + 1; j <= N; ++j) {
      double v = std::fabs(a[j][i]);
      if (v > best) {  // strict, and false for NaN: the earliest row stays
        best = v;
        p = j;
      }
    }
    if (p != i) {  // exchanging a row with itself changes nothing
      for (int k = i; k <= N + 1; ++k) {
        double t = a[i][k];
        a[i][k] = a[p][k];
        a[p][k] = t;
      }
    }
    // Every update of row j uses a[j][i] as it was before the row's last
    // update (k = i) changes it, and divides by the pivot each time.
    for (int j = i + 1; j <= N; ++j) {
      const double f = a[j][i], pivot = a[i][i];
      for (int k = i + 1; k <= N + 1; ++k) {
        a[j][k] = a[j][k] - (a[i][k] * f) / pivot;
      }
      a[j][i] = a[j][i] - (a[i][i] * f) / pivot;
    }
  }
}

// substituuj solves the triangular system left by eliminuj into x.
void substituuj() {
  for (int i = N; i >= 1; --i) {
    double s = 0;
    for (int k = i + 1; k <= N; ++k) s = s + a[i][k] * x[k];
    x[i] = (a[i][N + 1] - s) / a[i][i];
  }
}

namespace {

// Integrality test: v passes as t when v + 1e-11 truncates to a 32-bit t
// within 1e-11 of v. Truncation, not rounding: most negative values fail.
bool integral(double v, int& t) {
  double s = v + 1e-11;
  if (!(s > -2147483649.0 && s < 2147483648.0)) return false;  // NaN too
  t = static_cast<int>(s);
  return std::fabs(v - t) <= 1e-11;
}

// Row j of the system for modulus d: powers of (xx[j] mod d), then r[j].
void build(int d) {
  for (int j = 1; j <= N; ++j) {
    double m = xx[j] % d;
    a[j][1] = 1;
    for (int k = 2; k <= N; ++k) a[j][k] = a[j][k - 1] * m;
    a[j][N + 1] = r[j];
  }
}

// Tries the moduli 2..100, tracing every tested value; the first modulus
// whose values all pass is returned with its coefficients, else 0.
int search(int* coef) {
  int last[10];  // remainders of the last modulus solved
  char trace[8 * (filter::kFixedMax + 1)];  // and the text of its values
  std::size_t len = 0;
  for (int d = 2; d <= 100; ++d) {
    // Once d exceeds every argument's magnitude the remainders, and so the
    // system, its solution and its trace, repeat from modulus to modulus.
    bool same = d > 2;
    for (int j = 1; j <= N; ++j) {
      int m = xx[j] % d;
      same = same && m == last[j];
      last[j] = m;
    }
    if (same) {  // the last modulus failed, and this one fails alike
      out->put({trace, len});
      continue;
    }
    build(d);
    eliminuj();
    substituuj();
    len = 0;
    bool ok = true;
    for (int i = 1; i <= N && ok; ++i) {
      char* end = filter::fixed6(trace + len, x[i]);
      *end++ = ' ';
      len = static_cast<std::size_t>(end - trace);
      ok = integral(x[i], coef[i]);
    }
    out->put({trace, len});
    if (ok) return d;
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
                std::string& error) {
  in = &input;
  out = &output;
  return filter::run("program", input, output, error, [] {
    int coef[10];
    while (list()) {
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
int main() { return filter::main_with("program", program_run); }
#endif
