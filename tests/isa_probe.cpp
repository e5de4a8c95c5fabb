// Prints the kernel sets that this processor runs, for the tests to run the
// filters once under each.
#include <cstdio>

#include "common/kernels/isa.h"

int main() {
  for (filter::isa::Isa isa : filter::isa::kAll) {
    if (filter::isa::runs(isa)) std::printf("%s;", filter::isa::name(isa));
  }
}
