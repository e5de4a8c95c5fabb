// shapematch: compares pairs of figures through sorted angle signatures.
// Reads pairs of figures (letter commands with two integers, closed by "E")
// until "Q"; writes "YES" or "NO" per pair.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "../common/filter.h"

constexpr int kPoints = 2000;  // two points per "L" command

char c;                         // the current command letter
int x1[kPoints], yy1[kPoints];  // first figure's points
int x2[kPoints], y2[kPoints];   // second figure's points
int N1, N2;                     // point counts of the two figures
std::vector<double> ua;         // reference signature
std::vector<double> ub;         // candidate signature

namespace {

filter::Scanner* in;
filter::Output* out;

[[noreturn]] void fail(int64_t line, const std::string& what) {
  throw filter::bad_input("shapematch", line, what);
}

// A command letter inside a figure; the figure must go on to its "E".
char letter() {
  int ch = in->get();
  if (ch < 0) fail(in->line(), "input ends inside a figure");
  return static_cast<char>(ch);
}

// One integer of a command; a missing one leaves v as it was (0).
bool integer(int& v) {
  int32_t got = 0;
  switch (in->integer(got)) {
    case filter::Got::number:
      v = got;
      return true;
    case filter::Got::too_big:
      fail(in->token_line(), "integer does not fit in 32 bits");
    case filter::Got::end:
    case filter::Got::not_number:
      break;
  }
  return false;
}

}  // namespace

// read fills one figure's point tables from its commands up to "E" and the
// two characters after it; returns the number of points.
int read(int* xs, int* ys) {
  int i = 0;
  while (c != 'E') {
    int a = 0, b = 0;
    if (c == 'L') {
      if (i == kPoints)
        fail(in->line(), "figure has more than 1000 L commands");
      xs[i] = 0;
      ys[i] = 0;
      ++i;
    }
    // "%d%d\n": the white space after the second integer goes too.
    if (integer(a) && integer(b)) in->skip_space();
    if (c == 'L') {
      xs[i] = a;
      ys[i] = b;
      ++i;
    }
    c = letter();
  }
  in->get();  // the two characters after "E" are dropped, whatever they are
  in->get();
  return i;
}

// dlzka is the length between two points. The differences are formed in 64
// bits so that no pair of 32-bit coordinates overflows.
double dlzka(int xa, int ya, int xb, int yb) {
  double dx = static_cast<double>(int64_t{xa} - xb);
  double dy = static_cast<double>(int64_t{ya} - yb);
  return std::sqrt(dx * dx + dy * dy);
}

namespace {

// Distance of every segment end from (0, 0), one table per figure. Every
// segment starts at (0, 0), so this is also the distance between a point and
// any segment's start.
double len1[kPoints], len2[kPoints];

void lengths(const int* xs, const int* ys, int n, double* len) {
  for (int i = 1; i < n; i += 2) len[i] = dlzka(0, 0, xs[i], ys[i]);
}

// Sorts n numbers (no NaN) ascending. Large lists go through a radix sort of
// their bit patterns, turned so that unsigned order is numeric order; equal
// numbers then differ at most in the sign of a zero, which no test sees.
void sort_numbers(double* v, std::size_t n) {
  if (n < 128) {
    std::sort(v, v + n);
    return;
  }
  static std::vector<uint64_t> keys, spare;
  keys.resize(n);
  spare.resize(n);
  static uint32_t count[8][256];
  std::memset(count, 0, sizeof count);
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    uint64_t key = bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
    keys[i] = key;
    for (int d = 0; d < 8; ++d) ++count[d][(key >> (8 * d)) & 255];
  }
  for (int d = 0; d < 8; ++d) {
    uint32_t* c = count[d];
    if (c[(keys[0] >> (8 * d)) & 255] == n)
      continue;  // one byte value: no move
    uint32_t sum = 0;
    for (uint32_t& e : std::span(c, 256)) {
      uint32_t k = e;
      e = sum;
      sum += k;
    }
    for (std::size_t i = 0; i < n; ++i)
      spare[c[(keys[i] >> (8 * d)) & 255]++] = keys[i];
    keys.swap(spare);
  }
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t key = keys[i];
    uint64_t bits = key >> 63 ? key & ~(uint64_t{1} << 63) : ~key;
    std::memcpy(&v[i], &bits, sizeof bits);
  }
}

// Fills sig with the sorted signature of the segment starting at r: the
// cosine of the angle at (0, 0) between the segment's end and every other
// point (law of cosines). A point at (0, 0), the start of every other segment
// among them, meets a zero length there and gives 0/0, a NaN; so does every
// point when the segment itself ends at (0, 0). Those NaN need no arithmetic:
// they are appended after the sorted numbers.
void signature(const int* xs, const int* ys, const double* len, int n, int r,
               std::vector<double>& sig) {
  sig.clear();
  if (n <= 2) return;
  double o = len[r + 1];
  if (o != 0) {
    for (int i = 1; i < n; i += 2) {
      double m = len[i];
      if (i == r + 1 || m == 0) continue;
      double l = dlzka(xs[r + 1], ys[r + 1], xs[i], ys[i]);
      sig.push_back((l * l - m * m - o * o) / (m * o * (-2)));
    }
  }
  sort_numbers(sig.data(), sig.size());
  sig.resize(static_cast<std::size_t>(n - 2),
             std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

// comp builds the candidate signature of the second figure's segment starting
// at ref and compares it with the reference: 0 when they match, else -1.
// Needs len2 to hold the second figure's lengths.
int comp(int ref) {
  signature(x2, y2, len2, N1, ref, ub);
  if (ua.empty()) return 0;
  for (std::size_t k = 0; k < ua.size(); ++k) {
    if (std::fabs(ua[k] - ub[k]) > 1e-11) return -1;
  }
  return 0;
}

namespace {

const char* verdict() {
  if (N2 != N1) return "NO";
  lengths(x1, yy1, N1, len1);
  lengths(x2, y2, N2, len2);
  signature(x1, yy1, len1, N1, 0, ua);
  for (int ref = 0; ref < N1; ref += 2) {
    if (comp(ref) == -1) return "NO";
  }
  return "YES";
}

// Reads a pair; false at "Q" or where the input ends instead of a pair.
bool pair() {
  int ch = in->get();
  if (ch < 0 || ch == 'Q') return false;
  c = static_cast<char>(ch);
  N1 = read(x1, yy1);
  ch = in->get();
  if (ch < 0) fail(in->line(), "input ends before the second figure");
  c = static_cast<char>(ch);
  N2 = read(x2, y2);
  return true;
}

}  // namespace

int shapematch_run(filter::Scanner& input, filter::Output& output,
                   std::string& error) {
  in = &input;
  out = &output;
  return filter::run("shapematch", input, output, error, [] {
    while (pair()) out->line(verdict());
  });
}

#ifndef FILTER_NO_MAIN
int main() { return filter::main_with("shapematch", shapematch_run); }
#endif
