// --generate-tests=DIR: a test set written into DIR from a plan: tests,
// each a profile of --generate with seeds (one test a seed), a number of
// cases and knobs, given as the operands or the lines of --plan=FILE. Each
// test is written as NN.in and its answers, the filter's own, as NN.ans,
// numbered in the plan's order. Nothing is overwritten: every name is
// checked before anything is written, and each file is written beside its
// target under a temporary name and renamed into place only where no file
// has the name. The report ends with the coverage table of what was
// written.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/coverage.h"

namespace filter {

namespace testset {

// A test of the plan: what --generate asks for, and the plan's words.
struct Test {
  Generation g;
  std::string said;
};

// The tests of one plan entry: PROFILE, then fields seed=N or seed=A-B,
// cases=N and KNOB=N, separated by commas or blanks. False, with why, for
// anything else.
inline bool parse(const About& about, std::string_view entry,
                  std::vector<Test>& out, std::string& why) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : std::string(entry) + " ") {
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  if (words.empty()) {
    why = "an empty test";
    return false;
  }
  Generation g;
  g.profile = words[0];
  bool known = false;
  for (const Profile& p : about.profiles) known = known || g.profile == p.name;
  if (!known) {
    why = "unknown profile '" + g.profile + "'";
    return false;
  }
  uint64_t first = 1, last = 1;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t eq = words[i].find('=');
    std::string key = words[i].substr(0, eq);
    std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
    int64_t n = 0;
    if (key == "seed") {
      std::size_t dash = value.find('-');
      if (!detail::seed(value.substr(0, dash), first) ||
          !detail::seed(dash == std::string::npos ? value.substr(0, dash)
                                                  : value.substr(dash + 1),
                        last) ||
          last < first || last - first >= 100000) {
        why = "seed '" + value + "' is not N or A-B (at most 100000 seeds)";
        return false;
      }
      continue;
    }
    if (key == "cases") {
      if (!detail::whole(value, 0, INT64_MAX / 4, g.cases)) {
        why = "cases '" + value + "' is not a whole number from 0 on";
        return false;
      }
      continue;
    }
    const Knob* knob = nullptr;
    for (const Knob& k : about.knobs) {
      if (key == k.name) knob = &k;
    }
    if (knob == nullptr) {
      why = "unknown field '" + words[i] + "' (seed, cases or a knob)";
      return false;
    }
    if (!detail::whole(value, knob->least, knob->most, n)) {
      why = std::string(knob->name) + " '" + value +
            "' is not a whole number from " + std::to_string(knob->least) +
            " to " + std::to_string(knob->most);
      return false;
    }
    g.knobs[knob->name] = n;
  }
  for (uint64_t s = first;; ++s) {
    Test t{g, g.profile + ", seed " + std::to_string(s)};
    t.g.seed = s;
    if (g.cases >= 0) t.said += ", cases " + std::to_string(g.cases);
    for (const auto& [k, v] : g.knobs)
      t.said += ", " + k + " " + std::to_string(v);
    out.push_back(std::move(t));
    if (s == last) break;
  }
  return true;
}

// Text that stops at its first chunk: enough of a generator's run to know
// that it honours its knobs, which it says before writing anything.
class Probe final : public Text {
 public:
  Probe() : buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
  }
  struct Enough {};

 private:
  void spill() override { throw Enough{}; }
  std::unique_ptr<char[]> buf_;
};

// Writes text into a file of its own beside dir/name, then renames it to
// that name only where nothing has it; 0, or the errno of the failure.
inline int write_new(const std::string& dir, const std::string& name,
                     std::string_view text) {
  std::string tmp = dir + "/." + name + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // The modes a file made by open gets, not mkstemp's 0600.
  mode_t mask = umask(0);
  umask(mask);
  int err = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
  if (err == 0) err = write_all(fd, text.data(), text.size());
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  std::string target = dir + "/" + name;
  if (err == 0 && renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(),
                            RENAME_NOREPLACE) != 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {  // no such rename here: a link
      err = link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
  }
  unlink(tmp.c_str());  // after a rename, nothing has this name
  return err;
}

}  // namespace testset

// --generate-tests=DIR: the plan's tests written into DIR, then the
// coverage table of what was written.
namespace testset {
template <Coverable F>
int write(const Options& o, Sink& out, Sink& err);
}  // namespace testset

template <Filter F>
int tests_main(const Options& o, Sink& out, Sink& err) {
  if constexpr (!Coverable<F>) {
    err.write_line(F::about.name, ": no --generate-tests here\n");
    return status::usage;
  } else {
    return testset::write<F>(o, out, err);
  }
}

namespace testset {

template <Coverable F>
int write(const Options& o, Sink& out, Sink& err) {
  const char* name = F::about.name;
  auto refuse = [&](const std::string& why, int st = status::usage) {
    std::string line = std::string(name) + ": --generate-tests: " + why + "\n";
    err.write(line.data(), line.size());
    return st;
  };
  const std::string& dir = *o.tests_dir;
  // The plan: --plan's lines, then the operands.
  std::vector<std::string> entries;
  if (o.plan) {
    std::string text;
    int fd = *o.plan == "-" ? 0 : open(o.plan->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(*o.plan + ": " + std::strerror(errno));
    char buf[4096];
    for (;;) {
      ssize_t k = read(fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        int e = errno;
        if (fd > 0) close(fd);
        return refuse(*o.plan + ": " + std::strerror(e));
      }
      if (k == 0) break;
      text.append(buf, static_cast<std::size_t>(k));
      if (text.size() > (std::size_t{1} << 20))
        return refuse(*o.plan + ": more than 1 MiB: not a plan");
    }
    if (fd > 0) close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t ink = line.find_first_not_of(" \t");
      if (ink != std::string::npos && line[ink] != '#') entries.push_back(line);
    }
  }
  for (const std::string& f : o.files) entries.push_back(f);
  std::vector<Test> tests;
  for (const std::string& e : entries) {
    std::string why;
    if (!parse(F::about, e, tests, why))
      return refuse("test '" + e + "': " + why);
  }
  if (tests.empty())
    return refuse("no test given (PROFILE[,seed=N|A-B][,cases=N][,KNOB=N])");
  // Every profile honours its knobs, before anything is written.
  for (const Test& t : tests) {
    Probe probe;
    try {
      F::generate(t.g, probe);
    } catch (const Probe::Enough&) {
    } catch (const Unmet& u) {
      return refuse("test '" + t.said + "': " + u.why);
    }
  }
  // The folder, made if need be, and none of the names taken.
  std::size_t wide =
      std::max<std::size_t>(2, std::to_string(tests.size()).size());
  auto numbered = [&](std::size_t i, const char* ext) {
    std::string n = std::to_string(i + 1);
    return std::string(wide - n.size(), '0') + n + ext;
  };
  struct stat st;
  if (mkdir(dir.c_str(), 0777) != 0 &&
      (errno != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return refuse(dir + ": " +
                  std::strerror(errno == EEXIST ? ENOTDIR : errno));
  for (std::size_t i = 0; i < tests.size(); ++i) {
    for (const char* ext : {".in", ".ans"}) {
      std::string path = dir + "/" + numbered(i, ext);
      if (lstat(path.c_str(), &st) == 0)
        return refuse(path + " exists: nothing written", status::trouble);
    }
  }
  // Each test in turn: its input, its answers, its coverage.
  Tally tally(F::rules);
  std::string report = std::string(name) + ": wrote " +
                       std::to_string(tests.size()) + " test" +
                       (tests.size() == 1 ? "" : "s") + " in " + dir + "\n";
  Options each = o;
  each.tests_dir.reset();
  each.plan.reset();
  each.coverage.reset();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    StringSink input, answers, said;
    if (generate<F>(tests[i].g, input, said) != status::ok ||
        run<F>(each, {Source{"-", &input.text}}, answers, said) != status::ok ||
        !said.text.empty()) {
      err.write(said.text.data(), said.text.size());
      return refuse("test '" + tests[i].said + "' cannot be answered",
                    status::trouble);
    }
    for (auto [ext, text] :
         {std::pair{".in", &input.text}, std::pair{".ans", &answers.text}}) {
      if (int e = write_new(dir, numbered(i, ext), *text)) {
        return refuse(dir + "/" + numbered(i, ext) + ": " + std::strerror(e),
                      status::trouble);
      }
    }
    if (cover<F>(each, Source{numbered(i, ".in"), &input.text}, tally, said) !=
        status::ok)
      err.write(said.text.data(), said.text.size());
    report += "  " + numbered(i, ".in") + ", " + numbered(i, ".ans") + ": " +
              tests[i].said + "\n";
  }
  report +=
      o.coverage && *o.coverage == "tsv" ? tally.tsv() : tally.table(name);
  if (int e = out.write(report.data(), report.size())) {
    std::string line = std::string(name) +
                       ": cannot write standard output: " + std::strerror(e) +
                       "\n";
    err.write(line.data(), line.size());
    return status::bad;
  }
  return status::ok;
}

}  // namespace testset

}  // namespace filter
