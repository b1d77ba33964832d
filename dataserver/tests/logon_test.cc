// Log-on, statements and lost connections against real hub databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/sql_request.h"
#include "hub/hub.h"
#include "hubstore/schema.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace {

// Collects trace lines while alive.
class TraceCapture {
 public:
  // The sink gets a pointer to this object, so a capture has to stay where it was built. The old
  // mask is kept to be put back at the end.
  TraceCapture() {
    saved_ = TRC1_GetMask();
    TRC1_SetMask(TRC_ERROR | TRC_FLOW | TRC_DETAIL);
    TRC1_SetSink(&TraceCapture::sink, this);
  }
  // The sink is taken away before the text and its mutex go. It is set to none and not to an
  // earlier sink, so captures must not be nested.
  ~TraceCapture() {
    TRC1_SetSink(nullptr, nullptr);
    TRC1_SetMask(saved_);
  }
  // Returns a copy made under the lock, so a caller can search it while other threads go on
  // tracing.
  std::string text() {
    std::lock_guard<std::mutex> g(mutex_);
    return text_;
  }
  // Matches any part of the text, so an expected line that ends in a number also matches longer
  // numbers: "status 15" is found in "status 150" too.
  bool has(const std::string& s) { return text().find(s) != std::string::npos; }

 private:
  static void sink(const char* line, void* arg) {
    auto* self = static_cast<TraceCapture*>(arg);
    std::lock_guard<std::mutex> g(self->mutex_);
    self->text_ += line;
    self->text_ += '\n';
  }
  unsigned saved_;
  std::mutex mutex_;
  std::string text_;
};

// The column order is the one used by both statements below, so parameter and output indexes 0, 1
// and 2 mean NAME, COUNT and NOTE. NAME is fixed text of 16 bytes and therefore comes back padded
// with blanks.
hubstore::Schema probeSchema() {
  hubstore::TableDef t;
  t.name = "Q9SRV.TPROBE";
  t.application = "Q9SRV";
  t.object = "Probe";
  t.columns.push_back({"NAME", hubstore::kTypeChar, 16, 0});
  t.columns.push_back({"COUNT", hubstore::kTypeInteger, 4, 0});
  t.columns.push_back({"NOTE", hubstore::kTypeNChar, 32, 0});
  hubstore::Schema s;
  s.add(t);
  return s;
}

// A hub store in a temporary directory, used by the client for one test.
class HubStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    DSC1_SetHubStore(dir_.c_str());
  }
  // Runs after the test body has ended, so its hubs and requests are gone by then. The client is
  // quiesced and let go of the store before the directory is removed.
  void TearDown() override {
    DSC1_Quiesce();
    DSC1_SetHubStore(nullptr);
    EXPECT_TRUE(xsp_test::RemoveTree(dir_));
  }
  // The node name is the hub name with "_NODE" added, which the tests expect back from getNodeID.
  // A failed assertion in here leaves this helper only; the test itself goes on.
  void createHub(const std::string& name) {
    std::string error;
    ASSERT_EQ(0, hubstore::CreateHub(dir_, name, probeSchema(), name + "_NODE", &error)) << error;
  }
  // Runs SQL on the hub's database directly (fixtures only).
  void hubSql(const std::string& name, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(hubstore::HubFile(dir_, name).c_str(), &db));
    char* err = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
    // SQLite allocates the message and leaves the caller to free it. Without an error it is null,
    // which sqlite3_free accepts.
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Turns on password checking in the hub's own database and adds one user to check against.
  void validating(const std::string& name, const char* user, const char* password) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(hubstore::HubFile(dir_, name).c_str(), &db));
    std::string error;
    EXPECT_EQ(0, hubstore::SetValidation(db, true));
    EXPECT_EQ(0, hubstore::AddUser(db, user, password, &error)) << error;
    sqlite3_close(db);
  }
  void removeHub(const std::string& name) {
    std::string f = hubstore::HubFile(dir_, name);
    // The two extra names are SQLite's write-ahead log and its shared-memory file. They have to go
    // with the database, or a new one of the same name would find the old log beside it. Results
    // are ignored because these files need not exist.
    for (const char* ext : {"", "-wal", "-shm"}) unlink((f + ext).c_str());
  }
  xsp_test::TempDir temp_{"dataserver"};
  std::string dir_;
};

// The block is zeroed first, so a short value ends in zeros. A value that fills the whole field is
// copied without a terminator, and one that is longer is cut to the field.
void fillLogon(DS_SQLRequest& r, const char* user, const char* password) {
  DSC1_Logon* l = r.loginId();
  memset(l, 0, sizeof *l);
  memcpy(l->userid, user, strnlen(user, DSC1_LOGON_FIELD));
  memcpy(l->password, password, strnlen(password, DSC1_LOGON_FIELD));
}

const char kInsert[] = "INSERT INTO Q9SRV.TPROBE (NAME, COUNT, NOTE) VALUES (?, ?, ?)";
const char kSelect[] = "SELECT NAME, COUNT, NOTE FROM Q9SRV.TPROBE WHERE COUNT >= ?";

TEST_F(HubStore, SharedPathInsertThenOwnPathSelectWithStates) {
  createHub("HUBA");
  WSQL_Hub hub("HUBA", "s", "a", nullptr);

  // Insert two rows through the shared path.
  DS_SQLTransaction insert(&hub, kInsert);
  // The choice of the shared path comes before the log-on, which is the step that uses it.
  insert.useGlobalPath();
  EXPECT_EQ(-1, insert.create(0, nullptr)) << "create before login";
  ASSERT_EQ(0, insert.login(0));
  EXPECT_EQ(DS_SQLRequest::LOGGED_ON, insert.CurrentState());
  EXPECT_EQ(-1, insert.login(0)) << "a second login would leak a path";
  EXPECT_EQ(-1, insert.open());
  ASSERT_EQ(0, insert.create(0, nullptr));
  EXPECT_EQ(DS_SQLRequest::CREATED, insert.CurrentState());
  // The state is checked again after the refusal, since a refused call must leave the request
  // usable for the inserts below.
  EXPECT_EQ(-1, insert.close()) << "close on a request that is only created";
  EXPECT_EQ(DS_SQLRequest::CREATED, insert.CurrentState());
  const struct {
    const char* name;
    int count;
    const char* note;
  } rows[] = {{"first", 10, "caf\xc3\xa9"}, {"second", 20, "plain"}};
  // One created request serves both rows: after each execution it is back in CREATED and takes new
  // values without another create.
  for (auto& row : rows) {
    ASSERT_EQ(0, insert.setInputValue(0, row.name, (short)-1));
    ASSERT_EQ(0, insert.setInputValue(1, row.count));
    ASSERT_EQ(0, insert.setInputValue(2, row.note, (short)-1));
    ASSERT_EQ(0, insert.executeTransaction());
    EXPECT_EQ(DS_SQLRequest::CREATED, insert.CurrentState());
  }

  // What the first log-on learnt about the hub.
  EXPECT_EQ(WSQL_VALIDATE_OFF, hub.getValidate());
  EXPECT_EQ(1, hub.isHubNLS());
  EXPECT_EQ(630, hub.getRVNVersion());
  EXPECT_EQ(2026, hub.getRVNBuild());
  // The shared path belongs to the hub and stays logged on after the inserts are done.
  EXPECT_EQ(DS_SQLRequest::LOGGED_ON, hub.getGlobalState());
  EXPECT_STREQ("NCS:{SOCKET=HUBA} QX/DS:{SERVER=SRVR01 USER=XSP TERMPATH=INVOWNER OWNER=XSP}",
               hub.getServerPath());
  EXPECT_STREQ("HUBA_NODE", hub.getNodeID());

  // Read them back on an own path.
  DS_SQLSelect select(&hub, kSelect);
  ASSERT_EQ(0, select.login(1));
  ASSERT_EQ(0, select.create(0, nullptr));
  EXPECT_EQ(-1, select.fetch()) << "fetch before open";
  char value[64];
  EXPECT_EQ(-1, select.GetOutputValue(0, value));
  // The rows hold 10 and 20, so a bound of 15 lets just "second" through: one fetch succeeds and
  // the next one gives 514, the end of the rows.
  ASSERT_EQ(0, select.setInputValue(0, 15));
  ASSERT_EQ(0, select.open());
  // The refused drop must not disturb the open statement; the fetch that follows relies on it.
  EXPECT_EQ(-1, select.drop()) << "drop while open";
  ASSERT_EQ(0, select.fetch());
  sqlda* out = select.getOutputSQLDA();
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(3, out->sqld);
  memset(value, 0, sizeof value);
  ASSERT_EQ(0, select.GetOutputValue(0, value, sizeof value));
  // "second" has 6 characters, so 10 blanks fill the 16 bytes of the column.
  EXPECT_EQ(std::string("second          "), std::string(value, 16));
  int32_t count = 0;
  ASSERT_EQ(0, select.GetOutputValue(1, &count, sizeof count));
  EXPECT_EQ(20, count);
  // The integer needs 4 bytes and only 2 are offered. It is refused, not cut.
  EXPECT_EQ(-1, select.GetOutputValue(1, value, 2)) << "a destination too small";
  // Three output columns give the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(-1, select.GetOutputValue(3, value));
  EXPECT_EQ(-1, select.GetOutputValue(-1, value));
  EXPECT_EQ(514, select.fetch());
  ASSERT_EQ(0, select.close());
  EXPECT_EQ(DS_SQLRequest::CREATED, select.CurrentState());

  // Run again with another binding.
  ASSERT_EQ(0, select.setInputValue(0, "0", (short)-1));
  ASSERT_EQ(0, select.open());
  int rowsSeen = 0;
  while (select.fetch() == 0) ++rowsSeen;
  EXPECT_EQ(2, rowsSeen);
  ASSERT_EQ(0, select.close());
  ASSERT_EQ(0, select.drop());
  // Drop goes back one step, to LOGGED_ON and not to IDLE, so the statement can be created again
  // without a new log-on.
  EXPECT_EQ(DS_SQLRequest::LOGGED_ON, select.CurrentState());
  EXPECT_EQ(-1, select.drop());
  // Created again after a drop.
  ASSERT_EQ(0, select.create(0, nullptr));
  EXPECT_EQ(DS_SQLRequest::CREATED, select.CurrentState());
}

TEST_F(HubStore, ValidatingHubChecksTheUsersOwnLogon) {
  createHub("HUBV");
  validating("HUBV", "alice", "s3cret!");
  WSQL_Hub hub("HUBV", "s", "v", nullptr);
  // Started before the first log-on, so that the trace of every attempt below is searched for
  // passwords.
  TraceCapture trace;
  {
    DS_SQLSelect right(&hub, kSelect);
    fillLogon(right, "alice", "s3cret!");
    EXPECT_EQ(0, right.login(1));
    EXPECT_EQ(DS_SQLRequest::LOGGED_ON, right.CurrentState());
    // Whether the hub validates is learnt during the log-on.
    EXPECT_EQ(WSQL_VALIDATE_ON, hub.getValidate());
  }
  {
    DS_SQLSelect wrong(&hub, kSelect);
    fillLogon(wrong, "alice", "guess");
    EXPECT_EQ(DSC1_LOGON_FAILED, wrong.login(1));
    EXPECT_EQ(DS_SQLRequest::IDLE, wrong.CurrentState());
    DS_SQLSelect stranger(&hub, kSelect);
    // A valid password under an unknown user gives the same status as a wrong password.
    fillLogon(stranger, "mallory", "s3cret!");
    EXPECT_EQ(DSC1_LOGON_FAILED, stranger.login(1));
    // A full 16-character password is not terminated in the block.
    DS_SQLSelect full(&hub, kSelect);
    // Fills the field to its last byte, so code that reads up to a terminator would run on past
    // the password.
    fillLogon(full, "alice", "0123456789abcdef");
    EXPECT_EQ(DSC1_LOGON_FAILED, full.login(1));
  }
  // A failed logon leaves the hub's path alone: the right user still gets in.
  DS_SQLSelect again(&hub, kSelect);
  fillLogon(again, "alice", "s3cret!");
  EXPECT_EQ(0, again.login(1));

  std::string t = trace.text();
  // Searching for a part of the password also catches a trace line that shows it cut short.
  EXPECT_EQ(std::string::npos, t.find("s3cret")) << t;
  EXPECT_EQ(std::string::npos, t.find("guess")) << t;
  EXPECT_EQ(std::string::npos, t.find("0123456789abcdef")) << t;
  // The password appears as one x per character: 7 for the right one, 5 for "guess" and 16 for the
  // full field. The user name stays readable.
  EXPECT_TRUE(trace.has("Create Path Logon 'alice' 'xxxxxxx' ''")) << t;
  EXPECT_TRUE(trace.has("Create Path Error st=1005 for 'alice' 'xxxxx' ''")) << t;
  EXPECT_TRUE(trace.has("Create Path Error st=1005 for 'alice' 'xxxxxxxxxxxxxxxx' ''")) << t;
  EXPECT_TRUE(trace.has("Initialize hub validate attribute =3")) << t;
}

TEST_F(HubStore, HubAtLevel300IsNotNationalLanguageCapable) {
  createHub("HUB3");
  // Rewrites the level in the hub's own properties before anything logs on to it.
  hubSql("HUB3", "UPDATE xsphub_properties SET value = 300 WHERE id = 103");
  WSQL_Hub hub("HUB3", "s", "a", nullptr);
  DS_SQLSelect shared(&hub, kSelect);
  shared.useGlobalPath();
  EXPECT_EQ(107, shared.login(0));
  EXPECT_EQ(DS_SQLRequest::IDLE, shared.CurrentState());
  // The refusal for the level comes before validation is settled, so that attribute stays
  // undecided. The second hub below differs: it is refused with the same 107 but has its
  // validation known.
  EXPECT_EQ(WSQL_VALIDATE_UNDECIDED, hub.getValidate());
  EXPECT_EQ(0, hub.isHubNLS());
  // Asked again on the same hub object, with both kinds of path, to show that an earlier refusal
  // does not let a later log-on pass.
  for (bool global : {true, false}) {
    DS_SQLSelect q(&hub, kSelect);
    if (global) q.useGlobalPath();
    EXPECT_EQ(107, q.login(0)) << "every log-on, global " << global;
    EXPECT_EQ(DS_SQLRequest::IDLE, q.CurrentState());
  }
  // Properties without national-language capacity give 107 as well.
  createHub("HUBN");
  hubSql("HUBN", "UPDATE xsphub_properties SET value = 0 WHERE id = 11");
  WSQL_Hub nls("HUBN", "s", "n", nullptr);
  DS_SQLSelect q(&nls, kSelect);
  EXPECT_EQ(107, q.login(0));
  EXPECT_EQ(WSQL_VALIDATE_OFF, nls.getValidate());
}

TEST_F(HubStore, UnknownHubGivesStatus5WithoutReconnect) {
  WSQL_Hub hub("NOSUCH", "s", "a", nullptr);
  TraceCapture trace;
  for (bool global : {true, false}) {
    DS_SQLSelect q(&hub, kSelect);
    if (global) q.useGlobalPath();
    EXPECT_EQ(5, q.login(0));
    EXPECT_EQ(DS_SQLRequest::IDLE, q.CurrentState());
    // A failed lookup must leave no server path behind, or the next log-on would try it.
    EXPECT_EQ(nullptr, hub.getServerPath());
  }
  EXPECT_TRUE(trace.has("Error : DSC1_LbLookup failed for hub NOSUCH; rc = 5")) << trace.text();
  // The reconnect is meant for a path that was there and got lost. Here the lookup itself fails,
  // so a second try would bring nothing new.
  EXPECT_FALSE(trace.has("re-connect")) << trace.text();
  EXPECT_FALSE(trace.has("destruction of LbLookup")) << trace.text();
}

TEST_F(HubStore, RemovedDatabaseReconnectsOnceThenGivesTheStatus) {
  createHub("HUBR");
  for (bool global : {true, false}) {
    SCOPED_TRACE(global ? "shared path" : "own path");
    // A new hub object for each pass, so the second one does not start from what the first has
    // cached.
    WSQL_Hub hub("HUBR", "s", "r", nullptr);
    {
      // The request ends with this block, while the hub object keeps the server path it learnt.
      // That cached path is what the second log-on runs into.
      DS_SQLSelect first(&hub, kSelect);
      if (global) first.useGlobalPath();
      ASSERT_EQ(0, first.login(0));
    }
    ASSERT_NE(nullptr, hub.getServerPath());
    removeHub("HUBR");
    // Begins after the first log-on, so the lines found come from the second one.
    TraceCapture trace;
    DS_SQLSelect second(&hub, kSelect);
    if (global) second.useGlobalPath();
    // The lost connection leads to one new lookup, and the status returned is that of the lookup,
    // not of the lost connection.
    EXPECT_EQ(5, second.login(0)) << trace.text();
    EXPECT_EQ(DS_SQLRequest::IDLE, second.CurrentState());
    EXPECT_TRUE(trace.has("Attempting re-connect to hub HUBR for status 15")) << trace.text();
    EXPECT_TRUE(trace.has("Error : DSC1_LbLookup failed for hub HUBR; rc = 5")) << trace.text();
    EXPECT_EQ(nullptr, hub.getServerPath());
    EXPECT_EQ(DS_SQLRequest::IDLE, hub.getGlobalState());
    // Puts the database back for the next pass, whose first log-on has to succeed.
    createHub("HUBR");
  }
}

TEST_F(HubStore, StaleCachedServerPathIsLookedUpAgain) {
  // A cached server path that no longer reaches the hub fails with a lost
  // connection; the hub drops it and the same log-on looks the hub up.
  createHub("HUBS");
  for (bool global : {false, true}) {
    WSQL_Hub hub("HUBS", "s", "s", nullptr);
    // Plants a path and node the hub does not have, as if they were left from an earlier lookup.
    hub.lockAndSetServerPath("MOVED", "OLD_NODE");
    TraceCapture trace;
    DS_SQLSelect q(&hub, kSelect);
    if (global) q.useGlobalPath();
    EXPECT_EQ(0, q.login(0)) << trace.text();
    EXPECT_TRUE(trace.has("Attempting re-connect to hub HUBS for status 15")) << trace.text();
    // The planted texts must have been replaced by those of the new lookup, for the path and the
    // node alike.
    EXPECT_STREQ("NCS:{SOCKET=HUBS} QX/DS:{SERVER=SRVR01 USER=XSP TERMPATH=INVOWNER OWNER=XSP}",
                 hub.getServerPath());
    EXPECT_STREQ("HUBS_NODE", hub.getNodeID());
  }
}

TEST_F(HubStore, ReplacedDatabaseIsReachedAgainAfterOneReconnect) {
  createHub("HUBP");
  WSQL_Hub hub("HUBP", "s", "p", nullptr);
  DS_SQLTransaction insert(&hub, kInsert);
  insert.useGlobalPath();
  ASSERT_EQ(0, insert.login(0));
  ASSERT_EQ(0, insert.create(0, nullptr));

  // The file is replaced under the same name while the insert request still holds a path to the
  // old one.
  removeHub("HUBP");
  createHub("HUBP");
  // The request made on the old shared path fails with a lost connection,
  // which makes the hub drop its path.
  insert.setInputValue(0, "x", (short)-1);
  insert.setInputValue(1, 1);
  insert.setInputValue(2, "y", (short)-1);
  int rc = insert.executeTransaction();
  // The statuses from 150 to 199 are accepted as a lost connection; the test does not depend on
  // which one comes.
  EXPECT_TRUE(rc >= 150 && rc <= 199) << rc;
  EXPECT_EQ(nullptr, hub.getServerPath());
  EXPECT_EQ(DS_SQLRequest::IDLE, hub.getGlobalState());

  // A new log-on looks the hub up again and works on the new database.
  DS_SQLTransaction again(&hub, kInsert);
  again.useGlobalPath();
  ASSERT_EQ(0, again.login(0));
  ASSERT_EQ(0, again.create(0, nullptr));
  again.setInputValue(0, "new", (short)-1);
  again.setInputValue(1, 2);
  again.setInputValue(2, "z", (short)-1);
  EXPECT_EQ(0, again.executeTransaction());
}

TEST_F(HubStore, SharedPathLostWhileCachedIsDroppedAndReconnected) {
  // The shared path and the server path stay cached between log-ons; a
  // replaced database makes the next log-on on that path fail with a lost
  // connection, after which it re-connects once and succeeds.
  createHub("HUBC");
  WSQL_Hub hub("HUBC", "s", "c", nullptr);
  {
    // Ends before the database is replaced, so no request holds the shared path and only the hub
    // keeps it.
    DS_SQLSelect first(&hub, kSelect);
    first.useGlobalPath();
    ASSERT_EQ(0, first.login(0));
  }
  removeHub("HUBC");
  createHub("HUBC");
  TraceCapture trace;
  DS_SQLSelect second(&hub, kSelect);
  second.useGlobalPath();
  // The caller sees plain success; the loss and the reconnect show only in the trace.
  EXPECT_EQ(0, second.login(0)) << trace.text();
  EXPECT_TRUE(trace.has("Attempting re-connect to hub HUBC for status 15")) << trace.text();
  EXPECT_TRUE(trace.has("Dropping Global Path to RVN HUBC(HUBC_NODE)")) << trace.text();
  // Goes on to open a statement, since a log-on alone would not show that the new path carries
  // requests.
  ASSERT_EQ(0, second.create(0, nullptr));
  ASSERT_EQ(0, second.setInputValue(0, 0));
  EXPECT_EQ(0, second.open());
}

TEST_F(HubStore, NodeStatusQueryDroppedInsideItsOwnCallStaysValid) {
  createHub("HUBQ");
  WSQL_Hub hub("HUBQ", "s", "q", nullptr);
  static const char text[] = "SELECT NAME, COUNT, NOTE FROM Q9SRV.TPROBE WHERE COUNT >= ?";
  // Allocated with new because setNodeStatusQuery hands it to the hub, which destroys it. The test
  // must not delete it.
  auto* q = new DS_SQLSelect(&hub, text);
  q->useGlobalPath();
  ASSERT_EQ(0, q->login(0));
  ASSERT_EQ(0, q->create(0, nullptr));
  hub.setNodeStatusQuery(q);
  ASSERT_EQ(q, hub.getNodeStatusQuery());
  removeHub("HUBQ");
  // The failure is reported to the hub from inside the query's own call;
  // the query must survive until that call has returned (ASan).
  q->setInputValue(0, 0);
  int rc = q->open();
  EXPECT_NE(0, rc);
  // Reads the query after the hub has let go of it, so its memory must still be there once open
  // has returned. The failed open has also taken it back from CREATED to LOGGED_ON.
  EXPECT_EQ(DS_SQLRequest::LOGGED_ON, q->CurrentState());
  EXPECT_EQ(nullptr, hub.getNodeStatusQuery()) << "the dropped query is gone";
  // The next query is kept and destroyed with the hub.
  hub.setNodeStatusQuery(new DS_SQLSelect(&hub, text));
}

// Request threads log on and run statements while another thread keeps
// reporting lost connections: no race on the hub (TSan), no crash.
TEST_F(HubStore, ConcurrentLogonsAndPathDrops) {
  createHub("HUBT");
  WSQL_Hub hub("HUBT", "s", "t", nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        DS_SQLSelect q(&hub, kSelect);
        // Mixes both kinds of path at any time: thread 0 shares on odd rounds and thread 1 on even
        // ones.
        if ((t + i) % 2) q.useGlobalPath();
        // Failures are expected here, as the dropper may strike between any two steps. Leaving the
        // round destroys the request in whatever state it has reached.
        if (q.login(0) != 0) continue;
        if (q.create(0, nullptr) != 0) continue;
        q.setInputValue(0, 0);
        if (q.open() == 0) {
          while (q.fetch() == 0) {
          }
          q.close();
        }
      }
    });
  }
  std::thread dropper([&] {
    while (!stop.load()) {
      // Reports a lost connection that did not happen, so the hub drops its path while others may
      // be using it.
      hub.setGlobalPathStatus(150);
      char path[256];
      hub.copyServerPath(path, sizeof path);
      std::this_thread::yield();
    }
  });
  // Readers of the path texts outside the hub lock, as request code does.
  std::atomic<size_t> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The text is read after the call has returned, while the dropper may be replacing it. The
      // hub must therefore keep a text it has handed out readable.
      if (const char* p = hub.getServerPath()) seen += strlen(p);
      if (const char* id = hub.getNodeID()) seen += strlen(id);
    }
  });
  for (auto& th : threads) th.join();
  // Set only after the workers are done, so drops and reads go on during all of their rounds. The
  // other two threads loop until they see it, so joining them earlier would never end.
  stop = true;
  dropper.join();
  reader.join();
  // Whatever happened in between, the hub recovers: both kinds of log-on work.
  for (bool global : {true, false}) {
    DS_SQLSelect q(&hub, kSelect);
    if (global) q.useGlobalPath();
    ASSERT_EQ(0, q.login(0)) << global;
    ASSERT_EQ(0, q.create(0, nullptr));
    ASSERT_EQ(0, q.setInputValue(0, 0));
    ASSERT_EQ(0, q.open());
    // No row was ever inserted, so the first fetch already reports the end.
    EXPECT_EQ(514, q.fetch());
  }
}

}  // namespace

