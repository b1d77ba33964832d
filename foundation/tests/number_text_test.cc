/*
 * Compares the number formatters with snprintf, the reference for both the text and the returned
 * length. Values supplies edge cases and a spread over the int range, and each value passes
 * through the decimal, hex and scaled forms in one shared buffer. Scales outside 1 to 9 are tested
 * apart.
 */
#include "foundation/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<int> Values() {
  std::vector<int> v = {0, 1, -1, 5, -5, 9, 10, -10, 99, 100, 101, -101, 12345, -12345, 999999999, -999999999,
                        1000000000, -1000000000, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
  // Powers of ten and their neighbours, where carries and padding change.
  for (long long p = 10; p <= 1000000000LL; p *= 10)
    for (long long d : {-1LL, 0LL, 1LL}) {
      // For p = 10 this adds 9, 10 and 11, then their negatives; the largest sum, 1000000001,
      // still fits an int.
      v.push_back(int(p + d));
      v.push_back(int(-(p + d)));
    }
  // A spread of values across the whole range.
  for (long long x = INT_MIN; x <= INT_MAX; x += 104729LL * 97) v.push_back(int(x));
  return v;
}

TEST(NumberText, MatchesPrintfForDecimalHexAndScaledValues) {
  char mine[kWSQL_NumberTextSize];
  char theirs[64];
  for (int value : Values()) {
    size_t n = WSQL_DecimalText(value, mine);
    std::snprintf(theirs, sizeof theirs, "%d", value);
    ASSERT_STREQ(theirs, mine) << value;
    ASSERT_EQ(std::strlen(theirs), n);

    // The cast keeps the bit pattern, so -1 is expected as ffffffff.
    n = WSQL_HexText((unsigned)value, mine);
    std::snprintf(theirs, sizeof theirs, "%x", (unsigned)value);
    ASSERT_STREQ(theirs, mine) << value;
    ASSERT_EQ(std::strlen(theirs), n);

    for (int scale = 1; scale <= 9; ++scale) {
      n = WSQL_ScaledText(value, scale, mine);
      // The scale is the number of decimals: 5 at scale 3 is 0.005, so zeros must be filled in on
      // both sides of the point.
      std::snprintf(theirs, sizeof theirs, "%.*lf", scale, value / std::pow(10.0, scale));
      ASSERT_STREQ(theirs, mine) << value << " scale " << scale;
      ASSERT_EQ(std::strlen(theirs), n);
    }
  }
}

TEST(NumberText, ScalesOutsideOneToNineAreLeftToTheCaller) {
  char out[kWSQL_NumberTextSize] = "untouched";
  for (int scale : {0, -1, 10, 30, INT_MIN, INT_MAX}) {
    // A result of 0 means nothing was written, and the buffer keeps its old text.
    EXPECT_EQ(0u, WSQL_ScaledText(123, scale, out)) << scale;
    EXPECT_STREQ("untouched", out);
  }
}

}  // namespace
