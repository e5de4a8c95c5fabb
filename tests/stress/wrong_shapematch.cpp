// A shapematch solution with one plausible fault, for the --stress tests:
// its comparison of two angle values lets a NaN differ, where the reference
// lets it match. Built with SECOND_FAULT, also one independent of it: two
// figures without points are not the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Compares drawings in pairs and prints YES or NO for each pair. For every L command read stores
// two points, the origin and the end, so a segment starts at an even index. The sorted cosines
// seen from the first drawing's segment 0 must match those seen from each segment of the second. c
// carries the command letter, which main reads before it calls read.
char c;
int x1[2000], yy1[2000], x2[2000], y2[2000], N1, N2;

int read(int* xs, int* ys) {
  int i = 0;
  while (c != 'E') {
    int a = 0, b = 0;
    if (c == 'L') xs[i] = ys[i] = 0, ++i;
    if (std::scanf("%d%d\n", &a, &b) < 0) return i;
    if (c == 'L') xs[i] = a, ys[i] = b, ++i;
    if (std::scanf("%c", &c) != 1) return i;
  }
  std::getchar();
  std::getchar();
  return i;
}

double dlzka(int xa, int ya, int xb, int yb) {
  // Widened before subtracting, as 2000000000 - -2000000000 does not fit an int.
  double dx = static_cast<double>(static_cast<long long>(xa) - xb);
  double dy = static_cast<double>(static_cast<long long>(ya) - yb);
  return std::sqrt(dx * dx + dy * dy);
}

// Cosine of the angle at point r between r + 1 and i, by the law of cosines: m = 4, o = 3, l = 5
// give zero. If i lies on r, m is zero and 0/0 gives a NaN.
double value(const int* xs, const int* ys, int r, int i) {
  double m = dlzka(xs[r], ys[r], xs[i], ys[i]);
  double o = dlzka(xs[r], ys[r], xs[r + 1], ys[r + 1]);
  double l = dlzka(xs[r + 1], ys[r + 1], xs[i], ys[i]);
  return (l * l - m * m - o * o) / (m * o * (-2));
}

// Puts NaN last: std::sort needs a strict weak ordering, which a plain < is not once NaN occurs.
bool less(double a, double b) {
  return a < b || (!std::isnan(a) && std::isnan(b));
}

int main() {
  std::vector<double> ua, ub;
  while (std::scanf("%c", &c) == 1 && c != 'Q') {
    N1 = read(x1, yy1);
    if (std::scanf("%c", &c) != 1) return 1;
    N2 = read(x2, y2);
    bool yes = N1 == N2;
#ifdef SECOND_FAULT
    yes = yes && N1 > 0;
#endif
    if (yes) {
      ua.clear();
      for (int i = 2; i < N1; ++i) ua.push_back(value(x1, yy1, 0, i));
      std::sort(ua.begin(), ua.end(), less);
      for (int ref = 0; ref < N1 && yes; ref += 2) {
        ub.clear();
        for (int i = 0; i < N1; ++i)
          if (i != ref && i != ref + 1) ub.push_back(value(x2, y2, ref, i));
        std::sort(ub.begin(), ub.end(), less);
        for (std::size_t k = 0; k < ua.size() && yes; ++k)
          yes = std::fabs(ua[k] - ub[k]) <= 1e-11;  // the fault: NaN differs
      }
    }
    std::puts(yes ? "YES" : "NO");
  }
  return 0;
}
