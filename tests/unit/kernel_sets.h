// Tests run once per kernel set: TEST_P on a fixture derived from
// KernelSet, instantiated with INSTANTIATE_KERNEL_SETS. A set that this
// processor cannot run reports itself skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/kernels/isa.h"

template <class Kernels, const Kernels (&kTable)[filter::isa::kSets]>
class KernelSet : public ::testing::TestWithParam<filter::isa::Isa> {
 protected:
  void SetUp() override {
    if (!filter::isa::runs(GetParam()))
      GTEST_SKIP() << "this processor cannot run "
                   << filter::isa::name(GetParam());
    k = &kTable[static_cast<int>(GetParam())];
  }
  const Kernels* k = nullptr;
};

// Test names take the set's name ("x86-64" as "x86_64").
inline std::string kernel_set_name(
    const ::testing::TestParamInfo<filter::isa::Isa>& info) {
  std::string n = filter::isa::name(info.param);
  return n == "x86-64" ? std::string("x86_64") : n;
}

#define INSTANTIATE_KERNEL_SETS(fixture) \
  INSTANTIATE_TEST_SUITE_P(              \
      Sets, fixture, ::testing::ValuesIn(filter::isa::kAll), kernel_set_name)
