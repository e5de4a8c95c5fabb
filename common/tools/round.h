// A round's input: --generate's data for round r, or the user's
// generator's (run under the time limit and read by --strict), written
// into the slot's file; and the bytes of the rounds in flight, held to a
// bound.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/tools/hunt.h"

namespace filter::stress {

// A scale as the user's generator reads it: up to six digits.
inline std::string scale_text(double part) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", part);
  return b;
}

// Round r of the hunt: its profile, seed and knobs; with --generator, its
// seed and scale, and the command line that writes its input again.
template <Filter F>
Round round_of(const Hunt& h, int64_t r) {
  if (h.o.generator) {
    Round round;
    round.g.profile = "--generator";
    round.g.seed = h.o.generate->seed + static_cast<uint64_t>(r);
    round.part = part_at(r);
    round.command = *h.o.generator + " " + std::to_string(round.g.seed) + " " +
                    scale_text(round.part);
    return round;
  }
  return filter::round_of(F::about.profiles, F::about.knobs, *h.o.generate, r);
}

// The bytes of the rounds' inputs in flight at once, held to a bound: a
// round waits for room before it is made, unless nothing else is in flight
// (so a round larger than the bound still runs, alone). Each input is held
// once, in the file its run reads; with it go the model's tables and a few
// buffers of 64 KiB (the command's output, the answers being compared).
class Flight {
 public:
  explicit Flight(uint64_t bound) : bound_(bound) {}

  // n bytes more, once they fit; false where give_up() holds first.
  template <class GiveUp>
  bool take(uint64_t n, GiveUp give_up) {
    std::unique_lock<std::mutex> lock(m_);
    while (held_ > 0 && held_ + n > bound_) {
      if (give_up()) return false;
      room_.wait_for(lock, std::chrono::milliseconds(50));
    }
    held_ += n;
    return true;
  }
  // A round's bytes as made, in place of those foreseen.
  void made(uint64_t foreseen, uint64_t n) {
    std::lock_guard<std::mutex> lock(m_);
    held_ = held_ - foreseen + n;
    peak_ = std::max(peak_, held_);
    room_.notify_all();
  }
  void give(uint64_t n) {
    std::lock_guard<std::mutex> lock(m_);
    held_ -= n;
    room_.notify_all();
  }
  uint64_t peak() const {
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
  }

 private:
  uint64_t bound_;
  mutable std::mutex m_;
  std::condition_variable room_;
  uint64_t held_ = 0, peak_ = 0;
};

// The rounds' inputs in flight at most: 15 jobs of regulate's largest case
// (14 MB) held about a gigabyte with their tables and the commands' own;
// so, four of them at once, and rounds of the other profiles beside.
constexpr uint64_t kRoundsFlight = uint64_t{64} << 20;

// The size of a round's input foreseen from the last one made of its
// profile, in proportion to their parts of the full size (0 before any).
class Foresight {
 public:
  uint64_t of(std::size_t profile, double part) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = seen_.find(profile);
    if (it == seen_.end()) return 0;
    return static_cast<uint64_t>(static_cast<double>(it->second.bytes) * part /
                                 it->second.part);
  }
  void saw(std::size_t profile, double part, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    seen_[profile] = {part, bytes};
  }

 private:
  struct Seen {
    double part;
    uint64_t bytes;
  };
  std::mutex m_;
  std::map<std::size_t, Seen> seen_;
};

// The most a user's generator may write for one round.
constexpr uint64_t kGenerated = uint64_t{1} << 30;

// The first line of text of a diagnostic of the filter's on an input named
// label ("PROGRAM: LABEL:LINE:..."), to show with it; empty where it names
// none.
inline std::string line_named(const std::string& said, const std::string& label,
                              const std::string& text) {
  std::string at = label + ":";
  std::size_t k = said.find(at);
  if (k == std::string::npos) return {};
  int64_t line = 0;
  for (k += at.size(); k < said.size() && said[k] >= '0' && said[k] <= '9'; ++k)
    line = line * 10 + (said[k] - '0');
  std::size_t from = 0;
  for (int64_t l = 1; l < line && from != std::string::npos; ++l) {
    from = text.find('\n', from);
    if (from != std::string::npos) ++from;
  }
  if (line <= 0 || from == std::string::npos || from > text.size()) return {};
  std::string row = text.substr(from, text.find('\n', from) - from);
  if (!row.empty() && row.back() == '\r') row.pop_back();
  if (row.size() > 80) row = row.substr(0, 80) + "...";
  return ", in line " + std::to_string(line) + ": '" + row + "'";
}

// The user's generator run for round r (its seed and scale the arguments),
// under the time limit, its output into the slot's input file and read by
// --strict; its size, or -1 with the one line that says what went wrong.
template <Filter F>
int64_t generated_into(Hunt& h, int64_t r, Slot& s, std::string& trouble) {
  Round round = round_of<F>(h, r);
  std::string p = std::string(F::about.name) + ": --generator: ";
  std::vector<std::string> words = child::command_words(
      *h.o.generator, {std::to_string(round.g.seed), scale_text(round.part)});
  reaper::Limits limits = h.judging.limits;
  limits.memory = limits.data = 0;
  child::Fd none(open("/dev/null", O_RDONLY | O_CLOEXEC));
  child::Run run(s.reaper, stop_pipe[0], s.cancel.fd);
  if (none.fd < 0 || !s.fill_with([](shape::Out&) {}) ||
      !run.start(none.fd, limits, words)) {
    trouble = p + "cannot run '" + round.command +
              "': " + std::strerror(run.finish().err);
    return -1;
  }
  uint64_t bytes = 0;
  char buf[65536];
  int err = 0;
  for (;;) {
    long k = run.pull(buf, sizeof buf);
    if (k <= 0) break;
    bytes += static_cast<uint64_t>(k);
    if (bytes > kGenerated) {
      run.end(Ran::flooded);
      break;
    }
    if (err == 0) err = write_all(s.input.fd, buf, static_cast<std::size_t>(k));
  }
  Ran& ran = run.finish();
  std::string said = ran.said.empty() ? "" : ": " + first_line(ran.said);
  switch (ran.kind) {
    case Ran::stopped:
    case Ran::cancelled:
      return -2;
    case Ran::exited:
      if (ran.status == 0) break;
      trouble = p + round.command + ": exit status " +
                std::to_string(ran.status) + said;
      return -1;
    case Ran::signalled:
      trouble =
          p + round.command + ": killed by " + signal_name(ran.status) + said;
      return -1;
    case Ran::timed_out:
      trouble = p + round.command + ": over the time limit of " +
                seconds(h.o.time_limit) + said;
      return -1;
    case Ran::flooded:
      trouble = p + round.command + ": more than " +
                std::to_string(kGenerated >> 20) + " MiB of output";
      return -1;
    default:
      trouble = p + "cannot run '" + round.command +
                "': " + std::strerror(ran.err != 0 ? ran.err : EIO);
      return -1;
  }
  if (err != 0 || lseek(s.input.fd, 0, SEEK_SET) != 0) {
    trouble = p + round.command + ": " + std::strerror(err != 0 ? err : errno);
    return -1;
  }
  std::string no = refusal<F>({s.input.fd}, round.command, true);
  if (!no.empty()) {
    std::string text;
    read_all(s.input.fd, text);
    std::string program = std::string(F::about.name) + ": ";
    trouble = p + (no.starts_with(program) ? no.substr(program.size()) : no) +
              line_named(no, round.command, text);
    return -1;
  }
  return static_cast<int64_t>(bytes);
}

// The data for round r, written into the slot's input file: --generate's,
// or the user's generator's. Its size; -1 where it cannot be made, with
// the line that says why in trouble (or said on standard error); -2 where
// the round was ended before it was made.
template <Filter F>
int64_t round_into(Hunt& h, int64_t r, Slot& s, std::string& trouble) {
  if (h.o.generator) return generated_into<F>(h, r, s, trouble);
  StringSink said;
  int64_t bytes = -1;
  bool made = s.fill_with([&](shape::Out&) {});  // the file emptied
  if (made) {
    if (h.seen) {
      // Watched: the input made in memory, seen, then written.
      StringSink text;
      if (generate<F>(round_of<F>(h, r).g, text, said) != status::ok) {
        h.say(said.text);
        return -1;
      }
      h.seen(r, text.text);
      if (int e = write_all(s.input.fd, text.text.data(), text.text.size())) {
        h.say(std::string(F::about.name) +
              ": --stress: cannot write a round's input: " + std::strerror(e) +
              "\n");
        return -1;
      }
    } else {
      FdSink to(s.input.fd);
      if (generate<F>(round_of<F>(h, r).g, to, said) != status::ok) {
        h.say(said.text);
        return -1;
      }
    }
    off_t end = lseek(s.input.fd, 0, SEEK_CUR);
    if (end >= 0 && lseek(s.input.fd, 0, SEEK_SET) == 0) bytes = end;
  }
  return bytes;
}

}  // namespace filter::stress
