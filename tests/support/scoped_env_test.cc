// A scoped setting puts back exactly what was there: a value, or nothing.
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char kName[] = "XSP_SUPPORT_TEST_SETTING";

TEST(ScopedEnv, RestoresTheValueOrTheAbsenceBeforeIt) {
  unsetenv(kName);
  {
    xsp_test::ScopedEnv set(kName, "one");
    EXPECT_STREQ("one", getenv(kName));
    set.Set("two");
    EXPECT_STREQ("two", getenv(kName));
  }
  // There was no value to save before the scope, so its end must unset the variable rather than
  // leave "two" behind.
  EXPECT_EQ(nullptr, getenv(kName));
  setenv(kName, "before", 1);
  {
    xsp_test::ScopedEnv removed(kName, nullptr);
    EXPECT_EQ(nullptr, getenv(kName));
    {
      // The inner scope saves the absence made by the outer one, so "before" returns only when the
      // outer scope ends too.
      xsp_test::ScopedEnv inner(kName, std::string("inner"));
      EXPECT_STREQ("inner", getenv(kName));
    }
    EXPECT_EQ(nullptr, getenv(kName));
  }
  EXPECT_STREQ("before", getenv(kName));
  unsetenv(kName);
}

}  // namespace
