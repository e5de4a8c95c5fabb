// The coverage of one filter (FILTER_SOURCE, FILTER) told two ways over
// generated inputs: by the covering worker, from its tables as it answers
// (--coverage, one job and several), and from each answer's record of
// evidence (what --explain renders), answer by answer. Every profile at a
// few scales and seeds; the rules both ways must agree for every answer.
// Usage: coverage_PROGRAM [SEEDS [SCALES]]  (SCALES: the first 1 to 3 of
// 1/256, 1/32 and 1/4 of each profile's sizes; default 6 seeds, 3 scales)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include FILTER_SOURCE

namespace {

using filter::Reach;

// Each answer's reach, in order.
class Reaches final : public filter::Sink {
 public:
  int write(const char* s, std::size_t n) override {
    bytes.append(s, n);
    return 0;
  }
  std::vector<Reach> list() const {
    std::vector<Reach> out(bytes.size() / sizeof(Reach));
    if (!out.empty())
      std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Reach));
    return out;
  }
  std::string bytes;
};

std::vector<Reach> covered(const std::string& input, int jobs) {
  filter::Options o;
  o.jobs = jobs;
  o.files = {"-"};
  Reaches r;
  filter::StringSink err;
  int st = filter::run<filter::Covering<FILTER>>(o, {{"-", &input}}, r, err);
  if (st != 0 || r.bytes.size() % sizeof(Reach) != 0) {
    std::fprintf(stderr, "coverage: status %d: %s\n", st, err.text.c_str());
    std::exit(1);
  }
  return r.list();
}

// Text that keeps every answer's reasons, and says whether one began.
class Every final : public filter::Text {
 public:
  Every() : buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
    explain_ = true;
  }
  bool began = false;

 private:
  void spill() override { p_ = begin_; }
  bool wants_note() override {
    if (p_ != begin_) {
      p_ = begin_;
      began = true;
    }
    return true;
  }
  void put_note(int64_t, std::string_view) override {}
  void put_against(int64_t, std::string_view, std::string_view) override {}
  std::unique_ptr<char[]> buf_;
};

// Each answer's reach from its record: the input answered a unit at a
// time, so that after a unit that answers, the worker's record is that
// answer's.
std::vector<Reach> recorded(const std::string& input) {
  using Word = FILTER::Word;
  std::vector<Reach> out;
  filter::Scanner in(-1);
  in.load(input);
  FILTER::Reader reader;
  reader.mode = {.many = false, .strict = false, .explain = true};
  filter::Words<Word> words;
  auto worker = std::make_unique<FILTER::Worker>();
  Every text;
  bool continues = false;
  while (reader.next(in, words)) {
    text.began = false;
    worker->answer(std::span<const Word>(words), continues, text);
    // A unit answers once at most: its reasons begin at its first note.
    if (text.began) out.push_back(reach(worker->evidence));
    continues = reader.inside_case();
    words.clear();
  }
  return out;
}

std::string names(Reach r) {
  std::string s;
  filter::each_rule(r, [&](int i) {
    s += std::string(s.empty() ? "" : ", ") +
         FILTER::rules[static_cast<std::size_t>(i)].name;
  });
  return s.empty() ? "(none)" : s;
}

int failures = 0;

void check(const std::string& what, const std::string& input) {
  std::vector<Reach> fast = covered(input, 1), slow = recorded(input);
  if (fast.size() != slow.size()) {
    std::fprintf(stderr, "coverage %s: %zu answers covered, %zu recorded\n",
                 what.c_str(), fast.size(), slow.size());
    ++failures;
    return;
  }
  for (std::size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != slow[i]) {
      std::fprintf(stderr,
                   "coverage %s: answer %zu reaches %s covered, %s from its "
                   "record\n",
                   what.c_str(), i + 1, names(fast[i]).c_str(),
                   names(slow[i]).c_str());
      ++failures;
      return;
    }
  }
  if (covered(input, 4) != fast) {
    std::fprintf(stderr, "coverage %s: 4 jobs cover otherwise than one\n",
                 what.c_str());
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seeds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 6;
  std::size_t scales = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3;
  std::string error;
  if (!filter::isa::choose(error)) {
    std::fprintf(stderr, "coverage: %s\n", error.c_str());
    return 2;
  }
  for (const filter::Profile& p : FILTER::about.profiles) {
    // Small rounds of a hunt: many cases, and the corners they reach, in
    // little time (a 64th, a 16th and a quarter of the sizes).
    constexpr int64_t kRounds[] = {0, 8, 16};
    for (std::size_t i = 0; i < std::min<std::size_t>(scales, 3); ++i) {
      for (uint64_t seed = 1; seed <= seeds; ++seed) {
        filter::Generation base;
        base.profile = p.name;
        base.seed = seed;
        filter::Round round;
        try {
          round = filter::round_of(FILTER::about.profiles, FILTER::about.knobs,
                                   base, kRounds[i]);
        } catch (const filter::Unmet&) {
          continue;
        }
        filter::Generation g = round.g;
        g.seed = seed;
        double scale = round.part;
        std::string input;
        try {
          filter::StringText out(input);
          FILTER::generate(g, out);
        } catch (const filter::Unmet&) {
          continue;  // a profile whose sizes do not scale down so far
        }
        if (input.size() > (std::size_t{4} << 20)) continue;
        check(std::string(p.name) + " seed " + std::to_string(seed) +
                  " scale 1/" + std::to_string(static_cast<int>(1 / scale)),
              input);
      }
    }
  }
  if (failures > 0) return 1;
  std::printf("coverage %s: the covering worker and the records agree\n",
              FILTER::about.name);
  return 0;
}
