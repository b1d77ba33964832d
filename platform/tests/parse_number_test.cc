/*
 * Runs the integer parser over a table of texts, each with a range and a hex switch, and expects
 * either status 0 with the value or status 6 with the output left untouched. A second test covers
 * null text and the int form, which keep to the same rule.
 */
#include "platform/parse_number.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Case {
  const char* text;
  int64_t min, max;
  int hexOk;
  int rc;
  int64_t value;
};

TEST(ParseInteger, RangesSignsBlanksAndStrayCharacters) {
  // Limits are probed one step beyond: 2147483648 is INT_MAX + 1, and 4294967297 would become 1 if
  // cut to 32 bits. 0xFF is valid hex but fails as 255 exceeds 100.
  const Case cases[] = {
      {"42", 0, 100, 0, 0, 42},
      {" \t42\r\n", 0, 100, 0, 0, 42},
      {"+7", 0, 100, 0, 0, 7},
      {"-1", -5, 5, 0, 0, -1},
      {"-1", 0, 100, 0, 6, 0},
      {"101", 0, 100, 0, 6, 0},
      {"2147483648", INT_MIN, INT_MAX, 0, 6, 0},
      {"-2147483649", INT_MIN, INT_MAX, 0, 6, 0},
      {"4294967297", INT_MIN, INT_MAX, 0, 6, 0},
      {"9223372036854775807", INT64_MIN, INT64_MAX, 0, 0, INT64_MAX},
      {"9223372036854775808", INT64_MIN, INT64_MAX, 0, 6, 0},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, 0, 6, 0},
      {"", 0, 100, 0, 6, 0},
      {"   ", 0, 100, 0, 6, 0},
      {"-", -5, 5, 0, 6, 0},
      {"5 5", 0, 100, 0, 6, 0},
      {"5x", 0, 100, 0, 6, 0},
      {"+-5", -10, 10, 0, 6, 0},
      {"0x10", 0, 100, 0, 6, 0},
      {"0x10", 0, 100, 1, 0, 16},
      {"0xFF", 0, 100, 1, 6, 0},
      {"0x", 0, 100, 1, 6, 0},
      {"1e3", 0, 10000, 0, 6, 0},
  };
  for (const Case& c : cases) {
    // Outside the expected values, so any write on failure shows.
    int64_t v = -999;
    EXPECT_EQ(XSP_ParseInteger(c.text, c.min, c.max, c.hexOk, &v), c.rc) << '"' << c.text << '"';
    EXPECT_EQ(v, c.rc == 0 ? c.value : -999) << '"' << c.text << '"';
  }
}

TEST(ParseInteger, NullTextAndIntForm) {
  int64_t v = 0;
  EXPECT_EQ(XSP_ParseInteger(nullptr, 0, 1, 0, &v), 6);
  int i = 3;
  EXPECT_EQ(XSP_ParseInt("12", 0, 20, &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(XSP_ParseInt("21", 0, 20, &i), 6);
  EXPECT_EQ(i, 12);
}

}  // namespace
