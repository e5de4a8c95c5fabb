// --coverage: how well a test set reaches the rules and corners of a
// filter. The inputs are answered as a plain run answers them (every core,
// the same budget of memory), but each worker writes, in place of an
// answer, the rules it reaches (evidence.h: 8 bytes, written by the
// filter's cover(), which tells them from its tables as it answers); a
// Tally counts them in input order. The table: every rule of the filter,
// how many answers reach it and in how many FILEs, and those none reaches;
// or the same for scripts, a rule a line, tab-separated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/evidence.h"

namespace filter {

// A filter whose answers can be covered: its table of rules, and a worker
// that answers in place of each answer with the rules it reaches.
template <class F>
concept Coverable = Filter<F> &&
    requires(typename F::Worker& w, std::span<const typename F::Word> units,
             bool continues, Text& text) {
  { F::rules } -> std::convertible_to<std::span<const Rule>>;
  w.cover(units, continues, text);
};

// The filter F with the worker that covers: the same reader, framer and
// everything else, so that the harness runs it as it runs F.
template <class F>
struct Covering : F {
  struct Worker : F::Worker {
    void answer(std::span<const typename F::Word> units, bool continues,
                Text& text) {
      this->cover(units, continues, text);
    }
  };
};

// The rules reached, counted: answers and FILEs for each.
class Tally final : public Sink {
 public:
  explicit Tally(std::span<const Rule> rules)
      : rules_(rules), answers_of_(rules.size()), files_of_(rules.size()) {}

  int write(const char* s, std::size_t n) override {
    while (n > 0) {
      std::size_t k = std::min(n, sizeof(Reach) - held_);
      std::memcpy(part_ + held_, s, k);
      held_ += k;
      s += k;
      n -= k;
      if (held_ < sizeof(Reach)) break;
      held_ = 0;
      Reach r;
      std::memcpy(&r, part_, sizeof r);
      take(r);
    }
    return 0;
  }
  // An answer reached these rules.
  void take(Reach r) {
    ++answers;
    in_file_ |= r;
    each_rule(r, [&](int i) {
      if (static_cast<std::size_t>(i) < answers_of_.size())
        ++answers_of_[static_cast<std::size_t>(i)];
    });
  }
  // A FILE's answers are all in.
  void end_file() {
    ++files;
    each_rule(in_file_, [&](int i) {
      if (static_cast<std::size_t>(i) < files_of_.size())
        ++files_of_[static_cast<std::size_t>(i)];
    });
    in_file_ = 0;
  }

  int64_t answers = 0, files = 0;
  int64_t answers_of(std::size_t rule) const { return answers_of_[rule]; }
  int64_t files_of(std::size_t rule) const { return files_of_[rule]; }

  // The table for people: a line per rule, then the rules none reaches.
  std::string table(std::string_view name) const {
    std::size_t wide = 4;
    for (const Rule& r : rules_) wide = std::max(wide, std::strlen(r.name));
    std::string s = std::string(name) + ": the coverage of " +
                    std::to_string(files) + (files == 1 ? " FILE" : " FILEs") +
                    ", " + std::to_string(answers) +
                    (answers == 1 ? " answer" : " answers") + "\n";
    auto row = [&](std::string_view rule, std::string_view a,
                   std::string_view f, std::string_view what) {
      std::string line = "  " + std::string(rule);
      line.resize(2 + wide + 2 + (a.size() < 9 ? 9 - a.size() : 0), ' ');
      line += std::string(a) + "  ";
      line.resize(line.size() + (f.size() < 5 ? 5 - f.size() : 0), ' ');
      line += std::string(f) + "  " + std::string(what);
      return line + "\n";
    };
    s += row("rule", "answers", "FILEs", "what");
    std::string none;
    std::size_t missed = 0;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      s += row(rules_[i].name, std::to_string(answers_of_[i]),
               std::to_string(files_of_[i]), rules_[i].what);
      if (answers_of_[i] == 0) {
        none += std::string(missed++ == 0 ? "" : ", ") + rules_[i].name;
      }
    }
    s += missed == 0 ? "  every rule is reached\n"
                     : "  reached by none (" + std::to_string(missed) +
                           "): " + none + "\n";
    return s;
  }
  // The same for scripts: "RULE<TAB>ANSWERS<TAB>FILES", a rule a line.
  std::string tsv() const {
    std::string s;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      s += std::string(rules_[i].name) + "\t" + std::to_string(answers_of_[i]) +
           "\t" + std::to_string(files_of_[i]) + "\n";
    }
    return s;
  }

 private:
  std::span<const Rule> rules_;
  std::vector<int64_t> answers_of_, files_of_;
  Reach in_file_ = 0;
  char part_[sizeof(Reach)] = {};
  std::size_t held_ = 0;
};

// Covers one input into t, as options o answer it (every job; --strict);
// the exit status, its faults said on err.
template <Coverable F>
int cover(const Options& o, const Source& input, Tally& t, Sink& err) {
  Options each = o;
  each.coverage.reset();
  each.files = {input.name};
  int got = run<Covering<F>>(each, {input}, t, err);
  t.end_file();
  return got;
}

// The rules an input's answers reach, each with how many: what a hunt asks
// of a candidate input (one job, in process). False where the input is not
// good.
template <Coverable F>
bool coverage_of(const std::string& input, Tally& t) {
  Options o;
  o.jobs = 1;
  StringSink said;
  return cover<F>(o, Source{"-", &input}, t, said) == status::ok;
}

// --coverage[=FORM] over the FILE operands: the table on standard output.
template <Filter F>
int coverage_main(const Options& o, Sink& out, Sink& err) {
  if constexpr (!Coverable<F>) {
    err.write_line(F::about.name, ": no --coverage here\n");
    return status::usage;
  } else {
    Tally t(F::rules);
    int got = status::ok;
    for (const std::string& f : o.files)
      got = std::max(got, cover<F>(o, Source{f}, t, err));
    std::string text = *o.coverage == "tsv" ? t.tsv() : t.table(F::about.name);
    if (int e = out.write(text.data(), text.size())) {
      std::string line = std::string(F::about.name) +
                         ": cannot write standard output: " + std::strerror(e) +
                         "\n";
      err.write(line.data(), line.size());
      return status::bad;
    }
    return got;
  }
}

}  // namespace filter
