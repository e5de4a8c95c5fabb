// regulate's model: its reader of the test cases and its worker, which
// keeps the companies' forests and the cables and answers the requests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ahead.h"
#include "cables.h"
#include "common/harness/filter.h"
#include "cover.h"
#include "explain.h"
#include "forests.h"
#include "frame.h"

constexpr int kCities = 8080;
constexpr int kRows = 111;  // 110 companies and the catalogue row

// Reads the test cases. A unit is a header (N, C, and the numbers of cable
// and request lines, each in two 16-bit halves) or one cable or request line
// (first city, second city, company, from 0): every value fits 16 bits.
// With explain, every unit ends with its input line (filter::put_line).
class Reader {
 public:
  filter::Mode mode;  // the modes it reads in (many, strict, explain)

  bool next(filter::Scanner& in, filter::Words<uint16_t>& words) {
    if (left_ == 0) return header(in, words);
    if (mode.many && !mode.strict && !mode.explain && lines(in, words))
      return true;
    int32_t v[3];
    filter::Scanner::Mark m = in.mark();
    if (mode.strict || !in.short_row(v) || !fits(v)) {
      in.rewind(m);  // a faulty line is read again, one token at a time
      for (int k = 0; k < 3; ++k) {  // each checked before the next is read
        v[k] = number(in, k);
        if (!fits(k, v[k])) unfit(in.token(), k, v[k]);
      }
    }
    int64_t at = in.token_line();
    x_ = v[0] - 1;
    y_ = v[1] - 1;
    k_ = v[2] - 1;
    words.push_back(static_cast<uint16_t>(x_));
    words.push_back(static_cast<uint16_t>(y_));
    words.push_back(static_cast<uint16_t>(k_));
    if (mode.explain) filter::put_line(words, at);
    --left_;
    header_ = false;
    return true;
  }
  bool inside_case() const { return left_ > 0; }
  // Begins at a case's start: what a reader carries from case to case.
  void resume(filter::Later m) { started_ = m.later; }

  // The case on one line: the header, then every line's numbers as read.
  void frame(filter::Text& out) const {
    if (header_) {
      out.integer(N);
      for (int32_t v : {M, C, T}) {
        out.put(' ');
        out.integer(v);
      }
    } else {
      for (int v : {x_, y_, k_}) {
        out.put(' ');
        out.integer(v + 1);
      }
    }
    if (left_ == 0) out.put('\n');
  }

 private:
  // Reads a header; false at the terminator or where the input ends instead.
  bool header(filter::Scanner& in, filter::Words<uint16_t>& words) {
    if (!mode.strict && in.at_end()) return false;
    filter::Where n_at, c_at, m_at, t_at;  // for a diagnostic, if need be
    N = number(in, 0, true);
    if (N < 0 || N > kCities || mode.strict) n_at = in.token();
    M = number(in, 1);
    if (M < 0 && mode.strict) m_at = in.token();
    C = number(in, 2);
    if (C < 0 || C > kRows - 1) c_at = in.token();
    T = number(in, 3);
    if (T < 0 && mode.strict) t_at = in.token();
    int64_t at = in.token_line();
    if (int64_t{N} + M + C + T == 0) {
      if (mode.strict && (N != 0 || M != 0 || C != 0)) {
        filter::fail(n_at, "the terminator is not 0 0 0 0");
      }
      if (mode.strict) filter::strict_end(in);
      return false;
    }
    if (N < 0 || N > kCities) {
      filter::fail(n_at, "city count " + std::to_string(N) + " outside 0.." +
                             std::to_string(kCities));
    }
    if (C < 0 || C > kRows - 1) {
      filter::fail(c_at, "company count " + std::to_string(C) + " outside 0.." +
                             std::to_string(kRows - 1));
    }
    if (M < 0 && mode.strict) filter::fail(m_at, "a negative count of cables");
    if (T < 0 && mode.strict)
      filter::fail(t_at, "a negative count of requests");
    // A negative number of lines is none.
    auto m = static_cast<uint32_t>(std::max(M, 0));
    auto t = static_cast<uint32_t>(std::max(T, 0));
    words.insert(words.end(),
                 {static_cast<uint16_t>(N), static_cast<uint16_t>(C),
                  static_cast<uint16_t>(m), static_cast<uint16_t>(m >> 16),
                  static_cast<uint16_t>(t), static_cast<uint16_t>(t >> 16)});
    if (mode.explain) filter::put_line(words, at);
    left_ = int64_t{m} + t;
    header_ = true;
    return true;
  }

  // Takes up to kMany lines of the commonest shape at once; false if none.
  // A line outside the limits is left, with those after it, to be read
  // again one token at a time, which says where.
  bool lines(filter::Scanner& in, filter::Words<uint16_t>& words) {
    int32_t v[kMany][3];
    int64_t first = 0;
    filter::Scanner::Mark m = in.mark();
    int n = in.short_rows(v, static_cast<int>(std::min(left_, kMany)), first);
    if (n == 0) return false;
    std::size_t at = words.size();
    words.resize(at + 3 * static_cast<std::size_t>(n));
    uint16_t* w = words.data() + at;
    for (int i = 0; i < n; ++i, w += 3) {
      if (!fits(v[i])) [[unlikely]] {
        words.resize(at + 3 * static_cast<std::size_t>(i));  // the good ones
        in.rewind(m);
        if (i > 0) in.short_rows(v, i, first);
        n = i;
        break;
      }
      for (int k = 0; k < 3; ++k) w[k] = static_cast<uint16_t>(v[i][k] - 1);
    }
    left_ -= n;
    header_ = false;
    return n > 0;
  }
  static constexpr int64_t kMany = 64;

  // Number k of a header (first: of a case) or of a line (k < 3); end of
  // input within is inside the case. Strict: after a line end for the
  // first number of a line (none at the start of the input), else a blank.
  int32_t number(filter::Scanner& in, int k, bool first = false) {
    int32_t v = 0;
    if (!mode.strict) {
      if (filter::required(in, v) == filter::Got::end) [[unlikely]]
        inside(in);
      return v;
    }
    char sep = k > 0 ? ' ' : started_ ? '\n' : 0;
    started_ = true;
    if (filter::strict_integer(in, sep, v) == filter::Got::end) {
      if (first)
        filter::fail(in.here(), "input ends without the terminator 0 0 0 0");
      inside(in);
    }
    return v;
  }

  // Whether number k of a line (0 and 1: cities, 2: the company), 1-based,
  // is within the case's limits; whether all three of a line are.
  bool fits(int k, int32_t v) const { return v >= 1 && v <= (k < 2 ? N : C); }
  bool fits(const int32_t (&v)[3]) const {
    return fits(0, v[0]) && fits(1, v[1]) && fits(2, v[2]);
  }

  // The faults, kept out of the reading code so that it stays small.
  [[noreturn, gnu::noinline, gnu::cold]] static void inside(
      filter::Scanner& in) {
    filter::fail(in.here(), "input ends inside a test case");
  }
  [[noreturn, gnu::noinline, gnu::cold]] void unfit(filter::Where at, int k,
                                                    int32_t v) const {
    int limit = k < 2 ? N : C;
    filter::fail(std::move(at), std::string(k < 2 ? "city " : "company ") +
                                    std::to_string(v) + " outside 1.." +
                                    std::to_string(limit));
  }

  int32_t N = 0, M = 0, C = 0, T = 0;  // the header as read
  int64_t left_ = 0;      // cable and request lines of the case still to come
  bool header_ = false;   // the last unit was a header
  bool started_ = false;  // strict: a number has been read
  int x_ = 0, y_ = 0, k_ = 0;  // else its line
};

// An answer to a request and its line end, padded so that writing it is a
// copy of fixed size: a copy of variable length is a library call per
// request.
struct Message {
  char text[32] = {};
  std::size_t size = 0;
  consteval explicit Message(std::string_view s) {
    for (char ch : s) text[size++] = ch;
    text[size++] = '\n';
  }
};
constexpr Message kNoSuchCable{"No such cable."};
constexpr Message kAlreadyOwned{"Already owned."};
constexpr Message kMonopoly{"Forbidden: monopoly."};
constexpr Message kRedundant{"Forbidden: redundant."};
constexpr Message kSold{"Sold."};

// The model's tables and steps, one set per worker thread.
class Worker {
 public:
  void answer(std::span<const uint16_t> w, bool continues, filter::Text& out) {
    answer(w, {}, continues, out);
  }
  // The same, with the cables of sale lines found already by the worker
  // that parsed them (LookAhead, one entry a sale line), or none.
  void answer(std::span<const uint16_t> w, std::span<const uint32_t> found,
              bool continues, filter::Text& out) {
    if (!continues)
      cables_left = requests_left = 0;  // a case cut short is gone
    if (out.explaining()) return explained(w, out);
    std::size_t at = 0, fi = 0;
    while (at < w.size()) {
      if (cables_left == 0 && requests_left == 0) {
        begin(&w[at]);
        at += 6;
      } else {
        std::size_t n = (w.size() - at) / 3;
        if (cables_left > 0) {
          n = std::min<std::size_t>(n, cables_left);
          ahead_.carry_out<false>(H, F, w.subspan(at, 3 * n),
                                  [&](int x, int y, int k, Cable*) {
                                    load(x, y, k);  // the initial cables
                                  });
          cables_left -= n;
        } else {
          n = std::min<std::size_t>(n, requests_left);
          auto request = [&](int x, int y, int b, Cable* e) {
            const Message& m = sell(e, x, y, b);  // requests
            out.put_padded(m.text, m.size);
          };
#ifdef FILTER_CHECKS
          if (!found.empty() && fi + n > found.size()) {
            std::fputs("regulate: fewer look-ups than sale lines\n", stderr);
            std::abort();
          }
#endif
          if (fi + n <= found.size() && found[fi] != LookAhead::kNotLooked) {
            ahead_.carry_found(H, F, w.subspan(at, 3 * n), &found[fi], request);
          } else {
            ahead_.carry_out<true>(H, F, w.subspan(at, 3 * n), request);
          }
          if (!found.empty()) fi += n;
          requests_left -= n;
        }
        at += 3 * n;
      }
      if (cables_left == 0 && requests_left == 0) {
        out.put('\n');
        out.end_case();
      }
    }
  }

  // The same where every unit carries its input line (explain mode) and
  // every answer is followed by its reason.
  void explained(std::span<const uint16_t> w, filter::Text& out) {
    std::size_t at = 0;
    while (at < w.size()) {
      if (cables_left == 0 && requests_left == 0) {
        begin(&w[at]);
        why.clear(C + 1, N);
        at += 6 + filter::kLineWords<uint16_t>;
      } else {
        const uint16_t* q = &w[at];
        at += 3 + filter::kLineWords<uint16_t>;
        int x = q[0], y = q[1], k = q[2];
        int64_t line = filter::line_at(q + 3);
        if (cables_left > 0) {
          --cables_left;
          bool joined = load(x, y, k) == 0;
          why.got(index(H.find(x, y)), k, x, y, line, false, joined);
        } else {
          --requests_left;
          Cable* e = H.find(x, y);
          int seller = e != nullptr ? e->owner : -1;
          uint64_t count_x = F.comp(k, x), count_y = F.comp(k, y);
          const Message& m = sell(e, x, y, k);
          out.put_padded(m.text, m.size);
          // The record is made only where its reasons are kept.
          if (out.keeps_reasons()) {
            auto rule = &m == &kNoSuchCable    ? regulate::Evidence::no_cable
                        : &m == &kAlreadyOwned ? regulate::Evidence::already
                        : &m == &kMonopoly     ? regulate::Evidence::monopoly
                        : &m == &kRedundant    ? regulate::Evidence::redundant
                                               : regulate::Evidence::sold;
            uint32_t c = e != nullptr ? index(e) : UINT32_MAX;
            why.fill(evidence, H, rule, x, y, k, c, seller, line, count_x,
                     count_y, F.two(k, x) ? x : y);
            if (out.recording()) why.snapshot(evidence, H, N, C, c, seller);
            regulate::render(evidence, out);
          }
          if (&m == &kSold) {
            why.sold(index(e), seller, x, y);
            why.got(index(e), k, x, y, line, true, true);
          }
        }
      }
      if (cables_left == 0 && requests_left == 0) {
        out.put('\n');
        out.end_case();
      }
    }
  }

  // The same for --coverage: in place of each answer, the rules it reaches
  // (cover.h), told from the tables and what Cover keeps beside them.
  void cover(std::span<const uint16_t> w, bool continues, filter::Text& out) {
    if (!continues) cables_left = requests_left = 0;
    std::size_t at = 0;
    while (at < w.size()) {
      if (cables_left == 0 && requests_left == 0) {
        covered.reset();
        begin(&w[at]);
        at += 6;
      } else {
        std::size_t n = (w.size() - at) / 3;
        if (cables_left > 0) {
          n = std::min<std::size_t>(n, cables_left);
          ahead_.carry_out<false>(
              H, F, w.subspan(at, 3 * n), [&](int x, int y, int k, Cable*) {
                Cable& e = H.insert(x, y);
                uint64_t held[2] = {e.held[0], e.held[1]};  // none: new
                int owner = held[0] | held[1] ? e.owner : -1;
                bool joined = load(e, x, y, k) == 0;
                covered.loaded(index(&e), k, x, y, held, owner, joined);
              });
          cables_left -= n;
        } else {
          n = std::min<std::size_t>(n, requests_left);
          ahead_.carry_out<true>(H, F, w.subspan(at, 3 * n),
                                 [&](int x, int y, int b, Cable* e) {
                                   filter::put_reach(out, reached(e, x, y, b));
                                 });
          requests_left -= n;
        }
        at += 3 * n;
      }
      if (cables_left == 0 && requests_left == 0) out.end_case();
    }
  }
  // Answers request (x, y, b) for cable e as sell() does: the rules it
  // reaches.
  filter::Reach reached(Cable* e, int x, int y, int b) {
    namespace rule = regulate::rule;
    using filter::reach;
    int seller = e != nullptr ? e->owner : -1;
    bool two_x = F.two(b, x), two_y = F.two(b, y) && y != x;
    bool past_two = F.comp(b, x) > 2 || F.comp(b, y) > 2;
    const Message& m = sell(e, x, y, b);
    if (&m == &kNoSuchCable) return reach(rule::no_such_cable);
    if (&m == &kAlreadyOwned) {
      return reach(rule::already_owned) |
             (seller != b ? reach(rule::already_owned_before) : 0);
    }
    if (&m == &kMonopoly) {
      int city = two_x ? x : y;
      filter::Reach r = reach(rule::monopoly) |
                        reach(two_x && two_y ? rule::monopoly_both_cities
                              : two_x        ? rule::monopoly_first_city
                                             : rule::monopoly_second_city);
      if (covered.self(b, city)) r |= reach(rule::monopoly_self_cable);
      if (covered.repeated(b, city)) r |= reach(rule::monopoly_repeated_cable);
      if (covered.joined(b, x, y)) r |= reach(rule::monopoly_over_redundant);
      return r;
    }
    if (&m == &kRedundant) {
      return reach(rule::redundant) |
             (x == y ? reach(rule::redundant_self_cable)
                     : covered.chain(H, b, x, y));
    }
    uint32_t c = index(e);
    filter::Reach r = reach(rule::sold) |
                      reach(covered.bought(c) ? rule::sold_by_later_owner
                                              : rule::sold_by_first_owner) |
                      (past_two ? reach(rule::sold_past_two) : 0);
    covered.sold(c, seller, b, x, y);
    return r;
  }

  // A case begins: its header's counts, and the tables cleared for it.
  void begin(const uint16_t* h) {
    N = h[0];
    C = h[1];
    cables_left = h[2] | uint32_t{h[3]} << 16;
    requests_left = h[4] | uint32_t{h[5]} << 16;
    reset();
    H.expect(cables_left);
    F.begin(C + 1, N + 1, cables_left, cables_left + requests_left);
  }

  // The facts behind the last answer explained.
  regulate::Evidence evidence;
  // What --coverage keeps beside the tables.
  regulate::Cover covered;

  // The tables as a test or a benchmark reads them; the cables, as the
  // worker that parses a long case looks them up (LookAhead).
  const Forests<kRows, kCities>& forests() const { return F; }
  const CableTable& cables() const { return H; }
  Cable* cable(int x, int y) { return H.find(x, y); }

  // getp finds the root of city i in company j's forest, pointing every city
  // on the way straight at it: a walk up, then a second walk that relinks.
  int getp(int j, int i) {
    int root = i;
    for (int up = F.p(j, root); up != -1; up = F.p(j, root)) root = up;
    while (i != root) {
      int up = F.p(j, i);
      if (up != root) F.set_p(j, i, root);
      i = up;
    }
    return root;
  }

  // spoj joins cities a and b in company j's forest: -1 if they were already
  // joined, else 0. The root of higher rank becomes the parent, a's root on
  // equal ranks. (Written without branches: which rank is higher is a coin
  // toss that a branch mispredicts half the time.)
  int spoj(int j, int a, int b) {
    int ra = getp(j, a);
    int rb = getp(j, b);
    if (ra == rb) return -1;
    int sa = F.sz(j, ra), sb = F.sz(j, rb);
    int parent = sa >= sb ? ra : rb;
    int child = sa >= sb ? rb : ra;
    F.set_p(j, child, parent);
    F.set_sz(j, parent, std::max(sa, sb) + (sa == sb));
    return 0;
  }

  // Loads initial cable x-y of company k; no sale rule applies to it. The
  // join's result goes only to an explanation.
  int load(int x, int y, int k) {
    return load(H.insert(x, y), x, y, k);  // into the catalogue, both ways
  }
  int load(Cable& e, int x, int y, int k) {
    e.owner = k;  // H2[x][y] and H2[y][x]
    e.hold(k);    // company row k, both directions
    F.add(k, x);
    F.add(k, y);
    return spoj(k, x, y);
  }

  // Answers one sale request: the first rule it breaks, or the sale. e is
  // the cable x-y as found (null if there is none).
  const Message& sell(Cable* e, int x, int y, int b) {
    if (e == nullptr) return kNoSuchCable;
    if (e->holds(b)) return kAlreadyOwned;
    if (F.two(b, x) || F.two(b, y)) return kMonopoly;
    if (spoj(b, x, y) == -1) return kRedundant;
    int s = e->owner;  // the seller
    F.sub(s, x);
    F.sub(s, y);
    e->owner = b;
    e->hold(b);
    F.add(b, x);
    F.add(b, y);
    return kSold;
  }

  // Clears what the last case used. Every forest entry and counter that a
  // case changes belongs to a company that has held a cable, at one of that
  // cable's cities (a join only ever links the cities of a cable its company
  // holds), so one sweep over the case's cables puts them all back.
  void reset() {
    for (const Cable& e : H) {
      for (int half = 0; half < 2; ++half) {
        for (uint64_t bits = e.held[half]; bits != 0; bits &= bits - 1) {
          int j = 64 * half + __builtin_ctzll(bits);
          F.clear(j, e.first());
          F.clear(j, e.second());
        }
      }
    }
    H.clear();
#ifdef FILTER_CHECKS
    if (!F.fresh(used_rows, used_cities)) {
      std::fputs("regulate: the reset left a forest entry or count\n", stderr);
      std::abort();
    }
    used_rows = std::max(used_rows, C + 1);
    used_cities = std::max(used_cities, N);
#endif
  }

 private:
  int N = 0, C = 0;   // cities and companies of the case
  regulate::Why why;  // the evidence of the answers, when they are explained
  // H and H2: the catalogue row H[C] holds y at x when the table has cable
  // x-y, H2[x][y] is that cable's owner, and the company row H[j] holds y at
  // x when the cable has company j among its holders. The sets and maps were
  // only ever filled, probed for one key and emptied, so nothing is lost.
  CableTable H;
  // p, sz and comp: company j's forest link and rank, and its count of
  // cables, at city i.
  Forests<kRows, kCities> F;
  uint64_t cables_left = 0, requests_left = 0;  // lines of the open case

  uint32_t index(const Cable* e) const {
    return static_cast<uint32_t>(e - H.begin());
  }

#ifdef FILTER_CHECKS
  int used_rows = 0, used_cities = 0;  // the largest extent used so far
#endif

  ReadAhead ahead_;  // the lines' look-ups prefetched a few lines ahead
};
