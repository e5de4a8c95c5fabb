// program: finds the least modulus d under which a polynomial in (argument mod
// d) through integer pairs has integral coefficients. Reads lists of pairs up
// to a count of 0; writes a trace, the coefficients and a stack-machine text.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/filter.h"
#include "generate.h"
#include "lanes.h"

namespace {

constexpr int kPairs = 8;  // column N+1 of a must fit in a row of 10

// Reads the lists: a count and its pairs make one unit, N xx[1] r[1] ...
class Reader {
 public:
  bool next(filter::Scanner& in, std::vector<int32_t>& words) {
    if (filter::required(in, N) == filter::Got::end || N == 0) return false;
    if (N < 1 || N > kPairs) {
      filter::fail(in.token_line(), "count " + std::to_string(N) +
                                        " outside 1.." +
                                        std::to_string(kPairs));
    }
    for (int j = 1; j <= N; ++j) {
      value(in, xx[j]);
      value(in, r[j]);
    }
    words.push_back(N);
    for (int j = 1; j <= N; ++j) {
      words.push_back(xx[j]);
      words.push_back(r[j]);
    }
    return true;
  }
  bool inside_case() const { return false; }

  // The list on one line, as it was read.
  void frame(filter::Text& out) const {
    out.integer(N);
    for (int j = 1; j <= N; ++j) {
      out.put(' ');
      out.integer(xx[j]);
      out.put(' ');
      out.integer(r[j]);
    }
    out.put('\n');
  }

 private:
  static void value(filter::Scanner& in, int32_t& v) {
    if (filter::required(in, v) == filter::Got::end)
      filter::fail(in.line(), "input ends inside a case");
  }

  int32_t N = 0, xx[10] = {}, r[10] = {};
};

// Integrality test: v passes as t when v + 1e-11 truncates to a 32-bit t
// within 1e-11 of v. Truncation, not rounding: most negative values fail.
bool integral(double v, int& t) {
  double s = v + 1e-11;
  if (!(s > -2147483649.0 && s < 2147483648.0)) return false;  // NaN too
  t = static_cast<int>(s);
  return std::fabs(v - t) <= 1e-11;
}

// The model's tables and steps, one set per worker thread. The moduli are
// tried lanes::kLanes at a time: each entry of a and x holds one value per
// modulus of a batch.
class Worker {
 public:
  void answer(std::span<const int32_t> w, bool, filter::Text& text) {
    out = &text;
    int coef[10];
    for (std::size_t at = 0; at < w.size();) {
      N = w[at++];
      for (int j = 1; j <= N; ++j) {
        xx[j] = w[at++];
        r[j] = w[at++];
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
  }

  int N = 0;                      // pairs of the case; unknowns of the system
  int xx[10] = {};                // arguments, from index 1
  int r[10] = {};                 // results, from index 1
  alignas(64) lanes::Matrix a;    // augmented matrix a[row][column], from 1
  alignas(64) lanes::Solution x;  // solution, from index 1

  // eliminuj brings rows 1..N of a to upper-triangular form by Gaussian
  // elimination with partial pivoting; substituuj solves the triangle into
  // x. A zero pivot is not caught on purpose.
  void eliminuj() { kernels.eliminuj(N, a); }
  void substituuj() { kernels.substituuj(N, a, x); }

  // Tries the moduli 2..100, tracing every tested value; the first modulus
  // whose values all pass is returned with its coefficients, else 0. A
  // modulus whose remainders equal those of the one before it has the same
  // system, so the same trace: only the others are solved, a batch at a time.
  // A single pair's system, [1 | r], is the same under every modulus.
  int search(int* coef) {
    remainders();
    int fresh[99];  // the moduli whose system differs from the previous
    int count = 0;
    for (int d = 2; d <= 100; ++d) {
      bool same = d > 2;
      if (N > 1) {
        for (int j = 1; j <= N && same; ++j) same = rem[d][j] == rem[d - 1][j];
      }
      if (!same) fresh[count++] = d;
    }
    constexpr std::size_t kTrace = 8 * (filter::kFixedMax + 1);  // N values
    for (int b = 0; b < count; b += lanes::kLanes) {
      int d[lanes::kLanes];
      for (int l = 0; l < lanes::kLanes; ++l)
        d[l] = fresh[std::min(b + l, count - 1)];
      build(d);
      eliminuj();
      substituuj();
      for (int l = 0; l < lanes::kLanes && b + l < count; ++l) {
        bool ok;
        char* trace = out->reserve(kTrace);  // written in place
        char* end = tested(l, trace, coef, ok);
        out->commit(end);
        if (ok) return d[l];
        // The moduli up to the next fresh one have this system, this trace.
        int next = b + l + 1 < count ? fresh[b + l + 1] : 101;
        if (next - d[l] > 1) {
          char again[kTrace];
          std::size_t len = static_cast<std::size_t>(end - trace);
          std::memcpy(again, trace, len);
          for (int k = d[l] + 1; k < next; ++k) out->put({again, len});
        }
      }
    }
    return 0;
  }

  // Exponent lines for f: one position j per pass, j = 0..3, with f reduced
  // by 2^j after each; returns how many positions had their bit set.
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

  filter::Text* out = nullptr;

 private:
  const lanes::Kernels& kernels = filter::isa::pick(lanes::kKernels);
  int rem[101][10];  // rem[d][j]: xx[j] mod d, for the case's search

  void remainders() {
    for (int d = 2; d <= 100; ++d) {
      for (int j = 1; j <= N; ++j) rem[d][j] = lanes::mod(xx[j], d);
    }
  }

  // Row j of the system for each modulus of a batch, lane l for modulus
  // d[l]: powers of (xx[j] mod d[l]), then r[j]. Needs the remainders.
  void build(const int* d) {
    for (int j = 1; j <= N; ++j) {
      double m[lanes::kLanes], power[lanes::kLanes];
      for (int l = 0; l < lanes::kLanes; ++l) {
        m[l] = rem[d[l]][j];
        power[l] = 1;
        a[j][N + 1][l] = r[j];
      }
      for (int k = 1; k <= N; ++k) {
        for (int l = 0; l < lanes::kLanes; ++l) {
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

  void num(int v) {
    out->put("NUM ");
    out->integer(v);
    out->put('\n');
  }
};

constexpr char kAbout[] =
    "Finds the least modulus under which a polynomial through integer pairs\n"
    "has integral coefficients, and writes a stack-machine program for it.\n"
    "\n"
    "Reads lists: a count N (1 to 8), then N pairs 'argument result'; a\n"
    "count of 0 ends an input. Writes per list every value tried and the\n"
    "coefficients on one line, then the program, one instruction per line.\n";

struct Program {
  static constexpr filter::About about{"program", kAbout};
  using Word = int32_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  static void generate(const filter::Generation& g, filter::Text& out) {
    program::generate(g, out);
  }
};
static_assert(filter::Filter<Program>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Program>(argc, argv); }
#endif
