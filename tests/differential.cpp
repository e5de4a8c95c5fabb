// The differential test of one filter (FILTER_SOURCE, FILTER): runs built
// from fixed seeds, and runs that once gave wrong answers, through the
// driver in differential.h.
// Usage: differential_PROGRAM [SEEDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include FILTER_SOURCE
#include "differential.h"

namespace {

using differential::Input;
using differential::Kind;

// An input cut off inside a case, then another: the second is read as a
// fresh input whichever worker takes its batches, with any number of jobs.
// (A worker once read the next input's units as the lines of the case cut
// short, when they reached it by load.)
void cut_then_more() {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::string whole = differential::generated<FILTER>(seed, 8 * seed);
    std::string cut = whole.substr(0, whole.size() * 2 / 3);
    std::string more;
    {
      filter::Generation g;
      g.profile = "small";
      g.seed = seed;
      g.cases = 400;
      filter::StringText out(more);
      FILTER::generate(g, out);
    }
    for (int jobs : {2, 3, 8}) {
      differential::Scenario s;
      s.jobs = jobs;
      s.inputs = {{Kind::cut, "cut", cut, {97, 13}},
                  {Kind::valid, "more", more, {61, 7, 300}}};
      differential::check<FILTER>(s);
    }
  }
}

// A case of hundreds of thousands of units read whole, cut off or not,
// then another input: the batches that continue it are the long ones.
void long_case_then_more() {
  std::string whole;
  {
    filter::Generation g;
    g.profile = "max";
    g.seed = 5;
    g.knobs = {{"cables", 20000}, {"requests", 120000}};
    filter::StringText out(whole);
    FILTER::generate(g, out);
  }
  std::string cut = whole.substr(0, whole.size() * 3 / 5);
  std::string more = differential::generated<FILTER>(3, 5);
  for (int jobs : {2, 3, 8}) {
    differential::Scenario s;
    s.jobs = jobs;
    s.inputs = {{Kind::valid, "long", whole, {}},
                {Kind::cut, "cut", cut, {}},
                {Kind::valid, "more", more, {}}};
    differential::check<FILTER>(s);
  }
}

// A long case then many small ones in the same input, whole and checked
// against answers changed far into it: the long case's worker may have a
// helper answer for it, which goes back to the small cases once they wait,
// and the worker answers the rest itself; the same bytes as one job.
void long_case_then_many() {
  std::string text;
  {
    filter::Generation g;
    g.profile = "max";
    g.seed = 9;
    g.knobs = {{"cables", 5000}, {"requests", 60000}};
    filter::StringText out(text);
    FILTER::generate(g, out);
  }
  // Its terminator goes: the small cases follow the long one.
  std::string_view end = FILTER::terminator;
  if (end.front() == '\n') end.remove_prefix(1);
  if (text.size() >= end.size() &&
      std::string_view(text).substr(text.size() - end.size()) == end)
    text.resize(text.size() - end.size());
  {
    filter::Generation g;
    g.profile = "small";
    g.seed = 9;
    g.cases = 800;
    filter::StringText out(text);
    FILTER::generate(g, out);
  }
  for (int jobs : {2, 3}) {
    differential::Scenario s;
    s.jobs = jobs;
    s.inputs = {{Kind::valid, "mixed", text, {}}};
    differential::check<FILTER>(s);
    for (int at : {4001, 300002}) {  // cut early; changed far on
      s.check = at;
      differential::check<FILTER>(s);
    }
  }
}

// Well-made inputs of many cases checked against answers changed at some
// byte, with and without --strict, and cut off there: each case but the
// first of an input starts after the line end of the one before.
void checks_of_many_cases() {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    std::string text = differential::generated<FILTER>(seed, 1 + 3 * seed);
    std::string more = differential::generated<FILTER>(seed + 100, 7);
    for (int at : {97, 401, 1501, 4007}) {
      for (int jobs : {2, 5}) {
        differential::Scenario s;
        s.jobs = jobs;
        s.check = at + static_cast<int>(seed);
        s.inputs = {{Kind::valid, "one", text, {}},
                    {Kind::valid, "two", more, {61}}};
        differential::check<FILTER>(s);
      }
    }
  }
}

// Answers that a reader takes slowly: whatever the jobs, the memory held in
// flight, as the budget counts it, stays within the budget's bound, and the
// answers are those of one job.
void budget_under_a_slow_reader() {
  // The reader stalls on its first writes, as a pipe nobody reads yet.
  class Slow final : public filter::Sink {
   public:
    int write(const char* s, std::size_t n) override {
      if (writes_++ < 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text.append(s, n);
      return 0;
    }
    std::string text;

   private:
    int writes_ = 0;
  };
  std::string text;
  {
    filter::Generation g;
    g.profile = "random";
    g.seed = 11;
    g.cases = 300;
    filter::StringText out(text);
    FILTER::generate(g, out);
  }
  std::vector<filter::Source> inputs = {{"slow", &text, {}}};
  filter::Options o;
  o.jobs = 1;
  Slow one, none;
  filter::run<FILTER>(o, inputs, one, none);
  for (int jobs : {2, 16, 64}) {
    // Limits small enough to be met (and big enough for a chunk and a
    // case's bytes a job).
    filter::Tuning t;
    t.every_job = true;
    t.input_limit = 4 * filter::Budget::kBlock;
    t.answers_limit = 4 * filter::Budget::kChunk;
    t.job_input = 4096;
    filter::Budget b(jobs);
    t.budget = &b;
    o.jobs = jobs;
    o.tuning = &t;
    Slow many, err;
    int status = filter::run<FILTER>(o, inputs, many, err);
    if (status != 0 || many.text != one.text || b.peak() > b.bound()) {
      std::fprintf(
          stderr,
          "differential: read slowly at -j%d: status %d, %s answers, peak %zu "
          "of a bound of %zu\n",
          jobs, status, many.text == one.text ? "the same" : "other", b.peak(),
          b.bound());
      std::abort();
    }
  }
}

// Input that trickles in, a few bytes a read, while nobody reads the
// answers yet: each read that would wait hands on what it read, so the
// jobs made are as many as the reads, and only their slots bound them.
// The memory held, as the budget counts it, stays within its bound; the
// answers are those of one job.
void budget_under_a_trickle() {
  // Nothing is taken from the answers for a while, as a pipe nobody reads.
  class Stalled final : public filter::Sink {
   public:
    int write(const char* s, std::size_t n) override {
      if (writes_++ == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      text.append(s, n);
      return 0;
    }
    std::string text;

   private:
    int writes_ = 0;
  };
  std::string text;
  {
    filter::Generation g;
    g.profile = "small";
    g.seed = 7;
    g.cases = 6000;
    filter::StringText out(text);
    FILTER::generate(g, out);
  }
  // More reads than there are slots for jobs, by far.
  std::size_t piece =
      std::max<std::size_t>(1, text.size() / (8 * filter::Budget::kJobs));
  std::vector<filter::Source> inputs = {{"trickle", &text, {piece}}};
  filter::Options o;
  o.jobs = 1;
  Stalled one, none;
  filter::run<FILTER>(o, inputs, one, none);
  for (int jobs : {2, 16}) {
    filter::Tuning t;
    t.every_job = true;
    t.input_limit = 4 * filter::Budget::kBlock;
    t.answers_limit = 4 * filter::Budget::kChunk;
    filter::Budget b(jobs);
    t.budget = &b;
    o.jobs = jobs;
    o.tuning = &t;
    Stalled many, err;
    int status = filter::run<FILTER>(o, inputs, many, err);
    if (status != 0 || many.text != one.text || b.peak() > b.bound() ||
        b.jobs_peak() > filter::Budget::kJobs || b.jobs() != 0) {
      std::fprintf(stderr,
                   "differential: trickled in at -j%d: status %d, %s answers, "
                   "peak %zu of a bound of %zu, %zu jobs at once, %zu left\n",
                   jobs, status, many.text == one.text ? "the same" : "other",
                   b.peak(), b.bound(), b.jobs_peak(), b.jobs());
      std::abort();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = argc > 1 ? std::atoi(argv[1]) : 300;
  cut_then_more();
  long_case_then_more();
  long_case_then_many();
  checks_of_many_cases();
  budget_under_a_slow_reader();
  budget_under_a_trickle();
  for (int seed = 1; seed <= seeds; ++seed) {
    filter::Random r(static_cast<uint64_t>(seed));
    std::vector<uint8_t> bytes(static_cast<std::size_t>(r.between(8, 400)));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(r.next());
    differential::check<FILTER>(
        differential::decode<FILTER>(bytes.data(), bytes.size()));
  }
  std::printf(
      "differential: %lld runs agree; %lld inputs read on the one-thread path "
      "from "
      "where the framer stopped\n",
      static_cast<long long>(differential::runs),
      static_cast<long long>(differential::unframed));
  return 0;
}
