// Stored values and query items that hold characters XML 1.0 cannot carry
// (control characters, U+FFFF, bytes that are not UTF-8) still give answers
// that an XML parser reads, with U+FFFD in their place.
#include <expat.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Empty when expat reads xml as one well-formed document, else its message.
std::string ParseError(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  std::string error;
  if (XML_Parse(parser, xml.data(), (int)xml.size(), 1) != XML_STATUS_OK)
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser)) + " column " +
            std::to_string(XML_GetCurrentColumnNumber(parser));
  XML_ParserFree(parser);
  return error;
}

// Runs one statement on a hub database; empty on success, else the error.
std::string StoreExec(const std::string& databaseFile, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = "cannot open " + databaseFile;
  } else {
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return error;
}

TEST(XmlText, StoredCharactersXmlCannotCarryLeaveAnswersWellFormed) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  // One situation whose name holds a control character and whose text holds
  // U+FFFF, a byte that is not UTF-8 and another control character.
  ASSERT_EQ("", StoreExec(demo->hubFile(),
                          "INSERT INTO \"Q9SRV.TSITDESC\" (SITNAME, TEXT) VALUES ('Bad' || char(1) || 'Name', "
                          "'x' || char(65535) || CAST(X'FF' AS TEXT) || char(27) || 'y')"));

  const std::string soapGets[] = {
      "<QX_Get><table>Q9SRV.TSITDESC</table></QX_Get>",
      "<QX_Get><object>Situation_Definition</object><attribute>Situation_Name</attribute>"
      "<attribute>Description</attribute></QX_Get>",
      "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME, TEXT FROM Q9SRV.TSITDESC</sql></QX_SQL>",
  };
  for (const std::string& method : soapGets) {
    SCOPED_TRACE(method);
    HttpResult r = Post(demo->soapUrl(), Envelope(method));
    ASSERT_EQ(200, r.status) << r.curlError;
    ASSERT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    EXPECT_EQ("", ParseError(r.body)) << r.body;
    EXPECT_TRUE(Contains(r.body, std::string("Bad") + kReplacement + "Name")) << r.body;
    EXPECT_TRUE(Contains(r.body, std::string("x") + kReplacement + kReplacement + kReplacement + "y")) << r.body;
  }

  // The query-string answer echoes its items too: one of them holds a
  // control character and a byte that is not UTF-8.
  HttpResult plain = Get(demo->soapUrl() + "?action=start&table=Q9SRV.TSITDESC&filter=TEXT%3BNE%3Bq%01%FE");
  ASSERT_EQ(200, plain.status) << plain.curlError;
  EXPECT_EQ("", ParseError(plain.body)) << plain.body;
  EXPECT_TRUE(Contains(plain.body, std::string("<filter>TEXT;NE;q") + kReplacement + kReplacement + "</filter>"))
      << plain.body;
  EXPECT_TRUE(Contains(plain.body, std::string("Bad") + kReplacement + "Name")) << plain.body;
}

}  // namespace
}  // namespace e2e
