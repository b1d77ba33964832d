/*
 * Tests the query string helpers on their own, from the hex pair up: x2c, unescaping in place,
 * splitting into items, and masking for the trace. The tests are tables of input and expected
 * output, and each records the failing input. The unescape and split tests work on a heap copy
 * because those functions write into the text they are given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/adapter/http_server.h"
#include "http/adapter/query_string.h"

namespace {

// A heap copy of exactly strlen + 1 bytes, so that the address sanitizer
// sees any read past the terminator.
std::unique_ptr<char[]> heapCopy(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

TEST(QueryString, HexPairs) {
  // x2c does not check its digits. For "GZ", G counts as 71 - 55 = 16 and Z as 90 - 55 = 35, so 16
  // * 16 + 35 = 291, cut to a byte, is 35.
  struct {
    const char* digits;
    unsigned char byte;
  } cases[] = {
      {"41", 0x41}, {"7e", 0x7e}, {"7E", 0x7e}, {"00", 0x00}, {"ff", 0xff},
      {"2B", 0x2b}, {"a0", 0xa0}, {"GZ", (unsigned char)((('G' - 55) * 16 + ('Z' - 55)) & 0xff)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.byte, (unsigned char)x2c(c.digits)) << c.digits;
}

TEST(QueryString, UnescapeInPlace) {
  // "%2B" must stay a plus: only a plus in the input turns into a space, not one that decoding has
  // just produced. In "%%41" the first "%" takes the next two characters: (37 - 48) * 16 + 4 =
  // -172, which is 84 as a byte, the letter T.
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"x%41y+z", "xAy z"},
      {"%3C%3e%26", "<>&"},
      {"plain", "plain"},
      {"", ""},
      {"++", "  "},
      {"%2B", "+"},
      {"100%", "100%"},      // "%" at the end is kept
      {"50%4", "50%4"},      // and with one character after it
      {"%", "%"},
      {"%%41", "T1"},  // x2c("%4") is (37 - 48) * 16 + 4 as a byte, then "1"
      {"a%00b", std::string("a")},            // a decoded NUL ends the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto text = heapCopy(c.in);
    WSQL_UnescapeURL(text.get());
    EXPECT_EQ(c.out, std::string(text.get()));
  }
}

// max must not exceed the 20 elements of the items array in the test.
struct Split {
  const char* query;
  int max;
  std::vector<std::pair<std::string, std::string>> items;
};

// A name ends at the first "=", so later ones belong to the value. An empty part between two "&"
// counts as an item, but nothing after a trailing "&" does.
TEST(QueryString, Split) {
  const Split cases[] = {
      {"a=1&b=x%41y+z", 20, {{"a", "1"}, {"b", "xAy z"}}},
      {"x&y=z", 20, {{"x", ""}, {"y", "z"}}},
      {"a=", 20, {{"a", ""}}},
      {"", 20, {}},
      {"n%41me=v=w", 20, {{"n%41me", "v=w"}}},  // names stay encoded
      {"a=1&&b=2", 20, {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"a=1&", 20, {{"a", "1"}}},
      {"a=1&b=2&c=3", 2, {{"a", "1"}, {"b", "2"}}},
      {"v=%4", 20, {{"v", "%4"}}},
      {"v=%", 20, {{"v", "%"}}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.query);
    auto text = heapCopy(c.query);
    WSQL_QueryItem items[20];
    int n = WSQL_ParseQueryString(text.get(), items, c.max);
    // Stops at a wrong count, so the loop below cannot index past the expected items.
    ASSERT_EQ((int)c.items.size(), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.items[i].first, items[i].name) << i;
      EXPECT_EQ(c.items[i].second, items[i].value) << i;
    }
  }
}

TEST(QueryString, MaskedForTrace) {
  // The name is compared decoded and in any case, %77 being "w", but it is shown as it was
  // written. Only a whole name followed by "=" is masked.
  struct {
    const char* query;
    const char* shown;
  } cases[] = {
      {"user=sysadmin&password=s3cret&x=1", "user=sysadmin&password=xxxxxxx&x=1"},
      {"PASSWORD=a+b", "PASSWORD=xxxxxxx"},
      {"pass%77ord=hidden", "pass%77ord=xxxxxxx"},
      {"password", "password"},
      {"passwords=shown&a", "passwords=shown&a"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char* shown = WSQL_MaskQueryString(c.query);
    ASSERT_NE(nullptr, shown);
    EXPECT_STREQ(c.shown, shown) << c.query;
    // The masked text is a separate allocation that the caller releases with free.
    free(shown);
  }
}

}  // namespace
