// Where shapematch's pairs end in its raw input, exactly as the reader
// reads them: every figure ends at the first "E" in the place of a command
// letter, and the two characters after it are dropped, whatever they are.
// An "E" is never anything else: integers do not hold one, and every other
// character the reader takes is a command letter. A "Q" in the place of a
// pair's first letter (the terminator) is left to the one-thread path, and
// so is a pair whose two dropped characters hold no white space: a bad
// token before them may run on past the pair, and its worker would name it
// cut short at the pair's end.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/framing/frames.h"
#include "common/reading/batch.h"

class Frames {
 public:
  // What the reader carries from pair to pair: whether a line end of LF
  // alone followed an "E" (it words a diagnostic).
  struct Mark {
    bool lf = false;
  };
  Mark mark() const { return {lf_at_start_}; }

  filter::Frame scan(const char* p, std::size_t n, bool eof) {
    std::size_t i = 0;
    while (i < n) {
      if (skip_ > 0) {  // the characters dropped after an "E"
        if (skip_ == 2) lf_ = lf_ || p[i] == '\n';
        if (figures_ == 1) white_ = white_ || filter::blank(p[i]);
        ++i;
        if (--skip_ == 0 && ++figures_ == 2) {
          if (!white_) return {filter::Frame::stop, i};
          figures_ = 0;
          white_ = false;
          started_ = false;
          lf_at_start_ = lf_;
          return {filter::Frame::end, i};
        }
        continue;
      }
      if (!started_) {  // a pair's first letter
        if (p[i] == 'Q') return {filter::Frame::stop, i};
        started_ = true;
        if (p[i] == 'E') {
          skip_ = 2;
          ++i;
          continue;
        }
        ++i;
        continue;
      }
      const void* e = std::memchr(p + i, 'E', n - i);
      if (e == nullptr)
        return {eof ? filter::Frame::stop : filter::Frame::more, n};
      i = static_cast<std::size_t>(static_cast<const char*>(e) - p) + 1;
      skip_ = 2;
    }
    return {eof ? filter::Frame::stop : filter::Frame::more, n};
  }

 private:
  int skip_ = 0;          // characters still to drop after an "E"
  bool white_ = false;    // white space among those of a pair's last "E"
  int figures_ = 0;       // figures of the pair ended
  bool started_ = false;  // the pair's first letter is taken
  bool lf_ = false;
  bool lf_at_start_ = false;
};
