// A fourth filter that exists only in the tests, to show what a filter is:
// each case a count N from 1 to 1000 and N integers, answered with their
// sum on a line of its own; a count of 0 ends an input. It is a reader, a
// worker, a generator, a shape (for --stress) and a fixture
// (fixture.json); the harness does everything else.
#include <cstdint>
#include <string>

#include "common/framing/frames.h"
#include "common/harness/filter.h"
#include "common/tools/modes.h"
#include "common/tools/random.h"

namespace {

// The reader, the framing rule, the shrinker's scan and the count knob share this limit, so they
// agree on which counts are valid.
constexpr int kMost = 1000;

// A case is one unit: N and its numbers; with explain, then the count's
// line (filter::put_line).
class Reader {
 public:
  filter::Mode mode;

  // Appends one whole case to words, or returns false at the count 0 or the end of the input. The
  // words are pushed only after every number has been read, so a case cut short adds none.
  bool next(filter::Scanner& in, filter::Words<int32_t>& words) {
    // In strict mode a later count must follow a line end; the first of an input has nothing
    // before it, hence the 0.
    filter::Got got = mode.strict
                          ? filter::strict_integer(in, started_ ? '\n' : 0, n_)
                          : filter::required(in, n_);
    started_ = true;
    if (got == filter::Got::end) {
      if (mode.strict)
        filter::fail(in.here(), "input ends without the terminator 0");
      return false;
    }
    // Taken before the numbers are read, since they move the scanner on to later tokens.
    int64_t at = in.token_line();
    if (n_ == 0) {
      if (mode.strict) filter::strict_end(in);
      return false;
    }
    // This must come before the resize, where a negative count would turn into a huge size.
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
  // A unit is a whole case, so between two calls of next no case is half read.
  bool inside_case() const { return false; }
  // A reader that begins further on in the input must expect a line end before its first count.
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
  // The words may hold several cases back to back: without explain, 2 5 -3 1 4 is answered with 2
  // and then 4. The bool is ignored because no case is split between calls.
  void answer(std::span<const int32_t> w, bool, filter::Text& out) {
    for (std::size_t at = 0; at < w.size();) {
      auto n = static_cast<std::size_t>(w[at++]);
      // 1000 numbers near the 32-bit limits add up to about 2.1e12, far beyond int32_t.
      int64_t sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += w[at + i];
      at += n;
      out.line(std::to_string(sum));
      if (out.explaining()) {
        // The reader put the line's words right after the numbers; unless they are skipped, the
        // next count would be read from them.
        int64_t line = filter::line_at(&w[at]);
        at += filter::kLineWords<int32_t>;
        out.note(line, "the sum of " + std::to_string(n) + " numbers");
      }
      out.end_case();
    }
  }
};

struct Rule {
  // Gives how many integers follow the count: 3 for 3, but -1 for 0 or 1001, which open no case.
  static int64_t body(const int64_t (&h)[1]) {
    return h[0] >= 1 && h[0] <= kMost ? h[0] : -1;
  }
};

constexpr filter::Use kSmall[] = {{"count", 5}, {"span", 9}};
constexpr filter::Use kRandom[] = {{"count", kMost}, {"span", INT32_MAX}};
constexpr filter::Profile kProfiles[] = {
    {"small", "cases of up to 5 numbers from -9 to 9 (100 cases)", 100, kSmall},
    {"random", "cases of up to --count numbers of up to --span (20 cases)", 20,
     kRandom},
};
constexpr filter::Knob kKnobs[] = {
    {"count", "numbers of a case at most", 1, kMost},
    {"span", "numbers from -span to span", 1, INT32_MAX},
};
static_assert(filter::well_made(kProfiles, kKnobs));

// The cases as the shrinker sees them: one part of one-number lines.
struct Shape {
  using Case = filter::shape::Case;
  static constexpr std::size_t parts = 1, kinds = 0;
  static constexpr std::size_t width(std::size_t) { return 1; }
  // True only once the closing 0 is reached; text that runs out earlier is refused. A count is
  // checked before begin, so b never starts a case of a bad size.
  template <class B>
  static bool scan(std::string_view text, B& b) {
    filter::shape::Tokens in{text};
    for (;;) {
      int64_t n;
      if (!in.number(n)) return false;
      if (n == 0) return true;
      if (n < 1 || n > kMost) return false;
      b.begin();
      for (int64_t i = 0; i < n; ++i) {
        int64_t v;
        if (!in.number(v)) return false;
        b.line(0, {v});
      }
    }
  }
  template <class K, class O>
  static void put(const K& k, O& out) {
    // The count comes from the lines left, so it stays right when lines are removed: 4 and -1 give
    // "2", then "4 -1".
    out.number(static_cast<int64_t>(k.lines(0)));
    char sep = '\n';
    for (std::size_t i = 0; i < k.lines(0); ++i) {
      out.put(sep);
      out.number(k.at(0, i, 0));
      sep = ' ';
    }
    out.put('\n');
  }
  static bool read(std::string_view text, std::vector<Case>& cases) {
    return filter::shape::read_cases<Shape>(text, cases);
  }
  static void write(const Case& k, std::string& out) {
    filter::shape::write_case<Shape>(k, out);
  }
  // A case without numbers would be written as the count 0, which ends the input.
  static std::size_t fewest(std::size_t) { return 1; }
  template <class K>
  static bool sound(const K&) {
    return true;
  }
  template <class K>
  static filter::shape::Bounds bounds(const K&, filter::shape::At) {
    // The reader stores each number in an int32_t, so the whole range is valid.
    return {INT32_MIN, INT32_MAX};
  }
  static constexpr int name(std::size_t, std::size_t) { return 0; }
  static constexpr int counts(std::size_t) { return 0; }
};

struct Sums {
  static constexpr filter::About about{
      "sums", "Sums the numbers of each case.\n", kProfiles, kKnobs, nullptr};
  using Word = int32_t;
  using Reader = ::Reader;
  using Worker = ::Worker;
  using Frames = filter::IntegerFrames<1, Rule>;
  using Shape = ::Shape;
  static void generate(const filter::Generation& asked, filter::Text& out) {
    filter::Generation g = asked;
    if (g.profile != "small") g.profile = "random";  // any other, as random
    // Done after the profile's name is replaced, as the cases, seed and knobs below come from the
    // result.
    g = filter::settled(kProfiles, g);
    filter::Random r(g.seed);
    int64_t most = g.knob("count"), span = g.knob("span");
    for (int64_t c = g.cases; c > 0; --c) {
      // At least 1, because a 0 here would end the input early.
      int64_t n = r.between(1, most);
      out.integer(static_cast<int32_t>(n));
      out.put('\n');
      for (int64_t i = 0; i < n; ++i) {
        out.integer(static_cast<int32_t>(r.between(-span, span)));
        out.put(i + 1 < n ? ' ' : '\n');
      }
    }
    // Only the last piece carries the 0; in an earlier one it would cut off the cases after it.
    if (g.last) out.put("0\n");
  }
  static constexpr std::string_view terminator = "\n0\n";
  static constexpr bool free_space = true;
};
static_assert(filter::Filter<Sums>);

}  // namespace

#ifndef FILTER_NO_MAIN
int main(int argc, char** argv) { return filter::main<Sums>(argc, argv); }
#endif
