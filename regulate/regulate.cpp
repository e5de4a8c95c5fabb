// regulate: keeps the ownership of a cable network and answers sale requests.
// Reads test cases (header N M C T, M cables, T requests) until a header that
// adds up to zero; writes one message per request and an empty line per case.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "../common/filter.h"

constexpr int kCities = 8080;
constexpr int kRows = 111;  // 110 companies and the catalogue row

int N, M, C, T;  // cities, initial cables, companies, requests of the case
// H[j][i]: cities joined to i by a cable company j holds or has held in this
// case; row C is the catalogue of every cable of the case.
std::set<int> H[kRows][kCities];
// H2[i][k]: current owner of the cable i-k.
std::map<int, int> H2[kCities];
int comp[kRows][kCities];  // comp[j][i]: cables company j owns at city i
int p[kRows][kCities];     // company forests: parent city, -1 at a root
int sz[kRows][kCities];    // company forests: rank of a root

namespace {

filter::Scanner* in;
filter::Output* out;

[[noreturn]] void fail(int line, const std::string& what) {
  throw filter::bad_input("regulate", line, what);
}

// One required integer of a case; end of input here is inside the case.
int next() {
  int32_t v = 0;
  switch (in->integer(v)) {
    case filter::Got::number:
      return v;
    case filter::Got::end:
      fail(in->line(), "input ends inside a test case");
    case filter::Got::not_number:
      fail(in->token_line(), "expected an integer");
    case filter::Got::too_big:
      fail(in->token_line(), "integer does not fit in 32 bits");
  }
  return 0;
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
// the way straight at it. Ranks keep paths within 12 links, so recursion is safe.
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
  } else if (sz[j][ra] < sz[j][rb]) {
    p[j][ra] = rb;
  } else {
    p[j][rb] = ra;
    ++sz[j][ra];
  }
  return 0;
}

namespace {

// Clears what a case uses: all counters, and for every city in use its owner
// map and, in each company row and the catalogue, its set and forest entry.
void reset() {
  for (auto& row : comp) {
    for (int& v : row) v = 0;
  }
  for (int i = 0; i < N; ++i) {
    H2[i].clear();
    for (int j = 0; j <= C; ++j) {
      p[j][i] = -1;
      sz[j][i] = 0;
      H[j][i].clear();
    }
  }
}

// Loads one initial cable; no sale rule applies to it.
void load() {
  int x = index("city", N);
  int y = index("city", N);
  int k = index("company", C);
  H2[x][y] = k;
  H2[y][x] = k;
  H[k][x].insert(y);
  H[k][y].insert(x);
  H[C][x].insert(y);
  H[C][y].insert(x);
  ++comp[k][x];
  ++comp[k][y];
  spoj(k, x, y);
}

// Answers one sale request: the first rule it breaks, or the sale.
const char* sell(int x, int y, int b) {
  if (H[C][x].count(y) == 0) return "No such cable.";
  if (H[b][x].count(y) != 0) return "Already owned.";
  if (comp[b][x] == 2 || comp[b][y] == 2) return "Forbidden: monopoly.";
  if (spoj(b, x, y) == -1) return "Forbidden: redundant.";
  int s = H2[x].find(y)->second;  // the seller; present since x-y is catalogued
  --comp[s][x];
  --comp[s][y];
  H2[x][y] = b;
  H2[y][x] = b;
  H[b][x].insert(y);
  H[b][y].insert(x);
  ++comp[b][x];
  ++comp[b][y];
  return "Sold.";
}

void request() {
  int x = index("city", N);
  int y = index("city", N);
  int b = index("company", C);
  out->line(sell(x, y, b));
}

// Reads a header; false at the terminator or where the input ends instead.
bool header() {
  if (in->at_end()) return false;
  N = next();
  int n_line = in->token_line();
  M = next();
  C = next();
  int c_line = in->token_line();
  T = next();
  if (int64_t{N} + M + C + T == 0) return false;
  if (N < 0 || N > kCities) {
    fail(n_line, "city count " + std::to_string(N) + " outside 0.." +
                               std::to_string(kCities));
  }
  if (C < 0 || C > kRows - 1) {
    fail(c_line, "company count " + std::to_string(C) +
                               " outside 0.." + std::to_string(kRows - 1));
  }
  return true;
}

}  // namespace

int regulate_run(filter::Scanner& input, filter::Output& output,
                 std::string& error) {
  in = &input;
  out = &output;
  try {
    while (header()) {
      reset();
      for (int i = 0; i < M; ++i) load();
      for (int i = 0; i < T; ++i) request();
      out->put('\n');
    }
  } catch (const filter::BadInput& e) {
    error = e.message;
    return 1;
  }
  return 0;
}

#ifndef FILTER_NO_MAIN
int main() { return filter::main_with("regulate", regulate_run); }
#endif
