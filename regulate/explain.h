// The evidence behind regulate's answers (--explain, and the reason in a
// check's report), kept beside the model's tables, which do not hold it:
// when and how each company came to hold each cable, which cables make up
// a company's count at a city, and the cables that joined each company's
// forest, to find a chain between two cities. Kept only while explaining.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cables.h"

class Why {
 public:
  // A cable as the evidence names it: its record, its cities and the input
  // line where a company came to hold it.
  struct Held {
    uint32_t cable;
    int64_t line;
  };

  void clear() {
    got_.clear();
    owns_.clear();
    joins_.clear();
  }

  // Company k came to hold cable c (cities x, y) on line at: loaded, or
  // bought; joined: its forest joined x and y then.
  void got(uint32_t c, int k, int x, int y, int64_t at, bool bought,
           bool joined) {
    got_.try_emplace(key(c, k), Got{at, bought});
    owns_[place(k, x)].push_back({c, at});
    owns_[place(k, y)].push_back({c, at});
    if (joined) {
      joins_[place(k, x)].push_back({c, y});
      joins_[place(k, y)].push_back({c, x});
    }
  }
  // Company s sold cable c (cities x, y): it counts the cable no more.
  void sold(uint32_t c, int s, int x, int y) {
    drop(place(s, x), c);
    drop(place(s, y), c);
  }

  // The reasons, cities and companies numbered from 1 as in the input.
  std::string no_cable(int x, int y) const {
    return "no cable joins cities " + n(x) + " and " + n(y);
  }
  std::string already(const CableTable& H, uint32_t c, int b) const {
    const Cable& e = H.begin()[c];
    auto it = got_.find(key(c, b));
    std::string how = it == got_.end()            ? ""
                      : it->second.bought        ? " (bought)"
                                                 : " (an initial cable)";
    std::string since =
        it == got_.end() ? "" : " since line " + std::to_string(it->second.at);
    std::string s = "company " + n(b) + (e.owner == b ? " has owned" : " has held") +
                    " cable " + cable(e) + since + how;
    if (e.owner != b) s += "; company " + n(e.owner) + " owns it now";
    return s;
  }
  std::string monopoly(const CableTable& H, int b, int city) const {
    std::string s = "company " + n(b) + " owns two cables at city " + n(city) +
                    ":";
    auto it = owns_.find(place(b, city));
    if (it != owns_.end()) {
      const char* sep = " ";
      for (const Held& h : it->second) {
        s += sep + cable(H.begin()[h.cable]) + " (line " +
             std::to_string(h.line) + ")";
        sep = " and ";
      }
    }
    return s;
  }
  std::string redundant(const CableTable& H, int b, int x, int y) const {
    if (x == y) return "cable " + n(x) + "-" + n(y) + " joins a city to itself";
    std::string s = "company " + n(b) + " has held cables that join cities " +
                    n(x) + " and " + n(y) + ":";
    const char* sep = " ";
    for (uint32_t c : chain(b, x, y)) {
      auto it = got_.find(key(c, b));
      s += sep + cable(H.begin()[c]);
      if (it != got_.end()) s += " (line " + std::to_string(it->second.at) + ")";
      sep = ", ";
    }
    return s;
  }
  static std::string sold_by(const Cable& e, int b, int s) {
    return "company " + n(b) + " buys cable " + cable(e) + " from company " +
           n(s);
  }

 private:
  struct Got {
    int64_t at;
    bool bought;
  };
  struct Join {
    uint32_t cable;
    int to;
  };

  static uint64_t key(uint32_t c, int k) {
    return uint64_t{c} << 8 | static_cast<uint64_t>(k);
  }
  static uint32_t place(int k, int city) {
    return static_cast<uint32_t>(k) << 13 | static_cast<uint32_t>(city);
  }
  static std::string n(int v) { return std::to_string(v + 1); }
  static std::string cable(const Cable& e) {
    return n(e.first()) + "-" + n(e.second());
  }
  void drop(uint32_t at, uint32_t c) {
    auto it = owns_.find(at);
    if (it == owns_.end()) return;
    auto& list = it->second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].cable == c) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  // The cables of company b's forest on the way from x to y: a search of
  // the tree that holds both, in its own size at most.
  std::vector<uint32_t> chain(int b, int x, int y) const {
    std::unordered_map<int, Join> from;  // city: the cable it was reached by
    std::vector<int> todo = {x};
    from[x] = {UINT32_MAX, x};
    for (std::size_t i = 0; i < todo.size() && !from.count(y); ++i) {
      auto it = joins_.find(place(b, todo[i]));
      if (it == joins_.end()) continue;
      for (const Join& j : it->second) {
        if (from.try_emplace(j.to, Join{j.cable, todo[i]}).second)
          todo.push_back(j.to);
      }
    }
    std::vector<uint32_t> cables;
    if (!from.count(y)) return cables;
    for (int at = y; at != x; at = from[at].to) cables.push_back(from[at].cable);
    return {cables.rbegin(), cables.rend()};
  }

  std::unordered_map<uint64_t, Got> got_;  // (cable, company): how it came
  std::unordered_map<uint32_t, std::vector<Held>> owns_;  // (company, city)
  std::unordered_map<uint32_t, std::vector<Join>> joins_;  // forest cables
};
