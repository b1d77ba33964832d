// Every SOAP method family from a posted envelope to the rows answered or
// the row written in the demo hub store, with the statement sent.
#include <ctime>
#include <string>
#include <vector>

#include "foundation/time/clock.h"
#include "platform/trace.h"
#include "request/tests/hub_fixture.h"

// Posts SOAP envelopes and query strings to the request entry and checks two things: the answer
// text, and the rows that Env::rows reads back from the hub store afterwards. A fixture pins the
// clock and the time zone so that stored timestamps can be compared as literal text, and a trace
// sink picks up the SQL that was built. The tests share one store, so a row written by one case is
// still there for the next, and some cases count on that. The static members defined here have
// external linkage, so another test file defining them needs its own program.
std::string HubStoreEnvironment::dir;
WSQL_Hub* HubStoreEnvironment::hubx = nullptr;
WSQL_Hub* HubStoreEnvironment::hubv = nullptr;
WSQL_Hub* HubStoreEnvironment::ghost = nullptr;
WSQL_Hub* HubStoreEnvironment::hubold = nullptr;

namespace {

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new HubStoreEnvironment);
using Env = HubStoreEnvironment;

// 9 March 2007, 19:46:38 UTC.
time_t fixedClock() { return 1173469598; }
// The second given by fixedClock() as it stands in written rows: a leading 1, then 070309, 194638
// and 000. Change the two together.
const std::string kStamp = "1070309194638000";

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Each search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". An empty piece would match at every position and give the length plus one.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Captures the statements the request engine builds (its detail trace).
class Statements {
 public:
  // Only bit 0x01 is added, so trace bits that were already on stay on. The sink is given this
  // object's address, so the object must not move while it is installed.
  Statements() : mask_(TRC1_GetMask()) {
    TRC1_SetSink(&Statements::sink, this);
    TRC1_SetMask(mask_ | 0x01);
  }
  // Takes the sink out so that no trace line can reach a destroyed object. The sink becomes null
  // and no earlier one is put back, so two of these must not be alive at once.
  ~Statements() {
    TRC1_SetMask(mask_);
    TRC1_SetSink(nullptr, nullptr);
  }
  std::vector<std::string> lines;

 private:
  static void sink(const char* line, void* arg) {
    std::string l = line;
    size_t at = l.find("Using SQL: ");
    if (at != std::string::npos) {
      // The marker is 11 characters long, so at + 11 is where the SQL starts. Blanks and newlines
      // at its end are dropped next; blanks inside stay, so expected statements must repeat the
      // double ones.
      std::string sql = l.substr(at + 11);
      while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.pop_back();
      static_cast<Statements*>(arg)->lines.push_back(sql);
    }
  }
  unsigned mask_;
};

// Status rows carry a local and a global timestamp, and most cases expect the same text in both.
// That holds only while local time is UTC, hence the time zone along with the clock.
class MethodFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset() reads TZ, so the variable has to be set first. It keeps this value after TearDown().
    setenv("TZ", "UTC", 1);
    tzset();
    WSQL_SetClockSource(fixedClock);
  }
  void TearDown() override { WSQL_SetClockSource(nullptr); }
};

TEST_F(MethodFamilies, GetAndSql) {
  struct Case {
    const char* what;
    std::string method;
    std::string statement;
    std::vector<std::string> pieces;  // in the answer
    // Zero means that the rows are not counted, not that none are expected.
    size_t rows;
  };
  // Client names turn into columns: CPU_Id becomes CPUID, Idle_CPU_Percent IDLEPCT and System_Name
  // ORIGINNODE. A target appears twice, in the AT clause and as a NODELIST parma whose last
  // argument is the length of the text, 13 for *LINUX_SYSTEM. A numeric filter value stays bare
  // and a text value is quoted. The events action names no columns here and gets a list of ten.
  const std::vector<Case> cases = {
      {"object, attributes, attribute filter, target",
       "<QX_Get><object>OS_CPU</object><target>*LINUX_SYSTEM</target><attribute>CPU_Id</attribute>"
       "<attribute>Idle_CPU_Percent</attribute><afilter>CPU_Id;EQ;1</afilter></QX_Get>",
       "SELECT CPUID,IDLEPCT FROM XLZ.CPU AT (\"*LINUX_SYSTEM\")  WHERE  SYSTEM.PARMA(\"NODELIST\", \"*LINUX_SYSTEM\", 13) AND  CPUID = 1",
       {"<TABLE name=\"XLZ.CPU\">", "<OBJECT>OS_CPU</OBJECT>", "<CPU_Id dt=\"number\">1</CPU_Id>"},
       5},
      {"history",
       "<QX_Get><object>OS_CPU</object><history>Y</history><targets>*LINUX_SYSTEM</targets>"
       "<attribute>CPU_Id</attribute><afilter>CPU_Id;EQ;1</afilter><afilter>System_Name;EQ;WEB01:LZ</afilter>"
       "</QX_Get>",
       "SELECT CPUID FROM XLZ.CPU AT (\"*LINUX_SYSTEM\") HISTORY() WHERE  SYSTEM.PARMA(\"NODELIST\", \"*LINUX_SYSTEM\", 13) AND  CPUID = 1 "
       "AND ORIGINNODE = \"WEB01:LZ\"",
       {"<CPU_Id dt=\"number\">1</CPU_Id>"},
       96},
      {"table, columns and column filter; parma",
       "<QX_Get><table>XLZ.DISK</table><target>*LINUX_SYSTEM</target><parma>SAMPLE;1</parma>"
       "<column>ORIGINNODE</column><column>MOUNTPT</column><filter>ORIGINNODE;EQ;DB01:LZ</filter></QX_Get>",
       "SELECT ORIGINNODE,MOUNTPT FROM XLZ.DISK AT (\"*LINUX_SYSTEM\")  WHERE  SYSTEM.PARMA(\"NODELIST\", \"*LINUX_SYSTEM\", 13) AND "
       "SYSTEM.PARMA(\"SAMPLE\", \"1\", 1) AND  ORIGINNODE = \"DB01:LZ\"",
       {"<TABLE name=\"XLZ.DISK\">", "DB01:LZ"},
       0},
      {"QX_Get with the action events",
       "<QX_Get><action>events</action><table>Q9SRV.ISITSTSH</table></QX_Get>",
       "SELECT SITNAME,ORIGINNODE,ATOMIZE,TYPE,DELTASTAT,RESULTS,LCLTMSTMP,GBLTMSTMP,LOCFLAG,NODE FROM Q9SRV.ISITSTSH",
       {"<TABLE name=\"Q9SRV.ISITSTSH\">"},
       0},
      {"a client SQL statement",
       "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME = "
       "\"XLZ_Disk_Full\"</sql></QX_SQL>",
       "", {"XLZ_Disk_Full"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to exist before the request is posted, or the statement goes by unseen. A new one per
    // case keeps back() from returning a statement of an earlier case.
    Statements st;
    Posted p(soap(c.method));
    ASSERT_FALSE(p.isFault()) << p.sent();
    EXPECT_EQ(0, p.rc);
    if (!c.statement.empty()) {
      ASSERT_FALSE(st.lines.empty());
      EXPECT_EQ(c.statement, st.lines.back());
    }
    for (const auto& piece : c.pieces) EXPECT_TRUE(contains(p.sent(), piece)) << piece << "\n" << p.sent();
    if (c.rows) { EXPECT_EQ(c.rows, count(p.sent(), "<ROW>")); }
  }
}

// The latest status row of a situation on a node.
std::string latestStatus(const std::string& sit, const std::string& node) {
  // Ordering by rowid finds the row written last. Timestamps could not: the clock stands still,
  // and some cases send a timestamp of their own.
  auto r = Env::rows("HUBX",
                     "SELECT SITNAME,ORIGINNODE,ATOMIZE,TYPE,DELTASTAT,RESULTS,LCLTMSTMP,GBLTMSTMP,LOCFLAG,NODE FROM "
                     "\"Q9SRV.TSITSTSH\" WHERE SITNAME = '" + sit + "' AND ORIGINNODE = '" + node +
                         "' ORDER BY rowid DESC LIMIT 1");
  // No match gives an empty string, so a row that was never written shows up as a mismatch with
  // the expected one.
  return r.empty() ? "" : r[0];
}

// The order of the cases counts. The reset of XLZ_Zombie_Process on WEB01:LZ works on the row that
// the second alert raised, so that alert has to stay ahead of it.
TEST_F(MethodFamilies, StatusRows) {
  struct Case {
    const char* what;
    std::string method;
    std::string sit, node;
    std::string row;  // the status row written
  };
  // LOCFLAG is fixed text: the hub keeps it without its trailing blanks.
  const std::string tail = "|" + kStamp + "|" + kStamp + "||HUBNODE";
  // The state column follows the method: Y for an alert, A for an acknowledge, N for a reset, E
  // for a resurface. The type is 1 for the pure alert and 0 otherwise. Results sent by the client
  // are stored as they are; otherwise a text is built that ends in a tilde. A client timestamp
  // replaces the first of the two only, while expire puts its 60 in the second. The acknowledges
  // send no item, so /srv/Übersicht and SALES come from the open rows.
  const std::vector<Case> cases = {
      {"alert without results or data",
       "<QX_Alert><userid>bob</userid><name>XDB_Instance_Down</name><source>DB01:DB</source><item>PAYROLL</item>"
       "<type>pure</type></QX_Alert>",
       "XDB_Instance_Down", "DB01:DB", "XDB_Instance_Down|DB01:DB|PAYROLL|1|Y|USR=bob;DATA=No data was provided~" + tail},
      {"alert with data",
       "<QX_Alert><userid>bob</userid><name>XLZ_Zombie_Process</name><source>WEB01:LZ</source>"
       "<data>pid 4711</data></QX_Alert>",
       "XLZ_Zombie_Process", "WEB01:LZ", "XLZ_Zombie_Process|WEB01:LZ||0|Y|USR=bob;DATA=pid 4711~" + tail},
      {"alert with results and timestamp",
       "<QX_Alert><name>XDB_Space_Low</name><source>DB02:DB</source><results>given</results>"
       "<timestamp>1261221120000000</timestamp></QX_Alert>",
       "XDB_Space_Low", "DB02:DB",
       "XDB_Space_Low|DB02:DB||0|Y|given|1261221120000000|" + kStamp + "||HUBNODE"},
      {"alert with a set",
       "<QX_Alert><userid>bob</userid><name>XLZ_CPU_Busy</name><source>WEB02:LZ</source>"
       "<data><OS_CPU.Idle_CPU_Percent>3</OS_CPU.Idle_CPU_Percent></data></QX_Alert>",
       "XLZ_CPU_Busy", "WEB02:LZ",
       "XLZ_CPU_Busy|WEB02:LZ||0|Y|*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"XLZ_CPU_Busy\", 12);CPU.IDLEPCT=3~" + tail},
      {"acknowledge with expire takes the open status row",
       "<QX_Acknowledge><userid>bob</userid><name>XLZ_Disk_Full</name><source>WEB02:LZ</source>"
       "<expire>60</expire></QX_Acknowledge>",
       "XLZ_Disk_Full", "WEB02:LZ",
       "XLZ_Disk_Full|WEB02:LZ|/srv/Übersicht|0|A|USR=bob;IUS=bob;GTM=" + kStamp + ";LTM=" + kStamp + ";ATM=" +
           kStamp + ";EXP=60~|" + kStamp + "|60||HUBNODE"},
      {"acknowledge with a data text",
       "<QX_Acknowledge><userid>bob</userid><name>XDB_Instance_Down</name><source>DB02:DB</source>"
       "<data>seen</data></QX_Acknowledge>",
       "XDB_Instance_Down", "DB02:DB", "XDB_Instance_Down|DB02:DB|SALES|0|A|USR=bob;TXT=seen;~" + tail},
      {"reset with results and timestamp (of the alert above)",
       "<QX_Reset><name>XLZ_Zombie_Process</name><source>WEB01:LZ</source><results>closed</results>"
       "<timestamp>1261221130000000</timestamp></QX_Reset>",
       "XLZ_Zombie_Process", "WEB01:LZ",
       "XLZ_Zombie_Process|WEB01:LZ||0|N|closed|1261221130000000|" + kStamp + "||HUBNODE"},
      {"reset of a raised situation",
       "<QX_Reset><userid>bob</userid><name>XLZ_CPU_Busy</name><source>APP01:LZ</source></QX_Reset>",
       "XLZ_CPU_Busy", "APP01:LZ", "XLZ_CPU_Busy|APP01:LZ||0|N|USR=bob~" + tail},
      {"resurface of an acknowledged situation",
       "<QX_Resurface><userid>bob</userid><name>XLZ_Disk_Full</name><source>DB01:LZ</source>"
       "<item>/var/lib/données</item></QX_Resurface>",
       "XLZ_Disk_Full", "DB01:LZ", "XLZ_Disk_Full|DB01:LZ|/var/lib/données|0|E|USR=bob~" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Posted p(soap(c.method));
    ASSERT_FALSE(p.isFault()) << p.sent();
    EXPECT_TRUE(contains(p.sent(), "<TABLE name=\"Q9SRV.TSITSTSH\">")) << p.sent();
    EXPECT_EQ(c.row, latestStatus(c.sit, c.node));
  }
  // A reset with nothing open to reset writes no row.
  const std::string before = latestStatus("XLZ_Zombie_Process", "APP01:LZ");
  Posted none(soap("<QX_Reset><userid>bob</userid><name>XLZ_Zombie_Process</name><source>APP01:LZ</source></QX_Reset>"));
  EXPECT_FALSE(none.isFault()) << none.sent();
  // If there was no row before, both sides are empty strings and the check still catches a newly
  // written row.
  EXPECT_EQ(before, latestStatus("XLZ_Zombie_Process", "APP01:LZ"));
}

TEST_F(MethodFamilies, CommandsReachTheHub) {
  const std::string head = "thresh:<?xml version=\"1.0\"?><overrides>";
  const std::string common = "<userid>admin</userid><object>OS_Disk</object><target>*LINUX_SYSTEM</target>";
  struct Case {
    const char* what;
    std::string method;
    std::string logged;  // tablename|user|command
  };
  // Operator messages go to CLACTLCL and thresholds to CLACTRMT. A missing severity or category is
  // sent as one blank, and a missing userid is replaced by the client's address. Attribute names
  // become columns, such as Mount_Point to MOUNTPT. A key wraps its threshold, and a default adds
  // a second one: key /var with 95 and default 90 gives a key element holding 95, then a default
  // element holding 90.
  const std::vector<Case> cases = {
      {"operator message",
       "<QX_WTO><userid>operator</userid><data>disk full</data><severity>2</severity><category>ops</category></QX_WTO>",
       "Q9SRV.CLACTLCL|operator|message:severity=2;Category=ops;message=disk full"},
      {"operator message, data only", "<QX_WTO><data>hello</data></QX_WTO>",
       "Q9SRV.CLACTLCL|10.1.2.3|message:severity= ;Category= ;message=hello"},
      {"thresholds: overrides",
       "<QX_Thresholds><userid>admin</userid><target>*LINUX_SYSTEM</target><overrides><situation "
       "name=\"XLZ_Disk_Full\"><threshold column=\"USEDPCT\">97</threshold></situation></overrides></QX_Thresholds>",
       "Q9SRV.CLACTRMT|admin|" + head +
           "<situation name=\"XLZ_Disk_Full\"><threshold column=\"USEDPCT\">97</threshold></situation></overrides>"},
      {"thresholds: key with default",
       "<QX_Thresholds>" + common +
           "<name>XLZ_Disk_Full</name><keyname>Mount_Point</keyname><keyvalue>/var</keyvalue>"
           "<thresholdname>Used_Percent</thresholdname><thresholdvalue>95</thresholdvalue>"
           "<thresholddefault>90</thresholddefault></QX_Thresholds>",
       "Q9SRV.CLACTRMT|admin|" + head +
           "<situation name=\"XLZ_Disk_Full\"><key column=\"MOUNTPT\" value=\"/var\"><threshold "
           "column=\"USEDPCT\">95</threshold></key><default><threshold column=\"USEDPCT\">90</threshold></default>"
           "</situation></overrides>"},
      {"thresholds: key without default",
       "<QX_Thresholds>" + common +
           "<name>XLZ_Disk_Full</name><keyname>Mount_Point</keyname><keyvalue>/</keyvalue>"
           "<thresholdname>Used_Percent</thresholdname><thresholdvalue>99</thresholdvalue></QX_Thresholds>",
       "Q9SRV.CLACTRMT|admin|" + head +
           "<situation name=\"XLZ_Disk_Full\"><key column=\"MOUNTPT\" value=\"/\"><threshold "
           "column=\"USEDPCT\">99</threshold></key></situation></overrides>"},
      {"thresholds: default without key",
       "<QX_Thresholds>" + common +
           "<name>XLZ_Disk_Full</name><thresholdname>Used_Percent</thresholdname><thresholdvalue>93</thresholdvalue>"
           "<thresholddefault>91</thresholddefault></QX_Thresholds>",
       "Q9SRV.CLACTRMT|admin|" + head +
           "<situation name=\"XLZ_Disk_Full\"><threshold column=\"USEDPCT\">93</threshold><default><threshold "
           "column=\"USEDPCT\">91</threshold></default></situation></overrides>"},
      {"thresholds: neither key nor default",
       "<QX_Thresholds>" + common +
           "<name>XLZ_Disk_Full</name><thresholdname>Used_Percent</thresholdname><thresholdvalue>92</thresholdvalue>"
           "</QX_Thresholds>",
       "Q9SRV.CLACTRMT|admin|" + head +
           "<situation name=\"XLZ_Disk_Full\"><threshold column=\"USEDPCT\">92</threshold></situation></overrides>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Posted p(soap(c.method));
    ASSERT_FALSE(p.isFault()) << p.sent();
    // The highest id is the command logged last. Expected texts differ from case to case, so a
    // request that logs nothing is caught too: the row read would still be the previous one.
    auto r = Env::rows("HUBX", "SELECT tablename,user,command FROM xsphub_commands ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(c.logged, r[0]);
    EXPECT_TRUE(contains(p.sent(), "<Return_Code dt=\"number\">0</Return_Code>")) << p.sent();
  }
}

TEST_F(MethodFamilies, ObjectActivation) {
  struct Case {
    std::string method;
    std::string row;  // OBJNAME|OBJCLASS|NODEL|LSTUSRPRF|OPERATION|QIBCLASSID
  };
  // The type decides the class, 5140 for a situation and 5130 for a policy, and the method decides
  // the operation, R or T. The user is cut to ten characters, so operator1234 is stored as
  // operator12. Without a source the node is HUBNODE, and without a userid the client's address is
  // stored.
  const std::vector<Case> cases = {
      {"<QX_Activate><userid>operator1234</userid><name>XLZ_Zombie_Process</name><type>situation</type>"
       "<source>*DB_SERVERS</source></QX_Activate>",
       "XLZ_Zombie_Process|5140|*DB_SERVERS|operator12|R|5625"},
      {"<QX_Deactivate><name>Linux_Policy</name><type>Policy</type></QX_Deactivate>",
       "Linux_Policy|5130|HUBNODE|10.1.2.3|T|5625"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Posted p(soap(c.method));
    ASSERT_FALSE(p.isFault()) << p.sent();
    auto r = Env::rows("HUBX",
                       "SELECT OBJNAME,OBJCLASS,NODEL,LSTUSRPRF,OPERATION,QIBCLASSID FROM \"Q9SRV.TOBJACCL\" "
                       "ORDER BY rowid DESC LIMIT 1");
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(c.row, r[0]);
  }
}

// The record after a run: its texts were borrowed for the call only, but
// its counts and bit words tell what the parser and the defaults made.
TEST_F(MethodFamilies, StartSoapRequestCompletesTheRecord) {
  struct Case {
    std::string method;
    uint32_t methods, reqFlags;
    unsigned columns;
    int values, filters, parma;
  };
  // Where a row is written, columns and values pair up: 10 and 10 for the reset's status row, 7
  // and 7 for the deactivation. The get names no target, so it is flagged WSQL_F_ALLNODES, and it
  // still carries one parma.
  const std::vector<Case> cases = {
      {"<QX_Get><object>OS_CPU</object><attribute>CPU_Id</attribute></QX_Get>", WSQL_M_GET,
       WSQL_F_SOAP | WSQL_F_ALLNODES, 1, 0, 0, 1},
      {"<QX_Reset><userid>bob</userid><name>XLZ_CPU_Busy</name><source>WEB01:LZ</source></QX_Reset>", WSQL_M_RESET,
       WSQL_F_SOAP | WSQL_F_INPUT_MARKERS | WSQL_F_STATUS_LOOKUP, 10, 10, 0, 0},
      {"<QX_WTO><data>d</data><severity>1</severity></QX_WTO>", WSQL_M_WTO, WSQL_F_SOAP, 0, 0, 2, 0},
      {"<QX_Thresholds><object>OS_Disk</object><target>*LINUX_SYSTEM</target><name>XLZ_Disk_Full</name>"
       "<thresholdname>Used_Percent</thresholdname><thresholdvalue>95</thresholdvalue></QX_Thresholds>",
       WSQL_M_THRESHOLDS, WSQL_F_SOAP | WSQL_F_INPUT_MARKERS, 0, 0, 2, 1},
      {"<QX_Deactivate><name>s</name><type>situation</type></QX_Deactivate>", WSQL_M_DEACTIVATE, WSQL_F_SOAP, 7, 7, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    WSQL_CaptureServer server;
    WSQL_Request_t rec;
    // Zeroed first, so that the counts and bits compared below cannot be leftovers from the stack.
    std::memset(&rec, 0, sizeof rec);
    char* action = nullptr;
    std::string body = soap(c.method);
    unsigned long length = body.size();
    EXPECT_EQ(0, WSQL_StartSoapRequest(&server, Env::hubx, &body[0], &length, &rec, &action));
    EXPECT_FALSE(server.isRequestErrorSet()) << server.getFaultString();
    EXPECT_EQ(c.methods, rec.methods);
    // The whole word is compared, so one flag too many fails just like a missing one.
    EXPECT_EQ(c.reqFlags, rec.reqFlags);
    EXPECT_EQ(c.columns, rec.numColumns);
    EXPECT_EQ(c.values, rec.numValues);
    EXPECT_EQ(c.filters, rec.numFilters);
    EXPECT_EQ(c.parma, rec.numParma);
  }
}

// One sequence: the delete removes the row that the insert made, so later tests find the store
// without *NEW_LIST.
TEST_F(MethodFamilies, ActionsInsertAndDelete) {
  Posted insert(soap("<QX_Action><action>insert</action><table>Q9SRV.TNODELST</table><row>"
                     "<column name=\"NODELIST\">*NEW_LIST</column><column name=\"NODE\">WEB01:LZ</column>"
                     "<column>no name: skipped</column></row></QX_Action>"));
  ASSERT_FALSE(insert.isFault()) << insert.sent();
  EXPECT_TRUE(contains(insert.sent(), "<RC>0</RC>")) << insert.sent();
  auto r = Env::rows("HUBX", "SELECT NODELIST,NODE FROM \"Q9SRV.TNODELST\" WHERE NODELIST = '*NEW_LIST'");
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("*NEW_LIST|WEB01:LZ", r[0]);

  Posted remove(soap("<QX_Action><action>delete</action><table>Q9SRV.TNODELST</table>"
                     "<filter>NODELIST;EQ;*NEW_LIST</filter></QX_Action>"));
  ASSERT_FALSE(remove.isFault()) << remove.sent();
  EXPECT_TRUE(Env::rows("HUBX", "SELECT NODE FROM \"Q9SRV.TNODELST\" WHERE NODELIST = '*NEW_LIST'").empty());
}

// A query string uses column names directly, repeats an item to build a list, as with CPUID and
// IDLEPCT, and may number its filters.
TEST_F(MethodFamilies, QueryStringRequest) {
  WSQL_CaptureServer server;
  server.setRequestMethod("GET");
  server.setQueryString("action=start&table=XLZ.CPU&column=CPUID&column=IDLEPCT&targets=*LINUX_SYSTEM&filter1=CPUID;EQ;2");
  EXPECT_EQ(0, WSQL_ParseRequest(&server, Env::hubx));
  const std::string& out = server.sent();
  EXPECT_TRUE(contains(out, "<REQUEST")) << out;
  EXPECT_TRUE(contains(out, "<PARMS>")) << out;
  EXPECT_TRUE(contains(out, "<TABLE name=\"XLZ.CPU\">")) << out;
  EXPECT_EQ(5u, count(out, "<ROW>")) << out;
  // The answer echoes the query items whole.
  EXPECT_TRUE(contains(out, "<filter1>CPUID;EQ;2</filter1>")) << out;
}

TEST_F(MethodFamilies, QueryStringActions) {
  struct Case {
    std::string query;
    std::string check;     // a statement on the hub store
    std::string before;    // its rows before the request
    std::string expected;  // and after it
  };
  // The delete takes the one XDB_Space_Low row out of TOBJACCL for later tests as well. The events
  // request only reads, so its check is a constant query and the answer is what gets tested.
  const std::vector<Case> cases = {
      {"action=delete&table=Q9SRV.TOBJACCL&filter=OBJNAME;EQ;XDB_Space_Low",
       "SELECT count(*) FROM \"Q9SRV.TOBJACCL\" WHERE OBJNAME = 'XDB_Space_Low'", "1", "0"},
      {"action=events&table=Q9SRV.ISITSTSH&column=SITNAME&column=DELTASTAT", "SELECT 1", "1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto before = Env::rows("HUBX", c.check);
    ASSERT_EQ(1u, before.size());
    // Proves that the row was there first. Without this, a count of 0 afterwards could also mean
    // that there was nothing to delete.
    EXPECT_EQ(c.before, before[0]);
    WSQL_CaptureServer server;
    server.setRequestMethod("GET");
    server.setQueryString(c.query);
    EXPECT_EQ(0, WSQL_ParseRequest(&server, Env::hubx));
    EXPECT_TRUE(contains(server.sent(), "<REQUEST")) << server.sent();
    EXPECT_FALSE(contains(server.sent(), "Request Failed")) << server.sent();
    auto r = Env::rows("HUBX", c.check);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(c.expected, r[0]);
  }
}

}  // namespace
