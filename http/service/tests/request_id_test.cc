#include "http/service/request_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "http/adapter/access_facts.h"

namespace {

// A made id is the process's eight hexadecimal digits, a dash and twelve
// of the request's sequence number; ids made one after another differ only
// in the sequence, which counts up.
TEST(RequestId, MadeIdsShowTheProcessAndACountingSequence) {
  char first[WSQL_REQUEST_ID_MAX + 1];
  char second[WSQL_REQUEST_ID_MAX + 1];
  EXPECT_FALSE(WSQL_ChooseRequestId(nullptr, first, sizeof first));
  EXPECT_FALSE(WSQL_ChooseRequestId("two words", second, sizeof second));
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_EQ(std::string(first, 9), std::string(second, 9));
  EXPECT_EQ(std::stoull(first + 9, nullptr, 16) + 1, std::stoull(second + 9, nullptr, 16));
}

TEST(RequestId, AnOfferedIdIsTakenWholeOrCutToTheRoomGiven) {
  const std::string longest(WSQL_REQUEST_ID_MAX, 'k');
  char out[WSQL_REQUEST_ID_MAX + 1];
  EXPECT_TRUE(WSQL_ChooseRequestId(longest.c_str(), out, sizeof out));
  EXPECT_EQ(longest, out);
  char small[6];
  EXPECT_TRUE(WSQL_ChooseRequestId("order-42", small, sizeof small));
  EXPECT_STREQ("order", small);
  char made[9];
  EXPECT_FALSE(WSQL_ChooseRequestId("", made, sizeof made));
  EXPECT_EQ(8u, std::strlen(made));
}

// The facts keep what fits of each text, a null text as empty.
TEST(AccessFacts, TextsAreKeptUpToTheirFieldsAndNullIsEmpty) {
  WSQL_AccessFacts facts;
  facts.setUser("a-user-id-longer-than-sixteen");
  EXPECT_STREQ("a-user-id-longer", facts.user);
  facts.setUser(nullptr);
  EXPECT_STREQ("", facts.user);
  facts.setMethod("QX_Get");
  EXPECT_STREQ("QX_Get", facts.method);
  const std::string hub(100, 'h');
  facts.setHub(hub.c_str());
  EXPECT_EQ(std::string(64, 'h'), facts.hub);
  facts.setHub("");
  EXPECT_STREQ("", facts.hub);
}

}  // namespace
