// Requests driven as the request entry drives them, against a demo hub
// store: every statement shape runs and returns the expected rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "hub/caches/cache_objects.h"
#include "http/adapter/testing/capture_server.h"
#include "request/record/request_record.h"

namespace {

using engine_test::DemoHub;

// The outcome of one run: status is zero or the return value of the first stage that failed, and
// fault stays empty unless the server was told of a request error.
struct Result {
  int status = 0;
  std::string xml;
  std::string statement;
  std::string fault;
};

// The hub and its store are shared by the whole suite while gtest builds a new fixture, and so a
// new rec, for each test. Rows, user lists and cached nodes changed in one test are therefore
// visible to those that run after it.
class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo = new DemoHub; }
  static void TearDownTestSuite() {
    delete demo;
    demo = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a demo hub that could not be
    // built reports its own error text and no request runs against it.
    ASSERT_EQ("", demo->error);
    WSQL_ClearRequestRecord(&rec);
  }
  // Create, InitReq, Start, Fetch, Process; then Done and delete.
  Result run(const char* action = "select") {
    // Each stage runs only when the ones before it returned 0, and the first nonzero status is
    // kept. Done is called on both paths and is given that status.
    Result r;
    // The request holds a pointer to this server, so the server has to outlive it; the request is
    // deleted before the function returns.
    WSQL_CaptureServer server;
    auto* req = new WSQL_Request(demo->hub.get(), &server);
    r.status = req->InitReq(&rec, action);
    if (r.status == 0) r.status = req->Start();
    if (r.status == 0) r.status = req->Fetch(const_cast<char*>(action), true);
    if (r.status == 0) r.status = req->Process(const_cast<char*>(action));
    // Copied into a string here because the text is read through the request, which is deleted two
    // lines further on.
    r.statement = req->getStatement();
    req->Done(r.status);
    delete req;
    // Read after Done, so anything Done still writes to the server is part of the XML that the
    // tests compare.
    r.xml = server.getBuffer()->getBuffer();
    if (server.isRequestErrorSet()) r.fault = server.getFaultString();
    return r;
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa". The tests pass whole tags, which cannot overlap themselves.
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // Only the pointers are stored. The caller's strings must stay alive until run has returned,
  // which matters for tests that build names or values in a std::string.
  void filter(const char* a, const char* op, const char* v) {
    rec.filters[rec.numFilters++] = {const_cast<char*>(a), const_cast<char*>(op), const_cast<char*>(v), 0};
  }
  // The order of the calls is the order of the names in the SELECT list. As with filter, the text
  // is not copied.
  void column(const char* c) { rec.columns[rec.numColumns++] = const_cast<char*>(c); }
  static DemoHub* demo;
  // The helpers append to this record and run does not clear it. A test that builds a second
  // request must call WSQL_ClearRequestRecord first, or the new columns and filters would join the
  // old ones.
  WSQL_Request_t rec;
};

DemoHub* StoreTest::demo = nullptr;

TEST_F(StoreTest, HubTableSelectWritesTheTableElement) {
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  column("NODE");
  column("NODETYPE");
  filter("NODELIST", "EQ", "*DB_SERVERS");
  Result r = run();
  ASSERT_EQ(0, r.status) << r.fault;
  // The comparison is exact down to the two blanks after WHERE, so any change in how the statement
  // builder spaces its parts shows up here.
  EXPECT_EQ("SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE  NODELIST = \"*DB_SERVERS\"", r.statement);
  // Element names come from the catalog and not from the statement: NODE is written as Node. Coded
  // values are replaced by their text as well, so a NODETYPE of "M" appears as Managed_System.
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n<DATA>\n"
      "<ROW>\n<Node>DB01:DB</Node>\n<Node_Type>Managed_System</Node_Type>\n</ROW>\n"
      "<ROW>\n<Node>DB02:DB</Node>\n<Node_Type>Managed_System</Node_Type>\n</ROW>\n"
      "<ROW>\n<Node>HUBNODE</Node>\n<Node_Type>Managing_Hub</Node_Type>\n</ROW>\n"
      "</DATA>\n</TABLE>\n",
      r.xml);
}

// No column is asked for, so the statement has to name the table's columns itself. The target
// becomes the AT clause, and the CPUID value stands without quotes because the column is numeric.
TEST_F(StoreTest, AgentRowsAreTypedScaledAndEnumerated) {
  rec.table = const_cast<char*>("XLZ.CPU");
  rec.target = const_cast<char*>("WEB01:LZ");
  filter("CPUID", "EQ", "1");
  Result r = run();
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ(
      "SELECT ORIGINNODE,TIMESTAMP,CPUID,USERPCT,SYSPCT,IDLEPCT,CPUSTATE FROM XLZ.CPU AT (\"WEB01:LZ\")  WHERE  "
      "CPUID = 1",
      r.statement);
  // Numeric columns carry dt="number", and CPU_State keeps that mark even though its number has
  // been replaced by the word Busy. The percentages are written with one decimal.
  EXPECT_EQ(
      "<TABLE name=\"XLZ.CPU\">\n<OBJECT>OS_CPU</OBJECT>\n<DATA>\n<ROW>\n"
      "<System_Name>WEB01:LZ</System_Name>\n<Timestamp>1261221234500000</Timestamp>\n"
      "<CPU_Id dt=\"number\">1</CPU_Id>\n<User_CPU_Percent dt=\"number\">58.0</User_CPU_Percent>\n"
      "<System_CPU_Percent dt=\"number\">12.8</System_CPU_Percent>\n"
      "<Idle_CPU_Percent dt=\"number\">29.2</Idle_CPU_Percent>\n<CPU_State dt=\"number\">Busy</CPU_State>\n"
      "</ROW>\n</DATA>\n</TABLE>\n",
      r.xml);
}

TEST_F(StoreTest, AllNodesQueryAsksOnlineNodesWithTheApplication) {
  rec.table = const_cast<char*>("XLZ.CPU");
  rec.reqFlags = WSQL_F_ALLNODES;
  column("ORIGINNODE");
  Result r = run();
  ASSERT_EQ(0, r.status) << r.fault;
  // APP02:LZ is offline, the DB agents lack the application. (Whether the
  // hub's own node, written as "*HUB", qualifies depends on the
  // applications the hub store reports for it.)
  std::string nodes = "\"WEB01:LZ\",\"WEB02:LZ\",\"APP01:LZ\",\"DB01:LZ\")   ";
  // The text in nodes starts after the opening parenthesis, so the same string serves both
  // accepted forms, with and without "*HUB" in front.
  EXPECT_TRUE(r.statement == "SELECT ORIGINNODE FROM XLZ.CPU AT (" + nodes ||
              r.statement == "SELECT ORIGINNODE FROM XLZ.CPU AT (\"*HUB\"," + nodes)
      << r.statement;
  // The row count is the same for both forms of the statement, so naming the hub itself adds no
  // rows.
  EXPECT_EQ(16, count(r.xml, "<ROW>"));
  EXPECT_EQ(0, count(r.xml, "APP02:LZ"));
}

// The history flag has two effects on the statement: WRITETIME is put in front of the table's own
// columns, and HISTORY() follows the AT clause.
TEST_F(StoreTest, HistoryRowsCarryTheirWriteTime) {
  rec.table = const_cast<char*>("XLZ.CPU");
  rec.target = const_cast<char*>("WEB02:LZ");
  rec.history = 1;
  filter("CPUID", "EQ", "0");
  Result r = run();
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ(
      "SELECT WRITETIME,ORIGINNODE,TIMESTAMP,CPUID,USERPCT,SYSPCT,IDLEPCT,CPUSTATE FROM XLZ.CPU AT (\"WEB02:LZ\") "
      "HISTORY() WHERE  CPUID = 0",
      r.statement);
  EXPECT_EQ(96, count(r.xml, "<ROW>"));
  // Compared with the same number as the rows, so a row without its write time would make the two
  // counts differ.
  EXPECT_EQ(96, count(r.xml, "<Write_Time>"));
}

TEST_F(StoreTest, InsertUpdateDeleteRunOnTheHub) {
  // Counts the rows of *TESTLIST that hold the given node; both filters must match. It refills the
  // shared rec, so the steps below clear the record and build their own request after each use.
  auto listed = [&](const char* node) {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    column("NODE");
    filter("NODELIST", "EQ", "*TESTLIST");
    filter("NODE", "EQ", node);
    return count(run().xml, "<ROW>");
  };
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  const char* cols[] = {"NODELIST", "NODE", "NODETYPE", "LSTDATE"};
  const char* vals[] = {"*TESTLIST", "NEW\"NODE", "M", "1261221000000000"};
  // Columns and values are paired by index, so both counters have to advance together.
  for (int i = 0; i < 4; ++i) {
    rec.columns[rec.numColumns++] = const_cast<char*>(cols[i]);
    rec.values[rec.numValues++] = const_cast<char*>(vals[i]);
  }
  Result r = run("insert");
  ASSERT_EQ(0, r.status) << r.fault;
  // A quote inside a value is doubled within the literal: NEW"NODE is sent as "NEW""NODE". The
  // insert is addressed to "*HUB" although the record names no target.
  EXPECT_EQ(
      "INSERT INTO Q9SRV.TNODELST AT (\"*HUB\") ( NODELIST,NODE,NODETYPE,LSTDATE) VALUES( \"*TESTLIST\", "
      "\"NEW\"\"NODE\", \"M\", \"1261221000000000\" )",
      r.statement);
  // An insert returns no table rows; the reply holds one row with the return code, and an empty
  // line follows the DATA element.
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n<DATA>\n<ROW>\n<RC>0</RC></ROW>\n</DATA>\n"
      "\n</TABLE>\n",
      r.xml);
  // The quote was stored as part of the value.
  EXPECT_EQ(1, listed("NEW\"NODE"));

  // For an update the column and value pair becomes the SET part and the filter becomes the WHERE
  // part. Unlike insert and delete, the statement has no AT clause.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
  rec.values[rec.numValues++] = const_cast<char*>("RENAMED");
  filter("NODELIST", "EQ", "*TESTLIST");
  r = run("update");
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ("UPDATE Q9SRV.TNODELST SET NODE =  \"RENAMED\" WHERE NODELIST =  \"*TESTLIST\" ", r.statement);
  // The old name must be gone and the new one present once, which tells a changed row from an
  // added one.
  EXPECT_EQ(0, listed("NEW\"NODE"));
  EXPECT_EQ(1, listed("RENAMED"));

  // Besides testing delete, this removes the row made above, so the shared store is left without
  // *TESTLIST entries.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  filter("NODELIST", "EQ", "*TESTLIST");
  r = run("delete");
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ("DELETE FROM Q9SRV.TNODELST AT (\"*HUB\") WHERE  NODELIST = \"*TESTLIST\"", r.statement);
  EXPECT_EQ(0, listed("RENAMED"));
}

// Hostile values either stay one literal (and match nothing) or are refused;
// none of them changes what runs.
TEST_F(StoreTest, InjectionAttemptsChangeNothing) {
  // Counts the table without any filter, so a row added or removed by one of the requests in
  // between changes the result.
  auto nodeListRows = [&]() {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    column("NODE");
    return count(run().xml, "<ROW>");
  };
  const int before = nodeListRows();
  // With an empty table the final comparison would hold even if a delete had run, so there must be
  // rows to lose.
  ASSERT_GT(before, 5);
  // A text column accepts any characters, so these requests succeed instead of being refused. The
  // list *DB_SERVERS alone matches three rows, so zero rows shows that the rest of the value
  // stayed inside the literal.
  const char* quotedAttempts[] = {
      "*DB_SERVERS\" OR \"1\"=\"1",
      "x\"; DELETE FROM Q9SRV.TNODELST; --",
      "*ALL_RVN\" -- ",
      "*HUB\") AT (\"*ALL\"",
      "/* comment */ *DB_SERVERS",
      "x' OR '1'='1",
  };
  for (const char* value : quotedAttempts) {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    column("NODE");
    filter("NODELIST", "EQ", value);
    Result r = run();
    EXPECT_EQ(0, r.status) << value << ": " << r.fault;
    EXPECT_EQ(0, count(r.xml, "<ROW>")) << value;
  }
  // Two kinds of input that cannot be made harmless by quoting: the value of a numeric column,
  // which goes into the statement bare as in CPUID = 1, and the filter's attribute, which is used
  // as a name. Each must be turned down with status 6 and its own fault text.
  struct Refused {
    const char* table;
    const char* attr;
    const char* value;
    const char* action;
    const char* fault;
  } refused[] = {
      {"XLZ.CPU", "CPUID", "1 OR 1=1", "select", "Invalid numeric value in request"},
      {"XLZ.CPU", "CPUID", "1; DELETE FROM XLZ.CPU", "select", "Invalid numeric value in request"},
      {"XLZ.CPU", "CPUID", "1--", "select", "Invalid numeric value in request"},
      {"Q9SRV.TNODELST", "NODELIST = NODELIST OR NODE", "x", "delete", "Invalid name in request"},
      {"Q9SRV.TNODELST", "NODE;", "x", "delete", "Invalid name in request"},
  };
  for (const Refused& c : refused) {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>(c.table);
    filter(c.attr, "EQ", c.value);
    Result r = run(c.action);
    EXPECT_EQ(6, r.status) << c.value;
    EXPECT_EQ(c.fault, r.fault) << c.value;
  }
  // An operator the hub does not know is refused before anything runs.
  for (const char* oper : {"=", "EQ;", "OR 1=1 --"}) {
    // Both actions are tried because each builds its own statement, and for a delete a dropped or
    // altered condition would cost rows.
    for (const char* action : {"select", "delete"}) {
      WSQL_ClearRequestRecord(&rec);
      rec.table = const_cast<char*>("Q9SRV.TNODELST");
      filter("NODE", oper, "x");
      Result r = run(action);
      EXPECT_EQ(6, r.status) << oper << " " << action;
      EXPECT_EQ("Invalid filter operator in request", r.fault) << oper << " " << action;
    }
  }
  // The deletes above were all refused, so the table must be as long as it was at the start.
  EXPECT_EQ(before, nodeListRows());
}

TEST_F(StoreTest, UnknownObjectIsAClientError) {
  rec.table = const_cast<char*>("NO.SUCHTABLE");
  Result r = run();
  // An object that cannot be found has a status of its own, 5, distinct from the 6 given for
  // refused names, values, operators and users.
  EXPECT_EQ(5, r.status);
  EXPECT_EQ("Invalid object name", r.fault);
}

TEST_F(StoreTest, EventsFormListsSituationsWithTheirManagedObjects) {
  rec.table = const_cast<char*>("Q9SRV.ISITSTSH");
  // The "events" action changes the form of the answer: each row becomes one Situation element
  // with attributes in place of a ROW with child elements.
  Result r = run("events");
  ASSERT_EQ(0, r.status) << r.fault;
  // A managed object is listed under a situation only if it covers the row's origin. XLZ_Disk_Full
  // from DB01:LZ gets All_Linux alone, while the same situation from WEB02:LZ gets Web_Tier and
  // All_Linux, each with its own state. Letters outside ASCII pass through unchanged.
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.ISITSTSH\">\n<OBJECT>Current_Situation_Status</OBJECT>\n<DATA>\n"
      "<Situation name='XLZ_CPU_Busy' atom='' gbltime='1261221101000000' lcltime='1261221101000000' "
      "origin='APP01:LZ' node='HUBNODE' deltastat='Y'><MO name='App_Tier' state='Warning' /></Situation>"
      "<Situation name='XLZ_Disk_Full' atom='/var/lib/données' gbltime='1261221052000000' "
      "lcltime='1261221052000000' origin='DB01:LZ' node='HUBNODE' deltastat='A'><MO name='All_Linux' "
      "state='Critical' /></Situation>"
      "<Situation name='XLZ_Disk_Full' atom='/srv/Übersicht' gbltime='1261221150000000' "
      "lcltime='1261221150000000' origin='WEB02:LZ' node='HUBNODE' deltastat='Y'><MO name='Web_Tier' "
      "state='Warning' /><MO name='All_Linux' state='Critical' /></Situation>"
      "<Situation name='XDB_Instance_Down' atom='SALES' gbltime='1261221164000000' lcltime='1261221164000000' "
      "origin='DB02:DB' node='HUBNODE' deltastat='Y'><MO name='Databases' state='Critical' /></Situation>"
      "<Situation name='XDB_Space_Low' atom='USERSPACE1' gbltime='1261221210000000' lcltime='1261221210000000' "
      "origin='DB01:DB' node='HUBNODE' deltastat='E'><MO name='Databases' state='Critical' /></Situation>"
      "</DATA>\n</TABLE>\n",
      r.xml);
}

TEST_F(StoreTest, CachesFillOnceAndFollowNodeLists) {
  WSQL_Hub* hub = demo->hub.get();
  // The nodes returned by the lookups belong to the hub's cache; the test only borrows the
  // pointers and must not delete them.
  Node* linux = hub->lookupCachedNode("*LINUX_SYSTEM");
  ASSERT_NE(nullptr, linux);
  ASSERT_NE(nullptr, linux->getNodeList());
  EXPECT_EQ(5, linux->getNodeList()->NumEntries());
  // The second lookup must return the very same object, which shows that the list was not built
  // again.
  EXPECT_EQ(linux, hub->lookupCachedNode("*LINUX_SYSTEM"));
  // Members are the very nodes of the "*ALL_RVN" list.
  Node* web01 = hub->lookupCachedNode("WEB01:LZ");
  ASSERT_NE(nullptr, web01);
  EXPECT_TRUE(linux->getNodeList()->OnList(web01));
  // The DB list names the hub as its thru node.
  Node* db = hub->lookupCachedNode("*DB_SERVERS");
  ASSERT_NE(nullptr, db);
  EXPECT_EQ("HUBNODE", db->getThrunodeText());

  // The refresh updates the nodes in place: web01 was fetched before this call and shows the
  // online state and applications afterwards.
  EXPECT_EQ(0, hub->refreshCachedNodeStatus("*ALL_RVN"));
  EXPECT_EQ('Y', web01->getOnline());
  EXPECT_EQ('N', hub->lookupCachedNode("APP02:LZ")->getOnline());
  ASSERT_NE(nullptr, web01->lookupNodeAppl("XLZ"));
  EXPECT_EQ(nullptr, web01->lookupNodeAppl("XDB"));
  // Within 120 seconds nothing is queried again: a change in the hub stays unseen.
  ASSERT_TRUE(demo->exec("UPDATE \"Q9SRV.INODESTS\" SET \"Q9ONLINE\" = 'N' WHERE \"NODE\" = 'WEB01:LZ'")) << demo->error;
  EXPECT_EQ(0, hub->refreshCachedNodeStatus("*ALL_RVN"));
  EXPECT_EQ('Y', web01->getOnline());
  // The store is shared, and a node left offline would drop out of the all-nodes query in another
  // test.
  ASSERT_TRUE(demo->exec("UPDATE \"Q9SRV.INODESTS\" SET \"Q9ONLINE\" = 'Y' WHERE \"NODE\" = 'WEB01:LZ'")) << demo->error;

  // A situation asked for twice gives the same templates, also an unknown one.
  LinkedList* templates = hub->getCachedTempsForSit("XLZ_Disk_Full");
  ASSERT_NE(nullptr, templates);
  EXPECT_EQ(templates, hub->getCachedTempsForSit("XLZ_Disk_Full"));
  // An unknown situation gives a null pointer and not an empty list, so callers have to check
  // before they iterate.
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("NO_SUCH_SITUATION"));
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("NO_SUCH_SITUATION"));
  // A managed object on two nodes lists both; one on a node list its members.
  bool sawWebTier = false, sawAllLinux = false;
  LinkedListIter t(templates);
  while (auto* tmpl = static_cast<SitTemplate*>(t.Next())) {
    LinkedListIter m(tmpl->getMOList());
    while (auto* mo = static_cast<ManagedObj*>(m.Next())) {
      if (std::string(mo->getName()) == "Web_Tier") {
        sawWebTier = true;
        EXPECT_EQ(2, mo->getMSList()->NumEntries());
      }
      if (std::string(mo->getName()) == "All_Linux") {
        sawAllLinux = true;
        // All_Linux is assigned to a node list, and its five entries equal the number of members
        // of *LINUX_SYSTEM checked above.
        EXPECT_EQ(5, mo->getMSList()->NumEntries());
      }
    }
  }
  EXPECT_TRUE(sawWebTier);
  EXPECT_TRUE(sawAllLinux);
}

// The stages are called one by one because run would end with Done and delete, and this request
// has to survive between two calls.
TEST_F(StoreTest, PersistedRequestIsResumedByItsHandle) {
  WSQL_CaptureServer first;
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  rec.elements = WSQL_E_PERSIST;
  rec.reqFlags = WSQL_F_SOAP;
  column("NODE");
  filter("NODELIST", "EQ", "*DB_SERVERS");
  auto* req = new WSQL_Request(demo->hub.get(), &first);
  ASSERT_EQ(0, req->InitReq(&rec, "select"));
  EXPECT_TRUE(req->isPersisted());
  EXPECT_EQ(WSQL_TYPE_SOAP | WSQL_TYPE_SELECT | WSQL_TYPE_INPUT | WSQL_TYPE_ASYNC, req->getType());
  // The filter value is a marker here and not a literal, so another value can be bound later
  // without building the statement again.
  EXPECT_EQ("SELECT NODE FROM Q9SRV.TNODELST WHERE  NODELIST = ?", std::string(req->getStatement()));
  ASSERT_EQ(0, req->Start());
  ASSERT_EQ(0, req->Fetch(const_cast<char*>("select"), true));
  // The handle is written into the TABLE element, from where a client can send it back to resume
  // the request.
  const unsigned handle = req->getHandle();
  std::string head = "<TABLE name=\"Q9SRV.TNODELST\" handle=\"" + std::to_string(handle) + "\">";
  EXPECT_EQ(0u, std::string(first.getBuffer()->getBuffer()).find(head));
  EXPECT_EQ(3, count(first.getBuffer()->getBuffer(), "<ROW>"));
  // Takes the place of Done between two calls: the request is set aside but stays registered under
  // its handle.
  req->deactiveRequest();

  // The next call finds the same object, binds new values and fetches again.
  WSQL_CaptureServer second;
  // Besides finding the request, this connects it to the second server, so the output of the next
  // fetch goes there and not to the first one.
  WSQL_Request* again = WSQL_Request::locateRequest(handle, &second);
  ASSERT_EQ(req, again);
  EXPECT_TRUE(again->isActive());
  // Only the filter is filled in. Table, columns and statement are kept by the request, and
  // buildInput takes just the new value for the marker.
  WSQL_Request_t next;
  WSQL_ClearRequestRecord(&next);
  next.filters[next.numFilters++] = {const_cast<char*>("NODELIST"), const_cast<char*>("EQ"),
                                     const_cast<char*>("*LINUX_SYSTEM"), 0};
  ASSERT_EQ(0, again->buildInput(&next));
  ASSERT_EQ(0, again->Fetch(const_cast<char*>("select"), true));
  std::string xml = second.getBuffer()->getBuffer();
  EXPECT_EQ(0u, xml.find(head));
  // Five rows in place of three prove that the new value was bound and that the rows of the first
  // fetch were not repeated.
  EXPECT_EQ(5, count(xml, "<ROW>"));
  again->Done(0);
  delete again;
  // Deleting the request also ends its registration, so an old handle gives null and not a
  // dangling pointer.
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(handle, &second));
}

TEST_F(StoreTest, QueryStringAnswerIsARequestDocument) {
  WSQL_CaptureServer server;
  server.setQueryString("action=select&table=Q9SRV.TNODELST&sql=hidden&note=a%3Cb");
  // This supplies the items echoed under PARMS. It does not fill rec, so the request itself is
  // described separately below.
  server.parseQueryString();
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  column("NODE");
  filter("NODELIST", "EQ", "*HUB");
  // Declared after the server and therefore destroyed before it, which keeps the request's server
  // pointer valid to the end.
  WSQL_Request req(demo->hub.get(), &server);
  ASSERT_EQ(0, req.InitReq(&rec, "select"));
  ASSERT_EQ(0, req.Start());
  // Used in place of Fetch and Process: it writes the complete document, from the REQUEST element
  // to its closing tag.
  ASSERT_EQ(0, req.WriteResponse());
  req.Done(0);
  const std::string& sent = server.sent();
  size_t start = sent.find("<REQUEST");
  ASSERT_NE(std::string::npos, start);
  // The items are echoed in query string order. The sql item keeps its element but loses its text,
  // and %3C is decoded to < and then escaped again as &lt;.
  EXPECT_EQ(
      "<REQUEST xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" >\n<PARMS>\n<action>select</action>"
      "<table>Q9SRV.TNODELST</table><sql></sql><note>a&lt;b</note></PARMS>"
      "<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n<DATA>\n<ROW>\n<Node>HUBNODE</Node>\n</ROW>\n"
      "</DATA>\n</TABLE>\n</REQUEST>\n",
      sent.substr(start));
}

// A status row that takes the values the client left empty from the
// situation's existing status rows, one insert per row of the lookup.
TEST_F(StoreTest, StatusLookupFillsEmptyValuesFromTheSubSelect) {
  // Counts the rows of one situation in one state. It overwrites rec, so it is called before the
  // insert is set up and after it has run.
  auto statusRows = [&](const char* status) {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TSITSTSH");
    column("ORIGINNODE");
    filter("SITNAME", "EQ", "XLZ_Disk_Full");
    filter("DELTASTAT", "EQ", status);
    return count(run().xml, "<ROW>");
  };
  const int existing = statusRows("Y");
  ASSERT_GT(existing, 0);
  // No row may have state Z beforehand, or the count at the end could not be put down to the
  // insert.
  ASSERT_EQ(0, statusRows("Z"));
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TSITSTSH");
  rec.reqFlags = WSQL_F_STATUS_LOOKUP | WSQL_F_INPUT_MARKERS;
  rec.methods = WSQL_M_ACKNOWLEDGE;
  const char* cols[] = {"SITNAME", "ORIGINNODE", "ATOMIZE", "DELTASTAT"};
  // An empty string asks for the value of the lookup row. "Z" is not empty and must win over the
  // "Y" that the lookup returns in the same position.
  const char* vals[] = {"", "", "", "Z"};
  for (int i = 0; i < 4; ++i) {
    rec.columns[rec.numColumns++] = const_cast<char*>(cols[i]);
    rec.values[rec.numValues++] = const_cast<char*>(vals[i]);
  }
  // The select list names the columns in the same order as cols, so each empty value has its
  // counterpart at the same index.
  rec.subSql = const_cast<char*>(
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, DELTASTAT FROM Q9SRV.TSITSTSH WHERE SITNAME = \"XLZ_Disk_Full\" AND "
      "DELTASTAT = \"Y\"");
  Result r = run("insert");
  ASSERT_EQ(0, r.status) << r.fault;
  // With markers one statement text serves all lookup rows, and only the bound values change from
  // row to row.
  EXPECT_EQ("INSERT INTO Q9SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,DELTASTAT) VALUES( ?, ?, ?, ? )",
            r.statement);
  EXPECT_NE(std::string::npos, r.xml.find("<RC>0</RC>"));
  // One new row per row found. With two existing rows, for example, the insert must run twice.
  EXPECT_EQ(existing, statusRows("Z"));
}

TEST_F(StoreTest, UserListsDecideWhoMayQueryAndUpdate) {
  WSQL_Hub* hub = demo->hub.get();
  auto users = [](const char* name) {
    // Without a destroy function the list leaves its entries alone; strdup makes each text a heap
    // block of its own that the hub can free.
    auto* list = new LinkedList(static_cast<LinkedListDestroy>(nullptr));  // the hub frees the texts
    list->AppendEntry(strdup(name));
    return list;
  };
  hub->setQueryUserList(users("reader"));
  hub->setUpdateUserList(users("writer"));
  // Being on the update list includes the right to query, but not the other way round: writer may
  // GET, while reader is refused for ALERT, THRESHOLDS and ACTIVATE. A user on neither list is
  // refused even a GET.
  struct Case {
    const char* user;
    uint32_t method;
    int status;
  } cases[] = {
      {"reader", WSQL_M_GET, 0},   {"writer", WSQL_M_GET, 0},        {"nobody", WSQL_M_GET, 6},
      {"reader", WSQL_M_ALERT, 6}, {"writer", WSQL_M_ALERT, 0},      {"reader", WSQL_M_THRESHOLDS, 6},
      {"reader", WSQL_M_ACTIVATE, 6}, {"writer", WSQL_M_DEACTIVATE, 0},
  };
  for (const Case& c : cases) {
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    rec.methods = c.method;
    // The field has a fixed size, so strnlen keeps the copy within it. No terminator is copied;
    // the rest of the field stays as the clear left it.
    std::memcpy(rec.userid, c.user, strnlen(c.user, sizeof rec.userid));
    column("NODE");
    filter("NODELIST", "EQ", "*HUB");
    // The action is "select" in every case, so the different outcomes come from rec.methods and
    // the user alone.
    Result r = run();
    EXPECT_EQ(c.status, r.status) << c.user << " " << std::hex << c.method;
    if (c.status == 6) { EXPECT_EQ("Hub User Access List Validation Failed.", r.fault); }
  }
  // The other tests name no user and share this hub, so the lists are taken off again to keep them
  // from applying there.
  hub->setQueryUserList(nullptr);
  hub->setUpdateUserList(nullptr);
}

TEST_F(StoreTest, EmptyAnswersAndPrebuiltStatements) {
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  column("NODE");
  filter("NODELIST", "EQ", "*NOBODY");
  Result r = run();
  ASSERT_EQ(0, r.status);
  // When no row matches, the DATA element is left out altogether; the status is still 0 because an
  // empty answer is not an error.
  EXPECT_EQ("<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n\n</TABLE>\n", r.xml);

  // A client's own statement runs as given; its columns are learnt from the rows.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  rec.sql = const_cast<char*>("SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = \"*DB_SERVERS\" AND NODETYPE = \"M\"");
  r = run();
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ(rec.sql, r.statement);
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n<DATA>\n<ROW>\n<Node>DB01:DB</Node>\n</ROW>\n"
      "<ROW>\n<Node>DB02:DB</Node>\n</ROW>\n</DATA>\n</TABLE>\n",
      r.xml);
}

// The shape of a catalog table: its columns with their types, in order.
std::string Shape(WSQL_Table* table) {
  // Builds text such as "A:1 B:2 fixed". Comparing two such texts reveals a column that was added,
  // moved or given another type, as well as a changed dynamicAdd flag.
  std::string out;
  for (WSQL_Column* c : table->ColumnList()) out += std::string(c->ColName()) + ":" + std::to_string(c->GetType()) + " ";
  return out + (table->dynamicAdd() ? "dynamic" : "fixed");
}

TEST_F(StoreTest, InventedTablesAndColumnsStayWithTheirRequest) {
  WSQL_Catalog* catalog = WSQL_GetCatalog();
  WSQL_Table* situations = catalog->GetTable("Q9SRV.TSITDESC");
  ASSERT_NE(nullptr, situations);
  // Taken before any invented name is used, so that the catalog, which all requests share, can be
  // compared afterwards.
  const int tables = catalog->NumTables();
  const std::string shape = Shape(situations);
  // A stream of distinct names a client may invent, each once.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Named strings and not temporaries, because rec keeps only their pointers until run has
    // finished.
    const std::string table = "NOPE.T" + n, columnName = "C" + n, filterColumn = "F" + n;
    // For i = 7 this selects a count under the name SITNAME and the number 7 as X7. It tries both
    // ways of leaving a trace in the catalog: a known text column that comes back as a number, and
    // a column the table does not have.
    const std::string sql = "SELECT COUNT(*) AS SITNAME, " + n + " AS X" + n + " FROM Q9SRV.TSITDESC";

    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>(table.c_str());
    column(columnName.c_str());
    filter(filterColumn.c_str(), "EQ", "v");
    run();  // the hub has no such table: a failed request, nothing more

    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TSITDESC");
    filter(filterColumn.c_str(), "EQ", "v");
    run();

    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TSITDESC");
    rec.sql = const_cast<char*>(sql.c_str());
    Result r = run();
    ASSERT_EQ(0, r.status) << r.fault;
    // The search starts at the > of the opening tag, so it holds whether or not that tag carries a
    // dt attribute.
    ASSERT_EQ(1, count(r.xml, ">" + n + "</X" + n + ">")) << r.xml;
  }
  EXPECT_EQ(tables, catalog->NumTables());
  EXPECT_EQ(nullptr, catalog->GetTable("NOPE.T0"));
  EXPECT_EQ(shape, Shape(situations));

  // The table still answers a full select and a text filter.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TSITDESC");
  Result all = run();
  ASSERT_EQ(0, all.status) << all.fault;
  EXPECT_EQ(5, count(all.xml, "<ROW>"));
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TSITDESC");
  // Works only if SITNAME is still a text column; had the number from the counts above been learnt
  // as its type, this value would be refused as not numeric.
  filter("SITNAME", "EQ", "XDB_Instance_Down");
  Result one = run();
  ASSERT_EQ(0, one.status) << one.fault;
  EXPECT_EQ(1, count(one.xml, "<ROW>"));
}

TEST_F(StoreTest, QueryStringInsertEchoesItsItems) {
  WSQL_CaptureServer server;
  server.setQueryString("action=insert&table=Q9SRV.TNODELST&filter=NODELIST;EQ;*QS&filter2=NODE;EQ;Q%3C1&xsl=a.xsl");
  server.parseQueryString();
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  // The record has filters but no columns or values. For an insert, each filter's attribute and
  // value then become a column and its value.
  filter("NODELIST", "EQ", "*QS");
  filter("NODE", "EQ", "Q<1");
  WSQL_Request req(demo->hub.get(), &server);
  ASSERT_EQ(0, req.InitReq(&rec, "insert"));
  EXPECT_STREQ("INSERT INTO Q9SRV.TNODELST AT (\"*HUB\") ( NODELIST,NODE) VALUES( \"*QS\", \"Q<1\" )",
               req.getStatement());
  ASSERT_EQ(0, req.Start());
  ASSERT_EQ(0, req.WriteResponse());
  req.Done(0);
  const std::string& sent = server.sent();
  size_t start = sent.find("<TABLE");
  ASSERT_NE(std::string::npos, start);
  // The echo uses the attribute of each filter as the element name, and the table and xsl items
  // are not repeated. The value is stored as Q<1 and escaped only in the XML.
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TNODELST\">\n<OBJECT>Node_List</OBJECT>\n<DATA>\n<ROW>\n<RC>0</RC><action>insert</action>"
      "<NODELIST>*QS</NODELIST><NODE>Q&lt;1</NODE></ROW>\n</DATA>\n\n</TABLE>\n</REQUEST>\n",
      sent.substr(start));
}

// Values made of the characters that matter to the dialect: whatever they
// spell, each stays one text literal that matches no node list.
TEST_F(StoreTest, GeneratedHostileValuesStayLiterals) {
  const char alphabet[] = "\"';-/* AT(),=OR1N\\%_";
  // The fixed seed makes the sequence the same on every run, so a value that fails can be produced
  // again.
  unsigned seed = 12345;
  auto next = [&]() {
    // Unsigned arithmetic wraps by definition, which this generator relies on. The result is 15
    // bits wide; the first call gives 21468, so the first value has 1 + 21468 % 24 = 13
    // characters.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < 150; ++i) {
    std::string value;
    int length = 1 + (int)(next() % 24);
    // The array size includes the terminating zero, hence the minus one; a zero byte would cut the
    // value short at c_str().
    for (int k = 0; k < length; ++k) value += alphabet[next() % (sizeof alphabet - 1)];
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    column("NODE");
    filter("NODELIST", "EQ", value.c_str());
    // Every second round puts the same value into thrunode too, so it also passes through a field
    // that is not a filter.
    if (i % 2) rec.thrunode = const_cast<char*>(value.c_str());
    Result r = run();
    EXPECT_EQ(0, r.status) << value << ": " << r.fault;
    EXPECT_EQ(0, count(r.xml, "<ROW>")) << value;
  }
}

}  // namespace
