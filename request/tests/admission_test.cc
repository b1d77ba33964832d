// The rules behind request admission, each on its own: which statements
// change data, which origins may change it, which media types are SOAP,
// and how failed logons make a client wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/adapter/testing/capture_server.h"
#include "request/change_classifier.h"
#include "request/logon_throttle.h"
#include "request/method_table.h"
#include "request/origin_check.h"
#include "request/record/request_record.h"
#include "request/soap_media_type.h"
#include "tests/support/scoped_env.h"

using namespace xsp_bits;

namespace {

// Anything not recognised as one complete SELECT counts as a change, so an empty text, a leading
// parenthesis, SELECTX and an unclosed quote all give true. Leading blanks, lower case and one
// closing semicolon are accepted. Quoted text is skipped: the semicolon in "a;b" does not start a
// second statement, and "CLACTRMT" as a value is not a table, while the same word after FROM turns
// the SELECT into a change.
TEST(ChangeClassifier, OnlyAPlainSelectIsARead) {
  struct Case {
    const char* sql;
    bool changes;
  } cases[] = {
      {"SELECT SITNAME FROM Q9SRV.TSITDESC", false},
      {"  select SITNAME from Q9SRV.TSITDESC;", false},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE TEXT = \"a;b\"", false},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE TEXT = 'it''s; fine'", false},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE TEXT = \"CLACTRMT\"", false},
      {"DELETE FROM Q9SRV.TSITDESC", true},
      {"\tdelete from Q9SRV.TSITDESC", true},
      {"INSERT INTO Q9SRV.TSITDESC (SITNAME) VALUES (\"x\")", true},
      {"UPDATE Q9SRV.TSITDESC SET TEXT = \"x\"", true},
      {"SELECTX FROM Q9SRV.TSITDESC", true},
      {"SELECT RC FROM Q9SRV.CLACTRMT WHERE CLCMD = \"reboot\"", true},
      {"SELECT RC FROM clactlcl", true},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC; DELETE FROM Q9SRV.TSITDESC", true},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE TEXT = \"open", true},
      {"(SELECT SITNAME FROM Q9SRV.TSITDESC)", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.changes, WSQL_StatementChangesData(c.sql)) << c.sql;
}

// The name is searched for as a substring, without regard to case. The doubled first letters test
// restarts: in CCLACTRMT the match begun at the first C fails on the second, which must itself be
// tried as a new start. L and Cl end before a full name could match.
TEST(ChangeClassifier, CommandTablesAnywhereInANameInAnyCase) {
  struct Case {
    const char* name;
    bool command;
  } cases[] = {
      {"CLACTRMT", true},           {"O4SRV.CLACTRMT", true},    {"o4srv.clactlcl", true},
      {"xCLACTLCLx", true},         {"Remote_Command", true},    {"REMOTE_COMMAND_X", true},
      {"my.local_command", true},   {"CCLACTRMT", true},         {"RRemote_Command", true},
      {"LLocal_Command", true},     {"CLACT", false},            {"CLACTRM", false},
      {"CLACTLC", false},           {"CLACTXRMT", false},        {"Remote_Comman", false},
      {"Local_Commanx", false},     {"RemoteCommand", false},    {"Q9SRV.TSITDESC", false},
      {"", false},                  {"L", false},                {"Cl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command, WSQL_IsCommandTable(c.name)) << c.name;
  EXPECT_FALSE(WSQL_IsCommandTable(nullptr));
}

// For SOAP requests the method bits count as well as the action: QX_Action with start is a change,
// while a query with start on the same table is a read. A read turns into a change through any one
// of a changing action, a changing SQL text or a command table, which is why those rows differ
// from a harmless row in one field.
TEST(ChangeClassifier, MethodsActionsAndTables) {
  struct Case {
    const char* what;
    uint32_t methods;
    const char* action;
    const char* table;
    const char* sql;
    bool soap;
    bool changes;
  } cases[] = {
      {"QX_Get", kGet, "start", "Q9SRV.TSITDESC", nullptr, true, false},
      {"QX_Get with action insert", kGet | kAction, "insert", "Q9SRV.TSITDESC", nullptr, true, true},
      {"QX_Get with pre-built delete", kGet, "start", "Q9SRV.TSITDESC", "DELETE FROM Q9SRV.TSITDESC", true, true},
      {"QX_Get on a command table", kGet, "start", "Remote_Command", nullptr, true, true},
      {"QX_SQL select", kSQL, "sql", nullptr, "SELECT SITNAME FROM Q9SRV.TSITDESC", true, false},
      {"QX_SQL delete", kSQL, "sql", nullptr, "DELETE FROM Q9SRV.TSITDESC", true, true},
      {"QX_SQL with action delete", kSQL | kAction, "delete", "Q9SRV.TSITDESC", nullptr, true, true},
      {"QX_Action start", kAction, "start", "Q9SRV.TSITDESC", nullptr, true, true},
      {"QX_WTO", kWTO, "start", "Q9SRV.CLACTLCL", nullptr, true, true},
      {"QX_Thresholds", kThresholds, "start", nullptr, nullptr, true, true},
      {"QX_Acknowledge", kAcknowledge, "insert", nullptr, nullptr, true, true},
      {"QX_Activate", kActivate, "insert", nullptr, nullptr, true, true},
      {"QX_Export", kExport, "start", nullptr, nullptr, true, true},
      {"query start", 0, "start", "Q9SRV.TSITDESC", nullptr, false, false},
      {"query events", 0, "events", "Q9SRV.TSITSTSH", nullptr, false, false},
      {"query delete", 0, "delete", "Q9SRV.TSITDESC", nullptr, false, true},
      {"query insert", 0, "insert", "Q9SRV.TSITDESC", nullptr, false, true},
      {"query update", 0, "update", "Q9SRV.TSITDESC", nullptr, false, true},
      {"query start with a sql item", 0, "start", "Q9SRV.TSITDESC", "DELETE FROM Q9SRV.TSITDESC", false, true},
      {"query start on a command table", 0, "start", "Q9SRV.CLACTLCL", nullptr, false, true},
  };
  for (const Case& c : cases) {
    WSQL_Request_t record;
    // Zeroing gives fields the table does not set a known value, so a result cannot depend on what
    // was on the stack.
    std::memset(&record, 0, sizeof record);
    record.methods = c.methods;
    record.table = const_cast<char*>(c.table);
    record.sql = const_cast<char*>(c.sql);
    EXPECT_EQ(c.changes, WSQL_RequestChangesData(&record, c.action, c.soap)) << c.what;
  }
}

// Two origins are equal when their canonical texts are, so host case, a default port, an empty
// port and a closing slash must vanish, while 8480 stays. An empty result means no usable origin:
// port 99999 is above 65535, and user names, paths and a missing scheme are refused.
TEST(OriginCheck, CanonicalForms) {
  struct Case {
    const char* origin;
    const char* canonical;
  } cases[] = {
      {"http://Host.Example", "http://host.example"},
      {"http://host.example:80", "http://host.example"},
      {"https://host.example:443/", "https://host.example"},
      {"http://host.example:8480", "http://host.example:8480"},
      {"http://[::1]:8480", "http://[::1]:8480"},
      {"http://host.example:99999", ""},
      {"http://host.example:", "http://host.example"},
      {"null", ""},
      {"http://user@host.example", ""},
      {"http://host.example/path", ""},
      {"host.example", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.canonical, WSQL_CanonicalOrigin(c.origin)) << c.origin;
}

TEST(OriginCheck, OwnAndListedOriginsMayChangeData) {
  xsp_test::ScopedEnv listed("XSP_ALLOWED_ORIGINS", " https://console.example , http://ops.example:8080");
  struct Case {
    const char* origin;
    const char* host;
    const char* fetchSite;
    bool allowed;
  } cases[] = {
      {"", "gw:8480", "", true},
      {"", "gw:8480", "same-origin", true},
      {"", "gw:8480", "none", true},
      {"", "gw:8480", "cross-site", false},
      {"", "gw:8480", "Same-Site", false},
      {"http://gw:8480", "gw:8480", "", true},
      {"http://GW:8480", "gw:8480", "cross-site", true},
      {"http://gw", "gw:80", "", true},
      {"http://gw:8481", "gw:8480", "", false},
      {"https://gw:8480", "gw:8480", "", false},
      {"http://gw:8480", "", "", false},
      {"https://console.example", "gw:8480", "", true},
      {"http://ops.example:8080", "gw:8480", "", true},
      {"http://ops.example", "gw:8480", "", false},
      {"null", "gw:8480", "", false},
  };
  for (const Case& c : cases) {
    WSQL_CaptureServer server;
    // An empty field leaves the header out altogether, which is how the rows express a missing
    // Origin, Host or Sec-Fetch-Site.
    if (*c.origin) server.setRequestHeader(HSV1_HDR_ORIGIN, c.origin);
    if (*c.host) server.setRequestHeader(HSV1_HDR_HOST, c.host);
    if (*c.fetchSite) server.setRequestHeader(HSV1_HDR_SEC_FETCH_SITE, c.fetchSite);
    EXPECT_EQ(c.allowed, WSQL_OriginMayChangeData(&server)) << c.origin << " host " << c.host << " " << c.fetchSite;
  }
}

// The part before the first semicolon is trimmed and compared as a whole without regard to case.
// That is why text/xml2 and "text/xml x" fail, and why xml in a multipart boundary does not help.
TEST(SoapMediaType, XmlTypesOnly) {
  struct Case {
    const char* type;
    bool soap;
  } cases[] = {
      {"text/xml", true},
      {"TEXT/XML", true},
      {"text/xml; charset=utf-8", true},
      {" application/soap+xml ;charset=UTF-8; action=\"x\"", true},
      {"application/xml", true},
      {"text/plain", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=xml", false},
      {"text/xml2", false},
      {"text/xml x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.soap, WSQL_IsSoapMediaType(c.type)) << c.type;
  EXPECT_FALSE(WSQL_IsSoapMediaType(nullptr));
}

// --- the throttle, on a clock of the test's own ---

const int64_t kSecond = 1000;

TEST(LogonThrottle, FiveFailuresWithinAMinuteStartAWait) {
  WSQL_LogonThrottle t;
  int64_t now = 1000000;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, t.recordFailure("10.0.0.1", "alice", now + i * kSecond));
  EXPECT_EQ(0, t.waitFor("10.0.0.1", "alice", now + 4 * kSecond));
  // The fifth failure is the one that starts the wait, and it returns the wait's length. With a
  // first wait of 15 seconds it runs from 1004000 to 1019000, and the last check below shows that
  // the end itself is already free.
  EXPECT_EQ(WSQL_LogonThrottle::kFirstWaitMs, t.recordFailure("10.0.0.1", "alice", now + 4 * kSecond));
  // The client waits whatever user it names, and the user from any client.
  EXPECT_GT(t.waitFor("10.0.0.1", "bob", now + 5 * kSecond), 0);
  EXPECT_GT(t.waitFor("10.9.9.9", "alice", now + 5 * kSecond), 0);
  // Clients and users are counted separately, so a pair in which neither has failed is not held
  // up.
  EXPECT_EQ(0, t.waitFor("10.9.9.9", "bob", now + 5 * kSecond));
  EXPECT_EQ(0, t.waitFor("10.0.0.1", "alice", now + 4 * kSecond + WSQL_LogonThrottle::kFirstWaitMs));
}

TEST(LogonThrottle, FailuresSpreadOverMoreThanAMinuteDoNotWait) {
  WSQL_LogonThrottle t;
  int64_t now = 1000000;
  // At 16 seconds apart, five failures span 64 seconds, so no minute ever holds five.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, t.recordFailure("10.0.0.1", "alice", now + i * 16 * kSecond)) << i;
  // Any five within one minute do, wherever the minute starts.
  WSQL_LogonThrottle u;
  // At 62 the failure at 0 has left the minute and four remain; at 63 the five from 50 onwards
  // fall within 13 seconds. Counting in fixed minutes from the first failure would miss them.
  const int64_t at[] = {0, 50, 55, 61, 62, 63};
  int64_t waits = 0;
  for (int64_t s : at) waits += u.recordFailure("c", "u", now + s * kSecond) > 0 ? 1 : 0;
  EXPECT_EQ(1, waits);
}

TEST(LogonThrottle, WaitsDoubleUpToFiveMinutesAndAreForgottenLater) {
  WSQL_LogonThrottle t;
  int64_t now = 1000000;
  for (int i = 0; i < 4; ++i) t.recordFailure("c", "u", now);
  int64_t wait = t.recordFailure("c", "u", now);
  std::vector<int64_t> waits{wait};
  for (int i = 0; i < 6; ++i) {
    now += wait;  // each further failure comes as soon as the wait is over
    ASSERT_EQ(0, t.waitFor("c", "u", now));
    // One failure is enough to start the next, longer wait. The level must outlive the one-minute
    // window, since the longer waits here put more than a minute between failures.
    wait = t.recordFailure("c", "u", now);
    waits.push_back(wait);
  }
  // Doubling 240 would give 480, so the sixth wait is cut to 300 and stays there.
  EXPECT_EQ((std::vector<int64_t>{15 * kSecond, 30 * kSecond, 60 * kSecond, 120 * kSecond, 240 * kSecond,
                                  300 * kSecond, 300 * kSecond}),
            waits);
  // Long quiet: the next failure starts from the beginning.
  now += wait + WSQL_LogonThrottle::kForgetAfterMs + 1;
  EXPECT_EQ(0, t.recordFailure("c", "u", now));
}

TEST(LogonThrottle, ASuccessForgetsTheUsersFailures) {
  WSQL_LogonThrottle t;
  for (int i = 0; i < 4; ++i) t.recordFailure("c1", "alice", 1000);
  t.recordSuccess("alice");
  // Were the four earlier failures still counted, this would be the fifth and return a wait.
  // Client c1 would not do here, because its own four failures could start one.
  EXPECT_EQ(0, t.recordFailure("c2", "alice", 1000));  // one failure for alice, from a fresh client
}

TEST(LogonThrottle, TablesStayBoundedAndKeepTheirWaits) {
  WSQL_LogonThrottle t(8);
  for (int i = 0; i < 5; ++i) t.recordFailure("attacker", "alice", 1000);
  // Both keys must be waiting before the flood, or the checks after it would prove nothing.
  ASSERT_GT(t.waitFor("attacker", "alice", 1000), 0);
  // A flood of new names cannot push the waiting keys out.
  for (int i = 0; i < 1000; ++i) t.recordFailure("c" + std::to_string(i), "u" + std::to_string(i), 1000);
  EXPECT_LE(t.clientCount(), 8u);
  EXPECT_LE(t.userCount(), 8u);
  // Pairing a waiting key with a name not seen before tests the client table here and the user
  // table on the next line.
  EXPECT_GT(t.waitFor("attacker", "nobody", 1001), 0);
  EXPECT_GT(t.waitFor("elsewhere", "alice", 1001), 0);
}

TEST(LogonThrottle, LongUserIdsAreHeldByTheirStartOnly) {
  WSQL_LogonThrottle t(8);
  const std::string longName(100000, 'x');
  // The names differ only after 100000 characters, so they fall on one user key with eight
  // failures. The clients are all different, which keeps any client count from reaching five.
  for (int i = 0; i < 8; ++i) t.recordFailure("c" + std::to_string(i), longName + std::to_string(i), 1000);
  EXPECT_LE(t.userKeyBytes(), 8 * WSQL_LogonThrottle::kLongestKey);
  // Names that share their start share their count.
  EXPECT_GT(t.waitFor("elsewhere", longName + "y", 1001), 0);
}

TEST(LogonThrottle, ManyClientsAtOnce) {
  WSQL_LogonThrottle t(64);
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&t, n] {
      for (int i = 0; i < 500; ++i) {
        std::string client = "10.0." + std::to_string(n) + "." + std::to_string(i % 100);
        t.waitFor(client, "shared", i);
        t.recordFailure(client, "user" + std::to_string(i % 7), i);
        if (i % 50 == 0) t.recordSuccess("user3");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(t.clientCount(), 64u);
  EXPECT_LE(t.userCount(), 64u);
  // The user3 successes do not touch user1, which collects 72 failures in each thread. The times
  // are milliseconds below 500, so its wait is still running, and a new client name means the wait
  // can come only from the user.
  EXPECT_GT(t.waitFor("unknown", "user1", 500), 0);  // user1 failed far more than five times
}

}  // namespace
