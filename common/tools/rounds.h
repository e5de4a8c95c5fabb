// --stress's rounds: seeded --generate data (or the user's generator's),
// tiny at first and growing, judged side by side on the jobs (slots.h);
// the lowest failing round wins, whatever the job count, and a folder of
// kept cases (--keep) is tried first.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tools/round.h"

namespace filter::stress {

// The failures of kinds already reported (--failures), passed over as the
// hunt goes on: their keys, and how many rounds below the next failure had
// one.
struct Known {
  std::set<std::string> keys;
  int64_t same = 0;
};

// The rounds from from on, side by side; the lowest failing one in input
// and v, its index returned (-1: none failed); a failure of a known kind is
// counted there and passed over. A round whose input the user's generator
// cannot make is trouble in v, its line in v.said and generator_trouble
// set.
template <Filter F>
int64_t hunt_rounds(Hunt& h, int64_t from, std::string& input, Verdict& v,
                    bool& generator_trouble, Known& known) {
  const int64_t limit = h.o.runs > 0 ? h.o.runs : kRuns;
  const auto profiles = static_cast<int64_t>(
      h.o.generator ? 1 : each_profile(*h.o.generate).size());
  std::mutex m;
  std::condition_variable ended;  // a thread has ended
  int64_t next = from, best = INT64_MAX, done = 0;
  std::atomic<int64_t> best_seen{INT64_MAX};  // best, read without m
  int working = 0;
  Running running;
  Flight flight(kRoundsFlight);
  Foresight foresight;
  std::vector<int64_t> same_rounds;
  auto work = [&] {
    struct Leave {
      std::mutex& m;
      std::condition_variable& ended;
      int& working;
      ~Leave() {
        std::lock_guard<std::mutex> lock(m);
        --working;
        ended.notify_all();
      }
    } leave{m, ended, working};
    std::unique_ptr<Slot> s = h.slots.take();
    if (!s) return;
    auto over = [&] {
      return stopping.load() ||
             (h.o.seconds > 0 && child::now() - h.start >= h.o.seconds);
    };
    for (;;) {
      int64_t r;
      {
        std::lock_guard<std::mutex> lock(m);
        if (next >= limit || next > best || over()) break;
        r = next++;
      }
      auto profile = static_cast<std::size_t>(r % profiles);
      double part = part_at(r / profiles);
      uint64_t foreseen = foresight.of(profile, part);
      if (!flight.take(foreseen,
                       [&] { return over() || r > best_seen.load(); }))
        break;
      std::string trouble;
      int64_t bytes = round_into<F>(h, r, *s, trouble);
      if (bytes < 0) {
        flight.give(foreseen);
        if (bytes == -2) continue;  // ended before it was made
        if (trouble.empty()) break;
        // A generator's trouble is the round's verdict: the lowest wins.
        std::lock_guard<std::mutex> lock(m);
        if (r < best) {
          best = r;
          best_seen.store(r);
          v = Verdict{};
          v.kind = Verdict::trouble;
          v.said = trouble;
          generator_trouble = true;
          running.past(static_cast<std::size_t>(r));
        }
        continue;
      }
      auto size = static_cast<uint64_t>(bytes);
      foresight.saw(profile, part, size);
      flight.made(foreseen, size);
      running.begin(static_cast<std::size_t>(r), *s);
      Verdict got = judge<F>(h.judging, s->reaper, {s->input.fd}, stop_pipe[0],
                             s->cancel.fd);
      running.end(static_cast<std::size_t>(r), *s);
      bool same = got.fails() && known.keys.count(got.key()) > 0;
      std::string in;
      if (got.fails() && !same && !read_all(s->input.fd, in)) {
        got.kind = Verdict::trouble;
        got.said = std::strerror(errno);
      }
      s->empty();
      flight.give(size);
      std::lock_guard<std::mutex> lock(m);
      if (got.kind != Verdict::skipped) {
        ++done;
        ++h.verdicts[got.kind];
      }
      ++h.runs;
      if (same) {
        same_rounds.push_back(r);
      } else if (got.fails() && r < best) {
        best = r;
        best_seen.store(r);
        v = std::move(got);
        input = std::move(in);
        running.past(static_cast<std::size_t>(r));
      }
    }
    h.slots.give(std::move(s));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < h.jobs; ++t) {
    {
      std::lock_guard<std::mutex> lock(m);
      ++working;
    }
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      {
        std::lock_guard<std::mutex> lock(m);
        --working;
      }
      if (t == 0) {
        ++working;
        work();
      }
      break;
    }
  }
  // This thread shows how far they are until all end: the round shown is
  // the last begun, counted from 1 as the report counts it, with its
  // profile and size; the rounds a second over the last second or so.
  {
    std::unique_lock<std::mutex> lock(m);
    // (time, rounds judged) a tenth of a second apart, the last second's.
    std::deque<std::pair<double, int64_t>> seen;
    while (working > 0) {
      double now = child::now(), t = now - h.start;
      int64_t judged = h.rounds + done;
      seen.emplace_back(now, judged);
      while (seen.size() > 2 && now - seen[1].first >= 1) seen.pop_front();
      double span = now - seen.front().first;
      double rate =
          span > 0 ? static_cast<double>(judged - seen.front().second) / span
                   : 0;
      Round round = round_of<F>(h, std::max<int64_t>(next - 1, 0));
      std::string profile =
          h.o.generator ? std::string("generator") : round.g.profile;
      h.progress.show(std::string(F::about.name) + " --stress: round " +
                      std::to_string(std::max<int64_t>(next, 1)) + ", " +
                      std::to_string(static_cast<int64_t>(rate)) + "/s, " +
                      elapsed(t) + ", " + profile + " at " +
                      std::to_string(static_cast<int>(100 * round.part)) +
                      "%; " + verdicts_text(h.verdicts));
      ended.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (auto& t : threads) t.join();
  // Every round below a failure is judged; without one, those done.
  h.rounds += best == INT64_MAX ? done : best - from + 1;
  for (int64_t r : same_rounds) known.same += r < best ? 1 : 0;
  return best == INT64_MAX ? -1 : best;
}

// A kept case's bytes: regular files only, opened without waiting (a FIFO
// or a device there would hold the hunt); false with errno otherwise.
inline bool read_kept(const std::string& path, std::string& text) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  child::Fd fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t k = read(fd.fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) return true;
    text.append(buf, static_cast<std::size_t>(k));
    if (stopping.load()) return false;
  }
}

// A folder's cases (NAME.in), in the order of their names: those it holds
// when the hunt begins, not those the hunt keeps there.
inline std::vector<std::string> kept_cases(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.ends_with(".in")) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The kept cases from the one at from on, tried first: the first that
// fails in input, v and label, its index returned (-1: none). One that is
// not a regular file, or cannot be read, is said and passed over.
template <Filter F>
std::ptrdiff_t replay_kept(Hunt& h, const std::vector<std::string>& names,
                           std::size_t from, std::string& input,
                           std::string& label, Verdict& v) {
  const std::string& dir = *h.o.keep;
  const std::size_t n = names.size() - std::min(from, names.size());
  std::vector<int> unread(n, 0);
  std::mutex m;
  std::size_t best = n;
  std::ptrdiff_t i = first_of(n, h.jobs, h.slots, [&](std::size_t k, Slot& s) {
    std::string text;
    if (!read_kept(dir + "/" + names[from + k], text)) {
      unread[k] = errno;
      return false;
    }
    if (!s.fill(text)) return false;
    Verdict got = judge<F>(h.judging, s.reaper, {s.input.fd, &text},
                           stop_pipe[0], s.cancel.fd);
    ++h.runs;
    if (!got.fails()) return false;
    std::lock_guard<std::mutex> lock(m);
    if (k < best) {
      best = k;
      v = std::move(got);
      input = std::move(text);
    }
    return true;
  });
  for (std::size_t k = 0; k < n; ++k) {
    if (unread[k] == 0 || (i >= 0 && k > static_cast<std::size_t>(i))) continue;
    h.say(std::string(F::about.name) + ": --keep: " + dir + "/" +
          names[from + k] + ": " +
          (unread[k] == EINVAL ? "not a regular file"
                               : std::strerror(unread[k])) +
          "; passed over\n");
  }
  if (i < 0) return -1;
  label = dir + "/" + names[from + static_cast<std::size_t>(i)];
  return static_cast<std::ptrdiff_t>(from) + i;
}

}  // namespace filter::stress
