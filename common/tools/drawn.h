// --draw=FILE.svg: the picture of the case that a report or an explanation
// is about, made from the record of the answer in question (explain.h of
// each filter), never from the text of its reasons. Whether the case can be
// drawn is settled from its first unit before anything else is made; then
// the case is answered again in process, one job, with the record of that
// answer alone kept (and what only a picture reads: the case as it stands),
// and the filter's Draw lays the record out (draw.h).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/harness/filter.h"
#include "common/harness/status.h"
#include "common/tools/again.h"
#include "common/tools/draw.h"

namespace filter {

// The type of a filter's record of an answer: its worker's evidence.
template <class F>
using EvidenceOf =
    std::remove_cvref_t<decltype(std::declval<typename F::Worker&>().evidence)>;

// A filter that draws its cases: a Draw that lays out a record, and says
// from a case's first unit (with its line, as explaining reads it) why a
// case is too large to draw, or nothing.
template <class F>
concept Drawable = Filter<F> &&
    requires(const Picture<EvidenceOf<F>>& p,
             std::span<const typename F::Word> unit) {
  { F::Draw::svg(p) } -> std::same_as<std::string>;
  { F::Draw::too_large(unit) } -> std::same_as<std::string>;
};

namespace pictures {

// Text that keeps nothing of the answers: it counts them and the cases, and
// asks for the reasons (so the record) of answer `want` alone, from 1 (0:
// none), and for what a picture reads with it. The next answer's first
// reason ends the pass (Enough): the worker's record is then the one kept.
class Recorder final : public Text {
 public:
  explicit Recorder(int64_t want) : want_(want), buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
    explain_ = true;
    recording_ = want > 0;
    marks_ = &ends_;
  }
  struct Enough {};

  int64_t answers = 0;  // begun so far
  int64_t cases = 0;    // ended so far

  void flush() {
    passed();
    written_ += static_cast<uint64_t>(p_ - begin_);
    p_ = begin_;
    cases += static_cast<int64_t>(ends_.size());
    ends_.clear();
  }

 private:
  void spill() override { flush(); }
  bool wants_note() override {
    flush();
    if (written_ != last_) {  // the reasons of the next answer begin
      if (want_ > 0 && answers == want_) throw Enough{};
      ++answers;
      last_ = written_;
    }
    return answers == want_;
  }
  void put_note(int64_t, std::string_view) override {}
  void put_against(int64_t, std::string_view, std::string_view) override {}

  int64_t want_;
  uint64_t written_ = 0, last_ = UINT64_MAX;
  std::vector<uint32_t> ends_;
  std::unique_ptr<char[]> buf_;
};

// What a pass over an input found: its cases and answers, and the worker
// whose record is that of the answer wanted.
template <class F>
struct Pass {
  int64_t cases = 0, answers = 0;
  std::unique_ptr<typename F::Worker> worker;
};

// Answers input again with the record of answer `want` kept; bad input ends
// the pass where it stands.
template <class F>
Pass<F> record(std::string_view input, int64_t want) {
  Pass<F> out;
  out.worker = std::make_unique<typename F::Worker>();
  Scanner in(-1);
  in.load(input);
  typename F::Reader reader;
  reader.mode = {.many = false, .strict = false, .explain = true};
  Recorder text(want);
  try {
    answer_again<F>(in, reader, *out.worker, text);
  } catch (const Recorder::Enough&) {
  }
  out.cases = text.cases;
  out.answers = text.answers;
  return out;
}

// Why the first case of input is too large to draw, from its first unit;
// empty where it is not, or where input holds no case.
template <Drawable F>
std::string too_large(std::string_view input) {
  Scanner in(-1);
  in.load(input);
  typename F::Reader reader;
  reader.mode = {.many = false, .strict = false, .explain = true};
  Words<typename F::Word> words;
  try {
    if (!reader.next(in, words)) return {};
  } catch (const BadInput&) {
    return {};
  }
  return F::Draw::too_large(std::span<const typename F::Word>(words));
}

}  // namespace pictures

// The picture of input's one case, with answer d.answer of it (from 1; 0:
// its last) and the expected and found lines of a report.
template <Filter F>
std::string picture_of(std::string_view input, const Drawing& d) {
  if constexpr (!Drawable<F>) {
    return picture_saying("no pictures of these cases");
  } else {
    if (input.empty()) return picture_saying("the case is too large to draw");
    if (std::string why = pictures::too_large<F>(input); !why.empty())
      return picture_saying(why);
    pictures::Pass<F> seen = pictures::record<F>(input, 0);
    if (seen.cases > 1) {
      return picture_saying(std::to_string(seen.cases) +
                            " cases: a picture shows one");
    }
    if (seen.answers == 0) return picture_saying("no answer to draw");
    int64_t want =
        d.answer > 0 && d.answer <= seen.answers ? d.answer : seen.answers;
    pictures::Pass<F> got = pictures::record<F>(input, want);
    Picture<EvidenceOf<F>> p{&got.worker->evidence, want, d.expected, d.found};
    return F::Draw::svg(p);
  }
}

// The picture saved as --draw asks: the report's line that says where it
// went, or why there is none.
template <Filter F>
std::string drawn(const Options& o, std::string_view input, Drawing& d) {
  std::string svg = picture_of<F>(input, d);
  if (int err = save_text(*o.draw, svg))
    return "  drawn:    none: " + *o.draw + ": " + std::strerror(err) + "\n";
  return "  drawn:    " + *o.draw + "\n";
}

// --explain --draw: the inputs read whole first, answered with their
// reasons, then the picture of their one case, with its last answer.
template <Filter F>
int explain_drawn(const Options& o, Sink& out, Sink& err) {
  if (std::string no = guard(F::about.name, o, o.files); !no.empty()) {
    err.write_line(no, "\n");
    return status::usage;
  }
  std::vector<std::string> texts(o.files.size());
  std::vector<Source> inputs;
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
  int got = run<F>(o, inputs, out, err);
  if (got != status::ok) return got;
  // The one input that holds a case: the picture is of it; of several, the
  // picture says how many cases they hold.
  Drawing d;
  std::string svg = picture_of<F>({}, d);
  if constexpr (Drawable<F>) {
    const std::string* one = nullptr;
    int64_t cases = 0;
    for (const std::string& t : texts) {
      // A case too large to draw is not answered again: it counts as one.
      int64_t n = pictures::too_large<F>(t).empty()
                      ? pictures::record<F>(t, 0).cases
                      : 1;
      if (n > 0) one = &t;
      cases += n;
    }
    svg = cases > 1        ? picture_saying(std::to_string(cases) +
                                            " cases: a picture shows one")
          : one != nullptr ? picture_of<F>(*one, d)
                           : picture_saying("no case to draw");
  }
  if (int e = save_text(*o.draw, svg)) {
    std::string line = std::string(F::about.name) + ": --draw=" + *o.draw +
                       ": " + std::strerror(e) + "\n";
    err.write(line.data(), line.size());
    return status::bad;
  }
  return status::ok;
}

}  // namespace filter
