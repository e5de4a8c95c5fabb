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

#include "common/batch.h"
#include "common/check.h"
#include "common/faults.h"
#include "common/generation.h"
#include "common/options.h"
#include "common/output.h"
#include "common/pipeline.h"
#include "common/retain.h"
#include "common/save.h"
#include "common/scanner.h"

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
//            --frame does. Optional: bool members many (the reader may
//            take many units at once: not when each is framed), strict and
//            explain (those modes); rest(), the words still to come of the
//            open case, where the reader knows them;
//   Worker   one per thread, the model's tables. answer(units, continues,
//            text) answers the units; continues is false when the first of
//            them does not continue the case that the units before left
//            open, which is then dropped;
//   generate(g, text) writes the seeded test data that g asks for;
//   terminator: what ends an input after a case (a saved case gets it);
//   free_space: whether white space before a case means nothing.
template <class F>
concept Filter =
    requires {
      requires std::same_as<std::remove_cv_t<decltype(F::about)>, About>;
      typename F::Word;
      typename F::Reader;
      typename F::Worker;
    } && std::default_initializable<typename F::Reader> &&
    std::default_initializable<typename F::Worker> &&
    requires(typename F::Reader& r, const typename F::Reader& cr, Scanner& in,
             Words<typename F::Word>& words, Text& text) {
      { r.next(in, words) } -> std::same_as<bool>;
      { cr.inside_case() } -> std::same_as<bool>;
      cr.frame(text);
    } &&
    requires(typename F::Worker& w, std::span<const typename F::Word> units,
             bool continues, Text& text) { w.answer(units, continues, text); } &&
    requires(const Generation& g, Text& text) { F::generate(g, text); } &&
    requires {
      { F::terminator } -> std::convertible_to<std::string_view>;
      { F::free_space } -> std::convertible_to<bool>;
    } &&
    (!requires(typename F::Reader& r) { r.many; } ||
     requires(typename F::Reader& r) {
       { r.many } -> std::same_as<bool&>;
     });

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

// Answers at once on the reading thread: one job, and --frame.
template <Filter F>
class Alone final : public Transport<typename F::Word> {
  using Word = typename F::Word;

 public:
  Alone(Sink& out, Faults& faults, bool explain, bool mark_cases)
      : out_(out, faults, false, explain), faults_(faults) {
    if (mark_cases) out_.mark_cases();
  }

  void take(Batch<Word>& b, std::size_t) override {
    if (b.words.empty()) return;
    if (!faults_.stopping()) {
      if (!model_) model_ = std::make_unique<typename F::Worker>();
      model_->answer(std::span<const Word>(b.words), b.continues, out_);
    }
    b.words.clear();
  }
  void before_wait(Scanner&) override { out_.flush(); }
  void diagnostic(std::string line, bool ends, int64_t in_case) override {
    out_.flush();
    if (ends) {
      faults_.fatal(line);
    } else {
      faults_.bad(line, in_case);
    }
  }
  void out_of_memory() override {
    out_.flush();
    faults_.no_memory();
  }
  void finish() override { out_.flush(); }
  Text& out() { return out_; }

 private:
  SinkText out_;
  Faults& faults_;
  std::unique_ptr<typename F::Worker> model_;
};

// Units of input per batch: 64 KiB of them. Batches much larger leave a
// worker idle at the end of an input (program: 4 % slower with 256 KiB).
// A batch that continues a case goes to that case's worker whatever its
// size: up to 256 KiB, while the workers' batches come to 2 MiB at most,
// halves the hand-overs of a long case (ten of regulate's heavy cases on
// two jobs: 6,600 context switches, 3,600 so, 3 to 6 % faster).
template <class Word>
constexpr std::size_t kBatchWords = kBatchBytes / sizeof(Word);
template <class Word>
constexpr std::size_t long_batch_words(int jobs) {
  std::size_t bytes = (std::size_t{2} << 20) / static_cast<std::size_t>(jobs > 0 ? jobs : 1);
  return std::clamp(bytes, kBatchBytes, kLongBatchBytes) / sizeof(Word);
}

// What reading one input came to.
enum class Outcome { ok, failed, stop };

// Reads the inputs, one after another, into batches for the transport. It
// alone decides where a batch stands in the stream of cases.
template <Filter F>
class Run {
  using Word = typename F::Word;

 public:
  // kept: where answers are checked, the input is kept there, with where
  // each case begins and ends.
  Run(Transport<Word>& t, Faults& faults, const Options& o, Text* frame,
      Retained* kept)
      : t_(t),
        faults_(faults),
        o_(o),
        frame_(frame),
        kept_(kept),
        long_words_(long_batch_words<Word>(o.jobs)) {}

  // Reads one input through in; label names a FILE (null for standard input).
  Outcome read(Scanner& in, const std::string* label) {
    typename F::Reader reader;
    // A reader may take many units at a time, except where each is framed.
    if constexpr (requires { reader.many; }) reader.many = frame_ == nullptr;
    if constexpr (requires { reader.strict; }) reader.strict = o_.strict;
    if constexpr (requires { reader.explain; }) reader.explain = o_.explain;
    batch_.words.clear();
    batch_.continues = false;
    batch_.label = label;
    std::string pending;  // --frame: the text of the case not yet whole
    StringText framed(pending);
    auto cut = [&] {
      if (frame_ != nullptr) return;
      batch_.line = in.line();
      if constexpr (requires { reader.rest(); }) batch_.rest = reader.rest();
      bool continues = reader.inside_case();
      t_.take(batch_, room_words(continues));
      batch_.words.clear();
      batch_.continues = continues;
      room();
    };
    in.before_read = [&] {
      if (faults_.stopping()) throw Stopped{};
      if (in.ready()) return;
      cut();
      t_.before_wait(in);
      // The answers gone out may have differed in the case just read: a
      // report then waits for no more input.
      if (faults_.stopping()) throw Stopped{};
    };
    struct Unhook {
      Scanner& in;
      ~Unhook() { in.before_read = nullptr; }
    } unhook{in};
    const char* name = F::about.name;
    bool open = false;  // checking: a case is begun and not yet whole
    // Checking: the case a fault cuts short ends where reading stopped.
    auto cut_short = [&]() -> int64_t {
      if (kept_ == nullptr || !open) return 0;
      kept_->cut_case(cases_, in.offset());
      return cases_;
    };
    try {
      try {
        if (frame_ == nullptr) room();
        for (;;) {
          // A batch that continues a case goes to that case's worker: a
          // case that begins in it would go there too, whatever worker is
          // idle. It ends before the next case.
          if (batch_.continues && !reader.inside_case() && frame_ == nullptr &&
              !batch_.words.empty()) {
            cut();
          }
          uint64_t from = kept_ != nullptr ? in.offset() : 0;
          int64_t line = in.scan_line();
          if (!reader.next(in, batch_.words)) break;
          if (kept_ != nullptr) {  // checking: each case is kept, counted
            if (!open) {
              if (!faults_.reading(++cases_)) throw Stopped{};
              kept_->begin_case(cases_, from, line, label);
            }
            open = reader.inside_case();
            if (!open) {
              kept_->end_case(cases_, in.offset());
              if (!faults_.ended(cases_)) throw Stopped{};
            }
          }
          if (frame_ != nullptr) {
            batch_.words.clear();
            reader.frame(framed);
            if (reader.inside_case()) continue;
            framed.flush();
            frame_->put(pending);
            pending.clear();
          } else if (batch_.words.size() >= limit()) {
            cut();
          }
        }
        cut();
        return Outcome::ok;
      } catch (const BadInput& e) {
        // The units before it are answered, then its line goes out.
        int64_t in_case = cut_short();
        cut();
        t_.diagnostic(diagnostic(name, label, e), false, in_case);
        return Outcome::failed;
      } catch (const ReadError& e) {
        int64_t in_case = cut_short();
        cut();
        t_.diagnostic(where(name, label) + std::strerror(e.err), false, in_case);
        return Outcome::failed;
      } catch (const KeepError& e) {
        cut();
        t_.diagnostic(std::string(name) +
                          ": cannot keep the input for the report in a "
                          "temporary file in " +
                          e.where + ": " + std::strerror(e.err),
                      true);
        return Outcome::stop;
      }
    } catch (const std::bad_alloc&) {
      out_of_memory(label, in.line());
    } catch (const Stopped&) {
    }
    return Outcome::stop;
  }

 private:
  // The room of a batch, by whether it continues a case; it is cut a
  // sixteenth short of it, for the unit that crosses the limit.
  std::size_t room_words(bool continues) const {
    return continues ? long_words_ : kBatchWords<Word>;
  }
  std::size_t room_words() const { return room_words(batch_.continues); }
  std::size_t limit() const { return room_words() - room_words() / 16; }
  // Room for the whole batch before it is read: a batch grown by doubling
  // copied itself into fresh pages each time (one heavy regulate case on
  // two jobs: 1,600 page faults on the reader, which fell behind its worker
  // at the start).
  void room() { batch_.words.reserve(room_words()); }

  // No memory while reading: the answers so far, then the line.
  void out_of_memory(const std::string* label, int64_t line) {
    try {
      t_.diagnostic(std::string(F::about.name) + ": " + name_of(label) + ":" +
                        std::to_string(line) + ": out of memory",
                    true);
    } catch (const std::bad_alloc&) {
      t_.out_of_memory();  // not even the line's text fits
    }
  }

  Transport<Word>& t_;
  Faults& faults_;
  const Options& o_;
  Text* frame_;
  Retained* kept_;
  std::size_t long_words_;  // the units of a batch that continues a case
  int64_t cases_ = 0;       // begun so far, across the inputs
  Batch<Word> batch_;
};

// The report of a check's first difference, on out; with --save-case, the
// case that differs saved as an input of its own: as the report reads it,
// with the terminator after it where it is whole.
template <Filter F>
void report_difference(const Options& o, const Checker& c, const Retained& kept, Sink& out,
            Faults& faults) {
  std::string text = report_of<F>(c, kept, o.strict);
  Retained::Case k;
  if (o.save_case && c.difference().case_no > 0 &&
      kept.find(c.difference().case_no, k, F::free_space)) {
    int err = save_kept(*o.save_case, kept, k.from, k.to,
                        k.whole ? F::terminator : std::string_view());
    if (err != 0) {
      faults.say(std::string(F::about.name) + ": " + *o.save_case + ": " +
                 std::strerror(err));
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

// Answers the inputs in turn, the answers to out and diagnostics to err;
// returns the exit status.
template <Filter F>
int run(const Options& o, const std::vector<Source>& inputs, Sink& out,
        Sink& err) {
  using Word = typename F::Word;
  Faults faults(F::about.name, err);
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
    std::string refused = guard(F::about.name, *o.check, o.save_case, named);
    if (!refused.empty()) {
      faults.fatal(refused);
      return faults.end();
    }
    answers = *o.check == "-" ? 0 : open(o.check->c_str(), O_RDONLY | O_CLOEXEC);
    if (answers < 0) {
      faults.fatal(std::string(F::about.name) + ": " + *o.check + ": " +
                   std::strerror(errno));
      return faults.end();
    }
    kept = std::make_unique<Retained>();
    checker = std::make_unique<Checker>(answers, *o.check, faults, *kept);
  }
  Sink& to = checker ? *checker : out;
  std::unique_ptr<Transport<Word>> t;
  if (o.jobs > 1 && !o.frame) {
    t = Pipeline<F>::make(o.jobs, to, faults, o.explain, o.check.has_value());
  }
  Alone<F>* alone = nullptr;
  if (!t) {
    t = std::make_unique<Alone<F>>(to, faults, o.explain, o.check.has_value());
    alone = static_cast<Alone<F>*>(t.get());
  }
  Run<F> r(*t, faults, o, o.frame ? &alone->out() : nullptr, kept.get());
  Scanner in(-1);
  in.keep(kept.get());
  for (const Source& src : inputs) {
    if (faults.over()) break;
    const std::string* label = src.name == "-" ? nullptr : &src.name;
    int fd = -1;
    if (src.data != nullptr) {
      in.load(*src.data, src.pieces);
    } else if (label == nullptr) {
      in.reset(fd = 0);
    } else if ((fd = open(src.name.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) {
      in.reset(fd);
    } else {
      // Said even after a failed write, whether or not the workers have
      // met it yet: one job would have.
      t->diagnostic(where(F::about.name, label) + std::strerror(errno));
      continue;
    }
    Outcome got = faults.stopping() ? Outcome::stop : r.read(in, label);
    if (fd > 0) close(fd);
    if (got == Outcome::stop) break;
  }
  t->finish();
  if (checker) {
    checker->finish();
    if (checker->differs()) report_difference<F>(o, *checker, *kept, out, faults);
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
        std::string line = std::string(F::about.name) +
                           ": cannot write standard output: " +
                           std::strerror(e) + "\n";
        err.write(line.data(), line.size());
        return 1;
      }
      return status;
    }
    if (o.generate) return generate<F>(*o.generate, out, err);
    std::vector<Source> inputs;
    for (const std::string& file : o.files) inputs.push_back({file});
    return run<F>(o, inputs, out, err);
  } catch (const std::bad_alloc&) {
    static const char what[] = ": out of memory\n";
    err.write(F::about.name, std::strlen(F::about.name));
    err.write(what, sizeof what - 1);
    return 1;
  }
}

}  // namespace filter
