// What start-up and the hub list editors hold a hub list to: names,
// one hub per service name and alias, a database behind every hub, and
// values the file can carry.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http/service/service_threads.h"
#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "hub/server/gateway_state.h"
#include "hub/server/hub_list_check.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace xsp_hublist;

TEST(HubListNames, ServiceNamesAreRoutableSegments) {
  struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"soap", true}, {"", true},        {"Hub-2_b", true}, {"_xsp", false}, {"a/b", false},
      {"a b", false}, {"a.b", false},    {"a\nb", false},   {"<x>", false},  {"s%20", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidServiceName(c.name), c.valid) << c.name;
  EXPECT_FALSE(ValidServiceName(nullptr));
}

TEST(HubListNames, HubNamesFollowTheHubStore) {
  const char* names[] = {"HUB_A", "ip:quorin", "h-1.x@y#z$", ".hidden", "", "a b", "a/b", "a[1]", "<x>", "a\nb",
                         "x\r"};
  for (const char* n : names) EXPECT_EQ(ValidHubName(n), hubstore::ValidHubName(n)) << n;
  EXPECT_TRUE(ValidHubName(std::string(64, 'h').c_str()));
  EXPECT_FALSE(ValidHubName(std::string(65, 'h').c_str()));
  EXPECT_FALSE(ValidHubName(nullptr));
}

TEST(HubListNames, ListValuesStayOnOneLineWithoutMarkup) {
  EXPECT_TRUE(ValidListValue("R&D \"west\" 'hub'"));
  for (const char* v : {"", "a\nb", "a\rb", "a\tb", "<Alias>", "x>y"}) EXPECT_FALSE(ValidListValue(v)) << v;
  EXPECT_FALSE(ValidListValue(std::string(256, 'a').c_str()));
}

class StartCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    store_ = temp_.path();
    DSC1_SetHubStore(store_.c_str());
    hubs_ = WSQL_NewHubList();
  }
  void TearDown() override {
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs_->RemoveFirst())) delete hub;
    delete hubs_;
    DSC1_SetHubStore(nullptr);
  }
  void Add(const char* rvn, const char* service, const char* alias) {
    hubs_->AppendEntry(new WSQL_Hub(rvn, service, alias, nullptr));
  }
  std::string Check(const WSQL_Anchor* anchor = nullptr) { return CheckStartHubs(anchor, hubs_, "/h/xspxhubs.xml"); }
  xsp_test::TempDir temp_{"hubcheck"};
  std::string store_;
  LinkedList* hubs_ = nullptr;
};

TEST_F(StartCheck, TwoHubsClaimingOneServiceAreNamedWithIt) {
  Add("HUBA", "alpha", "A");
  Add("HUBB", "ALPHA", "B");
  std::string why = Check();
  EXPECT_NE(why.find("alias \"A\" (RVN_Name HUBA)"), std::string::npos) << why;
  EXPECT_NE(why.find("alias \"B\" (RVN_Name HUBB)"), std::string::npos) << why;
  EXPECT_NE(why.find("\"alpha\""), std::string::npos) << why;
  EXPECT_NE(why.find("/h/xspxhubs.xml"), std::string::npos) << why;
}

TEST_F(StartCheck, TwoHubsWithoutServiceNameClashToo) {
  Add("HUBA", "", "A");
  Add("HUBB", "", "B");
  std::string why = Check();
  EXPECT_NE(why.find("no Service_Name"), std::string::npos) << why;
}

TEST_F(StartCheck, TheLocalHubIsNamedAsSuch) {
  // START mode: the local hub, first of the list, claims "soap".
  Add("LOCAL", "soap", "node1");
  Add("HUBB", "soap", "B");
  WSQL_Anchor anchor{};
  anchor.flags = WSQL_ANCHOR_START;
  std::string why = Check(&anchor);
  EXPECT_NE(why.find("the local hub, alias \"node1\""), std::string::npos) << why;
  EXPECT_NE(why.find("alias \"B\""), std::string::npos) << why;
}

TEST_F(StartCheck, UnroutableServiceNameAndMissingDatabaseAreRefused) {
  Add("HUBA", "_xsp", "A");
  EXPECT_NE(Check().find("\"_xsp\""), std::string::npos);
  delete static_cast<WSQL_Hub*>(hubs_->RemoveFirst());
  Add("HUB_MISSING", "alpha", "M");
  std::string why = Check();
  EXPECT_NE(why.find("HUB_MISSING.db"), std::string::npos) << why;
  EXPECT_NE(why.find(store_), std::string::npos) << why;
}

// The editors: values are checked and escaped, and a hub that would clash
// with one served or listed is refused before anything starts.
class AddHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    WSQL_SetFileDirectory(dir_.c_str());
    WSQL_ClearGatewayStop();
    delete WSQL_TakeHubList();
    std::ofstream(dir_ + "/xspxhubs.xml")
        << "<ENTERPRISE>\n\n<HUB>\n<RVN_Name>HUBA</RVN_Name>\n<Service_Name>alpha</Service_Name>\n<Alias>A</Alias>\n"
           "</HUB>\n\n</ENTERPRISE>\n";
    WSQL_AppendHub(new WSQL_Hub("HUBS", "served", "S", nullptr));
  }
  void TearDown() override {
    // The gateway's own stop: a hub thread that registers after the stop
    // walk sees the stop and deletes its server itself.
    stopServer(nullptr);
    if (LinkedList* list = WSQL_TakeHubList()) {
      while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(list->RemoveFirst())) {
        if (hub->hasThread()) pthread_join(*hub->getThreadID(), nullptr);
        delete hub;
      }
      delete list;
    }
  }
  std::string File() {
    std::ifstream in(dir_ + "/xspxhubs.xml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  xsp_test::TempDir temp_{"addhub"};
  xsp_test::ScopedEnv noHubFile_{"XSP_HUB_FILE", nullptr};
  // A hub added here really listens: never on the default port.
  xsp_test::ScopedEnv anyPort_{"XSP_HTTP_PORT", "0"};
  std::string dir_;
};

TEST_F(AddHub, RefusesValuesAndClashesWithoutStartingOrWriting) {
  struct {
    const char* rvn;
    const char* service;
    const char* alias;
    const char* suffix;
    int rc;
  } cases[] = {
      {"HUB B", "beta", "B", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"<HUB>", "beta", "B", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "beta", "B", "19\n20", WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "be/ta", "B", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "_xsp", "B", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "beta", "B\n</Alias></HUB><HUB>", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "beta", "<b>", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "beta", "", nullptr, WSQL_ADDHUB_BAD_VALUE},
      {"HUBB", "beta", "a", nullptr, WSQL_ADDHUB_DUPLICATE},       // the file's alias A
      {"HUBB", "ALPHA", "B", nullptr, WSQL_ADDHUB_DUPLICATE},      // the file's service alpha
      {"HUBB", "beta", "s", nullptr, WSQL_ADDHUB_DUPLICATE},       // the served hub's alias
      {"HUBB", "served", "B", nullptr, WSQL_ADDHUB_DUPLICATE},     // the served hub's service
  };
  const std::string before = File();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rvn) + " / " + c.service + " / " + c.alias);
    EXPECT_EQ(WSQL_Add_New_Hub(c.rvn, c.service, c.alias, c.suffix), c.rc);
    EXPECT_EQ(File(), before);
    EXPECT_EQ(WSQL_HubList()->NumEntries(), 1);
  }
}

TEST_F(AddHub, WritesEscapedValuesThatReadBack) {
  ASSERT_EQ(WSQL_Add_New_Hub("HUBB", "beta", "R&D \"west\"", "1920"), 0);
  std::string text = File();
  EXPECT_NE(text.find("<RVN_Name>HUBB[1920]</RVN_Name>\n<Service_Name>beta</Service_Name>\n"
                      "<Alias>R&amp;D &quot;west&quot;</Alias>\n"),
            std::string::npos)
      << text;
  FILE* f = fopen((dir_ + "/xspxhubs.xml").c_str(), "r");
  LinkedList* hubs = WSQL_process_hub_file(nullptr, f);
  fclose(f);
  ASSERT_NE(hubs, nullptr);
  std::vector<std::string> aliases;
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) {
    aliases.push_back(hub->getAliasName());
    delete hub;
  }
  delete hubs;
  EXPECT_EQ(aliases, (std::vector<std::string>{"A", "R&D \"west\""}));
  // The same alias again is a duplicate now.
  EXPECT_EQ(WSQL_Add_New_Hub("HUBC", "gamma", "r&d \"WEST\"", nullptr), WSQL_ADDHUB_DUPLICATE);
}

TEST_F(AddHub, WithoutAFileCreatesOneThatServesWhatRunsNow) {
  ASSERT_EQ(std::remove((dir_ + "/xspxhubs.xml").c_str()), 0);
  std::string why;
  ASSERT_EQ(WSQL_AddNewHub("HUBB", "beta", "B", nullptr, &why), 0) << why;
  EXPECT_EQ(File(),
            "<ENTERPRISE>\n\n<HUB>\n<RVN_Name>HUBS</RVN_Name>\n<Service_Name>served</Service_Name>\n<Alias>S</Alias>\n"
            "</HUB>\n\n\n<HUB>\n<RVN_Name>HUBB</RVN_Name>\n<Service_Name>beta</Service_Name>\n<Alias>B</Alias>\n"
            "</HUB>\n\n</ENTERPRISE>\n");
  WSQL_HubFileListing listing = WSQL_ListHubFile();
  ASSERT_TRUE(listing.exists);
  ASSERT_EQ(listing.hubs.size(), 2u);
  EXPECT_EQ(listing.hubs[1].position, 2);
  EXPECT_EQ(listing.hubs[1].alias, "B");
}

TEST_F(AddHub, IsRefusedPastTheMostHubs) {
  // One hub is served (S) and one listed (A): a second of either is too many.
  for (const char* most : {"1", "2"}) {
    SCOPED_TRACE(most);
    xsp_test::ScopedEnv limit("XSP_MAX_HUBS", most);
    const std::string before = File();
    std::string why;
    if (std::string(most) == "1") {
      EXPECT_EQ(WSQL_AddNewHub("HUBB", "beta", "B", nullptr, &why), kStatusNoMemory);
      EXPECT_NE(why.find("XSP_MAX_HUBS allows (1)"), std::string::npos) << why;
      EXPECT_EQ(File(), before);
      EXPECT_EQ(WSQL_HubList()->NumEntries(), 1);
    } else {
      EXPECT_EQ(WSQL_AddNewHub("HUBB", "beta", "B", nullptr, &why), 0) << why;
      EXPECT_EQ(WSQL_AddNewHub("HUBC", "gamma", "C", nullptr, &why), kStatusNoMemory);
    }
  }
  xsp_test::ScopedEnv nonsense("XSP_MAX_HUBS", "64x");
  EXPECT_EQ(WSQL_MaxHubs(), 64);
}

TEST_F(AddHub, ARemovalChosenFromAnOlderListChangesNothing) {
  WSQL_HubFileListing shown = WSQL_ListHubFile();
  ASSERT_EQ(shown.hubs.size(), 1u);
  // Another administrator adds a hub after the list was shown.
  ASSERT_EQ(WSQL_Add_New_Hub("HUBB", "beta", "B", nullptr), 0);
  const std::string afterAdd = File();
  bool changed = false;
  EXPECT_EQ(WSQL_RemoveListedHubs("#1", shown.version, &changed), kStatusFailed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(File(), afterAdd);
  WSQL_HubFileListing now = WSQL_ListHubFile();
  EXPECT_NE(now.version, shown.version);
  ASSERT_EQ(WSQL_RemoveListedHubs("#1", now.version, &changed), 0);
  EXPECT_FALSE(changed);
  ASSERT_EQ(WSQL_ListHubFile().hubs.size(), 1u);
  EXPECT_EQ(WSQL_ListHubFile().hubs[0].alias, "B");
}

// A stop that comes while a hub added at run time brings up its server:
// the hook runs the gateway's stop on the hub's own thread at each point of
// its start, and the thread must end whichever point the stop meets.
WSQL_ServiceThreadPoint g_stopAt;
bool g_hubListedAtStop = false;

void StopAtPoint(WSQL_Hub* hub, WSQL_ServiceThreadPoint point) {
  if (point != g_stopAt) return;
  // The stop walk can only reach a hub that is on the list.
  char alias[256];
  snprintf(alias, sizeof alias, "%s", hub->getAliasName());
  g_hubListedAtStop = searchHubList(alias) == hub;
  stopServer(nullptr);
}

TEST_F(AddHub, AStopDuringTheNewHubsStartEndsItsThread) {
  struct {
    WSQL_ServiceThreadPoint point;
    const char* name;
  } cases[] = {
      {WSQL_ServiceThreadPoint::kBeforeRegister, "before it registers"},
      {WSQL_ServiceThreadPoint::kBeforeListen, "after it registered, before it listens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WSQL_ClearGatewayStop();
    g_stopAt = c.point;
    g_hubListedAtStop = false;
    WSQL_SetServiceThreadHook(StopAtPoint);
    ASSERT_EQ(WSQL_Add_New_Hub("HUBB", "beta", "B", nullptr), 0);
    WSQL_Hub* added = searchHubList(const_cast<char*>("B"));
    ASSERT_NE(added, nullptr);
    // Bounded so that a thread left listening fails the test instead of
    // hanging it.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    int joined = pthread_timedjoin_np(*added->getThreadID(), nullptr, &deadline);
    WSQL_SetServiceThreadHook(nullptr);
    ASSERT_EQ(joined, 0) << "the hub's thread still listens after the stop";
    added->setHasThread(false);
    EXPECT_TRUE(g_hubListedAtStop);
    WSQL_HubList()->RemoveEntry(added);
    delete added;
    // The file keeps the hub: take it out again for the next case.
    ASSERT_EQ(WSQL_Remove_Hubs("#2"), 0);
  }
}

TEST_F(AddHub, IsRefusedOnceAStopHasBegun) {
  stopServer(nullptr);
  const std::string before = File();
  EXPECT_EQ(WSQL_Add_New_Hub("HUBB", "beta", "B", nullptr), kStatusWrongState);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(WSQL_HubList()->NumEntries(), 1);
}

}  // namespace
