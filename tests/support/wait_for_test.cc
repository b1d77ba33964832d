// A wait ends as soon as its condition holds, and reports a condition that
// never came.
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(WaitFor, EndsWhenAnotherThreadBringsTheConditionAbout) {
  std::atomic<bool> set{false};
  std::thread setter([&] { set = true; });
  EXPECT_TRUE(xsp_test::WaitFor([&] { return set.load(); }));
  setter.join();
}

// The deadline passing is what is tested here.
TEST(WaitFor, FalseWhenTheDeadlinePasses) {
  int checks = 0;
  EXPECT_FALSE(xsp_test::WaitFor([&] { return ++checks < 0; }, std::chrono::milliseconds(20)));
  EXPECT_GE(checks, 2);  // checked at least once more at the deadline
}

}  // namespace
