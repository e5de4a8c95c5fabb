// The harness of the three filters: the command line, the inputs in turn,
// the reading into batches, the way of the answers (at once, or through the
// workers) and the run's faults. A program gives it a type that meets the
// concept Filter below.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/framing/frames.h"
#include "common/harness/diagnostic.h"
#include "common/harness/faults.h"
#include "common/harness/options.h"
#include "common/harness/status.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/reading/scanner.h"
#include "common/threads/pipeline.h"
#include "common/threads/stream.h"
#include "common/tools/check.h"
#include "common/tools/generation.h"
#include "common/tools/save.h"
#include "common/writing/output.h"

namespace filter {

// What a program gives the harness:
//
//   about    its name and what --help says of it;
//   Word     what its reader encodes units in;
//   Reader   one per input. next(in, words) reads one unit (a case, or a
//            line of a long one) and appends it to words, or returns false
//            at the terminator or where the input ends instead of a case;
//            bad input leaves through filter::fail. A unit is appended only
//            after the reader's last call of the scanner for it: a scanner
//            call may hand the words so far on to be answered, and they
//            must hold whole units. inside_case() tells whether the last
//            unit left a case open; frame(text) writes the last unit as
//            --frame does. mode: the modes it reads in (batch.h), set by
//            the harness before the first unit. Optional: rest(), the words
//            still to come of the open case, where the reader knows them;
//   Worker   one per thread, the model's tables. answer(units, continues,
//            text) answers the units; continues is false when the first of
//            them does not continue the case that the units before left
//            open, which is then dropped. It calls text.end_case() once
//            after the answers of each case that ends in the units (held
//            by CaseEnds where FILTER_CHECKS is defined);
//   generate(g, text) writes the seeded test data that g asks for;
//   terminator: what ends an input after a case (a saved case gets it);
//   free_space: whether white space before a case means nothing.
template <class F>
concept Filter = requires {
  requires std::same_as<std::remove_cv_t<decltype(F::about)>, About>;
  typename F::Word;
  typename F::Reader;
  typename F::Worker;
}
&&std::default_initializable<typename F::Reader>&&
    std::default_initializable<typename F::Worker>&& requires(
        typename F::Reader& r, const typename F::Reader& cr, Scanner& in,
        Words<typename F::Word>& words, Text& text) {
  { r.next(in, words) } -> std::same_as<bool>;
  { cr.inside_case() } -> std::same_as<bool>;
  cr.frame(text);
}
&&requires(typename F::Worker& w, std::span<const typename F::Word> units,
           bool continues, Text& text) {
  w.answer(units, continues, text);
}
&&requires(const Generation& g, Text& text) { F::generate(g, text); }
&&requires(typename F::Frames& f, const typename F::Frames& cf,
           typename F::Reader& r, const char* p) {
  { f.scan(p, std::size_t{}, bool{}) } -> std::same_as<Frame>;
  r.resume(cf.mark());
  { r.mode } -> std::same_as<Mode&>;
}
&&requires {
  { F::terminator } -> std::convertible_to<std::string_view>;
  { F::free_space } -> std::convertible_to<bool>;
};

// Text sent to a sink a chunk at a time. The first failed write is recorded
// in the run's faults and the rest dropped; or, with stop, the writer is
// stopped there (Stopped).
class SinkText final : public Text {
 public:
  SinkText(Sink& to, Faults& faults, bool stop = false, bool explain = false)
      : to_(to), faults_(faults), stop_(stop), buf_(new char[kChunk]) {
    begin_ = p_ = buf_.get();
    end_ = begin_ + kChunk;
    explain_ = explain;
  }
  void flush() {
    passed();
    auto n = static_cast<std::size_t>(p_ - begin_);
    p_ = begin_;
    std::size_t at = 0;
    for (uint32_t m : cases_) {  // where answers are checked
      put_out(begin_ + at, m - at);
      to_.end_case();
      at = m;
    }
    cases_.clear();
    put_out(begin_ + at, n - at);
  }
  // Keeps the ends of cases for the sink (checking).
  void mark_cases() { marks_ = &cases_; }

 private:
  void put_out(const char* p, std::size_t n) {
    if (failed_ || n == 0) return;
    if (int err = to_.write(p, n)) {
      failed_ = true;
      faults_.write_failed(err);
      if (stop_) throw Stopped{};
    }
  }
  void spill() override { flush(); }
  Sink& to_;
  Faults& faults_;
  bool stop_;
  std::unique_ptr<char[]> buf_;
  bool failed_ = false;
  std::vector<uint32_t> cases_;
};

// One job: the reading thread parses each input and answers it itself, a
// batch of units at a time (and --frame writes each case instead). It
// alone decides where a batch stands in the stream of cases.
template <Filter F>
class Run {
  using Word = typename F::Word;
  // Units of input per batch.
  static constexpr std::size_t kUnits = kBatchBytes / sizeof(Word);

 public:
  // kept: where answers are checked, the input is kept there, with where
  // each case begins and ends.
  Run(Sink& out, Faults& faults, const Options& o, Retained* kept)
      : out_(out, faults, false, o.explain),
        faults_(faults),
        o_(o),
        kept_(kept) {
    if (kept != nullptr) out_.mark_cases();
    words_.reserve(kUnits);
  }
  ~Run() {
    if (o_.keep_tables && model_) kept_model() = std::move(model_);
  }

  // A fault's line, after the answers of everything read.
  void diagnostic(const Fault& f) {
    out_.flush();
    faults_.report(f);
  }
  void finish() { out_.flush(); }

  // Reads one input through in; label names a FILE (null for standard input).
  Outcome read(Scanner& in, const std::string* label) {
    typename F::Reader reader;
    // A reader may take many units at a time, except where each is framed.
    reader.mode = {
        .many = !o_.frame, .strict = o_.strict, .explain = o_.explain};
    words_.clear();
    bool continues = false;
    std::string pending;  // --frame: the text of the case not yet whole
    StringText framed(pending);
    int64_t line = 1;
    CaseEnds ends;
    auto answer = [&] {
      if (!words_.empty() && !faults_.stopping()) {
        if (!model_) {
          if (o_.keep_tables) model_ = std::move(kept_model());
          if (!model_) model_ = std::make_unique<typename F::Worker>();
        }
        ends.answer(out_, [&] {
          model_->answer(std::span<const Word>(words_), continues, out_);
        });
      }
      ends.drop();
      words_.clear();
      continues = reader.inside_case();
    };
    // Nothing waits for input it does not need: before a read that would
    // wait, the answers so far go out.
    in.before_read = [&] {
      if (faults_.stopping()) throw Stopped{};
      if (in.ready()) return;
      line = in.line();
      answer();
      out_.flush();
      // The answers gone out may have differed in the case just read: a
      // report then waits for no more input.
      if (faults_.stopping()) throw Stopped{};
    };
    struct Unhook {
      Scanner& in;
      ~Unhook() { in.before_read = nullptr; }
    } unhook{in};
    bool open = false;  // checking: a case is begun and not yet whole
    Fault f = reading(
        label, [&] { return std::max(line, in.line()); },
        [&] {
          for (;;) {
            uint64_t from = kept_ != nullptr ? in.offset() : 0;
            int64_t at = in.scan_line();
            if (!reader.next(in, words_)) break;
            if (!reader.inside_case()) ends.ended();
            if (kept_ != nullptr) {  // checking: each case is kept, counted
              if (!open) {
                if (!faults_.reading(++cases_)) throw Stopped{};
                kept_->begin_case(cases_, from, at, label);
              }
              open = reader.inside_case();
              if (!open) {
                kept_->end_case(cases_, in.offset());
                if (!faults_.ended(cases_)) throw Stopped{};
              }
            }
            if (o_.frame) {
              words_.clear();
              reader.frame(framed);
              if (reader.inside_case()) continue;
              framed.flush();
              out_.put(pending);
              pending.clear();
            } else if (words_.size() >= kUnits - kUnits / 16) {
              line = in.line();
              answer();
            }
          }
          answer();
        },
        [&](Fault& f) {
          // Checking: the case a fault in the input cuts short ends where
          // reading stopped. The units before it are answered, then its
          // line goes out.
          if (f.kind == Fault::input && kept_ != nullptr && open) {
            kept_->cut_case(cases_, in.offset());
            f.in_case = cases_;
          }
          answer();
        });
    switch (f.kind) {
      case Fault::none:
        return Outcome::ok;
      case Fault::stopped:
        return Outcome::stop;
      case Fault::input:
        diagnostic(f);
        return Outcome::failed;
      case Fault::fatal:
        // No memory while reading: the answers so far, then the line.
        diagnostic(f);
        break;
    }
    return Outcome::stop;
  }

 private:
  SinkText out_;
  Faults& faults_;
  const Options& o_;
  Retained* kept_;
  Words<Word> words_;
  static std::unique_ptr<typename F::Worker>& kept_model() {
    static thread_local std::unique_ptr<typename F::Worker> model;
    return model;
  }
  std::unique_ptr<typename F::Worker> model_;
  int64_t cases_ = 0;  // begun so far, across the inputs
};

// A picture of a case (stress.h): the report's line that says where it went
// or why there is none.
template <Filter F>
std::string drawn(const Options& o, std::string_view input, Drawing& d);

// The report of a check's first difference, on out; with --save-case, the
// case that differs saved as an input of its own: as the report reads it,
// with the terminator after it where it is whole.
template <Filter F>
void report_difference(const Options& o, const Checker& c, const Retained& kept,
                       Sink& out, Faults& faults) {
  Drawing picture;
  std::string text = report_of<F>(c, kept, o.strict, &picture);
  Retained::Case k;
  // The picture, of a case small enough to be seen.
  if (o.draw && c.difference().case_no > 0 &&
      kept.find(c.difference().case_no, k, F::free_space)) {
    constexpr uint64_t kMost = uint64_t{1} << 20;
    std::string input;
    if (k.to - k.from <= kMost) {
      input.resize(static_cast<std::size_t>(k.to - k.from));
      std::size_t got = 0;
      while (got < input.size()) {
        std::size_t n =
            kept.read(k.from + got, input.data() + got, input.size() - got);
        if (n == 0) break;
        got += n;
      }
      input.resize(got);
      input += F::terminator;
    }
    text += drawn<F>(o, input, picture);
  }
  if (o.save_case && c.difference().case_no > 0 &&
      kept.find(c.difference().case_no, k, F::free_space)) {
    int err = save_kept(*o.save_case, kept, k.from, k.to,
                        k.whole ? F::terminator : std::string_view());
    if (err != 0) {
      faults.say(Diagnostic::unreadable(*o.save_case, err));
      faults.trouble();
    } else {
      text += "  saved:    " + *o.save_case + "\n";
    }
  }
  if (int err = out.write(text.data(), text.size())) faults.write_failed(err);
}

// An input: a FILE to open, "-" for standard input, or (in the tests) bytes
// in memory, handed over in pieces of the given sizes as a pipe might.
struct Source {
  std::string name;
  const std::string* data = nullptr;
  std::vector<std::size_t> pieces = {};
};

template <Filter F>
int run_all(const Options& o, const std::vector<Source>& inputs, Sink& out,
            Faults& faults);

// Answers the inputs in turn, the answers to out and diagnostics to err;
// returns the exit status. No memory where no place is known: the answers
// so far, then one line.
template <Filter F>
int run(const Options& o, const std::vector<Source>& inputs, Sink& out,
        Sink& err) {
  Faults faults(F::about.name, err);
  try {
    return run_all<F>(o, inputs, out, faults);
  } catch (const std::bad_alloc&) {
    faults.no_memory();
    return faults.end();
  }
}

template <Filter F>
int run_all(const Options& o, const std::vector<Source>& inputs, Sink& out,
            Faults& faults) {
  // Checking: the answers go to the checker, and the input is kept.
  std::unique_ptr<Retained> kept;
  std::unique_ptr<Checker> checker;
  int answers = -1;
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd > 0) close(fd);
    }
  } closer{answers};
  if (o.check) {
    faults.checking();
    std::vector<std::string> named;
    for (const Source& src : inputs) {
      if (src.data == nullptr) named.push_back(src.name);
    }
    std::string refused =
        o.check_fd >= 0 ? std::string()
                        : guard(F::about.name, *o.check, o.save_case, named);
    if (!refused.empty()) {
      faults.fatal(refused);
      return faults.end();
    }
    answers = o.check_fd >= 0   ? dup(o.check_fd)
              : *o.check == "-" ? 0
                                : open(o.check->c_str(), O_RDONLY | O_CLOEXEC);
    if (answers < 0) {
      int err = errno;  // saved before the line's text is made
      faults.report(Fault{Fault::fatal, Diagnostic::unreadable(*o.check, err)});
      return faults.end();
    }
    kept = std::make_unique<Retained>();
    checker = std::make_unique<Checker>(answers, *o.check, faults, *kept);
  }
  Sink& to = checker ? *checker : out;
  // Each input opened in turn, for read(source, label); a FILE that cannot
  // be opened is said in its place, even after a failed write: one job
  // would have.
  auto each = [&](auto&& read, auto&& say) {
    for (const Source& src : inputs) {
      if (faults.over()) break;
      const std::string* label = src.name == "-" ? nullptr : &src.name;
      int fd = -1;
      if (src.data == nullptr && label != nullptr &&
          (fd = open(src.name.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        int err = errno;  // saved before the line's text is made
        say(Fault{Fault::input, Diagnostic::unreadable(label, err)});
        continue;
      }
      Outcome got =
          faults.stopping()
              ? Outcome::stop
              : read(src, label == nullptr && src.data == nullptr ? 0 : fd,
                     label);
      if (fd > 0) close(fd);
      if (got == Outcome::stop) break;
    }
  };
  std::unique_ptr<Pipeline<F>> pipe;
  if (o.jobs > 1 && !o.frame)
    pipe = Pipeline<F>::make(o.jobs, to, faults, o, kept.get(), o.tuning);
  if (pipe) {
    RawInput raw;
    try {
      each(
          [&](const Source& src, int fd, const std::string* label) {
            if (src.data != nullptr) {
              raw.open_memory(*src.data, src.pieces);
            } else {
              raw.open_fd(fd);
            }
            return pipe->read(raw, label);
          },
          [&](Fault f) { pipe->diagnostic(std::move(f)); });
    } catch (const std::bad_alloc&) {
      pipe->finish();  // the answers so far go out before the line
      throw;
    }
    pipe->finish();
  } else {
    Run<F> r(to, faults, o, kept.get());
    Scanner in(-1);
    in.keep(kept.get());
    try {
      each(
          [&](const Source& src, int fd, const std::string* label) {
            if (src.data != nullptr) {
              in.load(*src.data, src.pieces);
            } else {
              in.reset(fd);
            }
            return r.read(in, label);
          },
          [&](const Fault& f) { r.diagnostic(f); });
    } catch (const std::bad_alloc&) {
      r.finish();  // the answers so far go out before the line
      throw;
    }
    r.finish();
  }
  if (checker) {
    checker->finish();
    if (checker->differs())
      report_difference<F>(o, *checker, *kept, out, faults);
  }
  return faults.end();
}

// Writes the test data that g asks for; returns the exit status.
template <Filter F>
int generate(const Generation& g, Sink& out, Sink& err) {
  Faults faults(F::about.name, err);
  try {
    SinkText text(out, faults, true);
    F::generate(g, text);
    text.flush();
  } catch (const Stopped&) {
  } catch (const Unmet& u) {
    faults.say(Diagnostic::plain("--generate=" + g.profile + ": " + u.why +
                                 "; try '" + F::about.name + " --help'"));
    return status::usage;
  }
  return faults.end();
}

// A closed standard descriptor gets /dev/null, opened so that using it
// fails: a file opened later must not take its number.
inline void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) close(got);
  }
}

// --stress (stress.h), for a filter whose data can be shrunk; --explain
// with --draw.
template <Filter F>
int stress_main(const Options& o, Sink& out, Sink& err);
template <Filter F>
int explain_drawn(const Options& o, Sink& out, Sink& err);

// The process around a filter: its options, then its inputs.
template <Filter F>
int main(int argc, char** argv) {
  keep_standard_descriptors();
  FdSink out(1), err(2);
  try {
    Options o;
    std::string text;
    int status = parse_options(argc, argv, F::about, o, text);
    if (status >= 0) {
      if (int e = out.write(text.data(), text.size())) {
        Faults faults(F::about.name, err);
        faults.write_failed(e);
        return faults.end();
      }
      return status;
    }
    if (o.stress) return stress_main<F>(o, out, err);
    if (o.explain && o.draw) return explain_drawn<F>(o, out, err);
    if (o.generate) return generate<F>(*o.generate, out, err);
    std::vector<Source> inputs;
    for (const std::string& file : o.files) inputs.push_back({file});
    return run<F>(o, inputs, out, err);
  } catch (const std::bad_alloc&) {
    Faults faults(F::about.name, err);
    faults.no_memory();
    return faults.end();
  }
}

}  // namespace filter

// What main() and the reports call for the modes that run the model in
// process: --stress, --draw.
#include "common/tools/stress.h"  // IWYU pragma: export
