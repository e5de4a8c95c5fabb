// shapematch: compares pairs of figures through sorted angle signatures.
// Reads pairs of figures (letter commands with two integers, closed by "E")
// until "Q"; writes "YES" or "NO" per pair.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/filter.h"

constexpr int kPoints = 2000;  // two points per "L" command

char c;                        // the current command letter
int x1[kPoints], yy1[kPoints];  // first figure's points
int x2[kPoints], y2[kPoints];   // second figure's points
int N1, N2;                    // point counts of the two figures
std::vector<double> ua;        // reference signature
std::vector<double> ub;        // candidate signature

namespace {

filter::Scanner* in;
filter::Output* out;

[[noreturn]] void fail(int line, const std::string& what) {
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
      if (i == kPoints) fail(in->line(), "figure has more than 1000 L commands");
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

// Cosine of the angle at the reference start between the reference end and
// point i (law of cosines); NaN where a length is zero.
double angle(const int* xs, const int* ys, int r, int i) {
  double m = dlzka(xs[r], ys[r], xs[i], ys[i]);
  double o = dlzka(xs[r], ys[r], xs[r + 1], ys[r + 1]);
  double l = dlzka(xs[r + 1], ys[r + 1], xs[i], ys[i]);
  return (l * l - m * m - o * o) / (m * o * (-2));
}

// Ascending, every NaN after every number: plain less-than has no order for
// NaN, and both signatures must put theirs at the same end.
void sort_signature(std::vector<double>& v) {
  auto nan = std::partition(v.begin(), v.end(),
                            [](double e) { return !std::isnan(e); });
  std::sort(v.begin(), nan);
}

}  // namespace

// comp builds the candidate signature of the second figure's segment starting
// at ref and compares it with the reference: 0 when they match, else -1.
int comp(int ref) {
  ub.clear();
  for (int i = 0; i < N1; ++i) {
    if (i != ref && i != ref + 1) ub.push_back(angle(x2, y2, ref, i));
  }
  sort_signature(ub);
  if (ua.empty()) return 0;
  for (std::size_t k = 0; k < ua.size(); ++k) {
    if (std::fabs(ua[k] - ub[k]) > 1e-11) return -1;
  }
  return 0;
}

namespace {

const char* verdict() {
  if (N2 != N1) return "NO";
  ua.clear();
  for (int i = 2; i < N1; ++i) ua.push_back(angle(x1, yy1, 0, i));
  sort_signature(ua);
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
  try {
    while (pair()) out->line(verdict());
  } catch (const filter::BadInput& e) {
    error = e.message;
    return 1;
  }
  return 0;
}

#ifndef FILTER_NO_MAIN
int main() { return filter::main_with("shapematch", shapematch_run); }
#endif
