// What the budget of the threaded path holds at most, in bytes
// (common/threads/budget.h): budget_bound JOBS. The figures that the README
// and the manual pages quote come from man/page.cpp --figures.
#include <cstdio>
#include <cstdlib>

#include "common/harness/status.h"
#include "common/threads/budget.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: budget_bound JOBS\n");
    return filter::status::usage;
  }
  std::printf("%zu\n", filter::Budget::bound(std::atoi(argv[1])));
  return filter::status::ok;
}
