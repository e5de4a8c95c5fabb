// program's model: its reader of the lists and its worker, which finds
// the modulus and writes the trace, the coefficients and the program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/harness/filter.h"
#include "cover.h"
#include "explain.h"
#include "frame.h"
#include "lanes.h"

constexpr int kPairs = 8;  // column N+1 of a must fit in a row of 10

// Reads the lists: a count and its pairs make one unit, N xx[1] r[1] ...;
// with explain, then the count's line in two words.
class Reader {
 public:
  filter::Mode mode;  // the modes it reads in (many, strict, explain)

  bool next(filter::Scanner& in, filter::Words<int32_t>& words) {
    if (count(in) == filter::Got::end) return false;
    int64_t at = in.token_line();
    if (N == 0) {
      if (mode.strict) filter::strict_end(in);
      return false;
    }
    if (N < 1 || N > kPairs) {
      filter::fail(in.token(), "count " + std::to_string(N) + " outside 1.." +
                                   std::to_string(kPairs));
    }
    for (int j = 1; j <= N; ++j) {
      value(in, xx[j], mode.strict ? '\n' : 0);
      value(in, r[j], ' ');
    }
    words.push_back(N);
    for (int j = 1; j <= N; ++j) {
      words.push_back(xx[j]);
      words.push_back(r[j]);
    }
    if (mode.explain) filter::put_line(words, at);
    return true;
  }
  bool inside_case() const { return false; }
  // Begins at a case's start: what a reader carries from case to case.
  void resume(filter::Later m) { started_ = m.later; }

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
  // The count of a list; the end of the input where it would stand ends
  // the input (strict: only the terminator does).
  filter::Got count(filter::Scanner& in) {
    if (!mode.strict) return filter::required(in, N);
    char sep = started_ ? '\n' : 0;
    started_ = true;
    if (filter::strict_integer(in, sep, N) == filter::Got::end)
      filter::fail(in.here(), "input ends without the terminator 0");
    return filter::Got::number;
  }
  // A number of a pair; strict: after a line end (the argument) or a blank.
  void value(filter::Scanner& in, int32_t& v, char sep) {
    filter::Got got = mode.strict ? filter::strict_integer(in, sep, v)
                                  : filter::required(in, v);
    if (got == filter::Got::end) {
      filter::fail(in.here(), "input ends inside a case");
    }
  }

  int32_t N = 0, xx[10] = {}, r[10] = {};
  bool started_ = false;  // strict: a number has been read
};

// Integrality test: v passes as t when v + 1e-11 truncates to a 32-bit t
// within 1e-11 of v. Truncation, not rounding: most negative values fail.
inline bool integral(double v, int& t) {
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
    bool explain = text.explaining();
    for (std::size_t at = 0; at < w.size();) {
      N = w[at++];
      for (int j = 1; j <= N; ++j) {
        xx[j] = w[at++];
        r[j] = w[at++];
      }
      search();
      int n = N;  // the text counts N down
      write();
      if (explain) {
        // The record is made only where its reasons are kept.
        if (text.keeps_reasons()) {
          fill(evidence, filter::line_at(&w[at]), n);
          program::render(evidence, text);
        }
        at += filter::kLineWords<int32_t>;
      }
      out->end_case();
    }
  }

  // The same for --coverage: in place of each answer, the rules it
  // reaches (cover.h).
  void cover(std::span<const int32_t> w, bool, filter::Text& text) {
    for (std::size_t at = 0; at < w.size();) {
      N = w[at++];
      for (int j = 1; j <= N; ++j) {
        xx[j] = w[at++];
        r[j] = w[at++];
      }
      search();
      filter::put_reach(text, covered());
      text.end_case();
    }
  }
  filter::Reach covered() const {
    namespace rule = program::rule;
    filter::Reach got =
        program::found_rules(found.d, N) | program::traced_rules(trace());
    for (int i = 0; i < found.count; ++i) {
      const Tried& t = found.tried[i];
      if (t.failed != 0) got |= filter::reach(program::failing_rule(t.value));
    }
    // The passing values: the last lane solved is the modulus found's.
    int lane = (found.count - 1) % lanes::kLanes;
    for (int i = 1; found.d != 0 && i <= N; ++i) {
      if (found.coef[i] < 0) got |= filter::reach(rule::passes_negative);
      if (std::signbit(x[i][lane]) && found.coef[i] == 0)
        got |= filter::reach(rule::passes_negative_zero);
    }
    return got;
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

  // What the search of a list found: each system solved, in the order of
  // its modulus, with the values it tested; the modulus that passed with
  // its coefficients (d), or 0.
  struct Tried {
    int d;              // the modulus
    int repeats;        // moduli after it with the same system: its trace again
    uint32_t from, to;  // its trace, the values tested as "%lf " text
    int failed;         // the index of the value that failed, 0 if none
    double value;       // that value
  };
  struct Found {
    int d = 0;
    int coef[10] = {};
    int count = 0;
    Tried tried[99];
  };
  Found found;

  // Tries the moduli 2..100 and fills found. A modulus whose remainders
  // equal those of the one before it has the same system, so the same trace:
  // only the others are solved, a batch at a time. A single pair's system,
  // [1 | r], is the same under every modulus.
  void search() {
    found.d = found.count = 0;
    fresh_count_ = 0;
    scanned_ = 1;
    char* text = trace_.get();
    for (int b = 0; fresh_at(b) <= 100; b += lanes::kLanes) {
      int d[lanes::kLanes];
      for (int l = 0; l < lanes::kLanes; ++l) {
        int f = fresh_at(b + l);
        d[l] = f <= 100 ? f : d[l - 1];  // spare lanes solve one again
      }
      build(d);
      eliminuj();
      substituuj();
      for (int l = 0; l < lanes::kLanes && fresh_at(b + l) <= 100; ++l) {
        Tried& t = found.tried[found.count++];
        t.d = d[l];
        t.from = static_cast<uint32_t>(text - trace_.get());
        text = tested(l, text, t);
        t.to = static_cast<uint32_t>(text - trace_.get());
        if (t.failed == 0) {
          t.repeats = 0;
          found.d = d[l];
          return;
        }
        t.repeats = fresh_at(b + l + 1) - d[l] - 1;
      }
    }
  }

  // Writes what the search found: every trace, the coefficients and the
  // stack-machine text; with no modulus, the trace stays without a line end.
  // Traces lie one after another: a run of them goes out at once, and a
  // trace again for each modulus that shares its system.
  void write() {
    const char* base = trace_.get();
    uint32_t run = 0;  // where the traces not yet written begin
    for (int i = 0; i < found.count; ++i) {
      const Tried& t = found.tried[i];
      if (t.repeats == 0) continue;
      out->put({base + run, t.to - run});
      for (int k = 0; k < t.repeats; ++k)
        out->put({base + t.from, t.to - t.from});
      run = t.to;
    }
    if (found.count > 0)
      out->put({base + run, found.tried[found.count - 1].to - run});
    if (found.d == 0) return;
    for (int i = 1; i <= N; ++i) {
      out->integer(found.coef[i]);
      out->put(' ');
    }
    out->put('\n');
    emit(found.d, found.coef);
  }

  // The facts behind the search: for every modulus tried, the value that
  // failed; the one that passed with its coefficients, and its system
  // solved again one step at a time. at: the line of the list's count; n:
  // its pairs (write() has counted N down).
  void fill(program::Evidence& e, int64_t at, int n) const {
    e.line = at;
    e.n = n;
    for (int j = 1; j <= n; ++j) {
      e.xx[j] = xx[j];
      e.r[j] = r[j];
    }
    e.failed.clear();
    for (int i = 0; i < found.count; ++i) {
      const Tried& t = found.tried[i];
      for (int d = t.d; t.failed != 0 && d <= t.d + t.repeats; ++d)
        e.failed.push_back({d, t.failed, t.value});
    }
    e.d = found.d;
    for (int i = 1; i <= n; ++i) e.coef[i] = found.coef[i];
    if (found.d != 0) solve(e);
    std::string_view t = trace();
    e.traced_negative_zero = t.find("-0.000000 ") != std::string_view::npos;
    e.traced_nan = t.find("nan") != std::string_view::npos;
  }

  // The text of every trace of the last search, each once.
  std::string_view trace() const {
    return {trace_.get(),
            found.count > 0 ? found.tried[found.count - 1].to : 0};
  }

  // The facts behind the last answer explained.
  program::Evidence evidence;

  // The passing modulus's system solved again one step at a time, as the
  // kernels solve it: its values, and the pivot row of each column.
  void solve(program::Evidence& e) const {
    int n = e.n, d = e.d;
    double m[10][10];
    for (int j = 1; j <= n; ++j) {
      double x = xx[j] % d;
      m[j][1] = 1;
      for (int k = 2; k <= n; ++k) m[j][k] = m[j][k - 1] * x;
      m[j][n + 1] = r[j];
    }
    for (int i = 1; i <= n; ++i) {
      int p = i;
      for (int j = i + 1; j <= n; ++j)
        if (std::fabs(m[j][i]) > std::fabs(m[p][i])) p = j;
      e.pivot[i] = p;
      for (int k = i; k <= n + 1; ++k) std::swap(m[i][k], m[p][k]);
      for (int k = i; k <= n + 1; ++k) e.row[i][k] = m[i][k];
      for (int j = i + 1; j <= n; ++j)
        for (int k = n + 1; k >= i; --k)
          m[j][k] = m[j][k] - (m[i][k] * m[j][i]) / m[i][i];
    }
    for (int i = n; i >= 1; --i) {
      double s = 0;
      for (int k = i + 1; k <= n; ++k) s = s + m[i][k] * e.values[k];
      e.values[i] = (m[i][n + 1] - s) / m[i][i];
    }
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

  // Fresh moduli (a system other than the modulus before has), found as
  // the search asks for them: a list that passes early leaves the rest,
  // and their remainders, unlooked at. fresh_at(i): the i-th, or 101.
  int fresh_[99];
  int fresh_count_ = 0, scanned_ = 1;
  int fresh_at(int i) {
    while (fresh_count_ <= i && scanned_ < 100) {
      int d = ++scanned_;
      bool same = d > 2;
      for (int j = 1; j <= N; ++j) {
        rem[d][j] = lanes::mod(xx[j], d);
        same = same && (N == 1 || rem[d][j] == rem[d - 1][j]);
      }
      if (!same) fresh_[fresh_count_++] = d;
    }
    return i < fresh_count_ ? fresh_[i] : 101;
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
  // fails, into trace; returns the end of the text. t learns which failed;
  // if none did, found.coef holds the coefficients.
  char* tested(int l, char* trace, Tried& t) {
    t.failed = 0;
    for (int i = 1; i <= N; ++i) {
      trace = filter::fixed6(trace, x[i][l]);
      *trace++ = ' ';
      if (!integral(x[i][l], found.coef[i])) {
        t.failed = i;
        t.value = x[i][l];
        break;
      }
    }
    return trace;
  }
  // Room for the traces of a list: 99 moduli, N values of kFixedMax and a
  // blank each; apart, so that making a worker does not touch it all.
  std::unique_ptr<char[]> trace_{new char[99 * 8 * (filter::kFixedMax + 1)]};

  void num(int v) {
    out->put("NUM ");
    out->integer(v);
    out->put('\n');
  }
};
