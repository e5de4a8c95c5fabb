// --stress=COMMAND: the hunt for an input on which a user's solution
// answers otherwise than the filter, in the order a hunt goes: the command
// checked, the kept cases and the rounds (hunt.h, judged by verdict.h,
// run by child.h under a reaper), the failure shrunk (shrinking.h), the
// report (finding.h). Then the pictures of a case that the reports draw.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/aim.h"
#include "common/tools/draw.h"
#include "common/tools/finding.h"
#include "common/tools/given.h"
#include "common/tools/rounds.h"
#include "common/tools/shrinking.h"

namespace filter {

// The filter's answers to input, in expected; false where it is not a good
// input.
template <Filter F>
bool answers_of(const std::string& input, std::string& expected,
                bool explain = false) {
  Options mo;
  mo.jobs = 1;
  mo.files = {"-"};
  mo.explain = explain;
  mo.keep_tables = true;
  StringSink text, said;
  int st = filter::run<F>(mo, {Source{"-", &input}}, text, said);
  expected = std::move(text.text);
  return st == 0;
}

inline std::vector<std::string> lines_in(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

template <Shrinkable F>
class Stress {
  using Verdict = stress::Verdict;

 public:
  Stress(const Options& o, Sink& out, Sink& err) : h_(o, out, err) {}

  // f sees each round's input as it is made.
  void watch(std::function<void(int64_t, const std::string&)> f) {
    h_.seen = std::move(f);
  }
  // The rounds that count, as the report counts them: up to the failing
  // one, or every round judged.
  int64_t rounds_counted() const { return h_.rounds; }

  int run() {
    const Options& o = h_.o;
    const std::string name = F::about.name;
    if (std::string no = guard(F::about.name, o, o.files); !no.empty()) {
      h_.say(no + "\n");
      return status::trouble;
    }
    stress::catch_stops();
    // Every run sets up buffers of a megabyte or so; from the heap they are
    // used again, where mapped afresh each unmapping would stall every
    // thread.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (o.keep && !make_folder(*o.keep)) return status::trouble;
    // The profiles and knobs must do: what --generate would refuse.
    if (int st = unmet<F>(*o.generate, h_.err); st != status::ok) return st;
    // The command must be one the shell reads; the generator too.
    if (std::string e = child::syntax_error(*o.stress); !e.empty())
      return cannot_run(e);
    if (o.generator) {
      if (std::string e = child::syntax_error(*o.generator); !e.empty()) {
        h_.say(std::string(F::about.name) + ": --generator: cannot run '" +
               *o.generator + "': " + e + "\n");
        return status::trouble;
      }
    }
    // A given test set, judged.
    if (!o.files.empty()) return stress::Given<F>(h_).run();
    // The kept cases first, then the rounds; each failure shrunk and
    // reported, until --failures of them differ once shrunk.
    std::vector<std::string> kept;
    if (o.keep) kept = stress::kept_cases(*o.keep);
    std::size_t kept_from = 0;
    int64_t round_from = 0;
    int st = status::same;
    for (;;) {
      std::string input, label;
      Verdict v;
      int64_t round = -1;
      bool generator_trouble = false;
      if (kept_from < kept.size()) {
        std::ptrdiff_t k =
            stress::replay_kept<F>(h_, kept, kept_from, input, label, v);
        kept_from = k < 0 ? kept.size() : static_cast<std::size_t>(k) + 1;
      }
      if (!v.fails() && !stress::stopping.load()) {
        round = stress::hunt_rounds<F>(h_, round_from, input, v,
                                       generator_trouble, known_);
        if (round >= 0) round_from = round + 1;
      }
      h_.progress.clear();
      if (generator_trouble) {
        h_.say(v.said + "\n");
        return finally(status::trouble);
      }
      if (v.kind == Verdict::trouble)
        return cannot_run(stress::first_line(v.said));
      if (!v.fails()) break;
      if (known_.keys.count(v.key()) > 0) {  // a kept case of a known kind
        ++known_.same;
        continue;
      }
      // The round as --generate (or the generator) writes it again.
      std::string where = label;
      if (round >= 0)
        where = "round " + std::to_string(round + 1) + ": " +
                stress::round_of<F>(h_, round).command;
      stress::Shrunk s = stress::shrink<F>(h_, std::move(input), v);
      h_.progress.clear();
      // Of these kinds, later failures are taken for this one.
      known_.keys.insert(v.key());
      known_.keys.insert(s.v.key());
      std::string shrunk;
      if (!stress::read_all(s.file.fd, shrunk) || seen_.insert(shrunk).second) {
        st = stress::Finding<F>(h_, s).report(where);
        ++reported_;
        if (st != status::differs) return st;
      } else {
        ++known_.same;
      }
      if (static_cast<int64_t>(reported_) >= o.failures ||
          stress::stopping.load())
        break;
      if (kept_from >= kept.size() &&
          (round_from >= (o.runs > 0 ? o.runs : stress::kRuns) ||
           (o.seconds > 0 && child::now() - h_.start >= o.seconds)))
        break;
    }
    if (reported_ > 0 && o.failures == 1) return finally(st);
    return finally(say_end());
  }

 private:
  // The hunt's last line: no failure, or with --failures how many.
  int say_end() {
    const Options& o = h_.o;
    int64_t n = h_.rounds;
    std::string rounds =
        std::to_string(n) + " round" + (n == 1 ? "" : "s") +
        (n > 0 ? " (seeds " + std::to_string(o.generate->seed) + " to " +
                     std::to_string(o.generate->seed +
                                    static_cast<uint64_t>(n - 1)) +
                     ")"
               : "");
    std::string text = std::string(F::about.name) + ": --stress: ";
    if (reported_ == 0) {
      text += "no failure in " + rounds;
    } else {
      text += std::to_string(reported_) +
              (reported_ == 1 ? " failure" : " failures that differ");
      if (static_cast<int64_t>(reported_) < o.failures)
        text += ", of " + std::to_string(o.failures) + " asked,";
      text += " in " + rounds;
      if (known_.same > 0)
        text += "; " + std::to_string(known_.same) +
                (known_.same == 1 ? " more failure was" : " more were") +
                " of a kind reported";
    }
    text += (stress::stopping.load() ? ", stopped" : "") + std::string("\n");
    if (int e = h_.out.write(text.data(), text.size())) {
      h_.say(render(F::about.name,
                    Diagnostic::plain("cannot write standard output", e)) +
             "\n");
      return status::trouble;
    }
    return reported_ > 0 ? status::differs : status::same;
  }

  int finally(int st) const {
    return stress::stopping.load()
               ? status::signalled(stress::stopped_by.load())
               : st;
  }

  int cannot_run(const std::string& why) {
    h_.say(std::string(F::about.name) + ": --stress: cannot run '" +
           *h_.o.stress + "'" + (why.empty() ? "" : ": " + why) + "\n");
    return stress::stopping.load()
               ? status::signalled(stress::stopped_by.load())
               : status::trouble;
  }

  bool make_folder(const std::string& dir) {
    struct stat st;
    if (mkdir(dir.c_str(), 0777) != 0 &&
        (errno != EEXIST || stat(dir.c_str(), &st) != 0 ||
         !S_ISDIR(st.st_mode))) {
      h_.say(std::string(F::about.name) + ": --keep=" + dir + ": " +
             std::strerror(errno == EEXIST ? ENOTDIR : errno) + "\n");
      return false;
    }
    return true;
  }

  stress::Hunt h_;
  std::set<std::string> seen_;  // the cases reported, as shrunk
  stress::Known known_;         // the kinds of failure reported
  std::size_t reported_ = 0;
};

// --stress --aim FILE...: the hunt over the profiles that reach what the
// FILEs reach least, between what it aims at and what it reached.
template <class F>
int aimed_stress(const Options& o, Sink& out, Sink& err) {
  auto say = [&](const std::string& s) { err.write(s.data(), s.size()); };
  if (std::string no = guard(F::about.name, o, o.files); !no.empty()) {
    say(no + "\n");
    return status::trouble;
  }
  Aim aim(F::rules);
  if (!aim_at<F>(o, *o.generate, aim, err)) return status::trouble;
  Options a = o;
  a.files.clear();
  a.generate->profiles = aim.profiles;
  a.generate->profile = aim.profiles.front();
  auto put = [&](const std::string& s) {
    if (int e = out.write(s.data(), s.size())) {
      say(std::string(F::about.name) +
          ": cannot write standard output: " + std::strerror(e) + "\n");
      return false;
    }
    return true;
  };
  if (!put(aim.before())) return status::trouble;
  Stress<F> s(a, out, err);
  s.watch([&aim](int64_t r, const std::string& in) { aim.saw<F>(r, in); });
  int st = s.run();
  if (st != status::same && st != status::differs) return st;
  return put(aim.after(s.rounds_counted())) ? st : status::trouble;
}

template <Filter F>
int stress_main(const Options& o, Sink& out, Sink& err) {
  if constexpr (Shrinkable<F>) {
    if constexpr (Coverable<F>) {
      if (o.aim) return aimed_stress<F>(o, out, err);
    }
    return Stress<F>(o, out, err).run();
  } else {
    std::string line = std::string(F::about.name) + ": no --stress here\n";
    err.write(line.data(), line.size());
    return 2;
  }
}

}  // namespace filter
