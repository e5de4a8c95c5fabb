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
#include "lanes.h"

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

// A figure's segment ends as the signatures read them: the ends off (0, 0),
// each with its distance from (0, 0) (every segment starts there, so that is
// also its distance from any segment's start), in vector-friendly lists.
struct Ends {
  static constexpr int kMax = kPoints / 2 + lanes::kSlack;
  double x[kMax], y[kMax], m[kMax];
  int count;
  int at[kPoints];  // where point i (odd) is in the lists; -1 at (0, 0)
};
Ends ends1, ends2;

void gather(const int* xs, const int* ys, int n, Ends& e) {
  e.count = 0;
  for (int i = 1; i < n; i += 2) {
    double m = dlzka(0, 0, xs[i], ys[i]);
    e.at[i] = m == 0 ? -1 : e.count;
    if (m == 0) continue;
    e.x[e.count] = xs[i];
    e.y[e.count] = ys[i];
    e.m[e.count] = m;
    ++e.count;
  }
  // Whole vectors past the end read harmless values.
  std::fill(e.x + e.count, e.x + Ends::kMax, 0.0);
  std::fill(e.y + e.count, e.y + Ends::kMax, 0.0);
  std::fill(e.m + e.count, e.m + Ends::kMax, 1.0);
}

// Fills sig with the sorted signature of the segment starting at r, for a
// figure of n points: the cosine of the angle at (0, 0) between the
// segment's end and every other point (law of cosines). A point at (0, 0),
// the start of every other segment among them, meets a zero length there and
// gives 0/0, a NaN; so does every point when the segment itself ends at
// (0, 0). Those NaN need no arithmetic: they follow the sorted numbers.
void signature(const Ends& e, int n, int r, std::vector<double>& sig) {
  static double work[Ends::kMax], spare[Ends::kMax];
  sig.assign(static_cast<std::size_t>(std::max(n - 2, 0)),
             std::numeric_limits<double>::quiet_NaN());
  if (n <= 2 || e.at[r + 1] < 0) return;
  int own = e.at[r + 1];
  lanes::widest_values(e.x, e.y, e.m, e.count, e.x[own], e.y[own], e.m[own],
                       work);
  int count = e.count - 1;
  work[own] = work[count];  // the segment's own end is no other point
  lanes::widest_sort(work, count, spare);
  std::copy(work, work + count, sig.begin());
}

}  // namespace

// comp builds the candidate signature of the second figure's segment starting
// at ref and compares it with the reference: 0 when they match, else -1.
// Needs ends2 to hold the second figure's segment ends.
int comp(int ref) {
  signature(ends2, N1, ref, ub);
  if (ua.empty()) return 0;
  for (std::size_t k = 0; k < ua.size(); ++k) {
    if (std::fabs(ua[k] - ub[k]) > 1e-11) return -1;
  }
  return 0;
}

namespace {

const char* verdict() {
  if (N2 != N1) return "NO";
  gather(x1, yy1, N1, ends1);
  gather(x2, y2, N2, ends2);
  signature(ends1, N1, 0, ua);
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

namespace {

// Writes a figure as its "L" commands, "E" and the two characters that the
// reader drops after it: two blanks, so that the second figure's first letter
// follows at once, or after the second figure a blank and the line end.
void frame(const int* xs, const int* ys, int n, std::string_view end) {
  for (int i = 1; i < n; i += 2) {
    out->put("L ");
    out->integer(xs[i]);
    out->put(' ');
    out->integer(ys[i]);
    out->put(' ');
  }
  out->put(end);
}

}  // namespace

int shapematch_run(filter::Scanner& input, filter::Output& output,
                   std::string& error, filter::Mode mode) {
  in = &input;
  out = &output;
  return filter::run("shapematch", input, output, error, [&] {
    while (pair()) {
      if (mode == filter::Mode::frame) {  // the pair on one line
        frame(x1, yy1, N1, "E  ");
        frame(x2, y2, N2, "E \n");
      } else {
        out->line(verdict());
      }
    }
  });
}

#ifndef FILTER_NO_MAIN
// What --help says of this filter, ahead of the options.
const char kAbout[] =
    "Compares pairs of figures through sorted angle signatures.\n"
    "\n"
    "Reads pairs of figures from standard input. A figure is a run of\n"
    "commands, a letter and two integers each ('L x y' adds the segment from\n"
    "(0, 0) to (x, y), at most 1000 of them), then the letter E and two\n"
    "characters that are dropped (a CR LF line end, or a blank and a line\n"
    "end); the next figure starts right after them. The letter Q in place of\n"
    "a pair ends the input. Writes YES or NO per pair.\n";

int main(int argc, char** argv) {
  return filter::main_with(argc, argv, "shapematch", kAbout, shapematch_run);
}
#endif
