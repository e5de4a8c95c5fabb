// The harness of the three filters: the command line, the inputs in turn,
// the way of the answers (one job, one_job.h, or the workers,
// threads/pipeline.h), --check and --generate, and the run's status. A
// program gives it a type that meets the concept Filter (concept.h), and
// includes what its modes use beside (common/tools/modes.h: --stress,
// --draw, --coverage and --generate-tests).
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
#include "common/harness/concept.h"
#include "common/harness/diagnostic.h"
#include "common/harness/faults.h"
#include "common/harness/one_job.h"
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
  if (o.check) faults.checking();
  // The files the run writes, told apart from those it reads, before it
  // runs (--stress checks its own run of the answers it found).
  if (o.check_fd < 0 && (o.check || o.save_case || o.draw)) {
    std::vector<std::string> named;
    for (const Source& src : inputs) {
      if (src.data == nullptr) named.push_back(src.name);
    }
    if (std::string no = guard(F::about.name, o, named); !no.empty()) {
      faults.say(no);
      return o.check ? status::trouble : status::usage;
    }
  }
  if (o.check) {
    answers = o.check_fd >= 0   ? dup(o.check_fd)
              : *o.check == "-" ? 0
                                : open(o.check->c_str(), O_RDONLY | O_CLOEXEC);
    if (answers < 0) {
      int err = errno;  // saved before the line's text is made
      faults.report(Fault{Fault::fatal, Diagnostic::unreadable(*o.check, err)});
      return faults.end();
    }
    kept = std::make_unique<Retained>();
  }
  // Where the cases begin and end, as both transports tell it.
  Ledger ledger(faults, kept.get());
  if (kept) {
    checker =
        std::make_unique<Checker>(answers, *o.check, faults, ledger, *kept);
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
    pipe = Pipeline<F>::make(o.jobs, to, faults, o, ledger, o.tuning);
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
    Run<F> r(to, faults, o, ledger);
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

// Where a profile that g asks for cannot honour its knobs, the line that
// says so on err and a usage error's status; else 0. Each profile refuses
// before its first case, so it is asked for none.
template <Filter F>
int unmet(const Generation& g, Sink& err) {
  for (Generation one : each_profile(g)) {
    one.cases = 0;
    std::string none;
    try {
      StringText text(none);
      F::generate(one, text);
    } catch (const Unmet& u) {
      Faults faults(F::about.name, err);
      faults.say(Diagnostic::plain("--generate=" + one.profile + ": " + u.why +
                                   "; try '" + F::about.name + " --help'"));
      return status::usage;
    }
  }
  return status::ok;
}

// Writes the test data that g asks for, each profile in turn, nothing where
// one of them refuses; returns the exit status.
template <Filter F>
int generate(const Generation& g, Sink& out, Sink& err) {
  if (int st = unmet<F>(g, err); st != status::ok) return st;
  Faults faults(F::about.name, err);
  try {
    SinkText text(out, faults, true);
    for (const Generation& one : each_profile(g)) F::generate(one, text);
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

// --stress (stress.h), for a filter whose data can be shrunk; --explain
// with --draw (drawn.h).
template <Filter F>
int stress_main(const Options& o, Sink& out, Sink& err);
template <Filter F>
int explain_drawn(const Options& o, Sink& out, Sink& err);
// --coverage (coverage.h); --generate-tests (testset.h).
template <Filter F>
int coverage_main(const Options& o, Sink& out, Sink& err);
template <Filter F>
int tests_main(const Options& o, Sink& out, Sink& err);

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
    if (o.tests_dir) return tests_main<F>(o, out, err);
    if (o.coverage) return coverage_main<F>(o, out, err);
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
