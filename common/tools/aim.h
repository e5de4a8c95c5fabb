// --stress --aim FILE...: a hunt aimed at what a test set reaches least.
// The FILEs are covered as --coverage covers them; each profile of the
// hunt is sampled (two seeded inputs, at an eighth and at half its size)
// for the rules it reaches; the aimed rules are the quarter of those the
// samples reach that the FILEs reach least often (ties with the last of
// them included); and in each turn of the hunt a profile comes once and
// once more for each aimed rule it reaches. No profile is left out: what
// the rules cannot tell apart (a coordinate past 32 bits) is still
// hunted, only less often. The report says what was aimed at before the
// hunt and what the hunt's inputs reached of it after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/coverage.h"
#include "common/tools/generation.h"

namespace filter {

// The choice made from a test set's coverage, and what the hunt reached.
class Aim {
 public:
  explicit Aim(std::span<const Rule> rules) : rules_(rules) {}

  std::vector<std::size_t> aimed;     // rules, in the table's order
  std::vector<int64_t> set_answers;   // the FILEs' answers reaching each
  std::vector<std::string> profiles;  // the hunt's list, with repeats
  int64_t files = 0;

  // Round r's input, seen by the hunt (from any of its threads).
  template <Coverable F>
  void saw(int64_t r, const std::string& input) {
    Tally t(rules_);
    if (!coverage_of<F>(input, t)) return;
    std::vector<int64_t> got;
    for (std::size_t rule : aimed) got.push_back(t.answers_of(rule));
    std::lock_guard<std::mutex> lock(m_);
    reached_[r] = std::move(got);
  }

  // "aimed at: RULE (N answers of the FILEs), ...; profiles: P xK, ..."
  std::string before() const {
    std::string s = "aimed at: ";
    for (std::size_t i = 0; i < aimed.size(); ++i) {
      s += std::string(i ? ", " : "") + rules_[aimed[i]].name + " (" +
           counted(set_answers[aimed[i]]) + ")";
    }
    s += " of " + std::to_string(files) + (files == 1 ? " FILE" : " FILEs") +
         "\nprofiles: ";
    std::vector<std::string> seen;
    for (const std::string& p : profiles) {
      if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
      seen.push_back(p);
      auto k = std::count(profiles.begin(), profiles.end(), p);
      s += std::string(seen.size() > 1 ? ", " : "") + p +
           (k > 1 ? " x" + std::to_string(k) : "");
    }
    return s + "\n";
  }

  // "reached in N rounds: RULE (N answers), ...": the hunt's first
  // rounds, as many as it counts (the same whatever the jobs, where more
  // were run beside them).
  std::string after(int64_t rounds) const {
    std::vector<int64_t> sum(aimed.size(), 0);
    {
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& [r, got] : reached_) {
        if (r >= rounds) break;
        for (std::size_t i = 0; i < got.size(); ++i) sum[i] += got[i];
      }
    }
    std::string s = "reached in " + std::to_string(rounds) +
                    (rounds == 1 ? " round: " : " rounds: ");
    for (std::size_t i = 0; i < aimed.size(); ++i) {
      s += std::string(i ? ", " : "") + rules_[aimed[i]].name + " (" +
           counted(sum[i]) + ")";
    }
    return s + "\n";
  }

 private:
  static std::string counted(int64_t n) {
    return n == 0 ? "no answer"
                  : std::to_string(n) + (n == 1 ? " answer" : " answers");
  }

  std::span<const Rule> rules_;
  mutable std::mutex m_;
  std::map<int64_t, std::vector<int64_t>> reached_;  // by round
};

// The aim of a hunt over g's profiles from the FILEs of o; false where a
// FILE cannot be covered (its line said on err) or no profile reaches a
// rule (said).
template <Coverable F>
bool aim_at(const Options& o, const Generation& g, Aim& aim, Sink& err) {
  Tally set(F::rules);
  Options co;
  co.jobs = o.jobs;
  for (const std::string& f : o.files) {
    if (cover<F>(co, Source{f}, set, err) != status::ok) return false;
  }
  aim.files = set.files;
  const std::size_t n = F::rules.size();
  aim.set_answers.resize(n);
  for (std::size_t r = 0; r < n; ++r) aim.set_answers[r] = set.answers_of(r);

  // What each profile reaches, from its samples.
  std::vector<std::string> names = g.profiles;
  if (names.empty()) names.push_back(g.profile);
  std::vector<std::vector<bool>> reaches(names.size(),
                                         std::vector<bool>(n, false));
  for (std::size_t p = 0; p < names.size(); ++p) {
    Generation one = g;
    one.profiles = {names[p]};
    one.profile = names[p];
    for (int64_t at : {12, 20}) {
      // The profile's round at that point of its growth, its own seed.
      Round round = round_of(F::about.profiles, F::about.knobs, one, at);
      StringSink text, said;
      if (generate<F>(round.g, text, said) != status::ok) continue;
      Tally t(F::rules);
      if (!coverage_of<F>(text.text, t)) continue;
      for (std::size_t r = 0; r < n; ++r)
        if (t.answers_of(r) > 0) reaches[p][r] = true;
    }
  }
  // The rules some profile reaches, the quarter the FILEs reach least.
  std::vector<int64_t> counts;
  std::vector<bool> reachable(n, false);
  for (std::size_t r = 0; r < n; ++r) {
    for (const auto& row : reaches) reachable[r] = reachable[r] || row[r];
    if (reachable[r]) counts.push_back(aim.set_answers[r]);
  }
  if (counts.empty()) {
    err.write_line(F::about.name, ": --aim: no profile reaches a rule\n");
    return false;
  }
  std::sort(counts.begin(), counts.end());
  const int64_t most_aimed = counts[(counts.size() + 3) / 4 - 1];
  for (std::size_t r = 0; r < n; ++r) {
    if (reachable[r] && aim.set_answers[r] <= most_aimed)
      aim.aimed.push_back(r);
  }
  // Each profile once in a turn and once more for each aimed rule it
  // reaches, taken in layers so that each turn mixes them.
  std::vector<int> weight(names.size(), 1);
  int most = 0;
  for (std::size_t p = 0; p < names.size(); ++p) {
    for (std::size_t r : aim.aimed) weight[p] += reaches[p][r] ? 1 : 0;
    most = std::max(most, weight[p]);
  }
  for (int layer = 1; layer <= most; ++layer) {
    for (std::size_t p = 0; p < names.size(); ++p)
      if (weight[p] >= layer) aim.profiles.push_back(names[p]);
  }
  return true;
}

}  // namespace filter
