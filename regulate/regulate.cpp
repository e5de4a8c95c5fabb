// regulate: keeps the ownership of a cable network and answers sale requests.
// Reads test cases (header N M C T, M cables, T requests) until a header that
// adds up to zero; writes one message per request and an empty line per case.

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <memory_resource>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../common/filter.h"

constexpr int kCities = 8080;
constexpr int kRows = 111;  // 110 companies and the catalogue row

// The large tables and the node pool ask for 2 MiB pages: the look-ups of a
// large case jump across hundreds of megabytes, where small pages cost a TLB
// miss and a page fault each. The kernel is free to ignore the advice.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uintptr_t huge_up(std::uintptr_t a) {
  return (a + kHugePage - 1) / kHugePage * kHugePage;
}

// Advises huge pages for the whole 2 MiB pages inside [p, p + n).
void advise_huge(const void* p, std::size_t n) {
  auto a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t first = huge_up(a), last = (a + n) / kHugePage * kHugePage;
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

// Upstream of the node pool: chunks mapped on huge-page boundaries.
class HugePages : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t) override {
    std::size_t len = huge_up(bytes);
    // Map one page more and trim, so that the chunk starts on a boundary.
    void* m = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto a = reinterpret_cast<std::uintptr_t>(m);
    std::uintptr_t start = huge_up(a);
    if (start > a) munmap(m, start - a);
    if (start + len < a + len + kHugePage) {
      munmap(reinterpret_cast<void*>(start + len), a + kHugePage - start);
    }
    advise_huge(reinterpret_cast<void*>(start), len);
    return reinterpret_cast<void*>(start);
  }
  void do_deallocate(void* chunk, std::size_t bytes, std::size_t) override {
    munmap(chunk, huge_up(bytes));
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
};

HugePages huge_pages;

// Nodes of every set and map of a case; released whole at the next reset,
// since nothing is erased within a case. Nodes of one case sit close together.
std::pmr::monotonic_buffer_resource pool(kHugePage, &huge_pages);

// A table of containers, each built on its first insert and destroyed at the
// next reset: a case touches few of the 896,880 sets of H, and one that is
// not built reads as empty. Built ones are not torn down at exit.
template <class T, int Rows, int Cols>
class Table {
 public:
  // The container at (j, i), or null while nothing was inserted in this case.
  T* find(int j, int i) {
    int k = j * Cols + i;
    return (built_[k >> 6] >> (k & 63)) & 1 ? slot(k) : nullptr;
  }
  // The container at (j, i), built empty if need be.
  T& at(int j, int i) {
    int k = j * Cols + i;
    if (!((built_[k >> 6] >> (k & 63)) & 1)) {
      new (raw_[k]) T(&pool);
      built_[k >> 6] |= uint64_t{1} << (k & 63);
      touched_.push_back(k);
    }
    return *slot(k);
  }
  void prefetch(int j, int i) {
    int k = j * Cols + i;
    __builtin_prefetch(&built_[k >> 6]);
    __builtin_prefetch(raw_[k]);
  }
  // Calls f(j, i) for every container built in this case.
  template <class F>
  void each(F f) const {
    for (int k : touched_) f(k / Cols, k % Cols);
  }
  // Empties the table: destroys every container built since the last clear.
  void clear() {
    for (int k : touched_) {
      slot(k)->~T();
      built_[k >> 6] &= ~(uint64_t{1} << (k & 63));
    }
    touched_.clear();
  }

 private:
  T* slot(int k) { return std::launder(reinterpret_cast<T*>(raw_[k])); }

  alignas(T) unsigned char raw_[Rows * Cols][sizeof(T)];
  uint64_t built_[(Rows * Cols + 63) / 64];
  std::vector<int> touched_;
};

int N, M, C, T;  // cities, initial cables, companies, requests of the case
// H[j][i]: cities joined to i by a cable company j holds or has held in this
// case; row C is the catalogue of every cable of the case.
Table<std::pmr::set<int>, kRows, kCities> H;
// H2[i][k]: current owner of the cable i-k (a table of one row).
Table<std::pmr::map<int, int>, 1, kCities> H2;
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

// Clears what a case uses: every counter, and for every city in use its owner
// map and, in each company row and the catalogue, its set and forest entry.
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
  H2.clear();
  pool.release();
}

// Loads one initial cable; no sale rule applies to it.
void load() {
  int x = index("city", N);
  int y = index("city", N);
  int k = index("company", C);
  H2.at(0, x)[y] = k;
  H2.at(0, y)[x] = k;
  H.at(k, x).insert(y);
  H.at(k, y).insert(x);
  H.at(C, x).insert(y);
  H.at(C, y).insert(x);
  add(k, x);
  add(k, y);
  spoj(k, x, y);
}

// Rebuilds the catalogue sets and the owner maps in key order so that the
// nodes of each sit side by side: requests look them up far more often than
// loading wrote them, and then in cache lines of their own.
template <class Container>
void compact(Container* c) {
  if (c != nullptr && c->size() > 1)
    *c = Container(c->begin(), c->end(), &pool);
}

// Every city with a catalogued cable has an owner map.
void compact_catalogue() {
  H2.each([](int, int i) {
    compact(H.find(C, i));
    compact(H2.find(0, i));
  });
}

// Whether city y is in the set H[j][x].
bool has(int j, int x, int y) {
  const std::pmr::set<int>* s = H.find(j, x);
  return s != nullptr && s->count(y) != 0;
}

// Answers one sale request: the first rule it breaks, or the sale.
std::string_view sell(int x, int y, int b) {
  if (!has(C, x, y)) return "No such cable.";
  if (has(b, x, y)) return "Already owned.";
  if (comp[b][x] == 2 || comp[b][y] == 2) return "Forbidden: monopoly.";
  if (spoj(b, x, y) == -1) return "Forbidden: redundant.";
  // A catalogued cable has both owner entries, so neither lookup adds one.
  int& owner = H2.find(0, x)->find(y)->second;
  int s = owner;  // the seller
  --comp[s][x];
  --comp[s][y];
  owner = b;
  H2.find(0, y)->find(x)->second = b;
  H.at(b, x).insert(y);
  H.at(b, y).insert(x);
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
  H.prefetch(C, q.x);
  H.prefetch(q.b, q.x);
  H2.prefetch(0, q.x);
  H2.prefetch(0, q.y);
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
  static const bool advised = [] {
    advise_huge(&H, sizeof H);
    advise_huge(comp, sizeof comp);
    advise_huge(p, sizeof p);
    advise_huge(sz, sizeof sz);
    return true;
  }();
  (void)advised;
  return filter::run("regulate", input, output, error, [&] {
    input.before_read = [] {
      answer_pending();
      out->flush();
    };
    while (header()) {
      reset();
      for (int i = 0; i < M; ++i) load();
      compact_catalogue();
      requests();
      out->put('\n');
    }
  });
}

#ifndef FILTER_NO_MAIN
int main() { return filter::main_with("regulate", regulate_run); }
#endif
