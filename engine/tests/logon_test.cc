// Requests that log on with the client's own user id and password against
// a hub that validates users.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "request/record/request_record.h"

namespace {

// Each case sends the same node query under a different logon and takes it through InitReq, Start,
// Fetch and Done, then checks the status together with the XML or the fault left in the capture
// server.
TEST(ClientLogon, ValidatingHubChecksTheClientsPassword) {
  engine_test::DemoHub demo;
  ASSERT_EQ("", demo.error);
  {
    // The connection lives only in this block, so it is released before the first request runs.
    int status = 0;
    std::string error;
    auto c = hubstore::Connection::Open(hubstore::HubFile(demo.dir, engine_test::DemoHub::kHub), 5000, &status,
                                        &error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(0, hubstore::AddUser(hubstore::DatabaseOf(*c), "alice", "s3cret!", &error)) << error;
    ASSERT_EQ(0, hubstore::SetValidation(hubstore::DatabaseOf(*c), true));
  }
  struct Case {
    const char* user;
    const char* password;
    // Used as a flag, not compared with a row count: nonzero expects the node in the XML, 0
    // expects the fault and detail below.
    int rows;
    const char* fault;
    const char* detail;
  } cases[] = {
      {"alice", "s3cret!", 1, "", ""},
      {"alice", "wrong", 0, "RVN logon validation failed.", "alice"},
      {"mallory", "s3cret!", 0, "RVN logon validation failed.", "mallory"},
  };
  for (const Case& c : cases) {
    WSQL_Request_t rec;
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    rec.reqFlags = WSQL_F_SOAP;
    rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
    rec.filters[rec.numFilters++] = {const_cast<char*>("NODELIST"), const_cast<char*>("EQ"),
                                     const_cast<char*>("*HUB"), 0};
    // Copies at most the field size and no terminator: "alice" fills five bytes and the rest stays
    // as WSQL_ClearRequestRecord left it.
    std::memcpy(rec.userid, c.user, strnlen(c.user, sizeof rec.userid));
    std::memcpy(rec.password, c.password, strnlen(c.password, sizeof rec.password));
    WSQL_CaptureServer server;
    WSQL_Request req(demo.hub.get(), &server);
    // Must succeed for the bad logons too, so their refusal has to come from Start or Fetch.
    ASSERT_EQ(0, req.InitReq(&rec, "select"));
    int status = req.Start();
    // Skipped when Start fails, so Done gets the first failure.
    if (status == 0) status = req.Fetch(const_cast<char*>("select"), true);
    req.Done(status);
    std::string xml = server.getBuffer()->getBuffer();
    if (c.rows) {
      EXPECT_EQ(0, status) << c.user;
      EXPECT_NE(std::string::npos, xml.find("<Node>HUBNODE</Node>")) << xml;
    } else {
      EXPECT_NE(0, status) << c.user;
      // A null fault string is compared as empty, since building a std::string from null is
      // undefined.
      EXPECT_EQ(c.fault, std::string(server.getFaultString() ? server.getFaultString() : "")) << c.user;
      EXPECT_EQ(c.detail, std::string(server.getFaultDetail() ? server.getFaultDetail() : "")) << c.user;
    }
  }
}

}  // namespace
