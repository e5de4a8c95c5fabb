// A regulate solution with one plausible fault, for the --stress tests: its
// monopoly rule counts every cable a company has held at a city, not the
// ones it owns now (a sale never lowers the seller's count). Built with
// SECOND_FAULT it has two others instead, independent of each other: the
// catalogue of cables is kept from case to case, and a case without
// requests ends without its empty line. (A failure of the first needs two
// cases; cut down, one of them may fail alone by the second.)
#include <cstdio>
#include <map>
#include <set>
#include <vector>

int main() {
  std::set<std::pair<int, int>> catalogue;  // SECOND_FAULT: never cleared
  int n, m, c, t;
  while (std::scanf("%d%d%d%d", &n, &m, &c, &t) == 4 && n + m + c + t != 0) {
    std::vector<std::vector<std::set<int>>> held(c + 1,
                                                 std::vector<std::set<int>>(n));
    std::vector<std::map<int, int>> owner(n);
    std::vector<std::vector<int>> comp(c, std::vector<int>(n));
    std::vector<std::vector<int>> parent(c, std::vector<int>(n));
    for (auto& row : parent)
      for (int i = 0; i < n; ++i) row[i] = i;
    auto root = [&](int j, int i) {
      while (parent[j][i] != i) i = parent[j][i] = parent[j][parent[j][i]];
      return i;
    };
    for (int i = 0; i < m; ++i) {
      int x, y, k;
      if (std::scanf("%d%d%d", &x, &y, &k) != 3) return 1;
      --x, --y, --k;
      owner[x][y] = owner[y][x] = k;
      held[k][x].insert(y);
      held[k][y].insert(x);
      held[c][x].insert(y);
      held[c][y].insert(x);
      catalogue.insert({x, y});
      catalogue.insert({y, x});
      ++comp[k][x];
      ++comp[k][y];
      parent[k][root(k, x)] = root(k, y);
    }
    for (int i = 0; i < t; ++i) {
      int x, y, b;
      if (std::scanf("%d%d%d", &x, &y, &b) != 3) return 1;
      --x, --y, --b;
#ifdef SECOND_FAULT
      bool exists = catalogue.count({x, y}) > 0;
#else
      bool exists = held[c][x].count(y) > 0;
#endif
      if (!exists) {
        std::puts("No such cable.");
      } else if (held[b][x].count(y)) {
        std::puts("Already owned.");
      } else if (comp[b][x] == 2 || comp[b][y] == 2) {
        std::puts("Forbidden: monopoly.");
      } else if (root(b, x) == root(b, y)) {
        std::puts("Forbidden: redundant.");
      } else {
        parent[b][root(b, x)] = root(b, y);
#ifdef SECOND_FAULT
        if (owner[x].count(y)) {
          --comp[owner[x][y]][x];
          --comp[owner[x][y]][y];
        }
#endif
        owner[x][y] = owner[y][x] = b;  // the fault: the seller keeps its count
        ++comp[b][x];
        ++comp[b][y];
        held[b][x].insert(y);
        held[b][y].insert(x);
        std::puts("Sold.");
      }
    }
#ifdef SECOND_FAULT
    if (t == 0) continue;
#endif
    std::puts("");
  }
  return 0;
}
