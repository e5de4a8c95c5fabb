// The differential driver: a run of a filter built from a string of bytes,
// answered by the threaded path and by one thread, which must agree byte
// for byte, standard error line for line, and in the exit status; for
// valid inputs, both must also give the answers of the plain program in
// bench/plain (PLAIN_SOURCE, run in this process). Used by the ctest program
// (fixed seeds) and by the libFuzzer target (coverage-guided bytes).
//
// A run is a list of inputs, each arriving in pieces of chosen sizes (every
// piece ends a batch, as a pipe that runs dry does): generated valid ones,
// valid ones cut off anywhere, valid ones with a bad token put in, a FILE
// that does not exist, an empty one, and raw bytes from the string; a
// number of jobs from 2 to 8; and now and then --frame, whose cases,
// answered, must give the same answers again, --explain, and --check
// against one job's answers, changed or cut at some byte (and for valid
// inputs with --strict, which must report the same).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/harness/filter.h"
#include "common/tools/generation.h"
#include "plain.h"

namespace differential {

// The bytes read as numbers; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  unsigned byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  std::string take(std::size_t k) {
    k = k < n_ ? k : n_;
    std::string s(reinterpret_cast<const char*>(p_), k);
    p_ += k;
    n_ -= k;
    return s;
  }

 private:
  const uint8_t* p_;
  std::size_t n_;
};

enum class Kind { valid, cut, bad, missing, empty, raw };
constexpr const char* kKindNames[] = {"valid",   "cut",   "bad",
                                      "missing", "empty", "raw"};

struct Input {
  Kind kind;
  std::string name;
  std::string text;
  std::vector<std::size_t> pieces;
};

struct Scenario {
  std::vector<Input> inputs;
  int jobs = 2;
  bool frame = false;
  bool explain = false;  // and --explain, the same with any jobs
  int check = -1;        // and --check against one job's answers, cut or
                         // changed at this byte (beyond them: as they are)
};

struct Result {
  std::string out, err;
  int status;
  std::string both = {};  // out and err as 2>&1 shows them
  bool operator==(const Result&) const = default;
};

// A sink that keeps its bytes and adds them to a text shared with another.
class Tee final : public filter::Sink {
 public:
  explicit Tee(std::string& both) : both_(both) {}
  int write(const char* s, std::size_t n) override {
    text.append(s, n);
    both_.append(s, n);
    return 0;
  }
  std::string text;

 private:
  std::string& both_;
};

// Runs made, and inputs whose rest the reading thread left to the
// one-thread path (a terminator, or a layout its framer would not vouch
// for): the figures a run of the driver ends with.
inline int64_t runs = 0, unframed = 0;

template <class F>
Result answer(const std::vector<Input>& inputs, int jobs, bool frame,
              bool explain = false, const std::string* check = nullptr,
              bool strict = false) {
  filter::Options o;
  o.jobs = jobs;
  o.frame = frame;
  o.explain = explain;
  o.strict = strict;
  static const filter::Tuning every = [] {
    filter::Tuning t;
    t.every_job =
        true;  // the threads asked for, on a machine of few processors too
    t.unframed = &unframed;
    t.help_units = 0;  // a long case gets a helper however short
    return t;
  }();
  ++runs;
  o.tuning = &every;
  if (check != nullptr) o.check = *check;
  std::vector<filter::Source> sources;
  for (const Input& in : inputs) {
    if (in.kind == Kind::missing) {
      sources.push_back({in.name});
    } else {
      sources.push_back({in.name, &in.text, in.pieces});
    }
  }
  std::string both;
  Tee out(both), err(both);
  int status = filter::run<F>(o, sources, out, err);
  return {std::move(out.text), std::move(err.text), status, std::move(both)};
}

// Where two results part: the scenario and both sides, then an abort, so
// that the fuzzer keeps the input and ctest fails.
[[noreturn]] inline void differ(const char* what, const Scenario& s,
                                const Result& a, const Result& b) {
  std::fprintf(stderr, "differential: %s (jobs %d%s)\n", what, s.jobs,
               s.frame ? ", --frame" : "");
  for (const Input& in : s.inputs) {
    std::fprintf(stderr, "  input %s: %s, %zu bytes in %zu piece sizes\n",
                 in.name.c_str(), kKindNames[static_cast<int>(in.kind)],
                 in.text.size(), in.pieces.size());
  }
  std::size_t at = 0;
  while (at < a.out.size() && at < b.out.size() && a.out[at] == b.out[at]) ++at;
  std::fprintf(stderr,
               "  standard output: %zu and %zu bytes, first difference at %zu\n"
               "  status: %d and %d\n  standard error:\n%s  against:\n%s",
               a.out.size(), b.out.size(), at, a.status, b.status,
               a.err.c_str(), b.err.c_str());
  if (at < a.out.size() || at < b.out.size()) {
    std::size_t from = at > 200 ? at - 200 : 0;
    std::fprintf(stderr, "  around the difference:\n%s\n  against:\n%s\n",
                 a.out.substr(from, 400).c_str(),
                 b.out.substr(from, 400).c_str());
  }
  if (a.out.size() + b.out.size() < 4000) {
    std::fprintf(stderr, "  standard output:\n%s  against:\n%s", a.out.c_str(),
                 b.out.c_str());
    for (const Input& in : s.inputs) {
      if (in.text.size() < 2000)
        std::fprintf(stderr, "  input %s:\n%s", in.name.c_str(),
                     in.text.c_str());
    }
  }
  std::abort();
}

template <class F>
void check(const Scenario& s) {
  Result one = answer<F>(s.inputs, 1, false);
  Result many = answer<F>(s.inputs, s.jobs, false);
  if (!(one == many)) differ("jobs against one job", s, many, one);
  bool valid = true;
  for (const Input& in : s.inputs) {
    valid = valid && (in.kind == Kind::valid || in.kind == Kind::empty);
  }
  if (valid && (one.status != 0 || !one.err.empty()))
    differ("valid inputs refused", s, one, one);
  // At most one line per input, each naming the filter; status 1 with them.
  std::size_t lines = 0;
  std::string lead = std::string(F::about.name) + ": ";
  for (std::size_t at = 0; at < one.err.size(); ++lines) {
    if (one.err.compare(at, lead.size(), lead) != 0)
      differ("a diagnostic without the filter's name", s, one, one);
    at = one.err.find('\n', at);
    at = at == std::string::npos ? one.err.size() : at + 1;
  }
  if (lines > s.inputs.size() || one.status != (lines > 0 ? 1 : 0))
    differ("diagnostics and status disagree", s, one, one);
  if (valid) {
    Result p{{}, {}, 0};
    for (const Input& in : s.inputs) p.out += plain::answers(in.text);
    p.both = p.out;
    if (p.out != one.out)
      differ("one job against the plain program", s, one, p);
  }
  if (s.explain) {
    Result a = answer<F>(s.inputs, 1, false, true);
    Result b = answer<F>(s.inputs, s.jobs, false, true);
    if (!(a == b)) differ("--explain: jobs against one job", s, b, a);
  }
  if (s.check >= 0) {
    // The answers of one job, changed or cut at a byte, as ANSWERS.
    std::string answers = one.out;
    auto at = static_cast<std::size_t>(s.check);
    if (at < answers.size()) {
      if (at % 2 == 0) {
        answers[at] = answers[at] == '#' ? '$' : '#';
      } else {
        answers.resize(at);
      }
    }
    char path[] = "/tmp/differential-answers-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || filter::write_all(fd, answers.data(), answers.size()) != 0) {
      std::perror("differential: answers");
      std::abort();
    }
    close(fd);
    std::string name = path;
    Result a = answer<F>(s.inputs, 1, false, false, &name);
    Result b = answer<F>(s.inputs, s.jobs, false, false, &name);
    // Generated inputs are well made: --strict reports the same.
    bool made = true;
    for (const Input& in : s.inputs) made = made && in.kind == Kind::valid;
    Result strict =
        made ? answer<F>(s.inputs, s.jobs, false, false, &name, true) : b;
    unlink(path);
    if (!(a == b)) differ("--check: jobs against one job", s, b, a);
    if (!(strict == b))
      differ("--strict --check against --check", s, strict, b);
    bool same = answers == one.out;
    if (one.status == 0 && a.status != (same ? 0 : 1))
      differ("--check of valid input", s, a, one);
  }
  if (!s.frame) return;
  // The framed cases: the same faults; answered, the answers of the whole
  // cases, with any number of jobs.
  Result framed = answer<F>(s.inputs, 1, true);
  if (framed.err != one.err || framed.status != one.status)
    differ("--frame against answering", s, framed, one);
  std::vector<Input> again = {{Kind::valid, "framed", framed.out, {}}};
  if (!s.inputs.empty()) again[0].pieces = s.inputs[0].pieces;
  Result a = answer<F>(again, 1, false);
  Result b = answer<F>(again, s.jobs, false);
  if (!(a == b)) differ("framed input: jobs against one job", s, b, a);
  if (a.status != 0 || !a.err.empty())
    differ("framed input refused", s, a, framed);
  if (valid && a.out != one.out)
    differ("framed input answered against the input", s, a, one);
}

// Valid test data of F for the seed: a few small cases, now and then a
// long one.
template <class F>
std::string generated(uint32_t seed, unsigned size) {
  filter::Generation g;
  g.seed = seed;
  bool large = size % 8 == 0;
  g.profile = large ? "random" : "small";
  g.cases = large ? 1 : 1 + size % 16;
  std::string text;
  {
    filter::StringText out(text);
    F::generate(g, out);
  }
  return text;
}

// Tokens that break every format somewhere.
constexpr std::string_view kBad[] = {"x",    "99999999999", "-",   "+ 1",
                                     "\x01", "-2147483649", "9999"};

template <class F>
Scenario decode(const uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  Scenario s;
  s.jobs = 2 + static_cast<int>(b.byte() % 7);
  unsigned modes = b.byte();
  s.frame = modes % 4 == 0;
  s.explain = modes / 4 % 4 == 0;
  if (modes / 16 % 4 == 0) s.check = static_cast<int>(b.word() % 65536);
  int count = 1 + static_cast<int>(b.byte() % 4);
  for (int i = 0; i < count; ++i) {
    Input in;
    in.kind = static_cast<Kind>(b.byte() % 6);
    in.name = "in" + std::to_string(i + 1);
    uint32_t seed = b.word();
    unsigned size = b.byte();
    switch (in.kind) {
      case Kind::valid:
        in.text = generated<F>(seed, size);
        break;
      case Kind::cut:
        in.text = generated<F>(seed, size);
        in.text.resize(b.word() % (in.text.size() + 1));
        break;
      case Kind::bad: {
        in.text = generated<F>(seed, size);
        std::size_t at = b.word() % (in.text.size() + 1);
        in.text.insert(at, kBad[b.byte() % std::size(kBad)]);
        break;
      }
      case Kind::missing:
        in.name = "/nonexistent/differential/" + in.name;
        break;
      case Kind::empty:
        break;
      case Kind::raw:
        in.text = b.take(size * 4);
        break;
    }
    for (unsigned k = b.byte() % 5; k > 0; --k) {
      unsigned p = b.byte();
      in.pieces.push_back(p < 128 ? p + 1 : (p - 127) * 1024);
    }
    s.inputs.push_back(std::move(in));
  }
  return s;
}

}  // namespace differential
