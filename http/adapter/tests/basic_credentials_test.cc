/*
 * Checks the decoding of a Basic Authorization value into user and password, with a table of
 * accepted and refused headers followed by a null and an over-long one.
 */
#include "http/adapter/basic_credentials.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The scheme matches in either case and extra spaces around the value are accepted, but a
// malformed value is refused as a whole.
TEST(BasicCredentials, DecodesOnlyWellFormedValues) {
  struct Case {
    const char* header;
    bool ok;
    const char* user;
    const char* password;
  } cases[] = {
      {"Basic YWxpY2U6c2VjcmV0MTI=", true, "alice", "secret12"},
      {"basic   YWxpY2U6c2VjcmV0MTI=  ", true, "alice", "secret12"},
      {"Basic YWxpY2U6", true, "alice", ""},          // alice:
      {"Basic OnB3", true, "", "pw"},                 // :pw
      {"Basic YTpiOmM=", true, "a", "b:c"},           // a:b:c, the password may hold ':'
      {"Basic YWxpY2U=", false, "", ""},              // no ':'
      {"Basic YWxpY2U6c2VjcmV0MTI", false, "", ""},   // not whole groups
      {"Basic YWx=Y2U6", false, "", ""},              // '=' inside
      {"Basic YWxp*2U6", false, "", ""},              // not base64
      {"Basic YQk6Yg==", false, "", ""},              // a<TAB>:b, a control character
      {"Bearer YWxpY2U6c2VjcmV0MTI=", false, "", ""},
      {"BasicYWxpY2U6c2VjcmV0MTI=", false, "", ""},
      {"Basic ", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both start as "x", so the refused rows also check that a failure empties the outputs rather
    // than leaving old text in them.
    std::string user = "x", password = "x";
    EXPECT_EQ(c.ok, WSQL_DecodeBasicCredentials(c.header, &user, &password)) << c.header;
    EXPECT_EQ(c.user, user) << c.header;
    EXPECT_EQ(c.password, password) << c.header;
  }
  std::string user, password;
  EXPECT_FALSE(WSQL_DecodeBasicCredentials(nullptr, &user, &password));
  std::string huge = "Basic " + std::string(WSQL_MAX_AUTHORIZATION, 'A');
  EXPECT_FALSE(WSQL_DecodeBasicCredentials(huge.c_str(), &user, &password));
}

}  // namespace
