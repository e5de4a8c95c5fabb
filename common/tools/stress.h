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
#include <string>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/draw.h"
#include "common/tools/finding.h"
#include "common/tools/given.h"
#include "common/tools/hunt.h"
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
    std::string input, label;
    Verdict v;
    int64_t round = -1;
    bool generator_trouble = false;
    if (o.keep) stress::replay_kept<F>(h_, input, label, v);
    if (!v.fails() && !stress::stopping.load())
      round = stress::hunt_rounds<F>(h_, input, v, generator_trouble);
    h_.progress.clear();
    if (generator_trouble) {
      h_.say(v.said + "\n");
      return stress::stopping.load()
                 ? status::signalled(stress::stopped_by.load())
                 : status::trouble;
    }
    if (v.kind == Verdict::trouble)
      return cannot_run(stress::first_line(v.said));
    if (!v.fails()) {
      int64_t n = h_.rounds;
      std::string text =
          name + ": --stress: no failure in " + std::to_string(n) + " round" +
          (n == 1 ? "" : "s") +
          (n > 0 ? " (seeds " + std::to_string(o.generate->seed) + " to " +
                       std::to_string(o.generate->seed +
                                      static_cast<uint64_t>(n - 1)) +
                       ")"
                 : "") +
          (stress::stopping.load() ? ", stopped" : "") + "\n";
      if (int e = h_.out.write(text.data(), text.size())) {
        h_.say(name + ": cannot write standard output: " + std::strerror(e) +
               "\n");
        return status::trouble;
      }
      return stress::stopping.load()
                 ? status::signalled(stress::stopped_by.load())
                 : status::same;
    }
    // The round as --generate writes it again.
    std::string where = label;
    if (round >= 0)
      where = "round " + std::to_string(round + 1) + ": " +
              stress::round_of<F>(h_, round).command;
    stress::Shrunk s = stress::shrink<F>(h_, std::move(input), v);
    h_.progress.clear();
    return stress::Finding<F>(h_, s).report(where);
  }

 private:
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
};

template <Filter F>
int stress_main(const Options& o, Sink& out, Sink& err) {
  if constexpr (Shrinkable<F>) {
    return Stress<F>(o, out, err).run();
  } else {
    std::string line = std::string(F::about.name) + ": no --stress here\n";
    err.write(line.data(), line.size());
    return 2;
  }
}

}  // namespace filter
