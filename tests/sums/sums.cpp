// A fourth filter that exists only in the tests, to show what a filter is:
// each case a count N from 1 to 1000 and N integers, answered with their
// sum on a line of its own; a count of 0 ends an input. It is a reader, a
// worker, a generator, a shape (for --stress) and a fixture
// (fixture.json); the harness does everything else.
#include <cstdint>
#include <string>

#include "common/framing/frames.h"
#include "common/harness/filter.h"
#include "common/tools/random.h"
#include "common/tools/stress.h"

namespace {

constexpr int kMost = 1000;

// A case is one unit: N and its numbers; with explain, then the count's
// line (filter::put_line).
class Reader {
 public:
  filter::Mode mode;

  bool next(filter::Scanner& in, filter::Words<int32_t>& words) {
    filter::Got got = mode.strict
                          ? filter::strict_integer(in, started_ ? '\n' : 0, n_)
                          : filter::required(in, n_);
    started_ = true;
    if (got == filter::Got::end) {
      if (mode.strict)
        filter::fail(in.here(), "input ends without the terminator 0");
      return false;
    }
    int64_t at = in.token_line();
    if (n_ == 0) {
      if (mode.strict) filter::strict_end(in);
      return false;
    }
    if (n_ < 1 || n_ > kMost)
      filter::fail(in.token(), "count " + std::to_string(n_) + " outside 1.." +
                                   std::to_string(kMost));
    values_.resize(static_cast<std::size_t>(n_));
    char sep = '\n';  // strict: the count on its line, the numbers on the next
    for (int32_t& v : values_) {
      got = mode.strict ? filter::strict_integer(in, sep, v)
                        : filter::required(in, v);
      sep = ' ';
      if (got == filter::Got::end)
        filter::fail(in.here(), "input ends inside a case");
    }
    words.push_back(n_);
    for (int32_t v : values_) words.push_back(v);
    if (mode.explain) filter::put_line(words, at);
    return true;
  }
  bool inside_case() const { return false; }
  void resume(filter::Later m) { started_ = m.later; }
  void frame(filter::Text& out) const {
    out.integer(n_);
    for (int32_t v : values_) {
      out.put(' ');
      out.integer(v);
    }
    out.put('\n');
  }

 private:
  int32_t n_ = 0;
  std::vector<int32_t> values_;
  bool started_ = false;
};

class Worker {
 public:
  void answer(std::span<const int32_t> w, bool, filter::Text& out) {
    for (std::size_t at = 0; at < w.size();) {
      auto n = static_cast<std::size_t>(w[at++]);
      int64_t sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += w[at + i];
      at += n;
      out.line(std::to_string(sum));
      if (out.explaining()) {
        int64_t line = filter::line_at(&w[at]);
        at += filter::kLineWords<int32_t>;
        out.note(line, "the sum of " + std::to_string(n) + " numbers");
      }
      out.end_case();
    }
  }
};

struct Rule {
  static int64_t body(const int64_t (&h)[1]) {
    return h[0] >= 1 && h[0] <= kMost ? h[0] : -1;
  }
};

constexpr filter::Profile kProfiles[] = {
    {"small", "cases of up to 5 numbers from -9 to 9 (100 cases)"},
    {"random", "cases of up to --count numbers of up to --span (20 cases)"},
};
constexpr filter::Knob kKnobs[] = {
    {"count", "numbers of a case at most", 1, kMost},
    {"span", "numbers from -span to span", 1, INT32_MAX},
};

// The cases as the shrinker sees them: one part of one-number lines.
struct Shape {
  using Case = filter::shape::Case;
  static bool read(std::string_view text, std::vector<Case>& cases) {
    filter::shape::Tokens in{text};
    for (;;) {
      int64_t n;
      if (!in.number(n)) return false;
      if (n == 0) return true;
      if (n < 1 || n > kMost) return false;
      Case k;
      k.parts.resize(1);
      for (int64_t i = 0; i < n; ++i) {
        filter::shape::Line l;
        l.v.resize(1);
        if (!in.number(l.v[0])) return false;
        k.parts[0].push_back(std::move(l));
      }
      cases.push_back(std::move(k));
    }
  }
  static void write(const Case& k, std::string& out) {
    out += std::to_string(k.parts[0].size());
    const char* sep = "\n";
    for (const auto& l : k.parts[0]) {
      out += sep;
      out += std::to_string(l.v[0]);
      sep = " ";
    }
    out += '\n';
  }
  static std::size_t fewest(std::size_t) { return 1; }
  static bool sound(const Case&) { return true; }
  static filter::shape::Bounds bounds(const Case&, filter::shape::At) {
    return {INT32_MIN, INT32_MAX};
  }
  static bool renumber(Case&) { return false; }
};

struct Sums {
  static constexpr filter::About about{
      "sums", "Sums the numbers of each case.\n", kProfiles, kKnobs, nullptr};
  using Word = int32_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  using Frames = filter::IntegerFrames<1, Rule>;
  using Shape = ::Shape;
  static void generate(const filter::Generation& g, filter::Text& out) {
    filter::Random r(g.seed);
    bool small = g.profile == "small";
    int64_t most = g.knob("count", small ? 5 : kMost);
    int64_t span = g.knob("span", small ? 9 : INT32_MAX);
    for (int64_t c = g.count(small ? 100 : 20); c > 0; --c) {
      int64_t n = r.between(1, most);
      out.integer(static_cast<int32_t>(n));
      out.put('\n');
      for (int64_t i = 0; i < n; ++i) {
        out.integer(static_cast<int32_t>(r.between(-span, span)));
        out.put(i + 1 < n ? ' ' : '\n');
      }
    }
    out.put("0\n");
  }
  static constexpr std::string_view terminator = "\n0\n";
  static constexpr bool free_space = true;
};
static_assert(filter::Filter<Sums>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Sums>(argc, argv); }
#endif
