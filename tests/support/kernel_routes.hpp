// The kernel routes a test runs on, as a test parameter: 0 the best the
// processor has (AVX-512 IFMA), 1 without AVX-512 (AVX2, a desktop's view),
// 2 scalar. A route the processor lacks falls back to the next one down, so
// every parameter runs everywhere.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/cpu.hpp"

namespace parvex::test {

class KernelRoutes : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 2)
      ForceScalar(true);
    else
      ForcePortable(GetParam() == 1);
  }
  void TearDown() override { ForcePortable(false); }
};

inline std::string KernelRouteName(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "Best" : info.param == 1 ? "NoAvx512" : "Scalar";
}

}  // namespace parvex::test
