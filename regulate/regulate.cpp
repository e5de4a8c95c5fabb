// regulate: keeps the ownership of a cable network and answers sale requests.
// Reads test cases (header N M C T, M cables, T requests) until a header that
// adds up to zero; writes one message per request and an empty line per case.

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
int comp[kRows][kCities];  // comp[j][i]: cables company j owns at city i
int p[kRows][kCities];     // company forests: parent city, -1 at a root
int sz[kRows][kCities];    // company forests: rank of a root

// What a case changed in comp, p and sz, so that the reset costs only that.
std::vector<int> comp_touched;    // j * kCities + i of counters raised from 0
std::vector<int> forest_touched;  // j * kCities + i of entries changed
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
    forest_touched.push_back(j * kCities + rb);
  } else if (sz[j][ra] < sz[j][rb]) {
    p[j][ra] = rb;
    forest_touched.push_back(j * kCities + ra);
  } else {
    p[j][rb] = ra;
    forest_touched.push_back(j * kCities + rb);
    if (sz[j][ra]++ == 0) forest_touched.push_back(j * kCities + ra);
  }
  return 0;
}

namespace {

// Raises company j's count at city i, noting the counter for the reset.
void add(int j, int i) {
  if (comp[j][i]++ == 0) comp_touched.push_back(j * kCities + i);
}

// Clears what a case uses: every counter, every cable, and for every city in
// use its forest entry in each company row and the catalogue.
// Only what the last case changed needs clearing; entries never used yet get
// their first reset here.
void reset() {
  for (int k : comp_touched) comp[k / kCities][k % kCities] = 0;
  comp_touched.clear();
  for (int k : forest_touched) {
    p[k / kCities][k % kCities] = -1;
    sz[k / kCities][k % kCities] = 0;
  }
  forest_touched.clear();
  for (int j = 0; j <= C; ++j) {
    for (int& i = forest_ready[j]; i < N; ++i) p[j][i] = -1;
  }
  H.clear();
}

// Loads one initial cable; no sale rule applies to it.
void load() {
  int x = index("city", N);
  int y = index("city", N);
  int k = index("company", C);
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

struct Request {
  int x, y, b;
};

// Requests read but not answered yet. They are answered a block at a time,
// with the table entries of the next few prefetched: the look-ups jump across
// tables far larger than the caches.
constexpr int kBlock = 256, kAhead = 8;
Request pending[kBlock];
int npending;

// Starts loading what a request will read, a few requests before it runs.
void prefetch(const Request& q) {
  H.prefetch(q.x, q.y);
  __builtin_prefetch(&comp[q.b][q.x]);
  __builtin_prefetch(&comp[q.b][q.y]);
  __builtin_prefetch(&p[q.b][q.x]);
  __builtin_prefetch(&p[q.b][q.y]);
}

void answer_pending() {
  for (int i = 0; i < npending && i < kAhead; ++i) prefetch(pending[i]);
  for (int i = 0; i < npending; ++i) {
    if (i + kAhead < npending) prefetch(pending[i + kAhead]);
    const Request& q = pending[i];
    out->line(sell(q.x, q.y, q.b));
  }
  npending = 0;
}

// Reads and answers the requests of a case. Whatever is pending is answered
// before the input is read again (see regulate_run) and before a bad line is
// reported.
void requests() {
  try {
    for (int t = 0; t < T; ++t) {
      Request q;
      q.x = index("city", N);
      q.y = index("city", N);
      q.b = index("company", C);
      pending[npending++] = q;
      if (npending == kBlock) answer_pending();
    }
  } catch (const filter::BadInput&) {
    answer_pending();
    throw;
  }
  answer_pending();
}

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
                 std::string& error) {
  in = &input;
  out = &output;
  return filter::run("regulate", input, output, error, [&] {
    input.before_read = [] {
      answer_pending();
      out->flush();
    };
    while (header()) {
      reset();
      for (int i = 0; i < M; ++i) load();
      requests();
      out->put('\n');
    }
  });
}

#ifndef FILTER_NO_MAIN
int main() { return filter::main_with("regulate", regulate_run); }
#endif
