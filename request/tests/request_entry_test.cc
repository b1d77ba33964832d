// The request entry driven with real envelopes and query strings against a
// demo hub store: dispatch, the checks and their client-visible texts, and
// every SOAP method family from envelope to rows or status row.
#include <cstring>
#include <string>
#include <vector>

#include "request/record_access.h"
#include "request/request_runner.h"
#include "request/tests/hub_fixture.h"

// Sends malformed, refused and valid requests to the entry functions and compares the text and
// return codes that come back. SOAP bodies go through Posted, which gives access to the answer and
// its fault text, and query strings go through Got. The hub a request enters by matters as much as
// its body: the same envelope is refused for different reasons on ghost, hubold and hubv. The hubs
// belong to the global environment, whose static members are defined here, so this file cannot
// share a program with another that defines them.
std::string HubStoreEnvironment::dir;
WSQL_Hub* HubStoreEnvironment::hubx = nullptr;
WSQL_Hub* HubStoreEnvironment::hubv = nullptr;
WSQL_Hub* HubStoreEnvironment::ghost = nullptr;
WSQL_Hub* HubStoreEnvironment::hubold = nullptr;

namespace {

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new HubStoreEnvironment);

using Env = HubStoreEnvironment;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Each request must be refused with one exact text, which also fixes the order of the checks: a
// thresholds request with only a name is told about its missing target, one with only a target
// about its missing situation name.
TEST(SoapEntry, ClientErrorsAreFaults) {
  struct Case {
    std::string body;
    std::string faultString;
    // The hub the request enters by; a hub element in the body can name another.
    WSQL_Hub* hub;
  };
  const std::string ack = "<userid>u</userid>";
  // A hub element wins over the hub passed in, so naming ghost fails even when entering by hubx. A
  // QX_Get that follows another element is not taken as the method. Parse errors come before
  // missing parts: the QX_Get with the filter A;EQ has no object or table either, yet the filter
  // is what gets reported. The long userid and password have 17 characters, one more than allowed.
  // An empty body and an unclosed element both count as parse errors.
  const std::vector<Case> cases = {
      {soap("<QX_Get><hub>nosuchhub</hub><object>OS_CPU</object></QX_Get>"), "Invalid Hub Alias.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object></QX_Get>"), "Unable to contact RVN server.", Env::ghost},
      {soap("<QX_Get><hub>ghost</hub><object>OS_CPU</object></QX_Get>"), "Unable to contact RVN server.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object></QX_Get>"), "HUB Version is incompatible.", Env::hubold},
      {soap("<QX_Login/>"), "Invalid or missing QX method in string.", Env::hubx},
      {soap("<other/><QX_Get/>"), "Invalid or missing QX method in string.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object></QX_Get>"), "Missing Userid or Password for RVN validation.", Env::hubv},
      {soap("<QX_WTO><severity>1</severity></QX_WTO>"), "Must specify data for QX WTO method", Env::hubx},
      {soap("<QX_Thresholds><overrides><x/></overrides></QX_Thresholds>"),
       "Must specify a target with QX Thresholds method", Env::hubx},
      {soap("<QX_Thresholds><target>t</target><name>s</name><thresholdname>a</thresholdname>"
            "<thresholdvalue>1</thresholdvalue><keyname>k</keyname></QX_Thresholds>"),
       "Must specify a key value with key name for QX Thresholds method", Env::hubx},
      {soap("<QX_Thresholds><target>t</target><name>s</name><thresholdname>a</thresholdname>"
            "<thresholdvalue>1</thresholdvalue><keyvalue>k</keyvalue></QX_Thresholds>"),
       "Must specify a key name with key value for QX Thresholds method", Env::hubx},
      {soap("<QX_Thresholds><name>s</name></QX_Thresholds>"), "Must specify a target with QX Thresholds method",
       Env::hubx},
      {soap("<QX_Thresholds><target>t</target></QX_Thresholds>"),
       "Must specify a situation name with QX Thresholds method", Env::hubx},
      {soap("<QX_Thresholds><target>t</target><name>s</name><thresholdname>a</thresholdname></QX_Thresholds>"),
       "Must specify Threshold Name/Value with QX Thresholds method.", Env::hubx},
      {soap("<QX_Alert><name>s</name></QX_Alert>"), "Invalid or missing source name for QX_Alert.", Env::hubx},
      {soap("<QX_Reset><results>r</results></QX_Reset>"), "Missing timestamp for results in QX status method.",
       Env::hubx},
      {soap("<QX_Resurface><name>s</name><results>r</results><timestamp>1</timestamp><data>d</data></QX_Resurface>"),
       "Results and data cannot both be specified in QX status method.", Env::hubx},
      {soap("<QX_Acknowledge><name>s</name><expire>0</expire></QX_Acknowledge>"), "Invalid QX_Alert expire value.",
       Env::hubx},
      {soap("<QX_Reset><source>n</source></QX_Reset>"), "Invalid or missing object name.", Env::hubx},
      {soap("<QX_Activate><name>s</name></QX_Activate>"), "Invalid or missing object name.", Env::hubx},
      {soap("<QX_Get><target>WEB01:LZ</target></QX_Get>"), "Invalid or missing object or table in request string.",
       Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><action>update</action></QX_Get>"),
       "Invalid or missing action in query string.", Env::hubx},
      {soap("<QX_Action><table>XLZ.CPU</table></QX_Action>"), "Invalid or missing action in query string.",
       Env::hubx},
      {soap("<QX_Get><object>Nope</object><column>A</column></QX_Get>"), "QX_Get object &quot;Nope&quot; Not Found.",
       Env::hubx},
      {soap("<QX_Export><object>OS_CPU</object></QX_Export>"), "Method QX_Export is not available yet on this gateway.",
       Env::hubx},
      {soap("<QX_Execute/>"), "Method QX_Execute is not available yet on this gateway.", Env::hubx},
      {soap("<QX_Get><filter>A;EQ</filter></QX_Get>"), "Malformed filter: attribute;operator;value expected.",
       Env::hubx},
      // method defaults
      {soap("<QX_Thresholds><target>t</target><object>Nope</object><name>s</name><thresholdname>a</thresholdname>"
            "<thresholdvalue>1</thresholdvalue></QX_Thresholds>"),
       "Missing or Invalid Object for key, threshold Name for QX_Thresholds method.", Env::hubx},
      {soap("<QX_Thresholds><target>t</target><object>OS_Disk</object><name>s</name><keyname>Nope</keyname>"
            "<keyvalue>1</keyvalue><thresholdname>Used_Percent</thresholdname><thresholdvalue>1</thresholdvalue>"
            "</QX_Thresholds>"),
       "Invalid keyname for QX_Thresholds method.", Env::hubx},
      {soap("<QX_Thresholds><target>t</target><object>OS_Disk</object><name>s</name><thresholdname>Nope</thresholdname>"
            "<thresholdvalue>1</thresholdvalue></QX_Thresholds>"),
       "Invalid thresholdname for QX_Thresholds method.", Env::hubx},
      {soap("<QX_Alert><name>s</name><source>n</source><data><CPU_Id>3</CPU_Id></data></QX_Alert>"),
       "Invalid alert attribute.  Must be of form object.attribute.", Env::hubx},
      {soap("<QX_Alert><name>s</name><source>n</source><data><Nope.CPU_Id>3</Nope.CPU_Id></data></QX_Alert>"),
       "Invalid alert attribute.  Object name not found.", Env::hubx},
      {soap("<QX_Alert><name>s</name><source>n</source><data><OS_CPU.Nope>3</OS_CPU.Nope></data></QX_Alert>"),
       "Invalid alert attribute.  Attribute name not found.", Env::hubx},
      // QX_Get set-up
      {soap("<QX_Get><table>NO.SUCH</table><column>A</column></QX_Get>"), "QX_Get table &quot;NO.SUCH&quot; Not Found.",
       Env::hubx},
      {soap("<QX_Get><table>XLZ.CPU</table><column>NOPE</column></QX_Get>"), "QX_Get column &quot;NOPE&quot; Not Found.",
       Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><attribute>No Such</attribute></QX_Get>"),
       "QX_Get attribute &quot;No Such&quot; Not Found.", Env::hubx},
      {soap("<QX_Get><table>XLZ.CPU</table><filter>NOPE;EQ;1</filter></QX_Get>"),
       "QX_Get filter column &quot;NOPE&quot; Not Found.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><afilter>No Such;EQ;1</afilter></QX_Get>"),
       "QX_Get filter attribute &quot;No Such&quot; Not Found.", Env::hubx},
      // parser
      {soap("<QX_Get><object>OS_CPU</object><filter>A;EQ;$mmdd$</filter></QX_Get>"),
       "Invalid afilter date/time stamp variable.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><userid>0123456789abcdefg</userid></QX_Get>"),
       "Userid length exceeds 16 characters.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><password>0123456789abcdefg</password></QX_Get>"),
       "Password length exceeds 16 characters.", Env::hubx},
      {soap("<QX_Get><object>OS_CPU</object><parma>novalue</parma></QX_Get>"),
       "Incorrectly formatted parma: name;value expected.", Env::hubx},
      {"<SOAP-ENV:Envelope><QX_Get/></SOAP-ENV:Envelope>", "Invalid SOAP message", Env::hubx},
      {"<QX_Get>", "XML parse error", Env::hubx},
      {"", "XML parse error", Env::hubx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Posted p(c.body, c.hub);
    EXPECT_TRUE(p.isFault()) << p.sent();
    EXPECT_EQ(c.faultString, p.faultString());
    // These errors are put down to the client; a body that cannot be read gives a Server fault
    // instead, tested further down.
    EXPECT_TRUE(contains(p.sent(), "<faultcode>SOAP-ENV:Client</faultcode>"));
  }
}

TEST(SoapEntry, ValidationNeedsAUserAndPassword) {
  // A user id alone is not a logon: the hub is not even asked.
  Posted withUser(soap("<QX_Get><userid>alice</userid><object>OS_CPU</object></QX_Get>"), Env::hubv);
  EXPECT_EQ("Missing Userid or Password for RVN validation.", withUser.faultString());
  Posted good(soap("<QX_Get><userid>alice</userid><password>secret12</password><object>OS_CPU</object>"
                   "<target>WEB01:LZ</target><attribute>CPU_Id</attribute></QX_Get>"),
              Env::hubv);
  EXPECT_FALSE(good.isFault()) << good.sent();
  // Sub-request methods need one too: their documents run requests.
  Posted meta(soap("<QX_Export/>"), Env::hubv);
  EXPECT_EQ("Missing Userid or Password for RVN validation.", meta.faultString());
  // With a logon the same method gets past validation and is refused for another reason, which
  // shows that the logon check comes first.
  Posted metaLoggedOn(soap("<QX_Export><userid>alice</userid><password>secret12</password></QX_Export>"), Env::hubv);
  EXPECT_EQ("Method QX_Export is not available yet on this gateway.", metaLoggedOn.faultString());
}

// The detail element carries the value at fault: the hub's name for a version refusal, the
// variable itself for a bad date variable.
TEST(SoapEntry, FaultDetails) {
  Posted old(soap("<QX_Get><object>OS_CPU</object></QX_Get>"), Env::hubold);
  EXPECT_TRUE(contains(old.sent(), "<detail>HUBOLD</detail>")) << old.sent();
  Posted bad(soap("<QX_Get><filter>A;EQ;$mmdd$</filter></QX_Get>"));
  EXPECT_TRUE(contains(bad.sent(), "<detail>$mmdd$</detail>")) << bad.sent();
}

TEST(SoapEntry, PersistedRequestsResumeByHandle) {
  Posted first(soap("<QX_Get persist=\"yes\"><object>OS_CPU</object><target>*LINUX_SYSTEM</target>"
                    "<attribute>CPU_Id</attribute><afilter>CPU_Id;EQ;1</afilter></QX_Get>"));
  ASSERT_FALSE(first.isFault()) << first.sent();
  size_t at = first.sent().find("handle=\"");
  // Without this stop, npos + 8 would wrap round to 7 and the next line would cut out unrelated
  // text.
  ASSERT_NE(std::string::npos, at) << first.sent();
  // The search text is 8 characters long, so the value starts at at + 8 and ends before the next
  // quote. With a hit at 100 and that quote at 112, the handle is the 112 - 100 - 8 = 4 characters
  // from 108.
  std::string handle = first.sent().substr(at + 8, first.sent().find('"', at + 8) - at - 8);
  Posted noUpdates(soap("<QX_Get handle=\"" + handle + "\"><object>OS_CPU</object></QX_Get>"));
  EXPECT_EQ("Invalid or missing updates to resume request.", noUpdates.faultString());
  Posted resumed(soap("<QX_Get handle=\"" + handle + "\"><object>OS_CPU</object><afilter>CPU_Id;EQ;2</afilter></QX_Get>"));
  EXPECT_FALSE(resumed.isFault()) << resumed.sent();
  EXPECT_TRUE(contains(resumed.sent(), "<CPU_Id dt=\"number\">2</CPU_Id>")) << resumed.sent();
  // The new filter has to replace the saved one. If both were kept, no row could match 1 and 2 at
  // once; if it were ignored, rows with 1 would return.
  EXPECT_FALSE(contains(resumed.sent(), "<CPU_Id dt=\"number\">1</CPU_Id>"));
  // A request that fails without a message of its own still answers a fault.
  Posted tooLong(soap("<QX_Get><object>OS_CPU</object><target>*LINUX_SYSTEM</target><attribute>CPU_Id</attribute>"
                      "<afilter>CPU_Id;EQ;" + std::string(8100, '1') + "</afilter></QX_Get>"));
  // Prints only the start of the answer, since the request carried a value of 8100 digits.
  EXPECT_TRUE(tooLong.isFault()) << tooLong.sent().substr(0, 600);
  EXPECT_EQ("Unable to start request (7)", tooLong.faultString());
}

TEST(SoapEntry, SubRequestMethodsRunThroughTheInstalledRunner) {
  // Static, so that the lambda can write to it without a capture. The runner's parameters leave no
  // room for a context pointer of its own.
  static uint32_t seen = 0;
  WSQL_SetMetaRequestRunner([](WSQL_HttpServer* server, WSQL_Hub*, XSP_XML* document, uint32_t methods) {
    seen = methods;
    // Appending the root's name lets the answer show that the runner receives the whole envelope,
    // not just the method element.
    server->append(document->getRootName());
    return 0;
  });
  Posted p(soap("<QX_Redirect><hub>hubx</hub></QX_Redirect>"));
  // Other tests expect QX_Export and QX_Execute to be answered as unavailable, so no runner may be
  // left installed.
  WSQL_SetMetaRequestRunner(nullptr);
  EXPECT_EQ(WSQL_M_REDIRECT, seen);
  EXPECT_FALSE(p.isFault()) << p.sent();
  EXPECT_TRUE(contains(p.sent(), "SOAP-ENV:Envelope</SOAP-CHK:Success>")) << p.sent();
}

// The server is set to fail its read with status 8. The same 8 has to come back as the return
// code, and the client still gets a complete fault to read.
TEST(SoapEntry, UnreadableBodyIsAServerFault) {
  WSQL_CaptureServer server;
  server.setReadStatus(8);
  server.setRequestHeader(HSV1_HDR_CONTENT_TYPE, "text/xml");
  EXPECT_EQ(8, WSQL_ParsePostRequest(&server, Env::hubx));
  EXPECT_TRUE(contains(server.sent(), "<faultcode>SOAP-ENV:Server</faultcode>"));
  EXPECT_TRUE(contains(server.sent(), "<faultstring>Unable to extract client data from posted request.</faultstring>"));
}

// --- query-string requests ---

struct Got {
  WSQL_CaptureServer server;
  // No test here expects -1, so a return code that was never assigned cannot pass.
  int rc = -1;
  explicit Got(const std::string& query) {
    server.setRequestMethod("GET");
    server.setQueryString(query);
    server.setPathInfo("/websql");
    rc = WSQL_ParseRequest(&server, Env::hubx);
  }
};

// The page counts as a complete answer, so the return code is 0, unlike the 1 for a request that
// cannot be started.
TEST(QueryEntry, UnknownActionsGetThe400Page) {
  const std::string page =
      "<HTML><TITLE>Error</TITLE><BODY><H1>Error 400</H1><P>Invalid or missing action in query string.</P></BODY>"
      "</HTML>";
  // Action names are case-sensitive, so Start is as unknown as nosuch. A missing action and an
  // empty one end on the same page.
  for (const char* q : {"action=nosuch", "action=Start&table=XLZ.CPU", "table=XLZ.CPU", "action="}) {
    SCOPED_TRACE(q);
    Got g(q);
    EXPECT_EQ(0, g.rc);
    EXPECT_EQ(page, g.server.sent());
    ASSERT_EQ(1u, g.server.headers().size());
    EXPECT_EQ(0x7C4C8016u, g.server.headers()[0].status);
    EXPECT_EQ(6u, g.server.headers()[0].media);
  }
}

TEST(QueryEntry, ParseErrorsAnswerUnableToStart) {
  std::string targets = "action=start&table=XLZ.CPU";
  // Adds eleven targets, n0 to n10; the parma loop below does the same with eleven values. Each
  // item is well formed, so it is their number that is refused.
  for (int i = 0; i < 11; ++i) targets += "&targets=n" + std::to_string(i);
  std::string parma = "action=start&table=XLZ.CPU";
  for (int i = 0; i < 11; ++i) parma += "&parma=A;" + std::to_string(i);
  // The other three fail on content: a parma without a value, a filter with two of its three
  // parts, and an insert with only a column name.
  for (const std::string& q : {targets, parma, std::string("action=start&table=XLZ.CPU&parma=novalue"),
                               std::string("action=start&table=XLZ.CPU&filter1=A;EQ"),
                               std::string("action=insert&column=A")}) {
    SCOPED_TRACE(q);
    Got g(q);
    EXPECT_EQ(1, g.rc);
    EXPECT_TRUE(contains(g.server.sent(), "Request Failed"));
    EXPECT_TRUE(contains(g.server.sent(), "<TD>Unable to start request.</TD>"));
  }
}

// These actions are recognized, so they do not get the 400 page, but they still return 1 and the
// text names the action.
TEST(QueryEntry, PagesNotBuiltYetSaySo) {
  for (const char* a : {"login", "addhub", "delhub"}) {
    Got g(std::string("action=") + a + "&userid=u&password=p");
    EXPECT_EQ(1, g.rc);
    EXPECT_TRUE(contains(g.server.sent(), std::string("Action ") + a + " is not available yet on this gateway."))
        << g.server.sent();
  }
}

}  // namespace

// The record's client is the host of the client address: the HTTP layer
// gives the address alone, so it is kept whole, and a port is dropped.
TEST(RecordClient, HostOfTheClientAddress) {
  // One colon marks a port, while several mean an IPv6 address, whose colons must not be taken for
  // one. The long address has 28 characters and comes back as its first 16.
  const std::pair<const char*, std::string> cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"10.1.2.3:4567", "10.1.2.3"},
      {"::1", "::1"},
      {"2001:db8:85a3::8a2e:370:7334", "2001:db8:85a3::8"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    WSQL_Request_t record{};
    // Filled with x and left without a terminator, so bytes that WSQL_SetRecordClient() fails to
    // overwrite would show in the text read back, above all for the empty address.
    memset(record.client, 'x', sizeof record.client);
    WSQL_SetRecordClient(&record, c.first);
    EXPECT_EQ(c.second, WSQL_RecordClient(&record));
  }
}
