// The shrinker's input (--stress): every number of an input in one array
// of 32 bits, case after case and part after part, so it costs about the
// text's own size; a change (a case or lines gone, a number lowered, names
// numbered afresh) seen through a view before it is made, so a candidate
// is the input and one change, written by the Shape straight to the file
// its run reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "common/tools/cases.h"

namespace filter::shape {

// Every case's names numbered afresh: per case and kind, the values used,
// in order (a name's new number is its place there, from 1).
struct Names {
  std::vector<std::vector<std::vector<int32_t>>> used;  // [case][kind - 1]
  bool moves = false;  // some number would change
  int64_t renamed(std::size_t c, int kind, int64_t v) const {
    const auto& u = used[c][static_cast<std::size_t>(kind - 1)];
    return std::lower_bound(u.begin(), u.end(), v) - u.begin() + 1;
  }
};

// One change to an input: cases [from, to) gone; lines [from, to) of case
// c's part p gone; case c's number at `at` set to value; every name
// numbered afresh, as names says. none: no candidate at all.
struct Change {
  enum Kind { none, cases, lines, number, names };
  Kind kind = none;
  std::size_t c = 0, p = 0, from = 0, to = 0;
  At at{};
  int64_t value = 0;
  const Names* renaming = nullptr;
};

// An input's numbers in one array, case after case and part after part,
// each line width(p) numbers; the heads apart. About 4 bytes a number,
// near the text's own size.
template <class S>
class Flat {
 public:
  // Case c, with change ch (or none), as a Shape reads it.
  struct View {
    const Flat& f;
    std::size_t c;
    const Change* ch;

    std::size_t heads() const { return f.heads(c); }
    int64_t head(std::size_t i) const {
      if (ch != nullptr) {
        if (ch->kind == Change::number && ch->c == c && ch->at.part < 0 &&
            ch->at.k == i)
          return ch->value;
        if (ch->kind == Change::names && S::counts(i) > 0) {
          return std::max<int64_t>(
              1, static_cast<int64_t>(
                     ch->renaming
                         ->used[c][static_cast<std::size_t>(S::counts(i) - 1)]
                         .size()));
        }
      }
      return f.head(c, i);
    }
    std::size_t lines(std::size_t p) const {
      std::size_t n = f.lines(c, p);
      if (ch != nullptr && ch->kind == Change::lines && ch->c == c &&
          ch->p == p)
        n -= ch->to - ch->from;
      return n;
    }
    int64_t at(std::size_t p, std::size_t i, std::size_t j) const {
      if (ch == nullptr) return f.at(c, p, i, j);
      if (ch->kind == Change::lines && ch->c == c && ch->p == p &&
          i >= ch->from)
        i += ch->to - ch->from;
      int64_t v = f.at(c, p, i, j);
      if (ch->kind == Change::number && ch->c == c &&
          ch->at.part == static_cast<int>(p) && ch->at.line == i &&
          ch->at.k == j)
        return ch->value;
      if (ch->kind == Change::names && S::name(p, j) > 0)
        return ch->renaming->renamed(c, S::name(p, j), v);
      return v;
    }
  };

  // text in the Shape's format; false where it is not (then empty). The
  // numbers are counted first, so the arrays take what they hold.
  bool read(std::string_view text) {
    struct Count {
      std::size_t cases = 0, heads = 0, nums = 0;
      void begin() { ++cases; }
      void head(int64_t) { ++heads; }
      bool line(std::size_t, std::initializer_list<int64_t> v) {
        nums += v.size();
        return true;
      }
    } n;
    *this = Flat();
    if (S::scan(text, n)) {
      nums_.reserve(n.nums);
      heads_.reserve(n.heads);
      cases_.reserve(n.cases);
      parts_.reserve(n.cases * S::parts);
      if (S::scan(text, *this) && good_) return true;
    }
    *this = Flat();
    return false;
  }

  // The builder that scan fills.
  void begin() {
    cases_.push_back({heads_.size(), 0});
    for (std::size_t p = 0; p < S::parts; ++p)
      parts_.push_back({nums_.size(), 0});
    part_ = 0;
  }
  void head(int64_t v) {
    if (cases_.empty() || !fits(v)) {
      good_ = false;
      return;
    }
    heads_.push_back(static_cast<int32_t>(v));
    ++cases_.back().heads;
  }
  bool line(std::size_t p, std::initializer_list<int64_t> v) {
    // The parts come in order, each line as wide as its part's.
    if (cases_.empty() || p < part_ || p >= S::parts || v.size() != S::width(p))
      return good_ = false;
    part_ = p;
    for (int64_t x : v) {
      if (!fits(x)) return false;
      nums_.push_back(static_cast<int32_t>(x));
    }
    std::size_t base = parts_.size() - S::parts;
    ++parts_[base + p].lines;
    // The parts after it, empty so far, begin where it ends.
    for (std::size_t q = p + 1; q < S::parts; ++q)
      parts_[base + q].from = nums_.size();
    return true;
  }

  std::size_t cases() const { return cases_.size(); }
  std::size_t heads(std::size_t c) const { return cases_[c].heads; }
  int64_t head(std::size_t c, std::size_t i) const {
    return heads_[cases_[c].head + i];
  }
  std::size_t lines(std::size_t c, std::size_t p) const {
    return parts_[c * S::parts + p].lines;
  }
  int64_t at(std::size_t c, std::size_t p, std::size_t i, std::size_t j) const {
    return nums_[parts_[c * S::parts + p].from + i * S::width(p) + j];
  }
  int64_t number(std::size_t c, At a) const {
    return a.part < 0 ? head(c, a.k)
                      : at(c, static_cast<std::size_t>(a.part), a.line, a.k);
  }
  View view(std::size_t c, const Change* ch) const { return {*this, c, ch}; }

  // The input with change ch, each case written by the Shape, then the
  // terminator (without its line end where one ends the text already).
  void write(const Change* ch, std::string_view terminator, Out& out) const {
    bool any = false;
    for (std::size_t c = 0; c < cases(); ++c) {
      if (ch != nullptr && ch->kind == Change::cases && c >= ch->from &&
          c < ch->to)
        continue;
      S::put(view(c, ch), out);
      any = true;
    }
    if (any && !terminator.empty() && terminator.front() == '\n' &&
        out.last() == '\n')
      terminator.remove_prefix(1);
    out.put(terminator);
  }

  // Every case's names in their order; moves where that changes a number.
  Names names() const {
    Names n;
    n.used.resize(cases());
    for (std::size_t c = 0; c < cases(); ++c) {
      auto& used = n.used[c];
      used.resize(S::kinds);
      for (std::size_t p = 0; p < S::parts; ++p) {
        for (std::size_t j = 0; j < S::width(p); ++j) {
          int kind = S::name(p, j);
          if (kind == 0) continue;
          for (std::size_t i = 0; i < lines(c, p); ++i)
            used[static_cast<std::size_t>(kind - 1)].push_back(
                static_cast<int32_t>(at(c, p, i, j)));
        }
      }
      for (auto& u : used) {
        std::sort(u.begin(), u.end());
        u.erase(std::unique(u.begin(), u.end()), u.end());
      }
      View now{*this, c, nullptr};
      Change all{Change::names};
      all.renaming = &n;
      View then{*this, c, &all};
      for (std::size_t i = 0; i < heads(c) && !n.moves; ++i)
        n.moves = now.head(i) != then.head(i);
      for (std::size_t p = 0; p < S::parts && !n.moves; ++p) {
        for (std::size_t j = 0; j < S::width(p) && !n.moves; ++j) {
          if (S::name(p, j) == 0) continue;
          for (std::size_t i = 0; i < lines(c, p) && !n.moves; ++i)
            n.moves = now.at(p, i, j) != then.at(p, i, j);
        }
      }
    }
    return n;
  }

  // Change ch made for good.
  void apply(const Change& ch) {
    switch (ch.kind) {
      case Change::none:
        return;
      case Change::cases: {
        std::size_t nums_from = parts_[ch.from * S::parts].from;
        std::size_t nums_to =
            ch.to < cases() ? parts_[ch.to * S::parts].from : nums_.size();
        std::size_t heads_from = cases_[ch.from].head;
        std::size_t heads_to =
            ch.to < cases() ? cases_[ch.to].head : heads_.size();
        erase(nums_, nums_from, nums_to);
        erase(heads_, heads_from, heads_to);
        erase(cases_, ch.from, ch.to);
        erase(parts_, ch.from * S::parts, ch.to * S::parts);
        for (std::size_t c = ch.from; c < cases(); ++c)
          cases_[c].head -= heads_to - heads_from;
        for (std::size_t q = ch.from * S::parts; q < parts_.size(); ++q)
          parts_[q].from -= nums_to - nums_from;
        return;
      }
      case Change::lines: {
        std::size_t q = ch.c * S::parts + ch.p, w = S::width(ch.p);
        erase(nums_, parts_[q].from + ch.from * w, parts_[q].from + ch.to * w);
        parts_[q].lines -= ch.to - ch.from;
        for (++q; q < parts_.size(); ++q)
          parts_[q].from -= (ch.to - ch.from) * w;
        return;
      }
      case Change::number:
        if (ch.at.part < 0) {
          heads_[cases_[ch.c].head + ch.at.k] = static_cast<int32_t>(ch.value);
        } else {
          auto p = static_cast<std::size_t>(ch.at.part);
          nums_[parts_[ch.c * S::parts + p].from + ch.at.line * S::width(p) +
                ch.at.k] = static_cast<int32_t>(ch.value);
        }
        return;
      case Change::names:
        for (std::size_t c = 0; c < cases(); ++c) {
          View then{*this, c, &ch};
          std::vector<int32_t> hs(heads(c));
          for (std::size_t i = 0; i < heads(c); ++i)
            hs[i] = static_cast<int32_t>(then.head(i));
          std::copy(
              hs.begin(), hs.end(),
              heads_.begin() + static_cast<std::ptrdiff_t>(cases_[c].head));
          for (std::size_t p = 0; p < S::parts; ++p) {
            for (std::size_t j = 0; j < S::width(p); ++j) {
              int kind = S::name(p, j);
              if (kind == 0) continue;
              for (std::size_t i = 0; i < lines(c, p); ++i) {
                int32_t& v =
                    nums_[parts_[c * S::parts + p].from + i * S::width(p) + j];
                v = static_cast<int32_t>(ch.renaming->renamed(c, kind, v));
              }
            }
          }
        }
        return;
    }
  }

  // The memory it holds, in bytes.
  std::size_t held() const {
    return nums_.capacity() * sizeof(int32_t) +
           heads_.capacity() * sizeof(int32_t) +
           cases_.capacity() * sizeof(Rec) + parts_.capacity() * sizeof(Part);
  }

 private:
  struct Rec {
    std::size_t head, heads;  // into heads_
  };
  struct Part {
    std::size_t from, lines;  // into nums_
  };

  bool fits(int64_t v) {
    if (v >= std::numeric_limits<int32_t>::min() &&
        v <= std::numeric_limits<int32_t>::max())
      return true;
    return good_ = false;
  }
  template <class T>
  static void erase(std::vector<T>& v, std::size_t from, std::size_t to) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(to));
  }

  std::vector<int32_t> nums_, heads_;
  std::vector<Rec> cases_;
  std::vector<Part> parts_;  // S::parts a case
  std::size_t part_ = 0;     // the part being read
  bool good_ = true;
};

}  // namespace filter::shape
