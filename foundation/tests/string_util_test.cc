/*
 * Pins down the edge cases of the string helpers: folding of ASCII letters only, copies by length,
 * trimming of trailing spaces and bounded copies. Comparison results are checked by sign or
 * against zero, not for an exact non-zero value. Copies from WSQL_Strdup are freed here, while the
 * other helpers write into arrays on the stack.
 */
#include "foundation/string_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(StringUtil, CaseCompare) {
  EXPECT_EQ(WSQL_CaseCompare("Abc", "aBC"), 0);
  EXPECT_LT(WSQL_CaseCompare("a", "ab"), 0);
  EXPECT_GT(WSQL_CaseCompare("b", "A"), 0);
  // Letters fold before comparing, other bytes stand as they are: '_' and
  // '[' lie between the capitals and the small letters, bytes past ASCII
  // never fold.
  EXPECT_GT(WSQL_CaseCompare("_", "z"), 0);
  // '[' is 0x5B, above 'A' (0x41) but below 'a' (0x61), so folding to small letters instead would
  // turn the sign.
  EXPECT_GT(WSQL_CaseCompare("[", "a"), 0);
  EXPECT_NE(WSQL_CaseCompare("\xE9", "\xC9"), 0);
  EXPECT_EQ(WSQL_NCaseCompare("Node_A9", "NODE_a9x", 7), 0);
  EXPECT_EQ(WSQL_NCaseCompare("yymmdd", "YY", 2), 0);
  // The third character decides: 'm' against the NUL that ends "YY".
  EXPECT_NE(WSQL_NCaseCompare("yymmdd", "YY", 3), 0);
  EXPECT_EQ(WSQL_NCaseCompare("x", "y", 0), 0);
}

TEST(StringUtil, StrdupCopiesGivenLengthOrAll) {
  char* a = WSQL_Strdup("abcdef", 3);
  EXPECT_STREQ(a, "abc");
  free(a);
  char* b = WSQL_Strdup("abcdef", 0);
  EXPECT_STREQ(b, "abcdef");
  free(b);
  EXPECT_EQ(WSQL_Strdup(nullptr, 4), nullptr);
}

TEST(StringUtil, CopyUnpadTrimsSpacesOnly) {
  char src[] = "ab  ";
  char dst[16];
  EXPECT_STREQ(WSQL_CopyUnpad(dst, src, 0), "ab");
  char tabs[] = "ab\t";
  EXPECT_STREQ(WSQL_CopyUnpad(dst, tabs, 0), "ab\t");
  char inplace[] = "xy   ";
  EXPECT_EQ(WSQL_CopyUnpad(nullptr, inplace, 0), inplace);
  EXPECT_STREQ(inplace, "xy");
  char allblank[] = "   ";
  EXPECT_STREQ(WSQL_CopyUnpad(dst, allblank, 0), "");
}

TEST(StringUtil, CopyBoundedKeepsWhatFitsAndAlwaysEnds) {
  struct Case {
    const char* text;
    size_t size;
    const char* expected;
  } cases[] = {
      {"abc", 8, "abc"}, {"abcdefg", 8, "abcdefg"}, {"abcdefgh", 8, "abcdefg"},
      {"abc", 1, ""},    {"", 8, ""},               {nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    char out[8];
    // With the buffer full of x, a terminator found afterwards must come from the call.
    memset(out, 'x', sizeof out);
    WSQL_CopyBounded(out, c.size, c.text);
    EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "(null)") << " into " << c.size;
  }
  char untouched[2] = {'x', 'y'};
  // Size 0 has no room even for the terminator, so nothing may be written.
  WSQL_CopyBounded(untouched, 0, "abc");
  EXPECT_EQ(untouched[0], 'x');
}
