// Test data as cases of numbers (--stress, --draw): a case is a head of
// numbers and parts of lines, each line a few numbers. A filter's Shape
// reads its format into that form (scan) and writes it back (put) with
// every count right, through a view of a case; here the view of a Case of
// lines, which a picture draws, and the output a Shape writes to. (The
// shrinker holds its input flat instead: flat.h.)
//
// A Shape gives:
//   parts, width(p)  the parts of a case; the numbers of a line of part p
//                    (a line's letter, where lines begin with one, is its
//                    number 0, and lettered is true);
//   scan(text, b)    reads text into builder b: b.begin() opens a case,
//                    b.head(v) adds to its head, b.line(p, {v...}) adds a
//                    line to part p, the parts in order; false where text
//                    is not the format;
//   put(k, out)      writes case k: k.heads(), k.head(i), k.lines(p),
//                    k.at(p, i, j); out.put(text or char), out.number(v);
//   fewest(p), sound(k), bounds(k, at)  the lines part p keeps at least,
//                    whether case k may stand, the range of a number;
//   kinds, name(p, j), counts(i)  the kinds of names that are numbered
//                    afresh from 1 in their order: 0 or the kind of number
//                    j of part p's lines, 0 or the kind head number i
//                    counts.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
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

// Where a number stands: part -1 is the head; k counts a letter.
struct At {
  int part;
  std::size_t line, k;
};

struct Bounds {
  int64_t least, most;
};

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
inline std::size_t lines_of(std::string_view text) {
  std::size_t n =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// Where a Shape writes: a string, a descriptor (through a buffer), or
// nowhere; its bytes and lines counted.
class Out {
 public:
  Out() = default;
  explicit Out(std::string& s) : str_(&s) {}
  explicit Out(int fd) : fd_(fd) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void put(char ch) {
    if (n_ == kBuf) spill();
    buf_[n_++] = ch;
  }
  void put(std::string_view s) {
    while (!s.empty()) {
      if (n_ == kBuf) spill();
      std::size_t k = std::min(s.size(), kBuf - n_);
      std::copy_n(s.data(), k, buf_ + n_);
      n_ += k;
      s.remove_prefix(k);
    }
  }
  void number(int64_t v) {
    if (kBuf - n_ < 24) spill();
    n_ = static_cast<std::size_t>(std::to_chars(buf_ + n_, buf_ + kBuf, v).ptr -
                                  buf_);
  }
  // The last byte put, or 0.
  char last() const { return n_ > 0 ? buf_[n_ - 1] : last_; }
  // Everything out; 0 or the errno of a failed write.
  int flush() {
    spill();
    return err_;
  }
  uint64_t bytes() const { return bytes_ + n_; }
  uint64_t lines() const {
    return lines_ + static_cast<uint64_t>(std::count(buf_, buf_ + n_, '\n'));
  }

 private:
  static constexpr std::size_t kBuf = std::size_t{1} << 16;

  void spill() {
    if (n_ == 0) return;
    last_ = buf_[n_ - 1];
    bytes_ += n_;
    lines_ += static_cast<uint64_t>(std::count(buf_, buf_ + n_, '\n'));
    if (str_ != nullptr) str_->append(buf_, n_);
    for (const char* p = buf_; fd_ >= 0 && err_ == 0 && p < buf_ + n_;) {
      ssize_t k = ::write(fd_, p, static_cast<std::size_t>(buf_ + n_ - p));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) err_ = k < 0 ? errno : EIO;
      if (k > 0) p += k;
    }
    n_ = 0;
  }

  std::string* str_ = nullptr;
  int fd_ = -1;
  int err_ = 0;
  char buf_[kBuf];
  std::size_t n_ = 0;
  char last_ = 0;
  uint64_t bytes_ = 0, lines_ = 0;
};

template <class S>
concept Lettered = requires {
  S::lettered;
}
&&S::lettered;

// A Case seen as a Shape reads it.
template <class S>
struct CaseView {
  const Case& c;
  std::size_t heads() const { return c.head.size(); }
  int64_t head(std::size_t i) const { return c.head[i]; }
  std::size_t lines(std::size_t p) const { return c.parts[p].size(); }
  int64_t at(std::size_t p, std::size_t i, std::size_t j) const {
    const Line& l = c.parts[p][i];
    if constexpr (Lettered<S>) {
      return j == 0 ? static_cast<unsigned char>(l.letter) : l.v[j - 1];
    } else {
      return l.v[j];
    }
  }
};

// Cases as a Shape scans them, for a picture.
template <class S>
struct CaseBuilder {
  std::vector<Case>& out;
  void begin() {
    out.emplace_back();
    out.back().parts.resize(S::parts);
  }
  void head(int64_t v) { out.back().head.push_back(v); }
  bool line(std::size_t p, std::initializer_list<int64_t> v) {
    Line l;
    auto from = v.begin();
    if constexpr (Lettered<S>) l.letter = static_cast<char>(*from++);
    l.v.assign(from, v.end());
    out.back().parts[p].push_back(std::move(l));
    return true;
  }
};

template <class S>
bool read_cases(std::string_view text, std::vector<Case>& cases) {
  CaseBuilder<S> b{cases};
  return S::scan(text, b);
}

template <class S>
void write_case(const Case& c, std::string& text) {
  Out out(text);
  S::put(CaseView<S>{c}, out);
  out.flush();
}

}  // namespace filter::shape
