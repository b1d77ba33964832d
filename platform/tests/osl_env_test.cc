// Numeric settings from the environment are read with a range: a value
// that is not a number, or does not fit, leaves the default in place
// instead of wrapping or being cut.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "platform/osl.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(EnvironmentNumbers, ReadWithARangeOrTheDefault) {
  const char* kName = "XSP_TEST_ENV_NUMBER";
  struct Case {
    const char* text;  // null: unset
    long min, max;
    long expected;
  } cases[] = {
      {nullptr, 1, 100, 7},
      {"", 1, 100, 7},
      {"42", 1, 100, 42},
      {" 42 ", 1, 100, 42},
      {"0x10", 1, 100, 16},
      {"100", 1, 100, 100},
      {"101", 1, 100, 7},
      {"0", 1, 100, 7},
      {"-5", 1, 100, 7},
      {"12abc", 1, 100, 7},
      {"4294967297", 1, INT_MAX, 7},
      {"99999999999999999999999", LONG_MIN, LONG_MAX, 7},
      {"-2147483649", INT_MIN, INT_MAX, 7},
  };
  xsp_test::ScopedEnv setting(kName, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    setting.Set(c.text);
    EXPECT_EQ(c.expected, OSL1_GetEnvInteger(kName, 7, c.min, c.max));
  }
  setting.Set("12abc");
  EXPECT_EQ(7, OSL1_GetEnvLong(kName, 7));
  setting.Set("-12");
  EXPECT_EQ(-12, OSL1_GetEnvLong(kName, 7));
}

}  // namespace
