// One job: the reading thread parses each input and answers it itself, a
// batch of units at a time, writing through one chunk that it flushes
// before a read that would wait (and --frame writes each case instead).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/harness/concept.h"
#include "common/harness/diagnostic.h"
#include "common/harness/faults.h"
#include "common/harness/ledger.h"
#include "common/harness/options.h"
#include "common/reading/batch.h"
#include "common/reading/retain.h"
#include "common/reading/scanner.h"
#include "common/writing/output.h"

namespace filter {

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
  // ledger: where each case begins and ends is told there (and where
  // answers are checked, the input is kept).
  Run(Sink& out, Faults& faults, const Options& o, Ledger& ledger)
      : out_(out, faults, false, o.explain),
        faults_(faults),
        o_(o),
        ledger_(ledger) {
    if (ledger.checking()) out_.mark_cases();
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
    bool open = false;  // a case is begun and not yet whole
    Fault f = reading(
        label, [&] { return std::max(line, in.line()); },
        [&] {
          for (;;) {
            uint64_t from = in.offset();
            int64_t at = in.scan_line();
            if (!reader.next(in, words_)) break;
            if (!reader.inside_case()) ends.ended();
            // Each case counted and told to the ledger: read on, or stop.
            if (!open && !ledger_.begins(++cases_, from, at, label))
              throw Stopped{};
            open = reader.inside_case();
            if (!open && !ledger_.ends(cases_, in.offset())) throw Stopped{};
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
          if (f.kind == Fault::input && open)
            f.in_case = ledger_.cut(cases_, in.offset());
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
  Ledger& ledger_;
  Words<Word> words_;
  static std::unique_ptr<typename F::Worker>& kept_model() {
    static thread_local std::unique_ptr<typename F::Worker> model;
    return model;
  }
  std::unique_ptr<typename F::Worker> model_;
  int64_t cases_ = 0;  // begun so far, across the inputs
};

}  // namespace filter
