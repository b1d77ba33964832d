// A process with an instance: its own program, since the instance is set
// before the first handle of the process.
#include <gtest/gtest.h>

#include <set>

#include "platform/hdl/hdl1.h"

TEST(HandleInstances, HandlesLieInTheInstancesRangeAndNameIt) {
  EXPECT_EQ(6, HDL1_SetInstance(HDL1_MAX_INSTANCE + 1));
  ASSERT_EQ(0, HDL1_SetInstance(5));
  EXPECT_EQ(5u, HDL1_Instance());
  int object = 0;
  std::set<uint32_t> seen;
  uint32_t previous = 0;
  int steps = 0;
  for (int i = 0; i < 5000; ++i) {
    uint32_t n = 0;
    ASSERT_EQ(0, HDL1_ReserveAlias(&object, &n));
    EXPECT_EQ(5u, HDL1_InstanceOf(n)) << n;
    EXPECT_GE(n, 5u << HDL1_INSTANCE_SHIFT);
    EXPECT_LT(n, 6u << HDL1_INSTANCE_SHIFT);
    EXPECT_LE(n, HDL1_MAX_ALIAS);
    EXPECT_TRUE(seen.insert(n).second) << "handed out twice: " << n;
    if (previous && n == previous + 1) ++steps;
    previous = n;
    EXPECT_EQ(0, HDL1_ReleaseAlias(n));
  }
  EXPECT_LT(steps, 5) << "the numbers of an instance follow one another";
  // Once numbers are out, the range stays.
  EXPECT_EQ(9, HDL1_SetInstance(6));
  EXPECT_EQ(0, HDL1_SetInstance(5));
  // The highest instance still fits the handle range.
  EXPECT_LE((HDL1_MAX_INSTANCE << HDL1_INSTANCE_SHIFT) | ((1u << HDL1_INSTANCE_SHIFT) - 1), HDL1_MAX_ALIAS);
}
