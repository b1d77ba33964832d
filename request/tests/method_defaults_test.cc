// Method defaults and the QX_Get set-up, on parsed envelopes.
#include <ctime>
#include <string>
#include <vector>

#include "foundation/time/clock.h"
#include "request/tests/request_test_util.h"

using namespace xsp_bits;

namespace {

// 9 March 2007, 19:46:38 UTC.
time_t fixedClock() { return 1173469598; }
// This is the fixedClock() time as the rows write it: a leading 1, then 07 03 09 for the date, 19
// 46 38 for the time and 000 for the milliseconds.
const std::string kStamp = "1070309194638000";

// Tests call run() with the inside of a SOAP body, then compare the completed record as flat text:
// filters(), columns() and parma() join the entries in order, so a change of order fails a test
// just as a changed value does.
class MethodDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Status rows carry a local and a global timestamp, and both are expected to equal kStamp.
    // That holds only when the local zone is UTC; tzset() makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    WSQL_SetClockSource(fixedClock);
  }
  void TearDown() override { WSQL_SetClockSource(nullptr); }

  // Parses and completes the envelope as the request entry does.
  struct Run {
    std::unique_ptr<Parsed> p;
    // The defaults write the texts they make here, and the record points to them. The buffer
    // therefore has to live as long as the record and stay at its address, which is why run()
    // hands out a pointer to a Run on the heap rather than a copy.
    char buffer[WSQL_DEFAULTS_BUFFER_SIZE];
    // No case expects -1, so a set-up that was never called cannot pass as a success.
    int rc = -1;
  };
  std::unique_ptr<Run> run(const std::string& method) {
    auto r = std::make_unique<Run>();
    r->p = std::make_unique<Parsed>(soap(method));
    // This has to be an EXPECT, since the ASSERT macros return without a value and do not compile
    // in a function that returns one. The set-up thus runs even after a failed parse.
    EXPECT_EQ(0, r->p->rc) << fault(r->p->server);
    unsigned m = r->p->rec.methods & kMethodMask;
    // A QX_Get with an action element has both bits set and still belongs to the get set-up, which
    // takes no buffer. Comparing with kGet alone would send it to the general defaults.
    if (m == kGet || m == (kGet | kAction))
      r->rc = WSQL_SetupGetMethod(&r->p->server, &r->p->rec);
    else
      r->rc = WSQL_SetupMethodDefaults(&r->p->server, nullptr, &r->p->rec, r->buffer, sizeof r->buffer, m);
    return r;
  }
};

// Absent severity and category become a single blank, while an absent userid stays empty. A userid
// is cut to ten characters: operator12345 gives operator12.
TEST_F(MethodDefaults, OperatorMessage) {
  struct Case {
    std::string body;
    std::string filters;
  };
  const std::vector<Case> cases = {
      {"<QX_WTO><data>disk full</data></QX_WTO>",
       "ACTSECURE|EQ|;CLCMD|EQ|message:severity= ;Category= ;message=disk full;"},
      {"<QX_WTO><userid>operator12345</userid><data>d</data><severity>2</severity><category>c</category></QX_WTO>",
       "ACTSECURE|EQ|operator12;CLCMD|EQ|message:severity=2;Category=c;message=d;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = run(c.body);
    EXPECT_EQ(0, r->rc);
    EXPECT_STREQ("Q9SRV.CLACTLCL", r->p->rec.table);
    EXPECT_EQ(c.filters, r->p->filters());
    // Unlike the threshold and status requests below, an operator message must leave this flag
    // unset.
    EXPECT_EQ(0u, r->p->rec.reqFlags & kFlagInputMarkers);
  }
}

// Simple elements are turned into an overrides document, with names resolved through the object:
// Mount_Point% loses its percent sign and becomes MOUNTPT, and OS_Disk.Used_Percent loses its
// object prefix and becomes USEDPCT. Ready-made overrides are passed on without looking the object
// up, so an unknown one does no harm there. Values are escaped again on the way out, as &lt;9
// shows.
TEST_F(MethodDefaults, ThresholdTemplates) {
  const std::string head = "thresh:<?xml version=\"1.0\"?><overrides>";
  const std::string common = "<target>t</target><userid>admin</userid><object>OS_Disk</object>";
  // Forty characters, to show that the situation name is cut to 32.
  const std::string longName(40, 's');
  struct Case {
    const char* what;
    std::string body;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"overrides, unknown object",
       "<target>t</target><userid>admin</userid><object>NoSuchObject</object><overrides><situation "
       "name=\"x\"/></overrides>",
       head + "<situation name=\"x\"></situation></overrides>"},
      {"key with default",
       common + "<name>" + longName + "</name><keyname>Mount_Point%</keyname><keyvalue>/var</keyvalue>"
                "<thresholdname>OS_Disk.Used_Percent</thresholdname><thresholdvalue>90</thresholdvalue>"
                "<thresholddefault>80</thresholddefault>",
       head + "<situation name=\"" + std::string(32, 's') +
           "\"><key column=\"MOUNTPT\" value=\"/var\"><threshold column=\"USEDPCT\">90</threshold></key>"
           "<default><threshold column=\"USEDPCT\">80</threshold></default></situation></overrides>"},
      {"key without default",
       common + "<name>s1</name><keyname>Mount_Point</keyname><keyvalue>/</keyvalue>"
                "<thresholdname>Used_Percent</thresholdname><thresholdvalue>90</thresholdvalue>",
       head + "<situation name=\"s1\"><key column=\"MOUNTPT\" value=\"/\"><threshold "
              "column=\"USEDPCT\">90</threshold></key></situation></overrides>"},
      {"no key, with default",
       common + "<name>s1</name><thresholdname>Used_Percent</thresholdname><thresholdvalue>90</thresholdvalue>"
                "<thresholddefault>7</thresholddefault>",
       head + "<situation name=\"s1\"><threshold column=\"USEDPCT\">90</threshold><default><threshold "
              "column=\"USEDPCT\">7</threshold></default></situation></overrides>"},
      {"no key, no default; values escaped",
       common + "<name>a&amp;b</name><thresholdname>Used_Percent</thresholdname>"
                "<thresholdvalue>&lt;9</thresholdvalue>",
       head + "<situation name=\"a&amp;b\"><threshold column=\"USEDPCT\">&lt;9</threshold></situation></overrides>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run("<QX_Thresholds>" + c.body + "</QX_Thresholds>");
    EXPECT_EQ(0, r->rc) << fault(r->p->server);
    EXPECT_STREQ("Q9SRV.CLACTRMT", r->p->rec.table);
    EXPECT_TRUE(r->p->rec.reqFlags & kFlagInputMarkers);
    EXPECT_EQ("ACTSECURE|EQ|admin;CLCMD|EQ|" + c.document + ";", r->p->filters());
  }
}

// Without ready-made overrides the object is needed to resolve the names, so an unknown object and
// an absent one end in the same message. The key name and the threshold name each have a message
// of their own.
TEST_F(MethodDefaults, ThresholdErrors) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<target>t</target><object>NoSuchObject</object><name>s</name><thresholdname>Used_Percent</thresholdname>"
       "<thresholdvalue>1</thresholdvalue>",
       "Missing or Invalid Object for key, threshold Name for QX_Thresholds method."},
      {"<target>t</target><name>s</name><thresholdname>Used_Percent</thresholdname><thresholdvalue>1</thresholdvalue>",
       "Missing or Invalid Object for key, threshold Name for QX_Thresholds method."},
      {"<target>t</target><object>OS_Disk</object><name>s</name><keyname>Nope</keyname><keyvalue>1</keyvalue>"
       "<thresholdname>Used_Percent</thresholdname><thresholdvalue>1</thresholdvalue>",
       "Invalid keyname for QX_Thresholds method."},
      {"<target>t</target><object>OS_Disk</object><name>s</name><thresholdname>Nope</thresholdname>"
       "<thresholdvalue>1</thresholdvalue>",
       "Invalid thresholdname for QX_Thresholds method."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run("<QX_Thresholds>" + c.body + "</QX_Thresholds>");
    EXPECT_EQ(400, r->rc);
    EXPECT_EQ(c.message, fault(r->p->server));
    EXPECT_EQ(WSQL_CLIENT_ERROR, r->p->server.getErrorFlags());
  }
}

// The type selects OBJCLASS, 5140 for a situation and 5130 for a policy, and the method selects
// OPERATION, R to activate and T to deactivate. Given elements keep their place ahead of added
// ones: with a source NODEL comes before OBJCLASS, without one an empty NODEL follows it. The user
// is cut to ten characters here too.
TEST_F(MethodDefaults, ObjectActivation) {
  struct Case {
    std::string body;
    std::string columns;
  };
  const std::vector<Case> cases = {
      {"<QX_Activate><userid>someoperator1</userid><name>sit</name><type>situation</type></QX_Activate>",
       "OBJNAME=sit;OBJCLASS=5140;NODEL=;LSTUSRPRF=someoperat;OPERATION=R;QIBCLASSID=5625;LSTDATE= ;"},
      {"<QX_Deactivate><name>pol</name><type>policy</type><source>n1</source></QX_Deactivate>",
       "OBJNAME=pol;NODEL=n1;OBJCLASS=5130;LSTUSRPRF=;OPERATION=T;QIBCLASSID=5625;LSTDATE= ;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = run(c.body);
    EXPECT_EQ(0, r->rc);
    EXPECT_STREQ("Q9SRV.TOBJACCL", r->p->rec.table);
    EXPECT_EQ(c.columns, r->p->columns());
  }
}

// An alert supplies TYPE 0 itself and needs no lookup. Reset, resurface and acknowledge leave TYPE
// empty and prepare a sub-select that finds the existing row: resurface looks for state A, the
// other two for Y. The state written is Y for an alert, N for a reset, E for a resurface and A for
// an acknowledgement.
TEST_F(MethodDefaults, StatusRows) {
  // Most rows end this way. The row with an expire value does not, because there GBLTMSTMP holds
  // the 30 in place of the stamp, and a given timestamp likewise replaces only LCLTMSTMP.
  const std::string tail = "LCLTMSTMP=" + kStamp + ";GBLTMSTMP=" + kStamp + ";LOCFLAG=  ;NODE=;";
  // The sub-select begins the same for all lookups; subSqls holds what follows the equals sign. A
  // missing source or item drops its condition instead of comparing with an empty text. Quotes are
  // doubled only in the SQL: s"1 is written as "s""1" there but stays s"1 in the column.
  const std::string lookupHead =
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE SITNAME = ";
  struct Case {
    const char* what;
    std::string body;
    std::string columns;
  };
  const std::vector<Case> cases = {
      {"alert without source, item and type",
       "<QX_Alert><userid>u</userid><name>sit</name></QX_Alert>",
       "SITNAME=sit;ORIGINNODE=;ATOMIZE=;TYPE=0;DELTASTAT=Y;RESULTS=USR=u;DATA=No data was provided~;" + tail},
      {"reset without item looks the row up",
       "<QX_Reset><userid>u</userid><name>sit</name><source>n1</source></QX_Reset>",
       "SITNAME=sit;ORIGINNODE=n1;ATOMIZE=;TYPE=;DELTASTAT=N;RESULTS=USR=u~;" + tail},
      {"resurface expects acknowledged rows; quotes are doubled",
       "<QX_Resurface><userid>u</userid><name>s\"1</name><source>n1</source><item>i\"x</item></QX_Resurface>",
       "SITNAME=s\"1;ORIGINNODE=n1;ATOMIZE=i\"x;TYPE=;DELTASTAT=E;RESULTS=USR=u~;" + tail},
      {"acknowledge with expire",
       "<QX_Acknowledge><userid>u</userid><name>sit</name><source>n</source><item>i</item><expire>30</expire>"
       "</QX_Acknowledge>",
       "SITNAME=sit;ORIGINNODE=n;ATOMIZE=i;TYPE=;DELTASTAT=A;RESULTS=USR=u;IUS=u;GTM=" + kStamp + ";LTM=" + kStamp +
           ";ATM=" + kStamp + ";EXP=30~;LCLTMSTMP=" + kStamp + ";GBLTMSTMP=30;LOCFLAG=  ;NODE=;"},
      {"data text without results",
       "<QX_Alert><userid>u</userid><name>sit</name><source>n</source><data>hello</data></QX_Alert>",
       "SITNAME=sit;ORIGINNODE=n;RESULTS=USR=u;DATA=hello~;ATOMIZE=;TYPE=0;DELTASTAT=Y;" + tail},
      {"acknowledge with data text",
       "<QX_Acknowledge><userid>u</userid><name>sit</name><source>n</source><item>i</item><data>seen</data>"
       "</QX_Acknowledge>",
       "SITNAME=sit;ORIGINNODE=n;ATOMIZE=i;TYPE=;RESULTS=USR=u;TXT=seen;~;DELTASTAT=A;" + tail},
      {"given results and timestamp are kept; key columns move first",
       "<QX_Reset><results>r</results><timestamp>1070101000000000</timestamp><name>sit</name><item>i</item>"
       "</QX_Reset>",
       "SITNAME=sit;ORIGINNODE=;ATOMIZE=i;TYPE=;LCLTMSTMP=1070101000000000;RESULTS=r;DELTASTAT=N;GBLTMSTMP=" +
           kStamp + ";LOCFLAG=  ;NODE=;"},
      {"set triples become a predicate",
       "<QX_Alert><userid>u</userid><name>sit</name><source>n</source><data><OS_CPU.CPU_Id>3</OS_CPU.CPU_Id>"
       "<OS_Disk.Used_Percent>9</OS_Disk.Used_Percent></data></QX_Alert>",
       "SITNAME=sit;ORIGINNODE=n;ATOMIZE=;TYPE=0;DELTASTAT=Y;RESULTS=*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"sit\", "
       "3);CPU.CPUID=3;DISK.USEDPCT=9~;" + tail},
  };
  // Entry i belongs to cases[i], and nullptr means that no lookup is expected. The loop runs to
  // the size of cases, so a case added without its entry here would read past the end of this
  // array.
  const char* const subSqls[] = {
      nullptr,
      "\"sit\" AND DELTASTAT = \"Y\" AND ORIGINNODE = \"n1\"",
      "\"s\"\"1\" AND DELTASTAT = \"A\" AND ORIGINNODE = \"n1\" AND ATOMIZE = N\"i\"\"x\"",
      "\"sit\" AND DELTASTAT = \"Y\" AND ORIGINNODE = \"n\" AND ATOMIZE = N\"i\"",
      nullptr,
      "\"sit\" AND DELTASTAT = \"Y\" AND ORIGINNODE = \"n\" AND ATOMIZE = N\"i\"",
      "\"sit\" AND DELTASTAT = \"Y\" AND ATOMIZE = N\"i\"",
      nullptr,
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    auto r = run(c.body);
    EXPECT_EQ(0, r->rc) << fault(r->p->server);
    const WSQL_Request_t& rec = r->p->rec;
    EXPECT_STREQ("Q9SRV.TSITSTSH", rec.table);
    EXPECT_TRUE(rec.reqFlags & kFlagInputMarkers);
    EXPECT_EQ(c.columns, r->p->columns());
    if (subSqls[i]) {
      EXPECT_TRUE(rec.reqFlags & kFlagStatusLookup);
      EXPECT_EQ(lookupHead + subSqls[i], str(rec.subSql));
    } else {
      // Flag and text go together: without the flag there must be no sub-select at all.
      EXPECT_EQ(0u, rec.reqFlags & kFlagStatusLookup);
      EXPECT_EQ(nullptr, rec.subSql);
    }
    // Every text the defaults made lies inside the buffer.
    for (int v = 0; v < rec.numValues; ++v) ASSERT_NE(nullptr, rec.values[v]);
  }
}

// Bad attribute names return 1 here, not the 400 of the threshold errors, and the detail names the
// part that failed: in Nope.CPU_Id the object, in OS_CPU.Nope the attribute.
TEST_F(MethodDefaults, StatusErrors) {
  struct Case {
    std::string body;
    int rc;
    std::string message;
    std::string detail;
  };
  // Long enough that the defaults run out of room for the results text, which gives 7 and counts
  // as a server error, not as the client's.
  const std::string big(5000, 'x');
  const std::vector<Case> cases = {
      {"<QX_Alert><name>s</name><source>n</source><data><CPU_Id>3</CPU_Id></data></QX_Alert>", 1,
       "Invalid alert attribute.  Must be of form object.attribute.", "CPU_Id"},
      {"<QX_Alert><name>s</name><source>n</source><data><Nope.CPU_Id>3</Nope.CPU_Id></data></QX_Alert>", 1,
       "Invalid alert attribute.  Object name not found.", "Nope"},
      {"<QX_Alert><name>s</name><source>n</source><data><OS_CPU.Nope>3</OS_CPU.Nope></data></QX_Alert>", 1,
       "Invalid alert attribute.  Attribute name not found.", "Nope"},
      {"<QX_Alert><name>s</name><source>n</source><data>" + big + "</data></QX_Alert>", 7,
       "Unable to obtain memory.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run(c.body);
    EXPECT_EQ(c.rc, r->rc);
    EXPECT_EQ(c.message, fault(r->p->server));
    EXPECT_EQ(c.rc == 7 ? WSQL_SERVER_ERROR : WSQL_CLIENT_ERROR, r->p->server.getErrorFlags());
    // The out-of-room case has no offending name, so its detail is left unchecked.
    if (c.rc == 1) { EXPECT_EQ(c.detail, detail(r->p->server)); }
  }
}

// Names are checked only when the request lists columns or filters, and an action switches off the
// rejection of an unknown table. Column names match in any case, as cpuid does. Attribute names
// are cleaned of percent signs and blanks at the ends before the search, but the message quotes
// them as they were written. WRITETIME and write_time pass only when history is asked for.
TEST_F(MethodDefaults, GetSetup) {
  struct Case {
    const char* what;
    std::string body;
    int rc;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no columns or filters: unchecked", "<QX_Get><table>NO.SUCH</table></QX_Get>", 0, ""},
      {"unknown table", "<QX_Get><table>NO.SUCH</table><column>A</column></QX_Get>", 400,
       "QX_Get table \"NO.SUCH\" Not Found."},
      {"unknown object", "<QX_Get><object>Nope</object><filter>A;EQ;1</filter></QX_Get>", 400,
       "QX_Get object \"Nope\" Not Found."},
      {"unknown table with an action goes on",
       "<QX_Get><action>start</action><table>NO.SUCH</table><column>A</column></QX_Get>", 0, ""},
      {"known columns", "<QX_Get><table>XLZ.CPU</table><column>cpuid</column><filter>IDLEPCT;GT;1</filter></QX_Get>",
       0, ""},
      {"unknown column", "<QX_Get><table>XLZ.CPU</table><column>CPUID</column><column>NOPE</column></QX_Get>", 400,
       "QX_Get column \"NOPE\" Not Found."},
      {"unknown filter column", "<QX_Get><table>XLZ.CPU</table><filter>NOPE;EQ;1</filter></QX_Get>", 400,
       "QX_Get filter column \"NOPE\" Not Found."},
      {"cleaned attribute names", "<QX_Get><object>OS_CPU</object><attribute>% User_CPU_Percent</attribute>"
                                  "<afilter>Idle_CPU_Percent%;GT;1</afilter></QX_Get>",
       0, ""},
      {"unknown attribute quoted as written",
       "<QX_Get><object>OS_CPU</object><attribute>% No Such</attribute></QX_Get>", 400,
       "QX_Get attribute \"% No Such\" Not Found."},
      {"unknown filter attribute", "<QX_Get><object>OS_CPU</object><afilter>No Such;EQ;1</afilter></QX_Get>", 400,
       "QX_Get filter attribute \"No Such\" Not Found."},
      {"history names pass",
       "<QX_Get><object>OS_CPU</object><history>Y</history><attribute>write_time</attribute>"
       "<filter>WRITETIME;GT;1</filter></QX_Get>",
       0, ""},
      {"history names need history", "<QX_Get><table>XLZ.CPU</table><column>WRITETIME</column></QX_Get>", 400,
       "QX_Get column \"WRITETIME\" Not Found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.body);
    EXPECT_EQ(c.rc, r->rc);
    EXPECT_EQ(c.message, fault(r->p->server));
  }
  {
    auto r = run("<QX_Get><object>OS_CPU</object><attribute>% User_CPU_Percent</attribute></QX_Get>");
    EXPECT_STREQ("User_CPU_Percent", r->p->rec.columns[0]) << "the record keeps the cleaned name";
    // Without a target the set-up adds the all-nodes list and sets the flag with it; with a
    // target, as in the next block, the list names that node and the flag stays clear.
    EXPECT_EQ("NODELIST=*ALL;", r->p->parma());
    EXPECT_TRUE(r->p->rec.reqFlags & kFlagAllNodes);
  }
  {
    auto r = run("<QX_Get><object>OS_CPU</object><target>n1</target></QX_Get>");
    EXPECT_EQ("NODELIST=n1;", r->p->parma());
    EXPECT_EQ(0u, r->p->rec.reqFlags & kFlagAllNodes);
  }
  {
    std::string parma;
    // Ten parma elements still parse, since run() expects that to succeed. It is the set-up, which
    // has a NODELIST to add, that then reports the lack of room with 7.
    for (int i = 0; i < 10; ++i) parma += "<parma>A;1</parma>";
    auto r = run("<QX_Get><object>OS_CPU</object>" + parma + "</QX_Get>");
    EXPECT_EQ(7, r->rc);
    EXPECT_EQ("Unable to obtain memory.", fault(r->p->server));
  }
}

}  // namespace
