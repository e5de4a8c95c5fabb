// The report of what --stress found, on standard output: the failure and
// the round (or kept case) it came from, how far it was shrunk, then a
// wrong answer as --check reports it (with the evidence against the found
// answer) or another failure by what was seen. The case is saved whole
// (--save-case), so the report's lines are lines of that file, or else
// shown whole; its picture and its copy in --keep's folder follow.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/harness/status.h"
#include "common/tools/save.h"
#include "common/tools/shrinking.h"

namespace filter {

template <Filter F>
std::string drawn(const Options& o, std::string_view input, Drawing& d);

namespace stress {

// Beyond this size a case is not read for a picture.
constexpr uint64_t kDrawnBytes = uint64_t{1} << 20;

template <Shrinkable F>
class Finding {
 public:
  Finding(Hunt& h, Shrunk& s) : h_(h), o_(h.o), s_(s) {}

  // The report, and the status: 1, or 128 + N after signal N.
  int report(const std::string& where) {
    const Verdict& v = s_.v;
    std::string text = std::string(F::about.name) +
                       ": --stress: " + verdict_text(v, o_) + " (" + where +
                       ")\n" + shrunk_line();
    std::string input;
    bool whole = read_all(s_.file.fd, input);
    text += "  took:     " +
            measured(v.took, whole ? filter_time<F>({s_.file.fd, &input}) : 0) +
            "\n";
    if (!v.said.empty() && v.kind != Verdict::wrong)
      text += "  said:     " + first_line(v.said) + "\n";
    if (!whole)
      return said(text + "  (no case: " + std::strerror(errno) + ")\n");
    // Saved first: the report then names the file's own lines.
    std::string saved;
    if (o_.save_case) {
      if (int err = save_with(*o_.save_case, [&](int fd) {
            return write_all(fd, input.data(), input.size());
          })) {
        saved =
            "  cannot save " + *o_.save_case + ": " + std::strerror(err) + "\n";
      } else {
        saved = "  saved:    " + *o_.save_case + "\n";
        label_ = *o_.save_case;
        kept_whole_ = true;
      }
    }
    if (v.kind == Verdict::wrong) text += checked(input);
    // A picture where --check draws none: of a failure that is not a wrong
    // answer, or of answers that go on after the last.
    if (o_.draw && (v.kind != Verdict::wrong || v.extra())) {
      Drawing d;
      text += drawn<F>(o_,
                       input.size() <= kDrawnBytes ? std::string_view(input)
                                                   : std::string_view(),
                       d);
    }
    text += saved;
    if (!kept_whole_) text += shown(input);
    if (o_.keep) text += kept(input);
    return said(text);
  }

 private:
  std::string shrunk_line() const {
    std::string line = "  shrunk:   ";
    if (!s_.again) {
      return line + "no: run again, it " + again_said(s_.instead) +
             ", so the failure is shown as found\n";
    }
    if (!s_.shrunk && stopping.load()) return line + "no, stopped\n";
    if (!s_.shrunk) return line + "no: it is not in the form of this data\n";
    line += "from " + std::to_string(s_.lines_before) + " lines to " +
            std::to_string(s_.lines_after) + " in " + std::to_string(s_.runs) +
            " runs";
    if (stopping.load()) line += ", stopped";
    if (s_.out_of_time) line += ", stopped after " + seconds(o_.shrink_time);
    if (s_.cut_short) {
      line += "; each pass held to " +
              seconds(kPassLimits * h_.judging.limits.wall) +
              ", so it may not be minimal";
    }
    return line + "\n";
  }

  std::string again_said(const Verdict& v) const {
    switch (v.kind) {
      case Verdict::pass:
        return "passed";
      case Verdict::skipped:
        return "was not judged";
      case Verdict::trouble:
        return "could not be run";
      default:
        return "failed otherwise (" + verdict_text(v, o_) + ")";
    }
  }

  // --check's report of the found answers against input's.
  std::string checked(const std::string& input) {
    child::Fd fd(memfd_create("found", MFD_CLOEXEC));
    if (fd.fd < 0 || found_into<F>({s_.file.fd, &input}, s_.v, fd.fd) != 0 ||
        lseek(fd.fd, 0, SEEK_SET) != 0)
      return "  (no report: " + std::string(std::strerror(errno)) + ")\n";
    Options co;
    co.jobs = 1;
    co.files = {label_};
    co.check = "found";
    co.check_fd = fd.fd;
    if (!s_.v.extra()) co.draw = o_.draw;
    StringSink text, said;
    filter::run<F>(co, {Source{label_, &input}}, text, said);
    return text.text + said.text;
  }

  static std::string shown(const std::string& input) {
    std::string text = "  case:\n";
    std::size_t at = 0;
    while (at < input.size()) {
      std::size_t end = input.find('\n', at);
      if (end == std::string::npos) end = input.size();
      text += "    ";
      text.append(input, at, end - at);
      text += "\n";
      at = end + 1;
    }
    return text;
  }

  // Named by its bytes: the same case is kept once.
  std::string kept(const std::string& input) {
    uint64_t h = 1469598103934665603u;
    for (unsigned char ch : input) h = (h ^ ch) * 1099511628211u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(h));
    std::string base = *o_.keep + "/" + F::about.name + "-" + hex;
    int err = save_with(base + ".in", [&](int fd) {
      return write_all(fd, input.data(), input.size());
    });
    if (err == 0) {
      err = save_with(base + ".out", [&](int fd) {
        FdSink to(fd);
        return answer<F>({s_.file.fd, &input}, to) == status::ok ? 0 : EIO;
      });
    }
    if (err != 0)
      return "  cannot keep " + base + ".in: " + std::strerror(err) + "\n";
    return "  kept:     " + base + ".in\n";
  }

  // The report on standard output, and the status; where it cannot be
  // written, one line on standard error and trouble.
  int said(const std::string& text) {
    if (int e = h_.out.write(text.data(), text.size())) {
      h_.say(std::string(F::about.name) +
             ": cannot write standard output: " + std::strerror(e) + "\n");
      return status::trouble;
    }
    return stopping.load() ? status::signalled(stopped_by.load())
                           : status::differs;
  }

  Hunt& h_;
  const Options& o_;
  Shrunk& s_;
  std::string label_ = "case";  // the case as the report names it
  bool kept_whole_ = false;     // saved, so not shown
};

}  // namespace stress
}  // namespace filter
