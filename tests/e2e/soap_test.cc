// SOAP methods and query-string actions over real HTTP against the demo
// hub: rows, persisted requests, status rows, faults and the body limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// The exact last bytes of a successful answer. Comparing them with the tail of the body catches an
// answer that is cut short or has anything after the envelope.
const char kEnvelopeEnd[] = "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// One request and the rows it must bring back. The size of values is also the number of rows
// expected, so a value that comes twice must be listed twice.
struct RowCase {
  const char* what;
  std::string method;
  // An empty string means no element is compared: each value then only has to appear somewhere in
  // the body.
  const char* element;                  // element whose texts are compared
  std::vector<std::string> values;      // in row order
};

// Each case is posted on its own and only reads, so the cases can be reordered or extended freely.
// The expected names come from the demo hub's data and must change with it.
TEST(SoapMethods, AnswerWithTheRowsAsked) {
  // The instance is held by reference and not stopped here, unlike a test that starts its own with
  // StartDemo. What a test writes to its hub can be seen by later users of the same instance.
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  const RowCase cases[] = {
      {"object, attributes, attribute filter and one target",
       "<QX_Get><object>OS_Process</object><target>WEB01:LZ</target><attribute>Process_Name</attribute>"
       "<attribute>Owner</attribute><afilter>Owner;EQ;root</afilter></QX_Get>",
       "Process_Name",
       {"systemd", "sshd", "cron"}},
      {"column filter over a node list",
       "<QX_Get><object>OS_Process</object><target>*LINUX_SYSTEM</target><attribute>System_Name</attribute>"
       "<filter>PNAME;EQ;sshd</filter></QX_Get>",
       "System_Name",
       {"WEB01:LZ", "WEB02:LZ", "APP01:LZ", "APP02:LZ", "DB01:LZ"}},  // every member of the list
      {"object.attribute names and an enumeration",
       "<QX_Get><target>APP01:LZ</target><attribute>OS_Process.Process_State</attribute>"
       "<afilter>Process_Name;EQ;defunct-worker</afilter></QX_Get>",
       "Process_State",
       {"Zombie"}},
      {"object and attributes on every node (the default target)",
       "<QX_Get><object>OS_Process</object><attribute>System_Name</attribute><attribute>Owner</attribute>"
       "<afilter>Process_Name;EQ;cron</afilter></QX_Get>",
       "System_Name",
       {"WEB01:LZ", "WEB02:LZ", "APP01:LZ", "DB01:LZ"}},
      {"QX_SQL in the hub's dialect",
       "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME = \"XDB_Instance_Down\"</sql></QX_SQL>", "",
       {"XDB_Instance_Down"}},
  };
  // An ASSERT in this loop leaves the whole test, so the cases after a failed status are not run;
  // a failed EXPECT lets them go on.
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = Post(demo.soapUrl(), Envelope(c.method));
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.header("content-type"), "xml")) << r.header("content-type");
    EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    // The start is clamped because size_t cannot go below zero. The ending is 55 characters
    // (sizeof also counts the closing NUL): a body of 1000 bytes is compared from 945, while one
    // of 20 bytes gives 20 - 20 = 0 and is compared whole. Without std::min, 20 - 55 would wrap
    // and substr would throw instead of failing the check.
    EXPECT_EQ(std::string(kEnvelopeEnd), r.body.substr(r.body.size() - std::min(r.body.size(), sizeof kEnvelopeEnd - 1)));
    EXPECT_EQ(c.values.size(), Count(r.body, "<ROW>")) << r.body;
    if (*c.element) {
      // Rows come in the hub's order; compare them as sets.
      std::vector<std::string> want = c.values, got = ElementTexts(r.body, c.element);
      // Sorting drops the order but keeps duplicates, so a value that comes once too often still
      // fails.
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(want, got) << r.body;
    } else {
      for (const std::string& v : c.values) EXPECT_TRUE(Contains(r.body, v)) << v << "\n" << r.body;
    }
  }
}

// Makes a persisted request, takes the handle out of its answer, then resumes it with two other
// owners and once with no filter at all.
TEST(SoapMethods, PersistedGetIsResumedByItsHandle) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // A persisted request keeps its statement; its filter values become
  // markers that each resumption fills anew.
  HttpResult first = Post(demo.soapUrl(), Envelope("<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute>"
                                                   "<afilter>Owner;EQ;root</afilter><PersistRequest/></QX_Get>"));
  ASSERT_EQ(200, first.status) << first.curlError;
  const std::string mark = "handle=\"";
  size_t at = first.body.find(mark);
  ASSERT_NE(std::string::npos, at) << first.body;
  // Takes the text between the mark and the next quote. With the mark at 100 and its 8 characters,
  // the handle starts at 108; a closing quote at 112 gives the length 112 - 100 - 8 = 4.
  std::string handle = first.body.substr(at + mark.size(), first.body.find('"', at + mark.size()) - at - mark.size());
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(12u, Count(first.body, "<ROW>")) << first.body;  // 3 root processes on 4 online systems

  // The new filter value replaces root from the first request, so only processes of the new owner
  // may come back.
  struct Resume {
    std::string method;
    std::vector<std::string> processes;
  } resumes[] = {
      {"<QX_Get><object>OS_Process</object><handle>" + handle + "</handle><afilter>Owner;EQ;www</afilter></QX_Get>",
       {"nginx: worker", "nginx: worker", "nginx: worker", "nginx: worker"}},
      {"<QX_Get><object>OS_Process</object><handle>" + handle + "</handle><afilter>Owner;EQ;syslog</afilter></QX_Get>",
       {"rsyslogd", "rsyslogd", "rsyslogd", "rsyslogd"}},
  };
  // Both rounds use the same handle, so the second also shows that a resumption does not use the
  // handle up.
  for (const Resume& r : resumes) {
    SCOPED_TRACE(r.method);
    HttpResult resumed = Post(demo.soapUrl(), Envelope(r.method));
    ASSERT_EQ(200, resumed.status) << resumed.curlError;
    EXPECT_TRUE(Contains(resumed.body, "<SOAP-CHK:Success")) << resumed.body;
    EXPECT_TRUE(Contains(resumed.body, "handle=\"" + handle + "\"")) << resumed.body;
    // Compared without sorting: the four texts expected in a round are equal, so the order of the
    // systems cannot matter.
    EXPECT_EQ(r.processes, ElementTexts(resumed.body, "Process_Name")) << resumed.body;
  }
  // Without new values there is nothing to resume with.
  HttpResult bare = Post(demo.soapUrl(), Envelope("<QX_Get><object>OS_Process</object><handle>" + handle +
                                                  "</handle></QX_Get>"));
  EXPECT_EQ(std::vector<std::string>{"Invalid or missing updates to resume request."},
            ElementTexts(bare.body, "faultstring"))
      << bare.body;
}

// The steps form one sequence: each starts from the status the one before it left, so they cannot
// be reordered or run singly. The situation stays reopened in the demo hub afterwards.
TEST(SoapMethods, StatusMethodsShowInTheCurrentStatus) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // The filters narrow the answer to one situation on one node. The checks below compare with
  // one-element lists, so a second status row for the pair would fail them.
  const std::string current =
      "<QX_Get><object>Current_Situation_Status</object><target>*HUB</target><attribute>Origin_Node</attribute>"
      "<attribute>Status</attribute><afilter>Situation_Name;EQ;XDB_Instance_Down</afilter>"
      "<afilter>Origin_Node;EQ;DB01:DB</afilter></QX_Get>";
  struct Step {
    std::string method;
    const char* status;     // what the current status shows after it
    const char* deltastat;  // the newest history row in the store
  } steps[] = {
      {"<QX_Alert><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Alert>", "Raised", "Y"},
      {"<QX_Reset><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Reset>", "Reset", "N"},
      // A reset applies to a raised situation only: nothing changes.
      {"<QX_Reset><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Reset>", "Reset", "N"},
      {"<QX_Alert><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Alert>", "Raised", "Y"},
      {"<QX_Acknowledge><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Acknowledge>", "Acknowledged",
       "A"},
      {"<QX_Resurface><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Resurface>", "Reopened", "E"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.method);
    HttpResult r = Post(demo.soapUrl(), Envelope(s.method));
    // This holds for the repeated reset too: a reset with nothing to reset is answered as a
    // success, not as a fault.
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    HttpResult shown = Post(demo.soapUrl(), Envelope(current));
    EXPECT_EQ(std::vector<std::string>{s.status}, ElementTexts(shown.body, "Status")) << shown.body;
    EXPECT_EQ(std::vector<std::string>{"DB01:DB"}, ElementTexts(shown.body, "Origin_Node")) << shown.body;
    // Reads the store directly rather than through the gateway, so the history is checked apart
    // from the status the gateway reports. The highest rowid stands for the row written last.
    std::vector<std::string> newest =
        StoreRows(demo.hubFile(),
                  "SELECT DELTASTAT FROM \"Q9SRV.TSITSTSH\" WHERE SITNAME='XDB_Instance_Down' AND "
                  "ORIGINNODE='DB01:DB' ORDER BY rowid DESC LIMIT 1");
    EXPECT_EQ(std::vector<std::string>{s.deltastat}, newest);
  }
}

// Each body must end in exactly one fault code and, where one is given, exactly one fault string.
// The texts are compared as they stand in the XML, which is why the expected one for Nope holds
// escaped quotes.
TEST(SoapMethods, FaultsForBadEnvelopes) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // The last case needs a DOCTYPE between the XML declaration and the envelope. It writes its own
  // declaration, 21 characters long, and substr(21) cuts as many from the front of what Envelope
  // returns.
  struct Case {
    std::string body;
    const char* faultcode;
    const char* faultstring;  // "" : any text
  } cases[] = {
      {"<SOAP-ENV:Envelope><QX_Get/></SOAP-ENV:Envelope>", "SOAP-ENV:Client", "Invalid SOAP message"},
      {"<QX_Get>", "SOAP-ENV:Client", "XML parse error"},
      {Envelope("<QX_Nothing/>"), "SOAP-ENV:Client", "Invalid or missing QX method in string."},
      {Envelope("<QX_Get><hub>nosuchhub</hub><object>OS_CPU</object></QX_Get>"), "SOAP-ENV:Client",
       "Invalid Hub Alias."},
      {Envelope("<QX_Get><object>Nope</object><attribute>A</attribute></QX_Get>"), "SOAP-ENV:Client",
       "QX_Get object &quot;Nope&quot; Not Found."},
      {"<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
           Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>&e;</sql></QX_SQL>").substr(21),
       "SOAP-ENV:Client", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResult r = Post(demo.soapUrl(), c.body);
    // Only asks that an answer came at all; the fault itself is judged by the body.
    ASSERT_NE(0, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
    EXPECT_EQ(std::vector<std::string>{c.faultcode}, ElementTexts(r.body, "faultcode")) << r.body;
    if (*c.faultstring) {
      EXPECT_EQ(std::vector<std::string>{c.faultstring}, ElementTexts(r.body, "faultstring"));
    }
    // The last case declares an external entity for /etc/passwd, whose root entry begins with this
    // text. Finding it would mean that the parser had read the file into the answer.
    EXPECT_FALSE(Contains(r.body, "root:")) << r.body;
  }
}

TEST(SoapMethods, BodyOverTheLimitIsRefusedAndNothingRuns) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // An alert that would write a status row, padded past the server's
  // 64 KiB limit.
  std::string alert = Envelope("<QX_Alert><name>BIG_ALERT</name><source>WEB01:LZ</source><data>" +
                               std::string(70000, 'x') + "</data></QX_Alert>");
  // The padding alone is 70000 bytes, above the limit of 65536, so the request is too large
  // whatever the envelope adds.
  HttpResult r = Post(demo.soapUrl(), alert);
  EXPECT_EQ(413, r.status) << r.curlError << r.body;
  // The name BIG_ALERT is used by no other test here, so a row with it could only come from this
  // request.
  EXPECT_TRUE(StoreRows(demo.hubFile(), "SELECT SITNAME FROM \"Q9SRV.TSITSTSH\" WHERE SITNAME='BIG_ALERT'").empty());
  // The server goes on serving.
  HttpResult after = Post(demo.soapUrl(), Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC</sql></QX_SQL>"));
  EXPECT_EQ(200, after.status);
  // Counts the demo's situation descriptions, so it holds only while no test on this hub adds or
  // deletes one.
  EXPECT_EQ(5u, Count(after.body, "<ROW>")) << after.body;
}

TEST(QueryString, ActionAnswersWithItsRequestDocument) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // %3B is an encoded semicolon, so the first filter arrives as ORIGINNODE;EQ;WEB01:LZ. The two
  // filters apply together: one picks the system, the other the process, which leaves a single
  // row.
  HttpResult r = Get(demo.soapUrl() + "?action=start&table=XLZ.PROCESS&filter=ORIGINNODE%3BEQ%3BWEB01:LZ&filter2=PNAME%3BEQ%3Bsshd"
                                      "&column=PNAME&column=OWNER&xsl=xspresult.xsl");
  ASSERT_EQ(200, r.status) << r.curlError;
  EXPECT_TRUE(Contains(r.header("content-type"), "xml")) << r.header("content-type");
  EXPECT_EQ("no-cache", r.header("cache-control"));
  // The answer repeats the request's parameters in decoded form ahead of the table, and the xsl
  // parameter becomes the stylesheet reference.
  for (const char* piece : {"<?xml-stylesheet type=\"text/xsl\" href=\"xspresult.xsl\" ?>", "<REQUEST xmlns:dt=", "<PARMS>", "<action>start</action>", "<table>XLZ.PROCESS</table>",
                            "<filter>ORIGINNODE;EQ;WEB01:LZ</filter>", "</PARMS>", "<TABLE name=\"XLZ.PROCESS\">", "</REQUEST>"})
    EXPECT_TRUE(Contains(r.body, piece)) << piece << "\n" << r.body;
  EXPECT_EQ(1u, Count(r.body, "<ROW>")) << r.body;
  // The column is asked for as PNAME but comes back under its attribute name.
  EXPECT_EQ(std::vector<std::string>{"sshd"}, ElementTexts(r.body, "Process_Name")) << r.body;

  // An unknown action gets the fixed 400 page; a missing table the
  // "Request Failed" page.
  HttpResult unknown = Get(demo.soapUrl() + "?action=nosuch");
  EXPECT_EQ(400, unknown.status);
  EXPECT_TRUE(Contains(unknown.body, "Invalid or missing action in query string.")) << unknown.body;
  HttpResult noTable = Get(demo.soapUrl() + "?action=start");
  EXPECT_TRUE(Contains(noTable.body, "Request Failed")) << noTable.body;
}

}  // namespace
}  // namespace e2e
