// Baseline for the benchmarks: regulate written plainly, with scanf, printf
// and a standard set and map per city, as a first version would be.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

int N, M, C, T;
// H[j][i] holds the cities that company j's cables join to city i; row C, one past the last
// company, holds the cables of all of them.
std::set<int> H[111][8080];
std::map<int, int> H2[8080];
// comp counts a company's cables at a city. In p, -1 marks a root. sz is a rank, not a size: it
// grows by one only when two roots of equal rank join.
int comp[111][8080], p[111][8080], sz[111][8080];

// Finds the root and points each city on the way straight at it, so later finds are short.
int getp(int j, int i) {
  return p[j][i] == -1 ? i : p[j][i] = getp(j, p[j][i]);
}

// Joins the trees of a and b, the lower rank under the higher; -1 means they were already joined
// and nothing changed.
int spoj(int j, int a, int b) {
  int ra = getp(j, a), rb = getp(j, b);
  if (ra == rb) return -1;
  if (sz[j][ra] > sz[j][rb]) {
    p[j][rb] = ra;
  } else if (sz[j][ra] < sz[j][rb]) {
    p[j][ra] = rb;
  } else {
    p[j][rb] = ra;
    ++sz[j][ra];
  }
  return 0;
}

int main() {
  while (std::scanf("%d%d%d%d", &N, &M, &C, &T) == 4 && N + M + C + T != 0) {
    std::memset(comp, 0, sizeof comp);
    for (int i = 0; i < N; ++i) {
      H2[i].clear();
      for (int j = 0; j <= C; ++j) {
        p[j][i] = -1;
        sz[j][i] = 0;
        H[j][i].clear();
      }
    }
    for (int i = 0; i < M; ++i) {
      int x, y, k;
      if (std::scanf("%d%d%d", &x, &y, &k) != 3) return 1;
      --x, --y, --k;
      H2[x][y] = k;
      H2[y][x] = k;
      H[k][x].insert(y);
      H[k][y].insert(x);
      H[C][x].insert(y);
      H[C][y].insert(x);
      ++comp[k][x];
      ++comp[k][y];
      spoj(k, x, y);
    }
    for (int i = 0; i < T; ++i) {
      int x, y, b;
      if (std::scanf("%d%d%d", &x, &y, &b) != 3) return 1;
      --x, --y, --b;
      // The order decides which answer is given when several apply. spoj comes last because it
      // changes the forest: it may run only once nothing else forbids the sale.
      if (!H[C][x].count(y)) {
        std::puts("No such cable.");
      } else if (H[b][x].count(y)) {
        std::puts("Already owned.");
      } else if (comp[b][x] == 2 || comp[b][y] == 2) {
        std::puts("Forbidden: monopoly.");
      } else if (spoj(b, x, y) == -1) {
        std::puts("Forbidden: redundant.");
      } else {
        // The seller is read before H2 is overwritten with the buyer.
        int s = H2[x][y];
        --comp[s][x];
        --comp[s][y];
        H2[x][y] = b;
        H2[y][x] = b;
        H[b][x].insert(y);
        H[b][y].insert(x);
        ++comp[b][x];
        ++comp[b][y];
        std::puts("Sold.");
      }
    }
    std::puts("");
  }
  return 0;
}
