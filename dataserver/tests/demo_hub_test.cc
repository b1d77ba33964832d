// Statements against the demo enterprise, asynchronous opens, the local
// hub's in-process path, and what a hub releases when it goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "catalog/catalog_schema.h"
#include "dataserver/sql_request.h"
#include "hub/anchor.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "hubstore/demo.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// An unset or empty variable falls back to the current directory, so the tests must then run from
// a directory that holds share/attr.
std::string sourceDir() {
  const char* s = getenv("XSP_SOURCE_DIR");
  return s && *s ? s : ".";
}

// Gives each test its own temporary directory as the client's hub store. Hubs and requests are
// locals of the test body or deleted there, so they are gone before TearDown takes the store away.
class DemoStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    DSC1_SetHubStore(dir_.c_str());
  }
  void TearDown() override {
    // The order matters: the client is quiesced while its store is still set, and the tree is
    // removed only after the store is detached.
    DSC1_Quiesce();
    DSC1_SetHubStore(nullptr);
    // A failed ASSERT leaves a test before its own reset, which would keep this pointing at an
    // anchor on a finished stack frame.
    gAnchor = nullptr;
    EXPECT_TRUE(xsp_test::RemoveTree(dir_));
  }
  // An ASSERT in here returns from this helper only; the calling test records the failure but runs
  // on.
  void makeHub(const std::string& name, const std::string& node, bool demo) {
    // Read from the attribute files once per process and reused by later calls; an empty schema
    // means it is not loaded yet.
    static hubstore::Schema schema;
    if (schema.empty()) {
      std::string error;
      ASSERT_EQ(0, hubstore::SchemaFromAttributeFiles(sourceDir() + "/share/attr", &schema, &error)) << error;
    }
    std::string error;
    ASSERT_EQ(0, hubstore::CreateHub(dir_, name, schema, node, &error)) << error;
    if (!demo) return;
    int status = 0;
    auto c = hubstore::Connection::Open(hubstore::HubFile(dir_, name), 5000, &status, &error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(0, hubstore::FillDemo(hubstore::DatabaseOf(*c), schema, node, &error)) << error;
  }
  xsp_test::TempDir temp_{"dataserver"};
  std::string dir_;
};

std::string field(DS_SQLSelect& q, int index) {
  const struct sqlvar* e = DSC1_Entry(q.getOutputSQLDA(), index);
  char buf[512];
  // The sized form refuses a value longer than the 512 bytes of buf, so the string built from
  // sqllen below stays inside it.
  if (q.GetOutputValue(index, buf, sizeof buf) != 0) return "<error>";
  std::string s(buf, (size_t)e->sqllen);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(DemoStore, SelectNodeListAndInsertIntoIt) {
  makeHub("HUB_DEMO", "HUB_DEMO", true);
  WSQL_Hub hub("HUB_DEMO", "soap", "demo", nullptr);

  static const char select[] = "SELECT NODE, NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = ?";
  DS_SQLSelect members(&hub, select);
  members.useGlobalPath();
  ASSERT_EQ(0, members.login(0));
  ASSERT_EQ(0, members.create(0, nullptr));
  ASSERT_EQ(0, members.setInputValue(0, "*ALL_RVN", (short)-1));
  ASSERT_EQ(0, members.open());
  std::set<std::string> nodes;
  // Keeping rc tells the normal end of the rows from a fetch that failed part way.
  int rc;
  while ((rc = members.fetch()) == 0) nodes.insert(field(members, 0));
  EXPECT_EQ(514, rc);
  ASSERT_EQ(0, members.close());
  for (const char* const* n = hubstore::kDemoManagedSystems; *n; ++n) EXPECT_EQ(1u, nodes.count(*n)) << *n;

  // Insert a new member through an own path, then find it.
  static const char insert[] = "INSERT INTO Q9SRV.TNODELST (NODELIST, NODE, NODETYPE) VALUES (?, ?, ?)";
  DS_SQLTransaction add(&hub, insert);
  // loginId() is left alone, so the path is made with the client's default logon block, copied by
  // the constructor.
  ASSERT_EQ(0, add.login(1));
  ASSERT_EQ(0, add.create(0, nullptr));
  ASSERT_EQ(0, add.setInputValue(0, "*TEST_LIST", (short)-1));
  ASSERT_EQ(0, add.setInputValue(1, "NEW01:LZ", (short)-1));
  // The length -1 gives n = 2, which is clipped to the entry's room of 1. The call still returns 0
  // and "M" is what the select below reads back.
  ASSERT_EQ(0, add.setInputValue(2, "MX", (short)-1)) << "cut to the column's one character";
  ASSERT_EQ(0, add.executeTransaction());

  // After close the request is back in the created state, so a new value can be bound and the
  // statement opened again without another login or create.
  ASSERT_EQ(0, members.setInputValue(0, "*TEST_LIST", (short)-1));
  ASSERT_EQ(0, members.open());
  ASSERT_EQ(0, members.fetch());
  EXPECT_EQ("NEW01:LZ", field(members, 0));
  EXPECT_EQ("M", field(members, 1));
  EXPECT_EQ(514, members.fetch());
  ASSERT_EQ(0, members.close());
}

// Exposes the path a request logged on with.
class PathProbe : public DS_SQLSelect {
 public:
  using DS_SQLSelect::DS_SQLSelect;
  DSC1_Handle* path() { return &pathHandle; }
};

// A copy of the hub's shared path, read under the hub lock.
DSC1_Handle sharedPathOf(WSQL_Hub& hub) {
  // The handle is copied into the return value before the guard's destructor unlocks.
  WSQL_LockGuard<WSQL_Lock> g(hub.getLock());
  return *hub.getGlobalPathHdl();
}

void expectNationalLanguage(DSC1_Handle* path, const char* what) {
  DSC1_Properties block;
  memset(&block, 0, sizeof block);
  block.count = 2;
  block.property[0].id = DSC1_PROP_CODEPAGE;
  block.property[1].id = DSC1_PROP_NLS_MODE;
  // Only the ids are filled in and the values start at 0, so the expected numbers can come only
  // from the path.
  int status = -1;
  ASSERT_EQ(0, DSC1_GetProperties(path, &block, &status)) << what;
  EXPECT_EQ(1208, block.property[0].value) << what;
  EXPECT_EQ(0x03480001, block.property[1].value) << what;
}

TEST_F(DemoStore, BothPathsAreSetToNationalLanguage) {
  makeHub("HUB_DEMO", "HUB_DEMO", false);
  WSQL_Hub hub("HUB_DEMO", "soap", "demo", nullptr);
  PathProbe own(&hub, "SELECT NODE FROM Q9SRV.TNODELST");
  // The hub's properties are still unknown, so this one login first creates the shared path to
  // learn them and then the own path. That is why both can be checked here.
  ASSERT_EQ(0, own.login(1));
  expectNationalLanguage(own.path(), "own path");
  DSC1_Handle sharedPath = sharedPathOf(hub);
  expectNationalLanguage(&sharedPath, "shared path of the first log-on");
  PathProbe shared(&hub, "SELECT NODE FROM Q9SRV.TNODELST");
  shared.useGlobalPath();
  // The hub is already logged on, so no path is created; login copies the shared handle, hence the
  // equal object and tag.
  ASSERT_EQ(0, shared.login(0));
  sharedPath = sharedPathOf(hub);
  EXPECT_EQ(sharedPath.object, shared.path()->object) << "a copy of the hub's shared path";
  EXPECT_EQ(sharedPath.tag, shared.path()->tag);
}

// The mutex guards both fields, and -99 marks a status that the exit has not yet written.
struct ExitRecord {
  std::mutex m;
  std::condition_variable cv;
  bool called = false;
  long status = -99;
};

void onExit(long status, void* arg) {
  auto* r = static_cast<ExitRecord*>(arg);
  std::lock_guard<std::mutex> g(r->m);
  r->called = true;
  r->status = status;
  // Notified with the mutex held: the waiter cannot return from its wait, and let the record go
  // out of scope, before this call is done.
  r->cv.notify_all();
}

TEST_F(DemoStore, OpenWithAnExitReportsItsStatusAsynchronously) {
  makeHub("HUB_DEMO", "HUB_DEMO", true);
  WSQL_Hub hub("HUB_DEMO", "soap", "demo", nullptr);
  static const char text[] = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = \"*ALL_RVN\"";
  DS_SQLSelect q(&hub, text);
  q.useGlobalPath();
  ASSERT_EQ(0, q.login(0));
  ExitRecord record;
  DSC1_Exit exit{DSC1_EXIT_KIND, &onExit, &record};
  ASSERT_EQ(0, q.create(0, &exit));
  ASSERT_EQ(0, q.open());
  EXPECT_EQ(DS_SQLRequest::OPEN, q.CurrentState());
  {
    std::unique_lock<std::mutex> lock(record.m);
    // The predicate covers an exit that ran before the wait began, as well as spurious wake-ups.
    record.cv.wait(lock, [&] { return record.called; });
  }
  EXPECT_EQ(0, record.status);
  int rows = 0;
  while (q.fetch() == 0) ++rows;
  EXPECT_GE(rows, 7);
  EXPECT_EQ(0, q.close());
}

TEST_F(DemoStore, LocalHubUsesTheInProcessPathAndTheHostsFacts) {
  makeHub("LOCALRVN", "LOCAL_NODE", false);
  xsp_test::ScopedEnv localHub("XSP_LOCAL_HUB", "LOCALRVN");
  struct {
    uint32_t recordFlags;
    uint32_t anchorFlags;
    int status;
    int validate;
  } cases[] = {{0x110, WSQL_ANCHOR_START, 0, WSQL_VALIDATE_OFF},
               {0x110, WSQL_ANCHOR_START | WSQL_ANCHOR_VALIDATE, 0, WSQL_VALIDATE_ON},
               {0x100, WSQL_ANCHOR_START, 107, WSQL_VALIDATE_OFF}};
  for (auto& c : cases) {
    unsigned char record[WSQL_LHR_SIZE];
    const char* names[] = {"LOCALRVN"};
    ASSERT_EQ(0, WSQL_BuildLocalHubRecord(record, sizeof record, 700, c.recordFlags, 9, "LOCAL_NODE", names, 1));
    WSQL_Anchor anchor{};
    anchor.flags = c.anchorFlags;
    anchor.localHub = record;
    gAnchor = &anchor;

    WSQL_Hub hub(WSQL_LocalHubRVNName(record), "soap", WSQL_LocalHubNodeName(record), nullptr);
    // With the server path set here, login finds one cached and skips the lookup.
    hub.lockAndSetServerPath(WSQL_LocalHubRVNName(record), WSQL_LocalHubNodeName(record));
    EXPECT_STREQ(DSC1_LOCAL_PATH, hub.getServerPath());
    EXPECT_EQ(c.validate, hub.getValidate());
    DS_SQLSelect q(&hub, "SELECT NODE FROM Q9SRV.TNODELST");
    EXPECT_EQ(c.status, q.login(1)) << std::hex << c.recordFlags;
    // The host's facts stand: no property query replaced them.
    EXPECT_EQ(700, hub.getRVNVersion());
    EXPECT_EQ(9, hub.getRVNBuild());
    // Validation is already decided and the request uses an own path, so login never creates the
    // shared one.
    EXPECT_EQ(DS_SQLRequest::IDLE, hub.getGlobalState());
    // The anchor and record live for one pass of the loop, so the global pointer is cleared before
    // they go.
    gAnchor = nullptr;
  }
}

int releasedCaches = 0;
void countRelease(WSQL_Hub* hub) {
  ++releasedCaches;
  WSQL_LockGuard<WSQL_RecursiveLock> g(hub->getCacheLock());
  delete hub->getNodeCache();
  hub->setNodeCache(nullptr);
}

TEST_F(DemoStore, DestroyedHubReleasesItsPathQueryAndCaches) {
  makeHub("HUB_DEMO", "HUB_DEMO", true);
  auto* hub = new WSQL_Hub("HUB_DEMO", "soap", "demo", nullptr);
  static const char text[] = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = ?";
  auto* q = new DS_SQLSelect(hub, text);
  q->useGlobalPath();
  ASSERT_EQ(0, q->login(0));
  ASSERT_EQ(0, q->create(0, nullptr));
  // From here the hub owns q, and the test must not delete it.
  hub->setNodeStatusQuery(q);
  // Copied now because the hub's own handle goes with the hub. A request on the shared path does
  // not release it, so the last liveness check tests the hub itself.
  DSC1_Handle shared = sharedPathOf(*hub);
  ASSERT_TRUE(DSC1_IsLiveKind(&shared, DSC1_KIND_PATH));

  WSQL_Hub::setCacheRelease(&countRelease);
  {
    WSQL_LockGuard<WSQL_RecursiveLock> g(hub->getCacheLock());
    hub->setNodeCache(new LinkedList(nullptr, nullptr));
  }
  releasedCaches = 0;
  delete hub;  // the query and the list are freed (ASan), the path released
  EXPECT_EQ(1, releasedCaches);
  EXPECT_FALSE(DSC1_IsLive(&shared));

  // A hub without caches does not call the release.
  delete new WSQL_Hub("HUB_DEMO", "soap", "demo", nullptr);
  EXPECT_EQ(1, releasedCaches);
  // The hook is shared by all hubs. Only EXPECTs follow its setting, so a failed check cannot skip
  // this reset.
  WSQL_Hub::setCacheRelease(nullptr);
}

}  // namespace
