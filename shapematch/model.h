// shapematch's model: its reader of the figures and its worker, which
// builds the angle signatures and compares them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/filter.h"
#include "cover.h"
#include "explain.h"
#include "frame.h"
#include "groups.h"
#include "lanes.h"

constexpr int kPoints = 2000;  // two points per "L" command

// Reads the pairs of figures into the point tables; a pair makes one unit,
// each figure as its count of points and the ends of its "L" commands; with
// explain, then the lines of the pair's first letter and of the second
// figure's "L" commands, two words each.
class Reader {
 public:
  filter::Mode mode;  // the modes it reads in (many, strict, explain)

  bool next(filter::Scanner& in, filter::Words<int32_t>& words) {
    int ch = in.get();
    if (ch < 0) {
      if (mode.strict)
        filter::fail(in.here(), "input ends without the terminator Q");
      return false;
    }
    first_line_ = in.line();
    if (ch == 'Q') {
      if (mode.strict) {
        line_end(in, "after Q", true);
        if (in.peek() >= 0)
          filter::fail(in.here(), "text after the terminator");
      }
      return false;
    }
    c = static_cast<char>(ch);
    lines_.clear();
    N1 = read(in, x1, yy1, false);
    ch = in.get();
    if (ch < 0) ended(in, "input ends before the second figure");
    c = static_cast<char>(ch);
    N2 = read(in, x2, y2, true);
    append(words, x1, yy1, N1);
    append(words, x2, y2, N2);
    if (mode.explain) {
      filter::put_line(words, first_line_);
      for (int64_t at : lines_) filter::put_line(words, at);
    }
    return true;
  }
  bool inside_case() const { return false; }
  // Begins at a pair's start: what a reader carries from pair to pair.
  void resume(Frames::Mark m) { lf_ = m.lf; }

  // The pair on one line: each figure as its "L" commands, "E" and the two
  // characters that the reader drops after it: two blanks, so that the
  // second figure's first letter follows at once, or after the second figure
  // a blank and the line end.
  void frame(filter::Text& out) const {
    frame(out, x1, yy1, N1, "E  ");
    frame(out, x2, y2, N2, "E \n");
  }

  // read fills one figure's point tables from its commands up to "E" and the
  // two characters after it; returns the number of points. second: the lines
  // of its "L" commands are kept, when explaining.
  int read(filter::Scanner& in, int* xs, int* ys, bool second) {
    int i = 0;
    while (c != 'E') {
      int a = 0, b = 0;
      if (mode.strict && !std::isalpha(static_cast<unsigned char>(c)))
        filter::fail(in.previous(), "a command letter that is not a letter");
      if (c == 'L') {
        if (i == kPoints)
          filter::fail(in.previous(), "figure has more than 1000 L commands");
        if (second && mode.explain) lines_.push_back(in.line());
        xs[i] = 0;
        ys[i] = 0;
        ++i;
      }
      if (mode.strict) {
        operands(in, a, b);
      } else if (integer(in, a) && integer(in, b)) {
        in.skip_space();  // "%d%d\n": the white space after it goes too
      }
      if (c == 'L') {
        xs[i] = a;
        ys[i] = b;
        ++i;
      }
      c = letter(in);
    }
    // The two characters after "E" are dropped, whatever they are.
    if (mode.strict) {
      line_end(in, "after E");
    } else {
      int first = in.get();
      lf_ = lf_ || first == '\n';
      in.get();
    }
    return i;
  }

  char c = 0;                     // the current command letter
  int x1[kPoints], yy1[kPoints];  // first figure's points
  int x2[kPoints], y2[kPoints];   // second figure's points
  int N1 = 0, N2 = 0;             // point counts of the two figures

 private:
  // A command letter inside a figure; the figure must go on to its "E".
  char letter(filter::Scanner& in) {
    int ch = in.get();
    if (ch < 0) ended(in, "input ends inside a figure");
    return static_cast<char>(ch);
  }

  // Where the input ends inside a pair: with line ends of LF alone after
  // "E", which drops two characters, the figures run into each other.
  [[noreturn]] void ended(filter::Scanner& in, const char* what) const {
    std::string line = what;
    if (lf_) {
      line +=
          "; after E two characters are dropped (CR LF), and here a "
          "line ends in LF alone: the likely cause";
    }
    filter::fail(in.here(), line);
  }

  // One integer of a command; a missing one leaves v as it was (0).
  static bool integer(filter::Scanner& in, int& v) {
    int32_t got = 0;
    switch (in.integer(got)) {
      case filter::Got::number:
        v = got;
        return true;
      case filter::Got::too_big:
        filter::fail(in.token(), "integer does not fit in 32 bits");
      case filter::Got::end:
      case filter::Got::not_number:
        break;
    }
    return false;
  }

  // A command's two integers as a well-made file writes them: "X a b" and
  // a CR LF.
  void operands(filter::Scanner& in, int& a, int& b) {
    int32_t v[2];
    for (int32_t& x : v) {
      if (filter::strict_integer(in, ' ', x) == filter::Got::end)
        ended(in, "input ends inside a figure");
    }
    a = v[0];
    b = v[1];
    line_end(in, "after a command");
  }

  // The CR LF that ends a line of a well-made file; last: the input's last.
  void line_end(filter::Scanner& in, const char* where,
                bool last = false) const {
    filter::Where at = in.here();
    int first = in.get();
    if (first == '\r' && in.get() == '\n') return;
    if (first < 0) {
      if (last) filter::fail(at, "the last line has no line end");
      ended(in, "input ends inside a figure");
    }
    filter::fail(at, first == '\n'
                         ? std::string("a line ends in LF, not CR LF, ") + where
                         : std::string("expected CR LF ") + where);
  }

  static void append(filter::Words<int32_t>& words, const int* xs,
                     const int* ys, int n) {
    words.push_back(n);
    for (int i = 1; i < n; i += 2) {
      words.push_back(xs[i]);
      words.push_back(ys[i]);
    }
  }

  static void frame(filter::Text& out, const int* xs, const int* ys, int n,
                    std::string_view end) {
    for (int i = 1; i < n; i += 2) {
      out.put("L ");
      out.integer(xs[i]);
      out.put(' ');
      out.integer(ys[i]);
      out.put(' ');
    }
    out.put(end);
  }

  bool lf_ = false;             // a line end of LF alone followed an "E"
  int64_t first_line_ = 0;      // explain: the line of the pair's first letter
  std::vector<int64_t> lines_;  // and of the second figure's "L" commands
};

// dlzka is the length between two points. The differences are formed in 64
// bits so that no pair of 32-bit coordinates overflows.
inline double dlzka(int xa, int ya, int xb, int yb) {
  double dx = static_cast<double>(int64_t{xa} - xb);
  double dy = static_cast<double>(int64_t{ya} - yb);
  return std::sqrt(dx * dx + dy * dy);
}

// A figure's points as the signatures read them: the segment ends off
// (0, 0), each with its distance from (0, 0) (every segment starts there, so
// that is also its distance from any segment's start), in vector-friendly
// lists.
struct Ends {
  static constexpr int kMax = kPoints / 2 + lanes::kSlack;
  alignas(64) double x[kMax];
  alignas(64) double y[kMax];
  alignas(64) double m[kMax];
  int count;
  int at[kPoints];  // where point i (odd) is in the lists; -1 at (0, 0)

  // From a figure's n points, given as the n / 2 segment ends (x, y).
  void gather(std::span<const int32_t> w, int n) {
    count = 0;
    for (int i = 1; i < n; i += 2) {
      int px = w[i - 1], py = w[i];
      double len = dlzka(0, 0, px, py);
      at[i] = len == 0 ? -1 : count;
      if (len == 0) continue;
      x[count] = px;
      y[count] = py;
      m[count] = len;
      ++count;
    }
    // Whole vectors past the end read harmless values: one block of them,
    // not the whole table (filling all of it was nine tenths of a pair
    // of tiny figures).
    std::fill(x + count, x + count + lanes::kSlack, 0.0);
    std::fill(y + count, y + count + lanes::kSlack, 0.0);
    std::fill(m + count, m + count + lanes::kSlack, 1.0);
  }
};

// The model's tables and steps, one set per worker thread.
class Worker {
 public:
  void answer(std::span<const int32_t> w, bool, filter::Text& out) {
    bool explain = out.explaining();
    for (std::size_t at = 0; at < w.size();) {
      N1 = w[at++];
      std::span<const int32_t> first = w.subspan(at, N1);
      at += N1;
      N2 = w[at++];
      std::span<const int32_t> second = w.subspan(at, N2);
      at += N2;
      out.line(verdict(first, second));
      if (explain) {  // the unit's lines follow
        // A segment's line takes the words of its two points: the lines
        // of the second figure are N2 words, found at a point's index.
        static_assert(filter::kLineWords<int32_t> == 2);
        int64_t line = filter::line_at(&w[at]);
        // The record is made only where its reasons are kept.
        if (out.keeps_reasons()) {
          fill(evidence, first, second, &w[at + filter::kLineWords<int32_t>],
               line, out.recording());
          if (out.recording()) {
            evidence.first = ends_of(first);
            evidence.second = ends_of(second);
          }
          shapematch::render(evidence, out);
        }
        at += filter::kLineWords<int32_t> + static_cast<std::size_t>(N2);
      }
      out.end_case();
    }
  }

  // The same for --coverage: in place of each verdict, the rules it
  // reaches (cover.h).
  void cover(std::span<const int32_t> w, bool, filter::Text& out) {
    for (std::size_t at = 0; at < w.size();) {
      N1 = w[at++];
      std::span<const int32_t> first = w.subspan(at, N1);
      at += N1;
      N2 = w[at++];
      std::span<const int32_t> second = w.subspan(at, N2);
      at += N2;
      filter::put_reach(out, covered(first, second));
      out.end_case();
    }
  }

  int N1 = 0, N2 = 0;      // point counts of the two figures
  Ends ends1, ends2;       // their point tables, as the signatures read them
  std::vector<double> ua;  // reference signature
  std::vector<double> ub;  // candidate signature

  // comp builds the candidate signature of the second figure's segment
  // starting at ref and compares it with the reference: 0 when they match,
  // else -1. Needs ends2 to hold the second figure's points, and groups the
  // reference's.
  int comp(int ref) {
    if (ua.empty() || groups.all_match()) return 0;
    int q = numbers(ends2, N1, ref);
    // Certified, as the sorted lists would compare; a pair whose candidates
    // keep failing certification is sorted without it, so that no shape
    // costs much more than sorting every candidate.
    if (uncertified_ <= certified_ + 1) {
      if (groups.match(work, q, kernels)) {
        ++certified_;
        return 0;
      }
      ++uncertified_;
    }
    signature(q, ub);
    for (std::size_t k = 0; k < ua.size(); ++k) {
      if (std::fabs(ua[k] - ub[k]) > 1e-11) return -1;
    }
    return 0;
  }

  // The numbers of the signature of the segment starting at r, for a figure
  // of n points, into work, unsorted; returns how many. They are the cosines
  // of the angle at (0, 0) between the segment's end and every other point
  // (law of cosines). A point at (0, 0), the start of every other segment
  // among them, meets a zero length there and gives 0/0, a NaN; so does
  // every point when the segment itself ends at (0, 0). Those NaN need no
  // arithmetic: they follow the sorted numbers.
  int numbers(const Ends& e, int n, int r) {
    if (n <= 2 || e.at[r + 1] < 0) return 0;
    int own = e.at[r + 1];
    kernels.values(e.x, e.y, e.m, e.count, e.x[own], e.y[own], e.m[own], work);
    int count = e.count - 1;
    work[own] = work[count];  // the segment's own end is no other point
    return count;
  }

  // Fills sig with the sorted signature of n points whose q numbers are in
  // work: the numbers ascending, then the NaN.
  void signature(int q, std::vector<double>& sig) {
    sig.assign(static_cast<std::size_t>(std::max(N1 - 2, 0)),
               std::numeric_limits<double>::quiet_NaN());
    kernels.sort(work, q, scratch.spare, scratch.keys, scratch.other);
    std::copy(work, work + q, sig.begin());
  }

  // The facts behind the verdict: the point counts; else the first segment
  // of the second figure whose sorted signature misses the reference by
  // more than 1e-11, where and by how much; else the largest difference met
  // and the first NaN. Every signature is sorted here, none certified.
  // lines: those of the second figure's "L" commands, two words each.
  // Needs verdict() to have read the figures.
  // whole: the record is drawn, its signatures kept whatever their length.
  void fill(shapematch::Evidence& e, std::span<const int32_t> first,
            std::span<const int32_t> second, const int32_t* lines, int64_t line,
            bool whole) {
    // Afresh, the lists' room kept.
    std::vector<double> reference = std::move(e.reference),
                        candidate = std::move(e.candidate);
    e = {};
    e.reference = std::move(reference);
    e.candidate = std::move(candidate);
    e.reference.clear();
    e.candidate.clear();
    e.line = line;
    e.n1 = N1;
    e.n2 = N2;
    if (N1 != N2) return;
    e.zero = zero_segment(first) || zero_segment(second);
    int p = numbers(ends1, N1, 0);
    signature(p, ua);
    e.length = ua.size();
    e.reference_nan = p == 0 && !ua.empty();
    bool kept = whole || e.length <= shapematch::kShown;
    if (kept) e.reference = ua;
    auto at = [&](int ref, std::size_t k) {
      shapematch::Compared c;
      c.segment = ref / 2;
      c.line = filter::line_at(lines + ref);
      c.position = k;
      c.got = ub[k];
      c.want = ua[k];
      c.difference = std::fabs(ua[k] - ub[k]);
      return c;
    };
    // In locals, what each of the many comparisons updates.
    std::size_t compared = 0, nans = 0;
    double most = -1;
    bool nan_number = false;
    for (int ref = 0; ref < N1 && e.miss.segment < 0; ref += 2) {
      signature(numbers(ends2, N1, ref), ub);
      for (std::size_t k = 0; k < ua.size(); ++k) {
        ++compared;
        double d = std::fabs(ua[k] - ub[k]);  // NaN: no comparison holds
        if (d > 1e-11) {
          e.miss = at(ref, k);
          break;
        }
        if (std::isnan(d)) {
          nan_number = nan_number || std::isnan(ua[k]) != std::isnan(ub[k]);
          if (nans++ == 0) {
            e.nan = at(ref, k);
            e.own =
                ends2.at[ref + 1] < 0 || (std::isnan(ua[k]) && ends1.at[1] < 0);
          }
        } else if (d > most) {
          most = d;
          e.most = at(ref, k);
        }
      }
    }
    e.compared = compared;
    e.nans = nans;
    e.nan_number = nan_number;
    e.yes = e.miss.segment < 0;
    // The candidate that decides: the one that misses, else the one of the
    // largest difference, else the first.
    int seg = e.miss.segment >= 0   ? e.miss.segment
              : e.most.segment >= 0 ? e.most.segment
                                    : 0;
    if (kept && 2 * seg < N1) {
      signature(numbers(ends2, N1, 2 * seg), ub);
      e.candidate = ub;
      e.candidate_segment = seg;
    }
  }

  // The facts behind the last verdict explained.
  shapematch::Evidence evidence;

  // The verdict as verdict() and comp() give it, with the rules it
  // reaches: each candidate certified under a window narrow enough that no
  // difference certified is near the threshold, else sorted and compared.
  filter::Reach covered(std::span<const int32_t> first,
                        std::span<const int32_t> second) {
    namespace rule = shapematch::rule;
    using filter::reach;
    if (N2 != N1) return reach(rule::no) | reach(rule::no_by_count);
    filter::Reach r = zero_segment(first) || zero_segment(second)
                          ? reach(rule::zero_segment)
                          : 0;
    if (N1 == 0) return r | reach(rule::yes) | reach(rule::empty_figures);
    if (N1 == 2) return r | reach(rule::yes) | reach(rule::one_segment);
    ends1.gather(first, N1);
    ends2.gather(second, N2);
    int p = numbers(ends1, N1, 0);
    signature(p, ua);
    if (p == 0) r |= reach(rule::reference_all_nan);
    groups.build(ua.data(), p, Groups::kTight);
    certified_ = uncertified_ = 0;
    for (int ref = 0; ref < N1; ref += 2) {
      // Every position a NaN of the reference: only how many numbers the
      // candidate has counts, not what they are.
      bool certified = p == 0;
      int q = certified ? (ends2.at[ref + 1] < 0 ? 0 : ends2.count - 1)
                        : numbers(ends2, N1, ref);
      if (!certified && uncertified_ <= certified_ + 1) {
        certified = groups.match(work, q, kernels);
        ++(certified ? certified_ : uncertified_);
      }
      if (!certified) {
        signature(q, ub);
        for (std::size_t k = 0; k < ua.size(); ++k) {
          double d = std::fabs(ua[k] - ub[k]);
          if (d > 1e-11) {
            return r | reach(rule::no) | reach(rule::no_by_segment) |
                   (ref > 0 ? reach(rule::no_by_later_segment) : 0) |
                   (d <= shapematch::kJustAbove
                        ? reach(rule::difference_just_above)
                        : 0);
          }
          if (d > shapematch::kJustBelow)
            r |= reach(rule::difference_just_below);
        }
      }
      if (q != p) r |= reach(rule::nan_against_number);
    }
    return r | reach(rule::yes);
  }

  std::string_view verdict(std::span<const int32_t> first,
                           std::span<const int32_t> second) {
    if (N2 != N1) return "NO";
    if (N1 <= 2) return "YES";  // no other point: every signature is empty
    ends1.gather(first, N1);
    ends2.gather(second, N2);
    int p = numbers(ends1, N1, 0);
    signature(p, ua);
    groups.build(ua.data(), p);
    certified_ = uncertified_ = 0;
    for (int ref = 0; ref < N1; ref += 2) {
      if (comp(ref) == -1) return "NO";
    }
    return "YES";
  }

 private:
  const lanes::Kernels& kernels = filter::isa::pick(lanes::kKernels);
  alignas(64) double work[Ends::kMax];
  Groups groups;  // the reference's numbers, for certifying by counting
  int certified_ = 0, uncertified_ = 0;  // candidates of the pair so far
  lanes::Scratch<Ends::kMax> scratch;
  // Whether a figure, as its words give it, has a segment that ends at
  // (0, 0).
  static bool zero_segment(std::span<const int32_t> w) {
    for (std::size_t i = 0; i + 1 < w.size(); i += 2)
      if (w[i] == 0 && w[i + 1] == 0) return true;
    return false;
  }

  // A figure's segment ends, from its words.
  static std::vector<std::pair<int32_t, int32_t>> ends_of(
      std::span<const int32_t> w) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (std::size_t i = 0; i + 1 < w.size(); i += 2)
      out.emplace_back(w[i], w[i + 1]);
    return out;
  }
};
