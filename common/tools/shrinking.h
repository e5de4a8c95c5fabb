// A failure found by --stress cut down (shrink.h), its candidates judged
// side by side. Memory stays near the input's size whatever the jobs: the
// input is held once, flat; a candidate is written only into the file its
// run reads, and while candidates are large fewer run at once. Time is held
// to --shrink-time, and for a failure over the time limit (where every
// failing candidate costs the limit) each pass to a few limits.
#pragma once

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "common/tools/rounds.h"
#include "common/tools/shrink.h"

namespace filter {

// A filter that --stress can shrink for: it has a Shape (flat.h).
template <class F>
concept Shrinkable = Filter<F> &&
    requires(std::string_view text, std::vector<shape::Case>& cases,
             const shape::Case& c, std::string& out) {
  { F::Shape::read(text, cases) } -> std::same_as<bool>;
  F::Shape::write(c, out);
  { F::Shape::parts } -> std::convertible_to<std::size_t>;
  { F::Shape::kinds } -> std::convertible_to<std::size_t>;
  { F::Shape::width(std::size_t{}) } -> std::convertible_to<std::size_t>;
  { F::Shape::fewest(std::size_t{}) } -> std::convertible_to<std::size_t>;
  { F::Shape::name(std::size_t{}, std::size_t{}) } -> std::convertible_to<int>;
  { F::Shape::counts(std::size_t{}) } -> std::convertible_to<int>;
};

namespace stress {

// A pass of a time-limit failure's shrinking takes at most this many
// limits.
constexpr double kPassLimits = 4;
// Candidates in flight at once hold at most about this much, or the
// input's size where it is more.
constexpr uint64_t kFlight = uint64_t{8} << 20;

// The failure, cut down as far as it went.
struct Shrunk {
  child::Fd file;  // the input: a memfd, read from its start
  uint64_t bytes = 0;
  std::size_t lines_before = 0, lines_after = 0;
  Verdict v;                 // its verdict
  bool again = true;         // it failed again, the same way, when run again
  Verdict instead;           // what came instead where it did not
  int64_t runs = 0;          // the shrinking's runs as one job makes them
  bool shrunk = false;       // it could be read, and was shrunk
  bool cut_short = false;    // a pass ended at its time
  bool out_of_time = false;  // --shrink-time ended it
};

// The lines of what went out, the last one counted where it has no end.
inline std::size_t lines_out(shape::Out& out) {
  out.flush();
  return static_cast<std::size_t>(out.lines()) +
         (out.bytes() > 0 && out.last() != '\n' ? 1 : 0);
}

// The shrinker's judge: each step's candidates side by side, the first
// that fails the same way taken.
template <Shrinkable F>
class Step {
  using S = typename F::Shape;

 public:
  Step(Hunt& h, const Verdict& first, uint64_t bytes)
      : h_(h),
        first_(first),
        flight_(std::max(kFlight, bytes)),
        bytes_(bytes) {}

  template <class Make, class Time>
  std::ptrdiff_t first(const shape::Flat<S>& cur, std::size_t count, Make& make,
                       Time until) {
    // As many at once as the flight's room takes, one at least.
    int jobs = static_cast<int>(
        std::clamp<uint64_t>(flight_ / std::max<uint64_t>(bytes_, 1), 1,
                             static_cast<uint64_t>(h_.jobs)));
    std::mutex m;
    std::size_t best = count;
    Verdict got;
    std::ptrdiff_t i =
        first_of(count, jobs, h_.slots, [&](std::size_t k, Slot& s) {
          shape::Change ch = make(k);
          if (ch.kind == shape::Change::none || Time::clock::now() >= until)
            return false;
          if (!s.fill_with(
                  [&](shape::Out& out) { cur.write(&ch, F::terminator, out); }))
            return false;
          Verdict v = judge<F>(h_.judging, s.reaper, {s.input.fd}, stop_pipe[0],
                               s.cancel.fd);
          ++h_.runs;
          if (!v.same_way(first_)) return false;
          std::lock_guard<std::mutex> lock(m);
          if (k < best) {
            best = k;
            got = std::move(v);
          }
          return true;
        });
    // As one job would have: the candidates before the one taken.
    runs_ += i < 0 ? static_cast<int64_t>(count) : i + 1;
    if (i >= 0) last = std::move(got);
    show();
    return i;
  }

  void taken(const shape::Flat<S>& cur) {
    shape::Out out;
    cur.write(nullptr, F::terminator, out);
    bytes_ = out.bytes();
    lines = lines_out(out);
    show();
  }

  // The smallest failing input so far, which only falls.
  void show() {
    h_.progress.show(std::string(F::about.name) + " --stress: shrinking, " +
                     std::to_string(runs_) + " runs, " + std::to_string(lines) +
                     " lines, " + elapsed(child::now() - begun_));
  }

  int64_t runs() const { return runs_; }
  uint64_t bytes() const { return bytes_; }
  std::size_t lines = 0;
  Verdict last;  // of the input taken last

 private:
  Hunt& h_;
  const Verdict& first_;
  uint64_t flight_, bytes_;
  int64_t runs_ = 1;  // the run again of the input itself
  double begun_ = child::now();
};

// The failing input (and its verdict first) cut down.
template <Shrinkable F>
Shrunk shrink(Hunt& h, std::string input, const Verdict& first) {
  using S = typename F::Shape;
  Shrunk out;
  out.v = first;
  out.lines_before = out.lines_after = shape::lines_of(input);
  // The input as found, in a file, where it stays unless it is shrunk.
  out.file.fd = memfd_create("stress-case", MFD_CLOEXEC);
  out.bytes = input.size();
  if (out.file.fd >= 0) child::put_all(out.file.fd, input);
  shape::Flat<S> flat;
  bool shapely = !stopping.load() && flat.read(input) && flat.cases() > 0;
  // Held flat from here; the heap keeps what is freed (stress.h), so a
  // large text goes back at once, before the model's tables are made.
  bool large = input.size() >= kKeptTables;
  std::string().swap(input);
  if (large) malloc_trim(0);
  if (!shapely) return out;
  // The input as the Shape writes it, run again: a failure that does not
  // come back is said, and not shrunk.
  std::unique_ptr<Slot> s = h.slots.take();
  if (s && s->fill_with(
               [&](shape::Out& o) { flat.write(nullptr, F::terminator, o); }))
    out.instead = judge<F>(h.judging, s->reaper, {s->input.fd}, stop_pipe[0],
                           s->cancel.fd);
  if (s) h.slots.give(std::move(s));
  ++h.runs;
  if (!out.instead.same_way(first)) {
    out.again = false;
    out.runs = 1;
    return out;
  }
  Step<F> step(h, first, out.bytes);
  step.last = out.instead;
  step.lines = out.lines_before;
  shape::Halt halt;
  halt.stop = &stopping;
  halt.seconds = h.o.shrink_time;
  if (first.kind == Verdict::timeout)
    halt.pass = kPassLimits * h.judging.limits.wall;
  shape::Shrinker<S, Step<F>> shrinker(std::move(flat), step, halt);
  shrinker.run();
  out.shrunk = true;
  out.v = std::move(step.last);
  out.runs = step.runs();
  out.cut_short = shrinker.cut_short();
  out.out_of_time = shrinker.halted() && !stopping.load();
  shape::Out file(out.file.fd);
  if (ftruncate(out.file.fd, 0) != 0 || lseek(out.file.fd, 0, SEEK_SET) != 0)
    return out;
  shrinker.current().write(nullptr, F::terminator, file);
  file.flush();
  out.bytes = file.bytes();
  out.lines_after = lines_out(file);
  return out;
}

}  // namespace stress
}  // namespace filter
