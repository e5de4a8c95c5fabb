// regulate: keeps the ownership of a cable network and answers sale requests.
// Reads test cases (header N M C T, M cables, T requests) until a header that
// adds up to zero; writes one message per request and an empty line per case.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../common/filter.h"
#include "cables.h"

constexpr int kCities = 8080;
constexpr int kRows = 111;  // 110 companies and the catalogue row

int N, M, C, T;  // cities, initial cables, companies, requests of the case
// H and H2 in one table, one entry per cable x-y of the case, in both
// directions at once: the catalogue row H[C] holds y at x when the entry
// exists, H2[x][y] is its owner, and the company row H[j] holds y at x when
// it has bit j of held. The sets and maps were only ever filled, probed for
// one key and emptied, so nothing is lost.
CableTable H;
// comp[j][i]: cables company j owns at city i. Sales only move counts
// between companies, so none exceeds two per cable line of the case, below
// 2^32: unsigned, no input can overflow them.
alignas(64) uint32_t comp[kRows][kCities];
// The company forests: parent city (-1 at a root) and rank of a root.
alignas(64) int p[kRows][kCities];
alignas(64) int sz[kRows][kCities];

// The lines of 16 entries (a cache line) of such a table that a case has
// changed, so that the reset costs only those.
class Touched {
 public:
  void mark(int j, int i) {
    int line = (j * kCities + i) / 16;
    uint64_t bit = uint64_t{1} << (line % 64);
    if (bits_[line / 64] & bit) return;
    bits_[line / 64] |= bit;
    lines_.push_back(line);
  }
  // Calls f(j, i) for the first entry of every line marked, and forgets them.
  template <class F>
  void sweep(F f) {
    for (int line : lines_) {
      f(line * 16 / kCities, line * 16 % kCities);
      bits_[line / 64] = 0;
    }
    lines_.clear();
  }

 private:
  static_assert(kCities % 16 == 0, "a line never spans two rows");
  static constexpr int kLines = kRows * kCities / 16;
  uint64_t bits_[(kLines + 63) / 64] = {};
  std::vector<int> lines_;
};

Touched comp_touched;     // counters raised
Touched forest_touched;   // parents and ranks set
int forest_ready[kRows];  // row j holds p = -1 and sz = 0 for cities below it

namespace {

filter::Scanner* in;
filter::Output* out;

[[noreturn]] void fail(int64_t line, const std::string& what) {
  throw filter::bad_input("regulate", line, what);
}

// One required integer of a case; end of input here is inside the case.
int next() {
  int32_t v = 0;
  if (filter::required(*in, "regulate", v) == filter::Got::end) {
    fail(in->line(), "input ends inside a test case");
  }
  return v;
}

// A 1-based number from the input, checked against 1..limit, made 0-based.
int index(const char* what, int limit) {
  int v = next();
  if (v < 1 || v > limit) {
    fail(in->token_line(), std::string(what) + " " + std::to_string(v) +
                               " outside 1.." + std::to_string(limit));
  }
  return v - 1;
}

}  // namespace

// getp finds the root of city i in company j's forest, pointing every city on
// the way straight at it. Ranks keep paths within 12 links, so recursion is
// safe.
int getp(int j, int i) {
  if (p[j][i] == -1) return i;
  return p[j][i] = getp(j, p[j][i]);
}

// spoj joins cities a and b in company j's forest: -1 if they were already
// joined, else 0. On equal ranks a's root becomes the parent.
int spoj(int j, int a, int b) {
  int ra = getp(j, a);
  int rb = getp(j, b);
  if (ra == rb) return -1;
  if (sz[j][ra] > sz[j][rb]) {
    p[j][rb] = ra;
    forest_touched.mark(j, rb);
  } else if (sz[j][ra] < sz[j][rb]) {
    p[j][ra] = rb;
    forest_touched.mark(j, ra);
  } else {
    p[j][rb] = ra;
    ++sz[j][ra];
    forest_touched.mark(j, rb);
    forest_touched.mark(j, ra);
  }
  return 0;
}

namespace {

// Raises company j's count at city i, noting the counter for the reset.
void add(int j, int i) {
  ++comp[j][i];
  comp_touched.mark(j, i);
}

// Clears what a case uses: every counter, every cable, and for every city in
// use its forest entry in each company row and the catalogue.
// Only what the last case changed needs clearing; entries never used yet get
// their first reset here.
void reset() {
  comp_touched.sweep([](int j, int i) { std::fill_n(&comp[j][i], 16, 0u); });
  forest_touched.sweep([](int j, int i) {
    std::fill_n(&p[j][i], 16, -1);
    std::fill_n(&sz[j][i], 16, 0);
  });
  for (int j = 0; j <= C; ++j) {
    for (int& i = forest_ready[j]; i < N; ++i) p[j][i] = -1;
  }
  H.clear();
  H.reserve(M);
}

// Loads initial cable x-y of company k; no sale rule applies to it.
void load(int x, int y, int k) {
  Cable& e = H.insert(x, y);  // into the catalogue, both directions
  e.owner = k;                // H2[x][y] and H2[y][x]
  e.hold(k);                  // company row k, both directions
  add(k, x);
  add(k, y);
  spoj(k, x, y);
}

// Answers one sale request: the first rule it breaks, or the sale.
std::string_view sell(int x, int y, int b) {
  Cable* e = H.find(x, y);
  if (e == nullptr) return "No such cable.";
  if (e->holds(b)) return "Already owned.";
  if (comp[b][x] == 2 || comp[b][y] == 2) return "Forbidden: monopoly.";
  if (spoj(b, x, y) == -1) return "Forbidden: redundant.";
  int s = e->owner;  // the seller
  --comp[s][x];
  --comp[s][y];
  e->owner = b;
  e->hold(b);
  add(b, x);
  add(b, y);
  return "Sold.";
}

// ---- Read-ahead ------------------------------------------------------------
// Cable and request lines are read into a block and carried out a block at a
// time, in input order, with the table entries of the lines a few places
// ahead prefetched: the look-ups jump across 20 MB of tables, and in flight
// together their cache misses overlap (the heavy benchmark case: 0.19 s, and
// 0.26 s without).

struct Line {
  int x, y, k;  // first city, second city, company
};

constexpr int kBlock = 256, kAhead = 8;
Line pending[kBlock];
int npending;
void (*carry_out)(const Line&);  // what the pending lines are for

void load_line(const Line& q) { load(q.x, q.y, q.k); }
void sell_line(const Line& q) { out->line(sell(q.x, q.y, q.k)); }

// Appends a line to the framed case: its numbers as read, from 1.
void frame_line(const Line& q) {
  for (int v : {q.x, q.y, q.k}) {
    out->put(' ');
    out->integer(v + 1);
  }
}

// Starts loading what a line will read: its cable entry, and for its company
// the counters and forest entries at both cities (most cities are roots).
void prefetch(const Line& q) {
  H.prefetch(q.x, q.y);
  for (int i : {q.x, q.y}) {
    __builtin_prefetch(&comp[q.k][i]);
    __builtin_prefetch(&p[q.k][i]);
    __builtin_prefetch(&sz[q.k][i]);
  }
}

// Carries out the pending lines. It runs before every read of the input
// (see regulate_run), so no answer waits for input that it does not need.
void carry_out_pending() {
  for (int i = 0; i < npending && i < kAhead; ++i) prefetch(pending[i]);
  for (int i = 0; i < npending; ++i) {
    if (i + kAhead < npending) prefetch(pending[i + kAhead]);
    carry_out(pending[i]);
  }
  npending = 0;
}

// Reads n lines of the case and has f carry out each; a bad line is reported
// after the lines before it.
void lines(int n, void (*f)(const Line&)) {
  carry_out = f;
  try {
    for (int t = 0; t < n; ++t) {
      Line q;
      q.x = index("city", N);
      q.y = index("city", N);
      q.k = index("company", C);
      pending[npending++] = q;
      if (npending == kBlock) carry_out_pending();
    }
  } catch (const filter::BadInput&) {
    carry_out_pending();
    throw;
  }
  carry_out_pending();
}

// ---------------------------------------------------------------------------

// Reads a header; false at the terminator or where the input ends instead.
bool header() {
  if (in->at_end()) return false;
  N = next();
  int64_t n_line = in->token_line();
  M = next();
  C = next();
  int64_t c_line = in->token_line();
  T = next();
  if (int64_t{N} + M + C + T == 0) return false;
  if (N < 0 || N > kCities) {
    fail(n_line, "city count " + std::to_string(N) + " outside 0.." +
                     std::to_string(kCities));
  }
  if (C < 0 || C > kRows - 1) {
    fail(c_line, "company count " + std::to_string(C) + " outside 0.." +
                     std::to_string(kRows - 1));
  }
  return true;
}

}  // namespace

int regulate_run(filter::Scanner& input, filter::Output& output,
                 std::string& error, filter::Mode mode) {
  in = &input;
  out = &output;
  return filter::run("regulate", input, output, error, [&] {
    input.before_read = [] {
      carry_out_pending();
      out->flush();
    };
    while (header()) {
      if (mode == filter::Mode::frame) {  // the case on one line
        out->integer(N);
        for (int v : {M, C, T}) {
          out->put(' ');
          out->integer(v);
        }
        lines(M, frame_line);
        lines(T, frame_line);
      } else {
        reset();
        lines(M, load_line);  // the initial cables
        lines(T, sell_line);  // the sale requests
      }
      out->put('\n');
    }
  });
}

#ifndef FILTER_NO_MAIN
// What --help says of this filter, ahead of the options.
const char kAbout[] =
    "Keeps the ownership of a cable network and answers sale requests.\n"
    "\n"
    "Reads test cases from standard input: a header N M C T (cities up to\n"
    "8080, cables, companies up to 110, requests), M cable lines\n"
    "'city city company' and T request lines 'city city buyer', numbered\n"
    "from 1; a header adding up to zero ends the input. Writes one message\n"
    "per request and an empty line after each test case.\n";

int main(int argc, char** argv) {
  return filter::main_with(argc, argv, "regulate", kAbout, regulate_run);
}
#endif
