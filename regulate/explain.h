// The evidence behind regulate's answers (--explain, and the reason in a
// check's report), kept beside the model's tables, which do not hold it:
// when and how each company came to hold each cable, which cables make up
// a company's count at a city, and the cables that joined each company's
// forest, as a tree, to find a chain between two cities. Kept only while
// explaining.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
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
    tree_.clear();
  }

  // Company k came to hold cable c (cities x, y) on line at: loaded, or
  // bought; joined: its forest joined x and y then.
  void got(uint32_t c, int k, int x, int y, int64_t at, bool bought,
           bool joined) {
    got_.try_emplace(key(c, k), Got{at, bought});
    owns_[place(k, x)].push_back({c, at});
    owns_[place(k, y)].push_back({c, at});
    if (joined) join(k, x, y, c);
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
  std::string redundant(const CableTable& H, int b, int x, int y) {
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
  // A city in a company's forest of cables: its parent city (-1 at a
  // root) and the cable to it. Apart, a union-find over the same trees
  // (link, size at its root) tells which of two trees is the smaller.
  struct Node {
    int up = -1;
    uint32_t cable = 0;
    int link = -1;
    uint32_t size = 1;
    uint64_t seen = 0;  // the search that reached it, and from which end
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

  Node& node(int k, int city) {
    return tree_.try_emplace(place(k, city)).first->second;
  }
  // The union-find root of city's tree in company k's forest.
  int root(int k, int city) {
    int r = city;
    for (int up = node(k, r).link; up != -1; up = node(k, r).link) r = up;
    for (int at = city; at != r;) {
      Node& n = node(k, at);
      at = n.link;
      n.link = r;
    }
    return r;
  }
  // Cable c joins the trees of x and y in company k's forest: the smaller
  // tree is hung from the other by it, turned first to hang from its end.
  // Each city turns only as part of the smaller tree, a log of times in all.
  void join(int k, int x, int y, uint32_t c) {
    int rx = root(k, x), ry = root(k, y);
    if (rx == ry) return;
    if (node(k, rx).size < node(k, ry).size) {
      std::swap(rx, ry);
      std::swap(x, y);
    }
    node(k, ry).link = rx;
    node(k, rx).size += node(k, ry).size;
    int prev = x;  // y's tree turns to hang from y, y from x
    uint32_t via = c;
    for (int at = y; at != -1;) {
      Node& n = node(k, at);
      int up = n.up;
      uint32_t cable = n.cable;
      n.up = prev;
      n.cable = via;
      prev = at;
      via = cable;
      at = up;
    }
  }

  // The cables of company b's forest on the way from x to y: both ends climb
  // by turns until one reaches a city that the other passed, so the work is
  // at most twice the way's length plus the climb past it.
  std::vector<uint32_t> chain(int b, int x, int y) {
    ++search_;
    auto mark = [&](int t) { return search_ << 1 | static_cast<uint64_t>(t); };
    std::vector<int> side[2] = {{x}, {y}};
    node(b, x).seen = mark(0);
    node(b, y).seen = mark(1);
    int meet = -1;  // the city where the climbs meet
    for (bool top[2] = {false, false}; meet == -1 && !(top[0] && top[1]);) {
      for (int t = 0; t < 2 && meet == -1; ++t) {
        if (top[t]) continue;
        int up = node(b, side[t].back()).up;
        if (up == -1) {
          top[t] = true;
          continue;
        }
        side[t].push_back(up);
        Node& n = node(b, up);
        if (n.seen == mark(t ^ 1)) meet = up;
        n.seen = mark(t);
      }
    }
    std::vector<uint32_t> cables;
    if (meet == -1) return cables;
    // The way: x's climb up to the meeting city, then y's climb back down;
    // each city below it gives the cable to its parent.
    for (std::vector<int>& climb : side)
      climb.erase(std::find(climb.begin(), climb.end(), meet), climb.end());
    for (int at : side[0]) cables.push_back(node(b, at).cable);
    for (auto it = side[1].rbegin(); it != side[1].rend(); ++it)
      cables.push_back(node(b, *it).cable);
    return cables;
  }

  std::unordered_map<uint64_t, Got> got_;  // (cable, company): how it came
  std::unordered_map<uint32_t, std::vector<Held>> owns_;  // (company, city)
  std::unordered_map<uint32_t, Node> tree_;  // (company, city): its forest
  uint64_t search_ = 0;                      // chains searched
};
