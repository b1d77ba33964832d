// One access log line is one JSON object, whatever bytes a client put in
// the texts it carries: quotes, backslashes, control characters and bytes
// that are not UTF-8 are escaped, and a line too long is cut, not split.
#include <gtest/gtest.h>

#include <string>

#include "http/adapter/http_server.h"
#include "http/service/access_log.h"

namespace {

// The time is fixed so that whole lines can be compared exactly. The buffer starts at size bytes
// and is cut to the length the formatter reports.
std::string LineOf(const WSQL_AccessRecord& record, size_t size = 2048) {
  std::string out(size, '\0');
  size_t length = 0;
  WSQL_FormatAccessLine(record, 1766553418123, &out[0], out.size(), &length);
  out.resize(length);
  return out;
}

TEST(AccessLine, HostileTextsStayInsideTheirStrings) {
  WSQL_AccessFacts facts;
  facts.setRequestId("id-1");
  facts.setUser("a\"b\\c");
  facts.setMethod("QX_Get");
  facts.rows = 3;
  facts.bytes = 99;
  WSQL_AccessRecord record{&facts, "127.0.0.1", "soap", "POST", "/p\n\x01\x7f\xff\xc3\xa9\xed\xa0\x80", 0, false, 812};
  EXPECT_EQ(
      "{\"time\":\"2025-12-24T05:16:58.123Z\",\"id\":\"id-1\",\"client\":\"127.0.0.1\",\"user\":\"a\\\"b\\\\c\","
      "\"service\":\"soap\",\"http\":\"POST\",\"path\":\"/p\\u000a\\u0001\\u007f\\ufffd\xc3\xa9\\ufffd\\ufffd\\ufffd\","
      "\"method\":\"QX_Get\",\"hub\":\"\",\"status\":200,\"outcome\":\"success\",\"rows\":3,\"bytes\":99,"
      "\"duration_us\":812}",
      LineOf(record));
}

// A recorded error flag changes the outcome but leaves the status at 200, while a fault also turns
// the logged status into 500.
TEST(AccessLine, OutcomeFollowsTheRecordedErrorAndTheStatus) {
  struct Case {
    uint32_t flags;
    HSV1_stc_t status;
    bool faulted;
    const char* outcome;
    int code;
  } cases[] = {
      {0, HSV1_STC_OK, false, "success", 200},
      {WSQL_CLIENT_ERROR, HSV1_STC_OK, false, "client fault", 200},
      {0, HSV1_STC_UNAUTHORIZED, false, "client fault", 401},
      {WSQL_SERVER_ERROR, HSV1_STC_OK, false, "server fault", 200},
      {0, HSV1_STC_NO_MEMORY, false, "server fault", 503},
      {0, HSV1_STC_OK, true, "server fault", 500},
  };
  for (const Case& c : cases) {
    WSQL_AccessFacts facts;
    facts.status = c.status;
    // The rows with an OK status leave answered false, so the faulted row covers a handler that
    // failed before any answer was recorded.
    facts.answered = c.status != HSV1_STC_OK;
    WSQL_AccessRecord record{&facts, "", "", "GET", "/", c.flags, c.faulted, 0};
    std::string line = LineOf(record);
    EXPECT_NE(std::string::npos, line.find("\"outcome\":\"" + std::string(c.outcome) + "\"")) << line;
    // The trailing comma makes the whole number match, not just its first digits.
    EXPECT_NE(std::string::npos, line.find("\"status\":" + std::to_string(c.code) + ",")) << line;
  }
}

TEST(AccessLine, ALongLineIsCutAndStillCloses) {
  WSQL_AccessFacts facts;
  std::string path(5000, 'p');
  WSQL_AccessRecord record{&facts, "", "", "GET", path.c_str(), 0, false, 0};
  // The 5000-character path cannot fit in 256 bytes, so the formatter has to shorten the text and
  // still keep room for the closing brace.
  std::string line = LineOf(record, 256);
  EXPECT_LE(line.size(), 255u);
  EXPECT_EQ('}', line.back());
}

}  // namespace
