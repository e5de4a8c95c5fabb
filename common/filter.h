// The harness of the three filters: the command line, the inputs in turn,
// the reading into batches, the way of the answers (at once, or through the
// workers) and every error's one line. A program gives it a Filter type:
//
//   struct Filter {
//     static constexpr About about;  // its name and what --help says of it
//     using Word = ...;              // what its reader encodes units in
//     struct Reader {                // one per input
//       // Reads one unit (a case, or a line of a long one) and appends it
//       // to words, whole or not at all; false at the terminator or where
//       // the input ends instead of a case. Bad input: filter::fail.
//       bool next(Scanner&, std::vector<Word>& words);
//       bool inside_case() const;    // after the last unit, a case is open
//       void frame(Text&) const;     // the last unit, as --frame writes it
//     };
//     struct Worker {                // one per thread: the model's tables
//       // Answers the units; fresh: they begin a new input.
//       void answer(std::span<const Word>, bool fresh, Text&);
//     };
//   };
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/batch.h"
#include "common/options.h"
#include "common/output.h"
#include "common/pipeline.h"
#include "common/scanner.h"

namespace filter {

// Answers at once on the reading thread: one job, and --frame.
template <class F>
class Alone final : public Backend<typename F::Word> {
  using Word = typename F::Word;

 public:
  // Answers to descriptor fd (-1 discards them); diagnostics to standard
  // error, or into errors.
  explicit Alone(int fd, std::string* errors = nullptr)
      : out_(fd), errors_(errors) {}

  void take(Batch<Word>& b) override {
    if (b.words.empty()) return;
    if (!model_) model_ = std::make_unique<typename F::Worker>();
    model_->answer(std::span<const Word>(b.words), b.fresh, out_);
    b.words.clear();
    b.fresh = false;
  }
  void before_wait(Scanner&) override { out_.flush(); }
  void diagnostic(std::string line) override {
    int err = 0;
    try {
      out_.flush();
    } catch (const WriteFailed& e) {
      err = e.err;  // the line still goes out, then the failure
    }
    if (errors_ != nullptr) {
      *errors_ += line + '\n';
    } else {
      say(std::move(line));
    }
    if (err != 0) throw WriteFailed{err};
  }
  typename Backend<Word>::Ending finish() override {
    try {
      out_.flush();
    } catch (const WriteFailed& e) {
      return {e.err, false};
    }
    return {};
  }
  Text& out() { return out_; }

 private:
  FdText out_;
  std::string* errors_;
  std::unique_ptr<typename F::Worker> model_;
};

// Units of input per batch: 64 KiB of them. Batches much larger leave a
// worker idle at the end of an input (program: 4 % slower with 256 KiB).
template <class Word>
constexpr std::size_t kBatchWords = (std::size_t{1} << 16) / sizeof(Word);

// What reading one input came to.
enum class Outcome { ok, failed, stop };

template <class F>
class Run {
  using Word = typename F::Word;

 public:
  Run(Backend<Word>& be, Text* frame) : be_(be), frame_(frame) {}

  // Reads one input through in; label names a FILE (null for standard input).
  Outcome read(Scanner& in, const std::string* label) {
    typename F::Reader reader;
    // A reader may take many units at a time, except where each is framed.
    if constexpr (requires { reader.many; }) reader.many = frame_ == nullptr;
    batch_.words.clear();
    batch_.fresh = true;
    batch_.open = false;
    batch_.label = label;
    std::string pending;  // --frame: the text of the case not yet whole
    StringText framed(pending);
    auto cut = [&] {
      batch_.line = in.line();
      be_.take(batch_);
    };
    in.before_read = [&] {
      be_.check();
      if (in.ready()) return;
      if (frame_ == nullptr) cut();
      be_.before_wait(in);
    };
    struct Unhook {
      Scanner& in;
      ~Unhook() { in.before_read = nullptr; }
    } unhook{in};
    // Bad input: the units before it are answered, then its line goes out,
    // even when the answers could not be written.
    auto report = [&](std::string line) {
      int err = 0;
      try {
        if (frame_ == nullptr) cut();
      } catch (const WriteFailed& e) {
        err = e.err;
      }
      if (err == 0) {
        be_.diagnostic(std::move(line));
        return;
      }
      say(std::move(line));
      throw WriteFailed{err};
    };
    try {
      try {
        while (reader.next(in, batch_.words)) {
          batch_.open = reader.inside_case();
          if (frame_ != nullptr) {
            batch_.words.clear();
            reader.frame(framed);
            if (batch_.open) continue;
            framed.flush();
            frame_->put(pending);
            pending.clear();
          } else if (batch_.words.size() >= kBatchWords<Word>) {
            cut();
          }
        }
        if (frame_ == nullptr) cut();
        return Outcome::ok;
      } catch (const BadInput& e) {
        report(where(name, label) + "line " + std::to_string(e.line) + ": " +
               e.what);
        return Outcome::failed;
      } catch (const ReadError& e) {
        report(where(name, label) +
               (label ? "" : "cannot read standard input: ") +
               std::strerror(e.err));
        return Outcome::failed;
      }
    } catch (const std::bad_alloc&) {
      out_of_memory(label, in.line());
    } catch (const Stopped&) {
    } catch (const WriteFailed& e) {
      write_err_ = e.err;
    }
    return Outcome::stop;
  }

  // A FILE that cannot be opened.
  void unreadable(const std::string& file, int err) {
    be_.diagnostic(where(name, &file) + std::strerror(err));
  }

  // The errno of a failed write of standard output, or 0.
  int write_error() const { return write_err_; }

 private:
  static constexpr const char* name = F::about.name;

  // No memory while reading: the answers so far, then the line.
  void out_of_memory(const std::string* label, int64_t line) {
    try {
      be_.diagnostic(where(name, label) + "line " + std::to_string(line) +
                     ": out of memory");
    } catch (const WriteFailed& e) {
      write_err_ = e.err;
    } catch (...) {
      say_no_memory(name, ": ");  // not even the line's text fits
    }
  }

  Backend<Word>& be_;
  Text* frame_;
  Batch<Word> batch_;
  int write_err_ = 0;
};

// A closed standard descriptor gets /dev/null, opened so that using it
// fails: a file opened later must not take its number.
inline void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) close(got);
  }
}

template <class F>
int run(const Options& o) {
  using Word = typename F::Word;
  std::unique_ptr<Backend<Word>> be;
  Alone<F>* alone = nullptr;
  if (o.jobs == 1 || o.frame) {
    be = std::make_unique<Alone<F>>(1);
    alone = static_cast<Alone<F>*>(be.get());
  } else {
    be = std::make_unique<Pipeline<F>>(o.jobs, F::about.name);
  }
  Run<F> r(*be, o.frame ? &alone->out() : nullptr);
  Scanner in(-1);
  int status = 0;
  int err = 0;  // of a failed write of standard output
  for (const std::string& file : o.files) {
    int fd = 0;
    if (file != "-" && (fd = open(file.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
      status = 1;
      try {
        r.unreadable(file, errno);
        continue;
      } catch (const WriteFailed& e) {
        err = e.err;
        break;
      }
    }
    in.reset(fd);
    Outcome got = r.read(in, fd == 0 ? nullptr : &file);
    if (fd != 0) close(fd);
    if (got != Outcome::ok) status = 1;
    if (got == Outcome::stop) break;
  }
  auto ending = be->finish();
  if (err == 0) err = r.write_error();
  if (err == 0) err = ending.write_err;
  if (ending.out_of_memory || err != 0) status = 1;
  if (err != 0) say_write_failed(F::about.name, err);
  return status;
}

// The process around a filter: its options, then its inputs.
template <class F>
int main(int argc, char** argv) {
  keep_standard_descriptors();
  Options o;
  std::string text;
  int status = parse_options(argc, argv, F::about, o, text);
  if (status >= 0) {
    if (int err = write_all(1, text.data(), text.size())) {
      say_write_failed(F::about.name, err);
      return 1;
    }
    return status;
  }
  try {
    return run<F>(o);
  } catch (const std::bad_alloc&) {
    say_no_memory(F::about.name, ": line 1: ");  // before any input is read
    return 1;
  }
}

}  // namespace filter
