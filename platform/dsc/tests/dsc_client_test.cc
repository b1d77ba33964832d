// The SQL client over a demo hub store: lookups, paths, every statement
// shape the gateway builds, descriptors, states and statuses, asynchronous
// opens, lost and replaced databases, user validation and locking.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include "hubstore/execution.h"
#include "hubstore/tests/read_only_mark.h"
#include "hubstore/tests/temp_store.h"
#include "platform/dsc/dsc1.h"
#include "platform/dsc/tests/remote_path.h"
#include "platform/trace.h"
#include "tests/support/wait_for.h"

namespace {

using hubstore_test::MakeHub;
using hubstore_test::TempDir;

const char kHub[] = "HUB_MAIN";
const char kNode[] = "HUBNODE";

using dsc_test::RemotePath;

std::string Value(const sqlvar* v) {
  int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
  if (type == DSC1_TYPE_INTEGER) {
    int32_t x;
    memcpy(&x, v->sqldata, 4);
    return std::to_string(x);
  }
  std::string s(v->sqldata, size_t(v->sqllen));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Sets input i as the gateway does: fixed text blank-padded to the entry's
// length, integers as 4 bytes.
void SetInput(sqlda* in, int i, const std::string& value) {
  sqlvar* v = DSC1_Entry(in, i);
  if (v->sqltype == DSC1_TYPE_INTEGER) {
    int32_t x = int32_t(strtol(value.c_str(), nullptr, 0));
    memcpy(v->sqldata, &x, 4);
    v->sqllen = 4;
    return;
  }
  memset(v->sqldata, ' ', size_t(v->sqlmaxlen));
  memcpy(v->sqldata, value.data(), std::min(value.size(), size_t(v->sqlmaxlen)));
  v->sqllen = v->sqlmaxlen;
}

struct Result {
  int status = 0;  // first failing status (prepare, create, open or fetch), 0 or 514 at the end
  std::vector<std::string> rows;
};

class Client {
 public:
  explicit Client(const std::string& hub, const DSC1_Logon* logon = DSC1_GetLogonInfo(), bool forStatements = false) {
    status_ = forStatements ? DSC1_CreateStatementPath(RemotePath(hub).c_str(), logon, &path_)
                            : DSC1_CreatePath(RemotePath(hub).c_str(), logon, &path_);
  }
  ~Client() {
    if (DSC1_IsLive(&path_)) DSC1_ReleasePath(&path_);
  }
  int status() const { return status_; }
  DSC1_Handle* path() { return &path_; }

  Result Run(const std::string& text, const std::vector<std::string>& inputs = {}) {
    Result r;
    DSC1_Handle stmt{}, req{}, cursor{};
    DSC1_Handle* where = &cursor;
    r.status = DSC1_Prepare(&path_, text.c_str(), &stmt);
    if (r.status) return r;
    r.status = DSC1_CreateRequest(&path_, &req, 0, nullptr, &stmt, &where);
    DSC1_ReleaseStatement(&stmt);
    if (r.status) return r;
    sqlda* in = nullptr;
    EXPECT_EQ(DSC1_GetInputSqlda(&req, &in), 0);
    EXPECT_EQ(size_t(in->sqld), inputs.size()) << text;
    for (size_t i = 0; i < inputs.size() && int(i) < in->sqld; ++i) SetInput(in, int(i), inputs[i]);
    r.status = DSC1_Open(&req, in);
    if (r.status == 0) {
      sqlda* out = nullptr;
      EXPECT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
      while ((r.status = DSC1_Fetch(&cursor, out)) == 0) {
        std::string line;
        for (int i = 0; i < out->sqld; ++i) line += (i ? "|" : "") + Value(DSC1_Entry(out, i));
        r.rows.push_back(line);
      }
      EXPECT_EQ(DSC1_Close(&req), 0);
    }
    EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
    return r;
  }

 private:
  DSC1_Handle path_{};
  int status_;
};

std::vector<std::string> gTrace;
std::mutex gTraceMutex;
void CaptureTrace(const char* line, void*) {
  std::lock_guard<std::mutex> g(gTraceMutex);
  gTrace.push_back(line);
}
bool TraceHas(const std::string& text) {
  std::lock_guard<std::mutex> g(gTraceMutex);
  for (const std::string& l : gTrace)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class DscClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeHub(dir_.path(), kHub, kNode, true, &error)) << error;
    DSC1_SetHubStore(dir_.path().c_str());
    DSC1_SetBusyTimeout(5000);
    {
      std::lock_guard<std::mutex> g(gTraceMutex);
      gTrace.clear();
    }
    TRC1_SetSink(CaptureTrace, nullptr);
    TRC1_SetMask(TRC_ERROR | TRC_DETAIL | TRC_FLOW);
  }
  void TearDown() override {
    DSC1_Quiesce();
    TRC1_SetSink(nullptr, nullptr);
    TRC1_SetMask(0x80);
    DSC1_SetHubStore(nullptr);
  }
  std::string file() const { return hubstore::HubFile(dir_.path(), kHub); }
  TempDir dir_;
};

// The tests of the client's behaviour that both kinds of store share run
// on each: a directory of SQLite files and a PostgreSQL database.
class HubClient : public ::testing::TestWithParam<hubstore_test::Backend> {
 protected:
  void SetUp() override {
    std::string why;
    if (!store_.Ready(&why)) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(store_.MakeHub(kHub, kNode, true, &error)) << error;
    DSC1_SetHubStore(store_.store().c_str());
    DSC1_SetBusyTimeout(5000);
    {
      std::lock_guard<std::mutex> g(gTraceMutex);
      gTrace.clear();
    }
    TRC1_SetSink(CaptureTrace, nullptr);
    TRC1_SetMask(TRC_ERROR | TRC_DETAIL | TRC_FLOW);
  }
  void TearDown() override {
    DSC1_Quiesce();
    TRC1_SetSink(nullptr, nullptr);
    TRC1_SetMask(0x80);
    DSC1_SetHubStore(nullptr);
  }
  bool postgres() const { return GetParam() == hubstore_test::Backend::Postgres; }
  hubstore_test::TestStore store_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Stores, HubClient, ::testing::ValuesIn(hubstore_test::TestedBackends()),
                         hubstore_test::BackendName);

TEST_P(HubClient, LookupFindsHubsByName) {
  char server[DSC1_SERVER_NAME_SIZE] = "", socket[DSC1_SOCKET_ADDRESS_SIZE] = "";
  int count = 1;
  DSC1_Handle lookup{};
  EXPECT_EQ(DSC1_LbLookup(DSC1_LOOKUP_FLAGS, kHub, 0, 0, 0, 0, server, socket, &count, &lookup), 0);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(server, kNode);
  EXPECT_STREQ(socket, kHub);
  EXPECT_EQ(DSC1_DestroyLbLookup(&lookup), 0);
  EXPECT_EQ(DSC1_DestroyLbLookup(&lookup), DSC1_DEAD_HANDLE);
  for (const char* name : {"NOSUCHHUB", "../HUB_MAIN", "", "a/b"}) {
    count = 1;
    DSC1_Handle l{};
    EXPECT_EQ(DSC1_LbLookup(DSC1_LOOKUP_FLAGS, name, 0, 0, 0, 0, server, socket, &count, &l), DSC1_NOT_FOUND) << name;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DSC1_DestroyLbLookup(&l), 0) << "a failed lookup still gives a handle to destroy";
  }
  // The socket address makes the path text the gateway builds.
  Client c(socket);
  EXPECT_EQ(c.status(), 0);
  // The short path names the store's only hub.
  DSC1_Handle local{};
  EXPECT_EQ(DSC1_CreatePath(DSC1_LOCAL_PATH, DSC1_GetLogonInfo(), &local), 0);
  EXPECT_EQ(DSC1_ReleasePath(&local), 0);
  for (const char* bad : {"", "garbage", "NCS:{SOCKET=} QX/DS:{SERVER=SRVR01}", "NCS:{SOCKET=HUB_MAIN"}) {
    DSC1_Handle p{};
    EXPECT_EQ(DSC1_CreatePath(bad, DSC1_GetLogonInfo(), &p), DSC1_BAD_PARAMETER) << bad;
  }
  DSC1_Handle p{};
  EXPECT_EQ(DSC1_CreatePath(RemotePath("NOSUCHHUB").c_str(), DSC1_GetLogonInfo(), &p), DSC1_HUB_VANISHED);
}

struct Shape {
  const char* text;
  std::vector<std::string> inputs;
  int minRows;  // -1: the statement returns no rows (a write)
  const char* firstRow;  // expected first row, or null
};

// Every statement shape the gateway builds runs against the demo hub. The
// writes run last, in the order the delete command sends them.
TEST_P(HubClient, EveryStatementShapeOfTheGatewayRuns) {
  Client c(kHub);
  ASSERT_EQ(c.status(), 0);
  const Shape shapes[] = {
      // Node and situation caches.
      {"SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = \"*ALL_RVN\" OR NODELIST = \"*HUB\"", {}, 8,
       "HUBNODE|M"},
      {"SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = \"*DB_SERVERS\"", {}, 3, "DB01:DB|M"},
      {"SELECT Q9ONLINE,ORIGINNODE,PRODUCT FROM Q9SRV.INODESTS WHERE PRODUCT = ? OR  PRODUCT = ?;", {"EM", "SM"}, 8,
       "Y|HUBNODE|EM"},
      {"SELECT APPL_NAME, VERSION, LEVEL, TIMESTAMP FROM SYSTEM.SYSAPPLS AT (\"WEB01:LZ\")", {}, 1,
       "XLZ|06.30.00|A|1261221000000000"},
      {"SELECT TEMPLATE, STATE FROM Q9SRV.TTMPLSIT WHERE NAME = \"XLZ_Disk_Full\"", {}, 2, "Linux_Health|Critical"},
      {"SELECT NAME,NODE FROM Q9SRV.TMANOBJS WHERE TEMPLATE = \"Linux_Health\"", {}, 2, "Web_Tier|WEB01:LZ,WEB02:LZ"},
      // Built selects: all columns, attributes, quoting by type, targets.
      {"SELECT ORIGINNODE,CPUID,IDLEPCT FROM XLZ.CPU AT (\"WEB01:LZ\")  WHERE  CPUID = 0", {}, 1, nullptr},
      {"SELECT ORIGINNODE,MOUNTPT FROM XLZ.DISK AT (\"WEB02:LZ\")  WHERE  MOUNTPT =  N\"/srv/Übersicht\"", {}, 1,
       "WEB02:LZ|/srv/Übersicht"},
      {"SELECT ORIGINNODE,PNAME FROM XLZ.PROCESS AT (\"APP01:LZ\")  WHERE  PSTATE = \"Z\"", {}, 1,
       "APP01:LZ|defunct-worker"},
      {"SELECT ORIGINNODE,PID FROM XLZ.PROCESS WHERE  PNAME LIKE  N\"Über%\"", {}, 5, nullptr},
      {"SELECT ORIGINNODE,CPUID FROM XLZ.CPU AT (\"*HUB\",\"WEB01:LZ\",\"DB01:LZ\")   WHERE  CPUID = 1", {}, 2,
       "DB01:LZ|1"},
      {"SELECT ORIGINNODE,CPUID FROM XLZ.CPU AT (\"HUBNODE\")  WHERE  SYSTEM.PARMA(\"NODELIST\", \"*LINUX_SYSTEM\", 13) "
       "AND  CPUID = 2",
       {}, 5, nullptr},
      {"SELECT INSTNAME FROM XDB.INSTANCE  WHERE  SYSTEM.PARMA(\"NODELIST\", \"*DB_SERVERS\", 11)", {}, 4, nullptr},
      {"SELECT count(*) FROM XLZ.CPU AT (\"*LINUX_SYSTEM\")  WHERE  CPUID = 0", {}, 1, "5"},
      {"SELECT count(*) FROM XLZ.CPU AT (\"*DB_SERVERS\", \"WEB01:LZ\")", {}, 1, "4"},
      {"SELECT INSTNAME FROM XDB.INSTANCE  WHERE  SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)", {}, 4, nullptr},
      {"SELECT WRITETIME,ORIGINNODE,USERPCT FROM XLZ.CPU AT (\"WEB02:LZ\") HISTORY() WHERE  CPUID = 3", {}, 96,
       nullptr},
      {"SELECT SITNAME,DELTASTAT FROM Q9SRV.TSITSTSH HISTORY() ", {}, 0, nullptr},
      {"SELECT SITNAME,TEXT FROM Q9SRV.TSITDESC  WHERE  SITNAME = \"XDB_Space_Low\"", {}, 1,
       "XDB_Space_Low|Tablespace almost full"},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC AT (\"REMOTE_HUB\")  WHERE  SITNAME = \"XDB_Space_Low\"", {}, 1, nullptr},
      {"SELECT APPL_NAME,TABL_NAME FROM SYSTEM.SYSTABLES WHERE  APPL_NAME = \"XLZ\"", {}, 3, nullptr},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME='XLZ_CPU_Busy'", {}, 1, "XLZ_CPU_Busy"},
      {"SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE SITNAME = "
       "\"XLZ_Disk_Full\" AND DELTASTAT = \"A\" AND ORIGINNODE = \"DB01:LZ\" AND ATOMIZE = N\"/var/lib/données\"",
       {}, 1, "XLZ_Disk_Full|DB01:LZ|/var/lib/données|0|A"},
      // Commands.
      {"SELECT ACTSECURE,CLCMD,RC,MESSAGE FROM Q9SRV.CLACTRMT WHERE  ACTSECURE = ? AND CLCMD = ?",
       {"sysadmin", "thresh:<?xml version=\"1.0\"?><overrides></overrides>"}, 1, nullptr},
      {"SELECT ACTSECURE,CLCMD,RC,MESSAGE FROM Q9SRV.CLACTLCL WHERE  ACTSECURE = \"sysadmin\" AND CLCMD = "
       "\"message:severity= ;Category= ;message=disk replaced\"",
       {}, 1, "sysadmin|message:severity= ;Category= ;message=disk replaced|0|Operator message logged"},
      // Rows the status and activation methods insert.
      {"INSERT INTO Q9SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,TYPE,DELTASTAT,RESULTS,LCLTMSTMP,"
       "GBLTMSTMP,LOCFLAG,NODE) VALUES( ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
       {"XLZ_CPU_Busy", "APP01:LZ", "", "0", "A", "USR=ops;DATA=No data was provided~", "1261222000000000",
        "1261222000000000", "  ", "HUBNODE"},
       -1, nullptr},
      {"SELECT DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE SITNAME = \"XLZ_CPU_Busy\" AND ORIGINNODE = "
       "\"APP01:LZ\"",
       {}, 1, "A"},
      {"INSERT INTO Q9SRV.TOBJACCL AT (\"*HUB\") ( OBJNAME,OBJCLASS,NODEL,LSTUSRPRF,OPERATION,QIBCLASSID,LSTDATE) "
       "VALUES(  \"XDB_Space_Low\", \"5140\", \"HUBNODE\", \"ops\", \"T\", \"5625\", \" \" )",
       {}, -1, nullptr},
      {"INSERT INTO XLZ.CPU AT (\"*HUB\") ( ORIGINNODE,CPUID,CPUSTATE) VALUES(  \"WEB01:LZ\",  9 ,  0 )", {}, -1,
       nullptr},
      {"UPDATE Q9SRV.TSITDESC SET TEXT =  N\"Zu viel Last\",LSTUSRPRF =   \"ops\"  WHERE SITNAME =  \"XLZ_CPU_Busy\" ",
       {}, -1, nullptr},
      {"UPDATE XLZ.PROCESS AT (\"WEB01:LZ\") SET PSTATE =  \"S\" WHERE PSTATE =  \"Z\" ", {}, -1, nullptr},
      {"SELECT count(*) FROM XLZ.PROCESS WHERE PSTATE = \"Z\"", {}, 1, "4"},
      {"DELETE FROM XLZ.CPU AT (\"*HUB\") WHERE  CPUID = \"9\"", {}, -1, nullptr},
      // The delete command's statements.
      {"DELETE FROM Q9SRV.TOBJCOBJ WHERE OBJNAME = 'XLZ_CPU_Busy' AND OBJCLASS LIKE '5140'", {}, -1, nullptr},
      {"DELETE FROM Q9SRV.TOBJACCL WHERE SYSTEM.PARMA('QIBUSER','&QIBUSER',10) AND SYSTEM.PARMA('QIBCLASSID', '5535', "
       "4) AND OBJCLASS='5140' AND OBJNAME='XLZ_CPU_Busy'",
       {}, -1, nullptr},
      {"DELETE FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA('QIBUSER','&QIBUSER',10) AND SYSTEM.PARMA('QIBCLASSID', '5140', "
       "4) AND SITNAME='XLZ_CPU_Busy'",
       {}, -1, nullptr},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME='XLZ_CPU_Busy'", {}, 0, nullptr},
      {"SELECT OBJNAME FROM Q9SRV.TOBJACCL WHERE OBJNAME='XLZ_CPU_Busy'", {}, 0, nullptr},
      {"SELECT OBJNAME FROM Q9SRV.TOBJCOBJ WHERE OBJNAME='XLZ_CPU_Busy'", {}, 0, nullptr},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME='It''s gone'", {}, 0, nullptr},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.text);
    Result r = c.Run(s.text, s.inputs);
    EXPECT_EQ(r.status, DSC1_NO_MORE_ROWS);
    if (s.minRows < 0) EXPECT_TRUE(r.rows.empty());
    else if (s.minRows == 0) EXPECT_TRUE(r.rows.empty());
    else EXPECT_GE(int(r.rows.size()), s.minRows);
    if (s.firstRow && !r.rows.empty()) { EXPECT_EQ(r.rows[0], s.firstRow); }
  }
  // The update of a national text went in as written.
  Result r = c.Run("SELECT TEXT FROM Q9SRV.TSITDESC WHERE SITNAME = \"XLZ_Disk_Full\"");
  EXPECT_EQ(r.rows, std::vector<std::string>{"File system almost full"});
}

TEST_P(HubClient, DescriptorsCarryCatalogTypesAndPadFixedText) {
  Client c(kHub);
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  ASSERT_EQ(DSC1_Prepare(c.path(),
                         "SELECT ORIGINNODE, CPUID, TIMESTAMP FROM XLZ.CPU WHERE ORIGINNODE = ? AND CPUID = ?",
                         &stmt),
            0);
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, nullptr, &stmt, &where), 0);
  sqlda *in = nullptr, *out = nullptr;
  ASSERT_EQ(DSC1_GetInputSqlda(&req, &in), 0);
  ASSERT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
  EXPECT_EQ(memcmp(in->sqldaid, "SQLDA   ", 8), 0);
  ASSERT_EQ(in->sqld, 2);
  EXPECT_EQ(DSC1_Entry(in, 0)->sqltype, DSC1_TYPE_CHAR);
  EXPECT_EQ(DSC1_Entry(in, 0)->sqlmaxlen, 32);
  EXPECT_EQ(DSC1_Entry(in, 1)->sqltype, DSC1_TYPE_INTEGER);
  ASSERT_EQ(out->sqld, 3);
  EXPECT_EQ(std::string(DSC1_Entry(out, 0)->sqlname, size_t(DSC1_Entry(out, 0)->sqlnamel)), "ORIGINNODE");
  EXPECT_EQ(DSC1_Entry(out, 0)->sqltype, DSC1_TYPE_CHAR);
  EXPECT_EQ(DSC1_Entry(out, 1)->sqltype, DSC1_TYPE_INTEGER);
  EXPECT_EQ(DSC1_Entry(out, 2)->sqlmaxlen, 16);
  SetInput(in, 0, "WEB01:LZ");
  SetInput(in, 1, "2");
  ASSERT_EQ(DSC1_Open(&req, in), 0);
  ASSERT_EQ(DSC1_Fetch(&cursor, out), 0);
  const sqlvar* node = DSC1_Entry(out, 0);
  ASSERT_EQ(node->sqllen, 32);
  EXPECT_EQ(std::string(node->sqldata, 32), "WEB01:LZ" + std::string(24, ' '));
  EXPECT_EQ(Value(DSC1_Entry(out, 1)), "2");
  EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_NO_MORE_ROWS);
  EXPECT_EQ(DSC1_Close(&req), 0);
  // Open again with other inputs: the request is reusable.
  SetInput(in, 1, "3");
  ASSERT_EQ(DSC1_Open(&req, in), 0);
  ASSERT_EQ(DSC1_Fetch(&cursor, out), 0);
  EXPECT_EQ(Value(DSC1_Entry(out, 1)), "3");
  EXPECT_EQ(DSC1_Close(&req), 0);
  // An input descriptor with too few entries is refused and nothing runs.
  in->sqld = 1;
  EXPECT_EQ(DSC1_Open(&req, in), DSC1_BAD_INPUT);
  EXPECT_EQ(DSC1_Open(&req, nullptr), DSC1_BAD_INPUT);
  in->sqld = 2;
  EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
  EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
}

TEST_P(HubClient, StatesAndDeadHandles) {
  Client c(kHub);
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  ASSERT_EQ(DSC1_Prepare(c.path(), "SELECT CPUID FROM XLZ.CPU AT (\"WEB01:LZ\")", &stmt), 0);
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, nullptr, &stmt, &where), 0);
  sqlda* out = nullptr;
  ASSERT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
  EXPECT_EQ(DSC1_Close(&req), DSC1_WRONG_STATE);         // created, not open
  EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_WRONG_STATE); // not open
  ASSERT_EQ(DSC1_Open(&req, nullptr), 0);
  EXPECT_EQ(DSC1_Open(&req, nullptr), DSC1_WRONG_STATE); // already open
  int rows = 0;
  while (DSC1_Fetch(&cursor, out) == 0) ++rows;
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_NO_MORE_ROWS);
  EXPECT_EQ(DSC1_Fetch(&cursor, nullptr), DSC1_BAD_PARAMETER);
  EXPECT_EQ(DSC1_Close(&req), 0);
  EXPECT_EQ(DSC1_Close(&req), DSC1_WRONG_STATE);
  // Handles of the wrong kind are dead for that operation.
  EXPECT_EQ(DSC1_Open(&stmt, nullptr), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_Fetch(&req, out), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_Prepare(&req, "SELECT CPUID FROM XLZ.CPU", &stmt), DSC1_DEAD_HANDLE);
  DSC1_Handle copy = req;
  ASSERT_EQ(DSC1_ReleaseRequest(&req), 0);
  EXPECT_FALSE(DSC1_IsLive(&copy));
  EXPECT_EQ(DSC1_Open(&copy, nullptr), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_Close(&copy), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_ReleaseRequest(&copy), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_DEAD_HANDLE);  // the cursor went with its request
  // A recycled object carries a new tag: the old handle stays dead.
  DSC1_Handle again{}, cursor2{};
  DSC1_Handle* where2 = &cursor2;
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &again, 0, nullptr, &stmt, &where2), 0);
  EXPECT_EQ(DSC1_Close(&copy), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_ReleaseRequest(&again), 0);
  EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
  EXPECT_EQ(DSC1_CreateRequest(c.path(), &again, 0, nullptr, &stmt, &where2), DSC1_DEAD_HANDLE);
  DSC1_Handle nothing{};
  EXPECT_EQ(DSC1_ReleasePath(&nothing), DSC1_DEAD_HANDLE);
  EXPECT_EQ(DSC1_Fetch(nullptr, out), DSC1_DEAD_HANDLE);
}

TEST_P(HubClient, SqlFailuresHaveTheirOwnStatusAndTraceTheDatabasesMessage) {
  Client c(kHub);
  Result r = c.Run("SELECT CPUID FROM XLZ.CPU; DROP TABLE \"XLZ.CPU\"");
  EXPECT_EQ(r.status, DSC1_SQL_REFUSED);
  EXPECT_TRUE(TraceHas("only one statement"));
  r = c.Run("SELECT NOPE FROM XLZ.CPU");
  EXPECT_EQ(r.status, DSC1_SQL_REFUSED);
  EXPECT_TRUE(TraceHas("unknown column NOPE"));
  // A failure the database finds while running: its message is traced.
  r = c.Run("SELECT CPUID FROM XLZ.CPU WHERE ABS(-9223372036854775807 - 1) > 0");
  EXPECT_EQ(r.status, DSC1_SQL_ERROR);
  EXPECT_TRUE(TraceHas(postgres() ? "out of range" : "integer overflow"));
  // Nothing was changed by refused text, and the path still works.
  r = c.Run("SELECT count(*) FROM XLZ.CPU");
  EXPECT_EQ(r.rows, std::vector<std::string>{"20"});
}

struct ExitRecord {
  std::mutex m;
  std::condition_variable cv;
  bool called = false;
  long status = -99;
  std::thread::id thread;
};
void RecordExit(long status, void* arg) {
  auto* r = static_cast<ExitRecord*>(arg);
  std::lock_guard<std::mutex> g(r->m);
  r->called = true;
  r->status = status;
  r->thread = std::this_thread::get_id();
  r->cv.notify_all();
}

TEST_P(HubClient, OpenWithExitRunsOnAWorkerAndReportsItsStatus) {
  Client c(kHub);
  for (const char* text : {"SELECT ORIGINNODE FROM XLZ.DISK AT (\"DB01:LZ\")",
                           "SELECT CPUID FROM XLZ.CPU WHERE ABS(-9223372036854775807 - 1) > 0"}) {
    SCOPED_TRACE(text);
    bool failing = strstr(text, "ABS") != nullptr;
    ExitRecord record;
    DSC1_Exit exit{DSC1_EXIT_KIND, RecordExit, &record};
    DSC1_Handle stmt{}, req{}, cursor{};
    DSC1_Handle* where = &cursor;
    ASSERT_EQ(DSC1_Prepare(c.path(), text, &stmt), 0);
    ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, &exit, &stmt, &where), 0);
    ASSERT_EQ(DSC1_Open(&req, nullptr), 0);
    {
      std::unique_lock<std::mutex> lock(record.m);
      record.cv.wait(lock, [&] { return record.called; });
    }
    EXPECT_NE(record.thread, std::this_thread::get_id());
    sqlda* out = nullptr;
    ASSERT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
    if (failing) {
      EXPECT_EQ(record.status, DSC1_SQL_ERROR);
      EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_SQL_ERROR);
    } else {
      EXPECT_EQ(record.status, 0);
      int rows = 0;
      while (DSC1_Fetch(&cursor, out) == 0) ++rows;
      EXPECT_EQ(rows, 4);
    }
    EXPECT_EQ(DSC1_Close(&req), 0);
    EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
    EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
  }
  // A request released right after an asynchronous open waits for it.
  ExitRecord record;
  DSC1_Exit exit{DSC1_EXIT_KIND, RecordExit, &record};
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  ASSERT_EQ(DSC1_Prepare(c.path(), "SELECT * FROM XLZ.CPU HISTORY()", &stmt), 0);
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, &exit, &stmt, &where), 0);
  ASSERT_EQ(DSC1_Open(&req, nullptr), 0);
  EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
  DSC1_Quiesce();
  EXPECT_TRUE(record.called);
  DSC1_Exit bad{7, RecordExit, &record};
  EXPECT_EQ(DSC1_CreateRequest(c.path(), &req, 0, &bad, &stmt, &where), DSC1_BAD_PARAMETER);
  EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
}

TEST_F(DscClient, RemovedOrReplacedDatabaseIsALostConnection) {
  Client c(kHub);
  ASSERT_EQ(c.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"20"});
  // A request created before the file goes: its open reports the loss.
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  ASSERT_EQ(DSC1_Prepare(c.path(), "SELECT CPUID FROM XLZ.CPU", &stmt), 0);
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, nullptr, &stmt, &where), 0);
  ASSERT_EQ(rename(file().c_str(), (file() + ".moved").c_str()), 0);
  int st = DSC1_Open(&req, nullptr);
  EXPECT_TRUE(DSC1_IsConnectionLost(st)) << st;
  EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
  EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
  Result r = c.Run("SELECT CPUID FROM XLZ.CPU");
  EXPECT_EQ(r.status, DSC1_HUB_VANISHED);
  DSC1_Handle p{};
  EXPECT_EQ(DSC1_CreatePath(RemotePath(kHub).c_str(), DSC1_GetLogonInfo(), &p), DSC1_HUB_VANISHED);
  int count = 1;
  char server[DSC1_SERVER_NAME_SIZE], socket[DSC1_SOCKET_ADDRESS_SIZE];
  DSC1_Handle lookup{};
  EXPECT_EQ(DSC1_LbLookup(DSC1_LOOKUP_FLAGS, kHub, 0, 0, 0, 0, server, socket, &count, &lookup), DSC1_NOT_FOUND);
  DSC1_DestroyLbLookup(&lookup);
  // The hub comes back: the next log-on opens it again; the old path stays lost.
  ASSERT_EQ(rename((file() + ".moved").c_str(), file().c_str()), 0);
  Client again(kHub);
  ASSERT_EQ(again.status(), 0);
  EXPECT_EQ(again.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"20"});
  EXPECT_TRUE(DSC1_IsConnectionLost(c.Run("SELECT CPUID FROM XLZ.CPU").status));
  // Replaced by another database under the same name: open paths see it.
  std::string error;
  ASSERT_TRUE(MakeHub(dir_.path(), "OTHER", "OTHERNODE", false, &error)) << error;
  DSC1_Quiesce();
  ASSERT_EQ(rename(hubstore::HubFile(dir_.path(), "OTHER").c_str(), file().c_str()), 0);
  EXPECT_EQ(again.Run("SELECT count(*) FROM XLZ.CPU").status, DSC1_HUB_REPLACED);
  Client fresh(kHub);
  ASSERT_EQ(fresh.status(), 0);
  EXPECT_EQ(fresh.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"0"});
  // A file that is not a hub database cannot be opened.
  FILE* f = fopen(hubstore::HubFile(dir_.path(), "JUNK").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("this is not a database, not even close to one, just text\n", f);
  fclose(f);
  EXPECT_EQ(DSC1_CreatePath(RemotePath("JUNK").c_str(), DSC1_GetLogonInfo(), &p), DSC1_HUB_UNREADABLE);
}

TEST_P(HubClient, ValidationChecksUsersAndNeverTracesPasswords) {
  {
    std::string error;
    auto conn = store_.Connect(kHub, &error);
    ASSERT_TRUE(conn) << error;
    ASSERT_EQ(hubstore::AddUser(conn.get(), "alice", "S3cret-Pw", &error), hubstore::kOk) << error;
    ASSERT_EQ(hubstore::SetValidation(conn.get(), true, &error), hubstore::kOk) << error;
  }
  TRC1_SetMask(0xFF);
  DSC1_Logon good{}, wrong{}, unknown{};
  memcpy(good.userid, "alice", 5);
  memcpy(good.password, "S3cret-Pw", 9);
  wrong = good;
  memcpy(wrong.password, "S3cret-Px", 9);
  memcpy(unknown.userid, "mallory", 7);
  memcpy(unknown.password, "S3cret-Pw", 9);
  DSC1_Logon copyOfDefault = *DSC1_GetLogonInfo();
  EXPECT_EQ(Client(kHub, &good).status(), 0);
  EXPECT_EQ(Client(kHub, &wrong).status(), DSC1_LOGON_FAILED);
  EXPECT_EQ(Client(kHub, &unknown).status(), DSC1_LOGON_FAILED);
  // The gateway's own identity is its block, not its content.
  EXPECT_EQ(Client(kHub, &copyOfDefault).status(), DSC1_LOGON_FAILED);
  Client shared(kHub);
  ASSERT_EQ(shared.status(), 0);
  DSC1_Properties props{};
  props.count = 8;
  const int ids[] = {100, 110, 103, 111, 112, 108, 11, 12};
  for (int i = 0; i < 8; ++i) props.property[i].id = ids[i];
  int status = -5;
  ASSERT_EQ(DSC1_GetProperties(shared.path(), &props, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_GT(props.property[0].value, 350);
  EXPECT_GT(props.property[2].value, 399);
  EXPECT_EQ(props.property[4].value, 1);
  EXPECT_GT(props.property[6].value, 0);
  EXPECT_GT(props.property[7].value, 0);
  DSC1_Properties nls{};
  nls.count = 2;
  nls.property[0] = {9, 1208};
  nls.property[1] = {10, 0x03480001};
  EXPECT_EQ(DSC1_SetProperties(shared.path(), &nls), 0);
  nls.property[0].value = nls.property[1].value = 0;
  EXPECT_EQ(DSC1_GetProperties(shared.path(), &nls, &status), 0);
  EXPECT_EQ(nls.property[0].value, 1208);
  EXPECT_EQ(nls.property[1].value, 0x03480001);
  nls.count = DSC1_MAX_PROPERTIES + 1;
  EXPECT_EQ(DSC1_SetProperties(shared.path(), &nls), DSC1_BAD_PARAMETER);
  std::lock_guard<std::mutex> g(gTraceMutex);
  for (const std::string& line : gTrace) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
}

// The default file layer with a count of the sleeps SQLite's busy wait
// takes: while a watch lives, connections opened use it, and a test can
// see that one has met a lock and is waiting for it. The layer itself
// stays registered (no longer the default) for the connections still open
// when the watch ends.
class BusyWaitWatch {
 public:
  BusyWaitWatch() {
    if (!base_) {
      base_ = sqlite3_vfs_find(nullptr);
      counting_ = *base_;
      counting_.zName = "xsp-busy-wait-watch";
      counting_.xSleep = [](sqlite3_vfs*, int microseconds) {
        ++sleeps_;
        return base_->xSleep(base_, microseconds);
      };
    }
    sleeps_ = 0;
    EXPECT_EQ(SQLITE_OK, sqlite3_vfs_register(&counting_, 1));
  }
  ~BusyWaitWatch() { sqlite3_vfs_register(base_, 1); }
  BusyWaitWatch(const BusyWaitWatch&) = delete;
  BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;
  static bool Waited() { return sleeps_.load() > 0; }

 private:
  static inline sqlite3_vfs* base_ = nullptr;
  static inline sqlite3_vfs counting_{};
  static inline std::atomic<int> sleeps_{0};
};

TEST_F(DscClient, LockedDatabaseWaitsForTheBusyTimeout) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const char* insert = "INSERT INTO XLZ.CPU AT (\"*HUB\") ( ORIGINNODE,CPUID) VALUES(  \"WEB01:LZ\",  7 )";
  {
    DSC1_SetBusyTimeout(0);
    DSC1_Quiesce();  // new connections take the new timeout
    Client c(kHub);
    EXPECT_EQ(c.Run(insert).status, DSC1_BUSY);
  }
  DSC1_SetBusyTimeout(20000);
  DSC1_Quiesce();
  BusyWaitWatch watch;  // the connections opened from here on
  Client c(kHub);
  // The lock goes once the insert has met it and is waiting.
  std::thread release([&] {
    EXPECT_TRUE(xsp_test::WaitFor(BusyWaitWatch::Waited));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(c.Run(insert).status, DSC1_NO_MORE_ROWS);  // waited, then ran
  release.join();
  EXPECT_TRUE(BusyWaitWatch::Waited());
  sqlite3_close(holder);
  EXPECT_EQ(c.Run("SELECT CPUID FROM XLZ.CPU WHERE CPUID = 7").rows.size(), 1u);
}

TEST_P(HubClient, ManyThreadsShareAHub) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      Client c(kHub);
      if (c.status() != 0) ++failures;
      for (int i = 0; i < 20; ++i) {
        Result r = t % 2 ? c.Run("SELECT ORIGINNODE, CPUID FROM XLZ.CPU AT (\"WEB01:LZ\") WHERE CPUID = ?",
                                 {std::to_string(i % 4)})
                         : c.Run("INSERT INTO Q9SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,DELTASTAT) VALUES( "
                                 "\"T\", \"N\", \"Y\" )");
        if (r.status != DSC1_NO_MORE_ROWS || (t % 2 && r.rows.size() != 1)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  Client c(kHub);
  EXPECT_EQ(c.Run("SELECT count(*) FROM Q9SRV.TSITSTSH WHERE SITNAME = \"T\"").rows,
            std::vector<std::string>{"60"});
}

TEST_F(DscClient, StaleHandlesStayDeadWhileHeadsAreRecycled) {
  Client c(kHub);
  DSC1_Handle stale{};
  ASSERT_EQ(DSC1_Prepare(c.path(), "SELECT CPUID FROM XLZ.CPU", &stale), 0);
  ASSERT_EQ(DSC1_ReleaseStatement(&stale), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread recycler([&] {
    for (int i = 0; i < 300; ++i) {
      DSC1_Handle h{};
      if (DSC1_Prepare(c.path(), "SELECT CPUID FROM XLZ.CPU", &h) != 0 || DSC1_ReleaseStatement(&h) != 0) ++wrong;
    }
    stop = true;
  });
  while (!stop) {
    if (DSC1_IsLive(&stale) || DSC1_ReleaseStatement(&stale) != DSC1_DEAD_HANDLE) ++wrong;
  }
  recycler.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace more {

std::string IntegrityOf(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(s);
  } else {
    result = "cannot open";
  }
  sqlite3_close(db);
  return result;
}

const char kInsertCpu[] = "INSERT INTO XLZ.CPU AT (\"*HUB\") ( ORIGINNODE,CPUID) VALUES(  \"WEB01:LZ\",  ? )";

}  // namespace more

// Another, empty database takes the hub's file name, as a restore does.
void ReplaceHubFile(const std::string& store, const std::string& hubFile) {
  std::string error;
  ASSERT_TRUE(MakeHub(store, "OTHER", "OTHERNODE", false, &error)) << error;
  ASSERT_EQ(rename(hubstore::HubFile(store, "OTHER").c_str(), hubFile.c_str()), 0);
}

// A connection made after the replacement reads the new file and writes
// row 7 to it.
void ExpectTheNewFileEmptyAndWritable(Client& fresh) {
  ASSERT_EQ(fresh.status(), 0);
  EXPECT_EQ(fresh.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"0"});
  ASSERT_EQ(fresh.Run(more::kInsertCpu, {"7"}).status, DSC1_NO_MORE_ROWS);
}

TEST_F(DscClient, ReplacedFileOpensOnlyAfterEveryOldConnectionClosed) {
  // Writes that stay in the old file's write-ahead log (its connections stay
  // open in the pool), and a request in the middle of its rows.
  Client c(kHub);
  ASSERT_EQ(c.status(), 0);
  for (int i = 100; i < 140; ++i) ASSERT_EQ(c.Run(more::kInsertCpu, {std::to_string(i)}).status, DSC1_NO_MORE_ROWS);
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  ASSERT_EQ(DSC1_Prepare(c.path(), "SELECT CPUID FROM XLZ.CPU", &stmt), 0);
  ASSERT_EQ(DSC1_CreateRequest(c.path(), &req, 0, nullptr, &stmt, &where), 0);
  ASSERT_EQ(DSC1_Open(&req, nullptr), 0);
  sqlda* out = nullptr;
  ASSERT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
  ASSERT_EQ(DSC1_Fetch(&cursor, out), 0);
  struct stat wal;
  ASSERT_EQ(stat((file() + "-wal").c_str(), &wal), 0);
  ASSERT_GT(wal.st_size, 0) << "the old writes are in the log";

  // Another database takes the hub's name while all that is open.
  ASSERT_NO_FATAL_FAILURE(ReplaceHubFile(dir_.path(), file()));
  Client fresh(kHub);
  ASSERT_NO_FATAL_FAILURE(ExpectTheNewFileEmptyAndWritable(fresh));
  EXPECT_EQ(fresh.Run("SELECT CPUID FROM XLZ.CPU").rows, std::vector<std::string>{"7"});
  // The request on the old file gave its connection up.
  EXPECT_EQ(DSC1_Fetch(&cursor, out), DSC1_HUB_REPLACED);
  EXPECT_EQ(DSC1_ReleaseRequest(&req), 0);
  EXPECT_EQ(DSC1_ReleaseStatement(&stmt), 0);
  EXPECT_TRUE(DSC1_IsConnectionLost(c.Run("SELECT count(*) FROM XLZ.CPU").status));
  DSC1_Quiesce();
  EXPECT_EQ(more::IntegrityOf(file()), "ok");
  Client after(kHub);
  EXPECT_EQ(after.Run("SELECT CPUID FROM XLZ.CPU").rows, std::vector<std::string>{"7"});
}

TEST_F(DscClient, ReadOnlyStoreServesReadsAndRefusesWritesAsReadOnly) {
  {
    // Written once, then every connection closed: the log is gone.
    Client c(kHub);
    ASSERT_EQ(c.Run(more::kInsertCpu, {"77"}).status, DSC1_NO_MORE_ROWS);
  }
  DSC1_Quiesce();
  const std::vector<std::string> expected = {"21"};
  for (const std::string& what : {dir_.path(), file()}) {
    SCOPED_TRACE(what);
    hubstore_test::ReadOnlyMark mark(what);
    if (!mark.ok()) GTEST_SKIP() << mark.why();
    Client c(kHub);
    ASSERT_EQ(c.status(), 0);
    EXPECT_EQ(c.Run("SELECT count(*) FROM XLZ.CPU").rows, expected);
    Result w = c.Run(more::kInsertCpu, {"78"});
    EXPECT_EQ(w.status, DSC1_READ_ONLY);
    EXPECT_STREQ(DSC1_StatusText(w.status), "the hub store is read-only");
    EXPECT_EQ(c.Run("DELETE FROM XLZ.CPU AT (\"*HUB\") WHERE  CPUID = \"77\"").status, DSC1_READ_ONLY);
    EXPECT_EQ(c.Run("SELECT count(*) FROM XLZ.CPU").rows, expected);
    DSC1_Quiesce();
  }
  // Writable again: the next path writes.
  Client c(kHub);
  EXPECT_EQ(c.Run(more::kInsertCpu, {"78"}).status, DSC1_NO_MORE_ROWS);
}

TEST_F(DscClient, ReplacedFileWhoseOldLogCannotBeEmptiedGetsAFreshLog) {
  DSC1_SetBusyTimeout(100);  // how long the old log's checkpoint waits for its reader
  Client c(kHub);
  for (int i = 100; i < 110; ++i) ASSERT_EQ(c.Run(more::kInsertCpu, {std::to_string(i)}).status, DSC1_NO_MORE_ROWS);
  // Another reader of the old file keeps a snapshot open: its log cannot be
  // checkpointed and emptied.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM \"XLZ.CPU\"", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_NO_FATAL_FAILURE(ReplaceHubFile(dir_.path(), file()));
  Client fresh(kHub);
  ASSERT_NO_FATAL_FAILURE(ExpectTheNewFileEmptyAndWritable(fresh));
  EXPECT_TRUE(TraceHas("could not be emptied"));
  EXPECT_TRUE(TraceHas("The wal of an earlier"));
  // The earlier file's reader still sees its own content.
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM \"XLZ.CPU\"", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 30);
  sqlite3_finalize(s);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  DSC1_Quiesce();
  EXPECT_EQ(more::IntegrityOf(file()), "ok");
  Client after(kHub);
  EXPECT_EQ(after.Run("SELECT CPUID FROM XLZ.CPU").rows, std::vector<std::string>{"7"});
}

#ifdef XSP_TEST_POSTGRES

namespace postgres_only {

using hubstore_test::Backend;
using hubstore_test::TestStore;

// Every row of every answer, as the client gives it, from a store made of
// the demo hub.
std::vector<std::vector<std::string>> Answers(TestStore& store, const std::vector<std::string>& texts) {
  DSC1_SetHubStore(store.store().c_str());
  std::vector<std::vector<std::string>> answers;
  {
    Client c(kHub);
    EXPECT_EQ(c.status(), 0);
    for (const std::string& text : texts) {
      Result r = c.Run(text);
      std::vector<std::string> rows = r.rows;
      rows.push_back("status " + std::to_string(r.status));
      answers.push_back(rows);
    }
  }
  DSC1_Quiesce();
  DSC1_SetHubStore(nullptr);
  return answers;
}

TEST(HubClientStores, AnswerByteForByteAlike) {
  TestStore sqlite(Backend::Sqlite), postgres(Backend::Postgres);
  std::string why, error;
  ASSERT_TRUE(sqlite.Ready(&why)) << why;
  if (!postgres.Ready(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(sqlite.MakeHub(kHub, kNode, true, &error)) << error;
  ASSERT_TRUE(postgres.MakeHub(kHub, kNode, true, &error)) << error;
  const std::vector<std::string> texts = {
      "SELECT * FROM Q9SRV.TNODELST",
      "SELECT * FROM XLZ.CPU AT (\"*LINUX_SYSTEM\")",
      "SELECT * FROM XLZ.CPU AT (\"DB01:LZ\", \"WEB02:LZ\") HISTORY() WHERE CPUID = 3",
      "SELECT ORIGINNODE, CPUID, IDLEPCT FROM XLZ.CPU WHERE SYSTEM.PARMA(\"NODELIST\", \"*DB_SERVERS\", 11)",
      "SELECT ORIGINNODE, PNAME FROM XLZ.PROCESS WHERE PNAME LIKE N\"über%\" ORDER BY PNAME DESC",
      "SELECT ORIGINNODE, PNAME FROM XLZ.PROCESS WHERE PNAME LIKE \"%\\_%\"",
      "SELECT ORIGINNODE, MOUNTPT FROM XLZ.DISK ORDER BY MOUNTPT, ORIGINNODE LIMIT 2, 3",
      "SELECT count(*), max(CPUID), min(ORIGINNODE) FROM XLZ.CPU",
      "SELECT ORIGINNODE, count(*) FROM XLZ.CPU GROUP BY ORIGINNODE HAVING count(*) > 1 ORDER BY ORIGINNODE",
      "SELECT DISTINCT NODELIST FROM Q9SRV.TNODELST ORDER BY NODELIST",
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, DELTASTAT FROM Q9SRV.ISITSTSH ORDER BY SITNAME, ORIGINNODE, ATOMIZE",
      "SELECT * FROM Q9SRV.TSITDESC WHERE SITNAME BETWEEN \"XDB\" AND \"XLZ_D\" ORDER BY SITNAME",
      "SELECT upper(PNAME), length(PNAME), substr(PNAME, 1, 3) FROM XLZ.PROCESS ORDER BY PID",
      "SELECT APPL_NAME, TABL_NAME FROM SYSTEM.SYSTABLES",
      "SELECT ACTSECURE,CLCMD,RC,MESSAGE FROM Q9SRV.CLACTLCL WHERE ACTSECURE = \"ops\" AND CLCMD = \"message:x\"",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = 1 AND SYSTEM.PARMA(\"QIBUSER\", \"x\", 1)",
      "SELECT NOSUCH FROM XLZ.CPU",
  };
  const auto a = Answers(sqlite, texts), b = Answers(postgres, texts);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(a[i], b[i]) << texts[i];
}

// A server restart under open paths: every path answers the lost
// connection, and a path made once the server serves again works.
TEST(HubClientStores, ServerRestartIsALostConnectionThenOneReconnect) {
  TestStore store(Backend::Postgres);
  std::string why, error;
  if (!store.Ready(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(store.MakeHub(kHub, kNode, true, &error)) << error;
  DSC1_SetHubStore(store.store().c_str());
  {
    Client before(kHub);
    ASSERT_EQ(before.status(), 0);
    ASSERT_EQ(before.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"20"});
    ASSERT_TRUE(xsp_test::PostgresServer::Shared().Restart()) << xsp_test::PostgresServer::Shared().why();
    Result lost = before.Run("SELECT count(*) FROM XLZ.CPU");
    EXPECT_EQ(lost.status, DSC1_SERVER_LOST);
    // The path stays lost; the log-on again reaches the server anew.
    EXPECT_EQ(before.Run("SELECT count(*) FROM XLZ.CPU").status, DSC1_SERVER_LOST);
    Client after(kHub);
    ASSERT_EQ(after.status(), 0);
    EXPECT_EQ(after.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"20"});
  }
  // A server that is down: a path answers the lost connection.
  xsp_test::PostgresServer::Shared().Stop();
  {
    Client down(kHub);
    int st = down.status() ? down.status() : down.Run("SELECT count(*) FROM XLZ.CPU").status;
    EXPECT_TRUE(DSC1_IsConnectionLost(st)) << st;
  }
  ASSERT_TRUE(xsp_test::PostgresServer::Shared().Restart());
  Client back(kHub);
  ASSERT_EQ(back.status(), 0);
  EXPECT_EQ(back.Run("SELECT count(*) FROM XLZ.CPU").rows, std::vector<std::string>{"20"});
  DSC1_Quiesce();
  DSC1_SetHubStore(nullptr);
}

// The hub's role reaches the hub's tables only: the store's bookkeeping
// and the server's own catalogs are out of its reach even for a text the
// translator would let through.
TEST(HubClientStores, TheHubsRoleHasRightsOnTheHubsTablesOnly) {
  TestStore store(Backend::Postgres);
  std::string why, error;
  if (!store.Ready(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(store.MakeHub(kHub, kNode, true, &error)) << error;
  auto c = store.Connect(kHub, &error);
  ASSERT_TRUE(c) << error;
  // Run as a translation would be, bypassing the translator.
  auto run = [&](const char* sql) {
    auto tr = std::make_shared<hubstore::Translation>();
    tr->kind = hubstore::StatementKind::Select;
    tr->postgresSql = sql;
    hubstore::Execution e;
    return e.Start(c.get(), tr, {}, &error);
  };
  for (const char* sql : {"SELECT hash FROM xsphub_users", "DELETE FROM xsphub_properties",
                          "SELECT rolname FROM pg_authid", "CREATE TABLE intruder(x integer)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(run(sql), hubstore::kRefused) << error;
  }
  EXPECT_EQ(run("SELECT count(*) FROM \"XLZ.CPU\""), hubstore::kOk) << error;
}

// A path made for statements may log on by what the pool remembered of the
// hub's validation and users; its first statement then runs only once the
// server confirmed that they still stand. A plain path's log-on never goes
// by memory.
TEST(HubClientStores, AStatementPathsLogonIsConfirmedByItsFirstStatement) {
  TestStore store(Backend::Postgres);
  std::string why, error;
  if (!store.Ready(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(store.MakeHub(kHub, kNode, true, &error)) << error;
  auto tool = store.Connect(kHub, &error);
  ASSERT_TRUE(tool) << error;
  ASSERT_EQ(hubstore::AddUser(tool.get(), "alice", "first-pw", &error), hubstore::kOk) << error;
  ASSERT_EQ(hubstore::SetValidation(tool.get(), true, &error), hubstore::kOk) << error;
  DSC1_SetHubStore(store.store().c_str());
  DSC1_Logon alice{};
  memcpy(alice.userid, "alice", 5);
  memcpy(alice.password, "first-pw", 8);
  const std::string count = "SELECT count(*) FROM XLZ.CPU";
  for (int i = 0; i < 3; ++i) {
    Client c(kHub, &alice, true);
    ASSERT_EQ(c.status(), 0);
    EXPECT_EQ(c.Run(count).rows, std::vector<std::string>{"20"});
  }
  {
    Client remembered(kHub, &alice, true);
    ASSERT_EQ(remembered.status(), 0);
    ASSERT_EQ(hubstore::AddUser(tool.get(), "alice", "second-pw", &error), hubstore::kOk) << error;
    Result r = remembered.Run(count);
    EXPECT_EQ(r.status, DSC1_LOGON_FAILED);
    EXPECT_TRUE(r.rows.empty());
  }
  EXPECT_EQ(Client(kHub, &alice, true).status(), DSC1_LOGON_FAILED);
  EXPECT_EQ(Client(kHub, &alice).status(), DSC1_LOGON_FAILED);
  memcpy(alice.password, "second-pw", 9);
  Client changed(kHub, &alice, true);
  ASSERT_EQ(changed.status(), 0);
  EXPECT_EQ(changed.Run(count).rows, std::vector<std::string>{"20"});
  // A plain path sees a removal at once, whatever the pool remembers.
  ASSERT_TRUE(xsp_test::PostgresServer::Shared().Execute(
      store.store(), "DELETE FROM \"" + std::string(kHub) + "\".xsphub_users WHERE name = 'alice'", &error))
      << error;
  EXPECT_EQ(Client(kHub, &alice).status(), DSC1_LOGON_FAILED);
  DSC1_Quiesce();
  DSC1_SetHubStore(nullptr);
}

// The store as messages show it keeps a PostgreSQL store's password out.
TEST(HubClientStores, TheStoreShownInMessagesHasNoPassword) {
  DSC1_SetHubStore("postgresql://xsp:Sekr1t-pw@127.0.0.1:5432/hubs?sslmode=disable");
  char shown[256];
  DSC1_GetHubStore(shown, sizeof shown);
  EXPECT_STREQ("postgresql://xsp:***@127.0.0.1:5432/hubs?sslmode=disable", shown);
  DSC1_SetHubStore("postgresql://127.0.0.1/hubs?user=xsp&password=Sekr1t-pw&sslmode=disable");
  DSC1_GetHubStore(shown, sizeof shown);
  EXPECT_EQ(nullptr, strstr(shown, "Sekr1t")) << shown;
  DSC1_SetHubStore(nullptr);
}

}  // namespace postgres_only

#endif
