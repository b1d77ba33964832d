// What one client's request invents (a filter on a column the attribute
// files do not describe, a pre-built statement whose rows carry other
// columns or other types, a table the catalog does not know, a target the
// hub does not define) stays with that request: another client's
// full-table QX_Get on the same table keeps working, whichever way the two
// clients' requests interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// A request that makes something up about a table, as a client may.
struct Guess {
  const char* what;
  bool soap;            // SOAP envelope body, else a query string
  std::string request;  // method element, or the query string after '?'
};

std::vector<Guess> Guesses(int round) {
  const std::string n = std::to_string(round);
  return {
      {"a filter on a column the table lacks", false,
       "action=start&table=Q9SRV.TSITDESC&filter=NOSUCH" + n + "%3BEQ%3Bx"},
      {"a pre-built statement that renames a column", true,
       "<QX_SQL><table>Q9SRV.TNODELST</table><sql>SELECT NODE AS BOGUS" + n +
           " FROM Q9SRV.TNODELST</sql></QX_SQL>"},
      {"a pre-built statement that returns a number under a text column's name", true,
       "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT COUNT(*) AS SITNAME FROM Q9SRV.TSITDESC</sql></QX_SQL>"},
      {"a table the catalog does not know", false, "action=start&table=NOPE.T" + n + "&column=A" + n},
  };
}

HttpResult Send(DemoInstance& demo, const Guess& g) {
  return g.soap ? Post(demo.soapUrl(), Envelope(g.request)) : Get(demo.soapUrl() + "?" + g.request);
}

// The answers another client relies on, with the rows each must hold.
struct Check {
  const char* what;
  std::string method;
  size_t rows;
};

const Check kChecks[] = {
    {"every column of the situation definitions", "<QX_Get><table>Q9SRV.TSITDESC</table></QX_Get>", 5},
    {"every column of the node lists", "<QX_Get><table>Q9SRV.TNODELST</table></QX_Get>", 0},
    {"a text filter on the situation name",
     "<QX_Get><object>Situation_Definition</object><attribute>Situation_Name</attribute>"
     "<afilter>Situation_Name;EQ;XDB_Instance_Down</afilter></QX_Get>",
     1},
};

// Empty when the answer is a success with the rows expected (rows 0: any
// number, but the same as before the guesses).
std::string Verify(DemoInstance& demo, const Check& c, size_t rowsBefore) {
  HttpResult r = Post(demo.soapUrl(), Envelope(c.method));
  if (r.status != 200) return std::string(c.what) + ": HTTP " + std::to_string(r.status) + " " + r.curlError;
  if (!Contains(r.body, "<SOAP-CHK:Success")) return std::string(c.what) + ": " + r.body;
  size_t want = c.rows ? c.rows : rowsBefore;
  size_t got = Count(r.body, "<ROW>");
  if (got != want) return std::string(c.what) + ": " + std::to_string(got) + " rows, not " + std::to_string(want);
  return std::string();
}

class CatalogIsolation : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instance of its own: before the fix these requests broke the
    // tables for every later test.
    demo = StartDemo();
    ASSERT_TRUE(demo->up) << demo->server.errors();
    HttpResult lists = Post(demo->soapUrl(), Envelope(kChecks[1].method));
    ASSERT_EQ(200, lists.status) << lists.curlError;
    nodeListRows = Count(lists.body, "<ROW>");
    ASSERT_GT(nodeListRows, 0u) << lists.body;
  }
  std::unique_ptr<DemoInstance> demo;
  size_t nodeListRows = 0;
};

TEST_F(CatalogIsolation, GuessesInTurnWithAnotherClientsFullTableGets) {
  // Client A makes one guess, client B asks every check, and so on.
  for (const Guess& g : Guesses(0)) {
    SCOPED_TRACE(g.what);
    HttpResult guess = Send(*demo, g);
    ASSERT_NE(0, guess.status) << guess.curlError;
    for (const Check& c : kChecks) EXPECT_EQ("", Verify(*demo, c, nodeListRows));
  }
  // The pre-built statements still answer their own client with what they
  // asked for.
  HttpResult renamed = Send(*demo, Guesses(1)[1]);
  EXPECT_EQ(nodeListRows, Count(renamed.body, "<BOGUS1>")) << renamed.body;
  HttpResult counted = Send(*demo, Guesses(1)[2]);
  EXPECT_TRUE(Contains(counted.body, "<Situation_Name dt=\"number\">5</Situation_Name>")) << counted.body;
}

TEST_F(CatalogIsolation, GuessesAtTheSameTimeAsAnotherClientsFullTableGets) {
  const int kRounds = 40;
  std::atomic<bool> guessing{true};
  std::thread guesser([&] {
    for (int round = 0; round < kRounds; ++round)
      for (const Guess& g : Guesses(round)) Send(*demo, g);
    guessing = false;
  });
  std::vector<std::string> failures;
  int checked = 0;
  // Checks run while the guesses do, and once more after the last one.
  do {
    for (const Check& c : kChecks) {
      std::string failure = Verify(*demo, c, nodeListRows);
      if (!failure.empty() && failures.size() < 5) failures.push_back(failure);
    }
    ++checked;
  } while (guessing);
  guesser.join();
  for (const Check& c : kChecks) EXPECT_EQ("", Verify(*demo, c, nodeListRows));
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures[0];
  EXPECT_GT(checked, 0);
}

TEST_F(CatalogIsolation, MadeUpTargetsAnswerWithoutRowsAndKnownOnesStillAnswer) {
  const std::string known =
      "<QX_Get><object>OS_Process</object><target>WEB01:LZ</target><attribute>Process_Name</attribute>"
      "<afilter>Owner;EQ;root</afilter></QX_Get>";
  HttpResult before = Post(demo->soapUrl(), Envelope(known));
  ASSERT_EQ(200, before.status) << before.curlError;
  const size_t rows = Count(before.body, "<ROW>");
  ASSERT_GT(rows, 0u) << before.body;
  for (int i = 0; i < 300; ++i) {
    HttpResult r = Post(demo->soapUrl(), Envelope("<QX_Get><object>OS_Process</object><target>MADE_UP_" +
                                                  std::to_string(i) + "</target><attribute>Process_Name</attribute></QX_Get>"));
    ASSERT_EQ(200, r.status) << r.curlError;
    ASSERT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    ASSERT_EQ(0u, Count(r.body, "<ROW>")) << r.body;
  }
  HttpResult after = Post(demo->soapUrl(), Envelope(known));
  EXPECT_EQ(rows, Count(after.body, "<ROW>")) << after.body;
}

}  // namespace
}  // namespace e2e
