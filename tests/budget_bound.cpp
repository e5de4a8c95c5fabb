// What the budget of the threaded path holds at most (common/threads/budget.h):
//   budget_bound JOBS   the bound in bytes for JOBS jobs;
//   budget_bound        the formula as the README and the manual pages say it.
#include <cstdio>
#include <cstdlib>

#include "common/threads/budget.h"

int main(int argc, char** argv) {
  using filter::Budget;
  if (argc > 1) {
    std::printf("%zu\n", Budget::bound(std::atoi(argv[1])));
    return 0;
  }
  double mib = static_cast<double>(Budget::kMiB);
  double base = static_cast<double>(Budget::bound(1) -
                                    (Budget::bound(2) - Budget::bound(1))) /
                mib;
  double per = static_cast<double>(Budget::bound(2) - Budget::bound(1)) / mib;
  std::printf("%.1f MiB and %.2f MiB a job\n", base, per);
  return 0;
}
