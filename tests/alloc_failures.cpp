// Allocation failures one at a time: for N = 1, 2, ... the Nth allocation
// of a run fails (operator new, and the large takes of blocks and tables),
// until a run no longer reaches N; then the same with every allocation
// from the Nth on failing. Each run must give the answers of a run without
// failure, or: a prefix of them, the lines of that run before the failure,
// one line of no memory, and status 1 (2 under --check). Under the address
// checker nothing may leak. The scenarios are the differential driver's:
// inputs in pieces, bad and missing ones, several jobs, --check, --explain.
// Usage: alloc_failures_PROGRAM [MAX_N]
//        alloc_failures_PROGRAM CASE N ALL   (one run: the CASEth, 0 on)
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include FILTER_SOURCE
#include "differential.h"

namespace {

std::atomic<int64_t> countdown{0};  // the allocations left before one fails
std::atomic<bool> armed{false}, fired{false}, persistent{false};
std::atomic<int64_t> counted{0};   // allocations of the run, where counting
thread_local bool exempt = false;  // the test's own sinks

// Where the failure was made, for the line of a run that does not end.
void* where[32];
std::atomic<int> depth{0};
[[gnu::noinline]] void failing() { depth = backtrace(where, 32); }

bool refuse() {
  if (exempt || !armed.load(std::memory_order_relaxed)) return false;
  counted.fetch_add(1, std::memory_order_relaxed);
  if (fired.load(std::memory_order_relaxed))
    return persistent.load(std::memory_order_relaxed);
  if (countdown.fetch_sub(1, std::memory_order_relaxed) == 1) {
    fired.store(true);
    failing();
    return true;
  }
  return false;
}

void* take(std::size_t n, std::size_t align = 0) {
  if (refuse()) return nullptr;
  if (n == 0) n = 1;
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, n) != 0) p = nullptr;
  } else {
    p = std::malloc(n);
  }
  return p;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return take(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = take(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void* operator new(std::size_t n, std::align_val_t a,
                   const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a,
                     const std::nothrow_t&) noexcept {
  return take(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using differential::Input;
using differential::Kind;
using differential::Result;

// A sink whose own allocations never fail.
class Keep final : public filter::Sink {
 public:
  int write(const char* s, std::size_t n) override {
    exempt = true;
    text.append(s, n);
    exempt = false;
    return 0;
  }
  std::string text;
};

struct Case {
  std::string what;
  std::vector<Input> inputs;
  int jobs;
  bool explain = false;
  std::string check;  // ANSWERS, if any
};

Result answer(const Case& c) {
  exempt = true;  // the test's own allocations, up to the run
  filter::Options o;
  o.jobs = c.jobs;
  o.explain = c.explain;
  static const filter::Tuning every = [] {
    filter::Tuning t;
    t.every_job = true;
    t.help_units = 0;  // a long case gets a helper however short
    return t;
  }();
  o.tuning = &every;
  if (!c.check.empty()) o.check = c.check;
  std::vector<filter::Source> sources;
  for (const Input& in : c.inputs) {
    if (in.kind == Kind::missing) {
      sources.push_back({in.name});
    } else {
      sources.push_back({in.name, &in.text, in.pieces});
    }
  }
  Keep out, err;
  exempt = false;
  int status = filter::run<FILTER>(o, sources, out, err);
  exempt = true;
  return {std::move(out.text), std::move(err.text), status};
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  for (std::size_t at = 0; at < s.size();) {
    std::size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size() - 1;
    v.push_back(s.substr(at, end + 1 - at));
    at = end + 1;
  }
  return v;
}

[[noreturn]] void wrong(const Case& c, int64_t n, bool all, const Result& got,
                        const Result& want, const char* why) {
  std::fprintf(stderr,
               "alloc_failures: %s, -j%d, allocation %lld%s fails: %s\n"
               "  status %d (without failures %d)\n  standard error:\n%s"
               "  without failures:\n%s  standard output: %zu bytes (without "
               "failures %zu)\n",
               c.what.c_str(), c.jobs, static_cast<long long>(n),
               all ? " and every one after" : "", why, got.status, want.status,
               got.err.c_str(), want.err.c_str(), got.out.size(),
               want.out.size());
  if (got.out.size() + want.out.size() < 4000)
    std::fprintf(stderr, "  standard output:\n%s  without failures:\n%s",
                 got.out.c_str(), want.out.c_str());
  std::abort();
}

// What runs, for the watchdog's line.
char running[256];

void hangs(int) {
  static const char what[] = "alloc_failures: a run did not end: ";
  (void)!write(2, what, sizeof what - 1);
  (void)!write(2, running, strlen(running));
  backtrace_symbols_fd(where, depth, 2);
  _exit(1);
}

// Runs c with the nth allocation failing (and every one after, with all):
// whether the run reached it.
bool fail_at(const Case& c, const Result& want, int64_t n, bool all) {
  std::snprintf(running, sizeof running, "%s, -j%d, allocation %lld%s fails\n",
                c.what.c_str(), c.jobs, static_cast<long long>(n),
                all ? " and every one after" : "");
  alarm(60);
  countdown = n;
  fired = false;
  persistent = all;
  counted = 0;
  armed = true;
  Result got = answer(c);
  armed = false;
  alarm(0);
  if (!fired) {
    if (!(got == want))
      wrong(c, n, all, got, want, "not reached, yet other answers");
    return false;
  }
  if (got == want) return true;  // the failure was met another way
  int status = c.check.empty() ? 1 : 2;
  if (got.status != status)
    wrong(c, n, all, got, want, "the status is not that of no memory");
  if (want.out.compare(0, got.out.size(), got.out) != 0)
    wrong(c, n, all, got, want, "the answers are not a prefix of the answers");
  std::vector<std::string> g = lines(got.err), w = lines(want.err);
  std::string lead = std::string(FILTER::about.name) + ": ";
  const std::string end = "out of memory\n";
  if (g.empty() || g.back().compare(0, lead.size(), lead) != 0 ||
      g.back().size() < end.size() ||
      g.back().compare(g.back().size() - end.size(), end.size(), end) != 0)
    wrong(c, n, all, got, want, "the last line is not one of no memory");
  for (std::size_t i = 0; i + 1 < g.size(); ++i) {
    if (i >= w.size() || g[i] != w[i])
      wrong(c, n, all, got, want,
            "the lines before it are not those of the run");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t most = argc == 2 ? std::atoll(argv[1]) : 1 << 20;
  filter::refuse_memory = refuse;
  signal(SIGALRM, hangs);
  std::string text = differential::generated<FILTER>(3, 9);
  std::string big = differential::generated<FILTER>(5, 8);
  std::string bad = text;
  bad.insert(bad.size() / 2, "x");
  // A case of many batches, which a helper answers for its worker.
  std::string long_case;
  {
    filter::Generation g;
    g.profile = "max";
    g.seed = 4;
    g.knobs = {{"cables", 2000}, {"requests", 40000}};
    filter::StringText out(long_case);
    FILTER::generate(g, out);
  }
  std::vector<Case> cases;
  cases.push_back({"a long case, a helper answering",
                   {{Kind::valid, "long", long_case, {}}},
                   2,
                   false,
                   {}});
  for (int jobs : {1, 2, 4}) {
    cases.push_back({"valid inputs in pieces",
                     {{Kind::valid, "one", text, {61, 7, 300}},
                      {Kind::valid, "two", big, {}}},
                     jobs,
                     false,
                     {}});
    cases.push_back({"bad and missing inputs",
                     {{Kind::bad, "bad", bad, {97}},
                      {Kind::missing, "/nonexistent/alloc_failures", {}, {}},
                      {Kind::valid, "one", text, {}}},
                     jobs,
                     false,
                     {}});
    cases.push_back(
        {"--explain", {{Kind::valid, "one", text, {}}}, jobs, true, {}});
  }
  // --check against answers changed in their middle.
  Result plain = answer({"", {{Kind::valid, "one", text, {}}}, 1, false, {}});
  std::string changed = plain.out;
  changed[changed.size() / 2] = changed[changed.size() / 2] == '#' ? '$' : '#';
  char path[] = "/tmp/alloc-failures-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || filter::write_all(fd, changed.data(), changed.size()) != 0) {
    std::perror("alloc_failures: answers");
    return 1;
  }
  close(fd);
  for (int jobs : {1, 3}) {
    cases.push_back(
        {"--check", {{Kind::valid, "one", text, {}}}, jobs, false, path});
  }
  if (argc > 3) {  // one run, to look at: CASE N ALL
    const Case& c = cases.at(static_cast<std::size_t>(std::atoi(argv[1])));
    fail_at(c, answer(c), std::atoll(argv[2]), std::atoi(argv[3]) != 0);
    unlink(path);
    return 0;
  }
  for (const Case& c : cases) {
    Result want = answer(c);
    for (bool all : {false, true}) {
      int64_t n = 1;
      while (n <= most && fail_at(c, want, n, all)) ++n;
      std::fprintf(stderr, "%s %s, -j%d, %s: %lld allocations failed in turn\n",
                   FILTER::about.name, c.what.c_str(), c.jobs,
                   all ? "every one from there on" : "one",
                   static_cast<long long>(n - 1));
    }
  }
  unlink(path);
  return 0;
}
