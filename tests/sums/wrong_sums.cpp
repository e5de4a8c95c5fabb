// A sums solution with one plausible fault, for the --stress tests: it
// adds in 32 bits, so a sum beyond them wraps. Built with SECOND_FAULT,
// also one independent of it: a case of one negative number answers it
// without its sign.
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
#ifdef SECOND_FAULT
    if (n == 1 && static_cast<int32_t>(sum) < 0) sum = 0 - sum;
#endif
    std::printf("%d\n", static_cast<int32_t>(sum));
  }
  return 0;
}
