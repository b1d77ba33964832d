// The hub's caches: objects, and many request threads filling and reading
// the caches of one hub at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/demo_hub.h"
#include "hub/caches/cache_objects.h"
#include "hub/caches/unknown_names.h"
#include "hub/hub.h"
#include "platform/trace.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(CacheObjects, TextsAreCutAndTrimmed) {
  Application appl("XLZ AGENT ", 10, "06.30.00.01.99", 14, "AB", 2, "12612210000000001234", 20);
  EXPECT_STREQ("XLZ", appl.getApplName());
  EXPECT_STREQ("06.30.00.0", appl.getVersion());
  EXPECT_STREQ("AB", appl.getLevel());
  EXPECT_STREQ("1261221000000000", appl.getTimestamp());

  ManagedObj mo("Web_Tier   ", 11, "A,B", 3);
  EXPECT_STREQ("Web_Tier", mo.getName());
  EXPECT_STREQ("A,B", mo.getNode());

  SitTemplate t("Linux_Health  ", 14, "Warning ", 8);
  EXPECT_STREQ("Linux_Health", t.getTemplate());
  EXPECT_STREQ("Warning", t.getState());

  Node n("WEB01:LZ   ", 11);
  EXPECT_STREQ("WEB01:LZ", n.getName());
  EXPECT_EQ("", n.getThrunodeText());
  EXPECT_EQ(0, n.getOnline());
  n.setOnline("Yes");
  EXPECT_EQ('Y', n.getOnline());
  EXPECT_EQ(nullptr, n.lookupNodeAppl("XLZ"));
}

TEST(CacheObjects, ManagedObjectTakesNodeListMembersOnce) {
  Node a("A"), b("B"), list("*L");
  auto* members = new LinkedList(static_cast<LinkedListDestroy>(nullptr));
  members->AppendEntry(&a);
  members->AppendEntry(&b);
  list.addNodeList(members);
  ManagedObj mo("M", 1, "*L,A", 4);
  EXPECT_EQ(0, mo.addMS(&list));
  EXPECT_EQ(0, mo.addMS(&list));
  EXPECT_EQ(2, mo.getMSList()->NumEntries());
  EXPECT_TRUE(mo.getMSList()->OnList(&a));
  EXPECT_TRUE(mo.getMSList()->OnList(&b));
  EXPECT_FALSE(mo.getMSList()->OnList(&list));
}

// Counts the statements the hub's caches run, by their text.
class StatementLog {
 public:
  StatementLog() {
    saved_ = TRC1_GetMask();
    TRC1_SetMask(TRC_ERROR | TRC_FLOW);
    TRC1_SetSink(&StatementLog::sink, this);
  }
  ~StatementLog() {
    TRC1_SetSink(nullptr, nullptr);
    TRC1_SetMask(saved_);
  }
  int count(const std::string& what) {
    std::lock_guard<std::mutex> g(mutex_);
    int n = 0;
    for (size_t p = text_.find(what); p != std::string::npos; p = text_.find(what, p + 1)) ++n;
    return n;
  }

 private:
  static void sink(const char* line, void* arg) {
    auto* self = static_cast<StatementLog*>(arg);
    if (!std::strstr(line, "SQL: ~")) return;
    std::lock_guard<std::mutex> g(self->mutex_);
    self->text_ += line;
    self->text_ += '\n';
  }
  unsigned saved_;
  std::mutex mutex_;
  std::string text_;
};

TEST(HubCaches, ConcurrentRequestThreadsFillEachEntryOnce) {
  engine_test::DemoHub demo;
  ASSERT_EQ("", demo.error);
  WSQL_Hub* hub = demo.hub.get();
  StatementLog log;
  const char* situations[] = {"XLZ_CPU_Busy", "XLZ_Disk_Full", "XDB_Instance_Down", "NO_SUCH_SITUATION"};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const char* sit = situations[(t + i) % 4];
        LinkedList* templates = hub->getCachedTempsForSit(sit);
        if ((templates == nullptr) != (std::strcmp(sit, "NO_SUCH_SITUATION") == 0)) ++failures;
        if (templates) {
          LinkedListIter it(templates);
          while (auto* tmpl = static_cast<SitTemplate*>(it.Next()))
            if (!tmpl->getMOList() || tmpl->getMOList()->NumEntries() == 0) ++failures;
        }
        Node* linux = hub->lookupCachedNode("*LINUX_SYSTEM");
        if (!linux || !linux->getNodeList() || linux->getNodeList()->NumEntries() != 5) ++failures;
        if (hub->refreshCachedNodeStatus("*ALL_RVN") != 0) ++failures;
        Node* web = hub->lookupCachedNode("WEB01:LZ");
        if (!web || web->getOnline() != 'Y' || !web->lookupNodeAppl("XLZ")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  // Each situation's templates, each node list and the node status were
  // read once, however many threads asked.
  for (const char* sit : situations)
    EXPECT_EQ(1, log.count(std::string("WHERE NAME = \"") + sit + "\"")) << sit;
  EXPECT_EQ(1, log.count("WHERE NODELIST = \"*ALL_RVN\" OR NODELIST = \"*HUB\""));
  EXPECT_EQ(1, log.count("WHERE NODELIST = \"*LINUX_SYSTEM\""));
  EXPECT_EQ(1, log.count("FROM Q9SRV.INODESTS"));
  EXPECT_EQ(1, log.count("FROM SYSTEM.SYSAPPLS AT (\"WEB01:LZ\")"));
}

// A request that asks for the node status while another request's first
// refresh of it runs sees that refresh's marks once its own call returns:
// the list's refresh stamp, set as the refresh begins, does not pass for a
// finished refresh.
TEST(HubCaches, AStatusAskedForDuringTheFirstRefreshHasItsMarks) {
  for (int round = 0; round < 25; ++round) {
    engine_test::DemoHub demo;
    ASSERT_EQ("", demo.error);
    WSQL_Hub* hub = demo.hub.get();
    ASSERT_NE(nullptr, hub->lookupCachedNode("WEB01:LZ"));
    std::atomic<int> failures{0};
    std::atomic<bool> refreshing{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        if (t == 0) {
          refreshing.store(true);
        } else {
          while (!refreshing.load()) std::this_thread::yield();
        }
        for (int i = 0; i < 50; ++i) {
          if (hub->refreshCachedNodeStatus("*ALL_RVN") != 0) ++failures;
          Node* web = hub->lookupCachedNode("WEB01:LZ");
          if (!web || web->getOnline() != 'Y' || !web->lookupNodeAppl("XLZ")) ++failures;
        }
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(0, failures.load()) << "round " << round;
  }
}

TEST(HubCaches, NamesTheHubDoesNotDefineKeepTheCachesBounded) {
  xsp_test::ScopedEnv unknownNames("XSP_MAX_UNKNOWN_NAMES", "50");
  engine_test::DemoHub demo;
  ASSERT_EQ("", demo.error);
  WSQL_Hub* hub = demo.hub.get();
  Node* linux = hub->lookupCachedNode("*LINUX_SYSTEM");
  ASSERT_NE(nullptr, linux);
  ASSERT_NE(nullptr, hub->getCachedTempsForSit("XLZ_Disk_Full"));
  int nodes, situations;
  {
    WSQL_LockGuard<WSQL_RecursiveLock> hold(hub->getCacheLock());
    nodes = hub->getNodeCache()->NumEntries();
    situations = hub->getSituationCache()->NumEntries();
  }
  StatementLog log;
  // A stream of distinct names, as clients may send them as targets or in
  // the rows of their own statements.
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(nullptr, hub->lookupCachedNode(("NODE_" + n).c_str()));
    EXPECT_EQ(nullptr, hub->getCachedTempsForSit(("SIT_" + n).c_str()));
  }
  {
    WSQL_LockGuard<WSQL_RecursiveLock> hold(hub->getCacheLock());
    EXPECT_EQ(nodes, hub->getNodeCache()->NumEntries());
    EXPECT_EQ(situations, hub->getSituationCache()->NumEntries());
    EXPECT_EQ(50u, hub->getUnknownNodes()->size());
    EXPECT_EQ(50u, hub->getUnknownSituations()->size());
  }
  // The latest names are not asked for again; the oldest were forgotten.
  EXPECT_EQ(nullptr, hub->lookupCachedNode("NODE_1999"));
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("SIT_1999"));
  EXPECT_EQ(1, log.count("WHERE NODELIST = \"NODE_1999\""));
  EXPECT_EQ(1, log.count("WHERE NAME = \"SIT_1999\""));
  EXPECT_EQ(nullptr, hub->lookupCachedNode("NODE_0"));
  EXPECT_EQ(2, log.count("WHERE NODELIST = \"NODE_0\""));
  // What the hub defines stays cached as it was.
  EXPECT_EQ(linux, hub->lookupCachedNode("*LINUX_SYSTEM"));
  EXPECT_NE(nullptr, hub->lookupCachedNode("WEB01:LZ"));
}

// Caches that are full: what the hub defines but cannot be cached is
// answered as not found, and nothing read for it is left behind or half
// linked (the sanitizer build checks for leaks).
TEST(HubCaches, AFullNodeCacheAnswersNotFoundAndKeepsNothingHalfLinked) {
  engine_test::DemoHub demo;
  ASSERT_EQ("", demo.error);
  WSQL_Hub* hub = demo.hub.get();
  // The node cache holds *ALL_RVN and its members first.
  ASSERT_NE(nullptr, hub->lookupCachedNode("WEB01:LZ"));
  LinkedList* nodes;
  {
    WSQL_LockGuard<WSQL_RecursiveLock> hold(hub->getCacheLock());
    nodes = hub->getNodeCache();
  }
  for (int i = 0; nodes->NumEntries() < LinkedList::kMaxEntries; ++i)
    ASSERT_EQ(0, nodes->AppendEntry(new Node(("FILL_" + std::to_string(i)).c_str())));
  const int cached = nodes->NumEntries();
  // A node list the hub defines.
  EXPECT_EQ(nullptr, hub->lookupCachedNode("*LINUX_SYSTEM"));
  // A situation whose managed objects name nodes the cache has no room
  // for: its templates cannot be completed, so it is not cached either.
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("XLZ_Disk_Full"));
  EXPECT_EQ(cached, nodes->NumEntries());
  WSQL_LockGuard<WSQL_RecursiveLock> hold(hub->getCacheLock());
  LinkedList* situations = hub->getSituationCache();
  EXPECT_TRUE(!situations || situations->NumEntries() == 0);
}

TEST(HubCaches, AFullSituationCacheAnswersNotFoundAndIsAskedAgain) {
  engine_test::DemoHub demo;
  ASSERT_EQ("", demo.error);
  WSQL_Hub* hub = demo.hub.get();
  ASSERT_NE(nullptr, hub->getCachedTempsForSit("XLZ_Disk_Full"));
  LinkedList* situations;
  {
    WSQL_LockGuard<WSQL_RecursiveLock> hold(hub->getCacheLock());
    situations = hub->getSituationCache();
  }
  for (int i = 0; situations->NumEntries() < LinkedList::kMaxEntries; ++i)
    ASSERT_EQ(0, situations->AppendEntry(new Situation(("FILL_" + std::to_string(i)).c_str(), nullptr)));
  StatementLog log;
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("XLZ_CPU_Busy"));
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("XLZ_CPU_Busy"));
  EXPECT_EQ(2, log.count("WHERE NAME = \"XLZ_CPU_Busy\""));
  // What was cached before is still answered.
  EXPECT_NE(nullptr, hub->getCachedTempsForSit("XLZ_Disk_Full"));
}

}  // namespace
