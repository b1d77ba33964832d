#include "foundation/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

// What XML 1.0 cannot carry becomes U+FFFD, one replacement for each broken
// sequence; what it can carry passes, markup as entities when asked.
TEST(XmlEscape, SafeTextReplacesWhatXmlCannotCarry) {
  const std::string r = kWSQL_XmlReplacement;
  struct {
    std::string in;
    bool escape;
    std::string out;
  } cases[] = {
      {"plain \t\r\n", true, "plain \t\r\n"},
      {"a<b&'\"", true, "a&lt;b&amp;&apos;&quot;"},
      {"a<b", false, "a<b"},
      {"x>y&z", false, "x>y&z"},
      {"del\x7F~", true, "del\x7F~"},
      {"ab\x01" "cd>ef\xC3\xA9g", true, "ab" + r + "cd&gt;ef\xC3\xA9g"},
      {std::string("\x00\x01\x1F", 3), true, r + r + r},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", true, r + r},            // U+FFFE, U+FFFF
      {"\xFF\xC0\xAF", true, r + r + r},                    // never UTF-8, overlong
      {"\xED\xA0\x80", true, r + r + r},                    // a surrogate
      {"\xE2\x82", true, r},                                // cut short: one replacement
      {"\xF4\x90\x80\x80", true, r + r + r + r},            // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, WSQL_XmlSafeText(c.in.data(), c.in.size(), c.escape));
  }
}
