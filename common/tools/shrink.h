// Shrinking a failing input (--stress): an input as cases, a case as a head
// of numbers and parts of lines, each line a letter and numbers. A filter's
// Shape reads its generated data into that form and writes it back with
// every count consistent; the shrinker below removes cases and lines and
// lowers numbers while the input still fails the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filter::shape {

struct Line {
  char letter = 0;  // where a line begins with one (0: none)
  std::vector<int64_t> v;
  bool operator==(const Line&) const = default;
};

struct Case {
  std::vector<int64_t> head;             // numbers that are not counts
  std::vector<std::vector<Line>> parts;  // lines that may go, by kind
  bool operator==(const Case&) const = default;
};

using Input = std::vector<Case>;

// Where a number stands: part -1 is the head.
struct At {
  int part;
  std::size_t line, k;
};

struct Bounds {
  int64_t least, most;
};

inline int64_t& number(Case& c, At at) {
  return at.part < 0
             ? c.head[at.k]
             : c.parts[static_cast<std::size_t>(at.part)][at.line].v[at.k];
}

// Whole numbers of 32 bits and white space in generated data, read in turn.
struct Tokens {
  std::string_view text;
  std::size_t at = 0;

  static bool white(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' ||
           ch == '\f';
  }
  void skip_white() {
    while (at < text.size() && white(text[at])) ++at;
  }
  // After white space, an optional sign and digits; false for anything
  // else, and beyond 32 bits.
  bool number(int64_t& out) {
    skip_white();
    bool neg = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    std::size_t from = at;
    int64_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
           at - from < 10)
      n = n * 10 + (text[at++] - '0');
    out = neg ? -n : n;
    return at > from && n <= (neg ? int64_t{2147483648} : 2147483647);
  }
  // The next byte, whatever it is.
  bool byte(char& out) {
    if (at >= text.size()) return false;
    out = text[at++];
    return true;
  }
};

// The lines an input's text has.
inline std::size_t lines_of(const std::string& text) {
  std::size_t n = 0;
  for (char ch : text) n += ch == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// The shrinking loop. try_all(candidates) answers the index of the first
// candidate that still fails the same way, or -1; candidates are tried in
// order, so the result does not depend on how many run side by side.
template <class S, class Try>
class Shrinker {
 public:
  // stop, once set (a signal), ends the shrinking where it is.
  Shrinker(Input start, Try try_all, const std::atomic<bool>& stop)
      : cur_(std::move(start)), try_(std::move(try_all)), stop_(stop) {}

  // Until nothing more goes: then no one case, no one line and no one
  // number one step lower still fails.
  const Input& run() {
    cut_list([&] { return cur_.size(); }, 1,
             [&](std::size_t from, std::size_t to) {
               Input in = cur_;
               in.erase(in.begin() + static_cast<std::ptrdiff_t>(from),
                        in.begin() + static_cast<std::ptrdiff_t>(to));
               return in;
             });
    for (bool changed = true; changed && !stop_.load();) {
      changed = false;
      for (std::size_t c = 0; c < cur_.size(); ++c) {
        for (std::size_t p = 0; p < cur_[c].parts.size(); ++p) {
          changed |= cut_list(
              [&, c, p] { return cur_[c].parts[p].size(); }, S::fewest(p),
              [&, c, p](std::size_t from, std::size_t to) {
                Input in = cur_;
                auto& ls = in[c].parts[p];
                ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(from),
                         ls.begin() + static_cast<std::ptrdiff_t>(to));
                return in;
              });
        }
      }
      Input renumbered = cur_;
      bool moved = false;
      for (Case& c : renumbered) moved |= S::renumber(c);
      if (moved && renumbered != cur_ && accept({renumbered}) >= 0)
        changed = true;
      changed |= lower_numbers();
    }
    return cur_;
  }

 private:
  // Accepts the first failing candidate; returns its index or -1.
  std::ptrdiff_t accept(std::vector<Input> cands) {
    if (stop_.load() || cands.empty()) return -1;
    std::ptrdiff_t i = try_(cands);
    if (i >= 0) cur_ = std::move(cands[static_cast<std::size_t>(i)]);
    return i;
  }

  // Removes chunks of a list, halving the chunk down to one item.
  template <class Size, class Without>
  bool cut_list(Size size, std::size_t fewest, Without without) {
    bool any = false;
    std::size_t chunk = size() / 2;
    if (chunk == 0) chunk = 1;
    for (;;) {
      std::size_t from = 0;
      while (from < size() && !stop_.load()) {
        std::vector<Input> cands;
        std::vector<std::size_t> starts;
        for (std::size_t j = from; j < size(); j += chunk) {
          std::size_t to = std::min(size(), j + chunk);
          if (size() - (to - j) < fewest) continue;
          cands.push_back(without(j, to));
          starts.push_back(j);
        }
        std::ptrdiff_t i = accept(std::move(cands));
        if (i < 0) break;
        any = true;
        from = starts[static_cast<std::size_t>(i)];
      }
      if (chunk == 1 || stop_.load()) break;
      chunk /= 2;
    }
    return any;
  }

  // Each number toward 0 within its bounds: the target first, then a
  // search between the value (which fails) and the nearest value known to
  // pass, kPoints points a step, nearest the target first, down to one
  // step apart. So a number costs a few runs per fivefold narrowing, and
  // ends where one step lower no longer fails.
  static constexpr int64_t kPoints = 4;
  bool lower_numbers() {
    bool any = false;
    for (std::size_t c = 0; c < cur_.size(); ++c) {
      std::vector<At> all;
      for (std::size_t k = 0; k < cur_[c].head.size(); ++k)
        all.push_back({-1, 0, k});
      for (std::size_t p = 0; p < cur_[c].parts.size(); ++p) {
        for (std::size_t l = 0; l < cur_[c].parts[p].size(); ++l) {
          for (std::size_t k = 0; k < cur_[c].parts[p][l].v.size(); ++k)
            all.push_back({static_cast<int>(p), l, k});
        }
      }
      for (At at : all) any |= lower(c, at);
    }
    return any;
  }

  // Lowers one number as far as it still fails; whether it moved.
  bool lower(std::size_t c, At at) {
    Bounds b = S::bounds(cur_[c], at);
    int64_t v = number(cur_[c], at);
    int64_t t = b.least > 0 ? b.least : b.most < 0 ? b.most : 0;
    if (v == t || v < b.least || v > b.most || stop_.load()) return false;
    auto with = [&](int64_t w) {
      Input in = cur_;
      number(in[c], at) = w;
      return in;
    };
    if (accept({with(t)}) >= 0) return true;
    bool moved = false;
    int64_t pass = t, fail = v;  // the span between: width at most 2^33
    while ((fail > pass ? fail - pass : pass - fail) > 1 && !stop_.load()) {
      std::vector<int64_t> points;
      for (int64_t j = 1; j <= kPoints; ++j) {
        int64_t w = pass + (fail - pass) * j / (kPoints + 1);
        if (w != pass && w != fail && (points.empty() || points.back() != w))
          points.push_back(w);
      }
      if (points.empty()) points.push_back(pass + (fail > pass ? 1 : -1));
      std::vector<Input> cands;
      for (int64_t w : points) cands.push_back(with(w));
      std::ptrdiff_t i = accept(std::move(cands));
      if (i < 0) {
        pass = points.back();
        continue;
      }
      moved = true;
      fail = points[static_cast<std::size_t>(i)];
      if (i > 0) pass = points[static_cast<std::size_t>(i) - 1];
    }
    return moved;
  }

  Input cur_;
  Try try_;
  const std::atomic<bool>& stop_;
};

}  // namespace filter::shape
