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
    if (std::string no = guard(F::about.name, o, {}); !no.empty()) {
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
    // The command must be one the shell reads.
    if (std::string e = child::syntax_error(*o.stress); !e.empty())
      return cannot_run(e);
    std::string input, label;
    Verdict v;
    int64_t round = -1;
    if (o.keep) stress::replay_kept<F>(h_, input, label, v);
    if (!v.fails() && !stress::stopping.load())
      round = stress::hunt_rounds<F>(h_, input, v);
    h_.progress.clear();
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

// A filter that draws its cases: a Draw whose svg(d) is the picture.
template <class F>
concept Drawable = Shrinkable<F> && requires(const Drawing& d) {
  { F::Draw::svg(d) } -> std::same_as<std::string>;
};

template <Filter F>
std::string drawn(const Options& o, std::string_view input, Drawing& d) {
  std::string svg;
  if constexpr (Drawable<F>) {
    std::vector<shape::Case> cases;
    if (!input.empty() && F::Shape::read(input, cases) && cases.size() == 1) {
      d.c = std::move(cases.front());
      std::string expected;
      answers_of<F>(std::string(input), expected);
      d.answers = lines_in(expected);
      svg = F::Draw::svg(d);
    } else {
      svg =
          picture_saying(input.empty()      ? "the case is too large to draw"
                         : cases.size() > 1 ? std::to_string(cases.size()) +
                                                  " cases: a picture shows one"
                                            : "no case to draw");
    }
  } else {
    svg = picture_saying("no pictures of these cases");
  }
  if (int err = save_text(*o.draw, svg))
    return "  drawn:    none: " + *o.draw + ": " + std::strerror(err) + "\n";
  return "  drawn:    " + *o.draw + "\n";
}

// --explain --draw: the inputs read whole first, answered with their
// reasons, then the picture of their one case, with its last answer's
// reasons.
template <Filter F>
int explain_drawn(const Options& o, Sink& out, Sink& err) {
  if (std::string no = guard(F::about.name, o, o.files); !no.empty()) {
    err.write_line(no, "\n");
    return status::usage;
  }
  std::vector<std::string> texts(o.files.size());
  std::vector<Source> inputs;
  std::string all;
  for (std::size_t i = 0; i < o.files.size(); ++i) {
    const std::string& f = o.files[i];
    int fd = f == "-" ? 0 : open(f.c_str(), O_RDONLY | O_CLOEXEC);
    bool whole = fd >= 0;
    char buf[65536];
    while (whole) {
      ssize_t k = read(fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        whole = k == 0;
        break;
      }
      texts[i].append(buf, static_cast<std::size_t>(k));
    }
    if (fd > 0) close(fd);
    // One it cannot read is left to the run, which says why.
    inputs.push_back(whole ? Source{f, &texts[i]} : Source{f});
  }
  int status = run<F>(o, inputs, out, err);
  if (status != 0) return status;
  std::string cases_text;
  for (const std::string& t : texts) {
    std::vector<shape::Case> cs;
    if constexpr (Shrinkable<F>) {
      if (!F::Shape::read(t, cs)) cs.clear();
      for (const shape::Case& c : cs) F::Shape::write(c, cases_text);
    }
  }
  cases_text += F::terminator;
  Drawing d;
  std::string explained;
  answers_of<F>(cases_text, explained, true);
  std::vector<std::string> rows = lines_in(explained);
  // The last answer and its reasons.
  std::size_t last = rows.size();
  while (last > 0 &&
         (rows[last - 1].empty() || rows[last - 1].starts_with("# ")))
    --last;
  for (std::size_t i = last; i < rows.size(); ++i) {
    if (!rows[i].starts_with("# ")) continue;
    std::string why = rows[i].substr(2);
    if (why.starts_with("line ")) why = why.substr(why.find(": ") + 2);
    (why.starts_with("not ") ? d.against : d.reasons).push_back(why);
  }
  if (last > 0) d.expected = d.found = rows[last - 1];
  d.answer = -1;  // the last
  std::string line = drawn<F>(o, cases_text, d);
  if (!line.starts_with("  drawn:    none: ")) return 0;
  line = std::string(F::about.name) + ": --draw=" +
         line.substr(std::string_view("  drawn:    none: ").size());
  err.write(line.data(), line.size());
  return 1;
}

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
