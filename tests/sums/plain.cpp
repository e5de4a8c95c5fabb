// sums written plainly, with scanf and printf: the answers the threaded
// path is compared with.
#include <cstdio>

int main() {
  int n;
  while (std::scanf("%d", &n) == 1 && n != 0) {
    long long sum = 0;
    for (int i = 0; i < n; ++i) {
      int v;
      if (std::scanf("%d", &v) != 1) return 1;
      sum += v;
    }
    std::printf("%lld\n", sum);
  }
  return 0;
}
