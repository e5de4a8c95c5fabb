// A sums solution with one plausible fault, for the --stress tests: it
// adds in 32 bits, so a sum beyond them wraps.
#include <cstdint>
#include <cstdio>

int main() {
  int n;
  while (std::scanf("%d", &n) == 1 && n != 0) {
    uint32_t sum = 0;  // the fault: 32 bits
    for (int i = 0; i < n; ++i) {
      int v;
      if (std::scanf("%d", &v) != 1) return 1;
      sum += static_cast<uint32_t>(v);
    }
    std::printf("%d\n", static_cast<int32_t>(sum));
  }
  return 0;
}
