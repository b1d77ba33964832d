// The hub registry: look-ups by alias, and the list shared by request
// threads, administrative appends, the start-up walk and the stop walk.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/string_util.h"
#include "hub/hub_registry.h"
#include "tests/support/scoped_env.h"

namespace {

std::atomic<int> destroyed{0};

class CountedHub : public WSQL_Hub {
 public:
  CountedHub(const char* rvn, const char* alias) : WSQL_Hub(rvn, "svc", alias, nullptr) {}
  ~CountedHub() override { destroyed.fetch_add(1); }
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyed = 0;
    delete WSQL_TakeHubList();
  }
  void TearDown() override {
    if (LinkedList* list = WSQL_TakeHubList()) {
      while (void* h = list->RemoveFirst()) delete static_cast<WSQL_Hub*>(h);
      delete list;
    }
    WSQL_DestroyRetiredHubs();
  }
};

TEST_F(Registry, SearchByAliasIgnoresCaseAndFindsTheFirst) {
  char huba[] = "HUBA";
  EXPECT_EQ(nullptr, searchHubList(huba)) << "no list before start-up";

  WSQL_Hub* first = new WSQL_Hub("R1", "s", "huba", nullptr);
  WSQL_Hub* second = new WSQL_Hub("R2", "s", "HubA", nullptr);
  WSQL_Hub* other = new WSQL_Hub("R3", "s", "other", nullptr);
  ASSERT_EQ(0, WSQL_AppendHub(first));
  ASSERT_EQ(0, WSQL_AppendHub(second));
  ASSERT_EQ(0, WSQL_AppendHub(other));
  EXPECT_EQ(first, searchHubList(huba));
  char mixed[] = "OtHeR";
  EXPECT_EQ(other, searchHubList(mixed));
  char missing[] = "hub";
  EXPECT_EQ(nullptr, searchHubList(missing));
  EXPECT_EQ(nullptr, searchHubList(nullptr));

  WSQL_HubList()->RemoveEntry(first);
  delete first;
  EXPECT_EQ(second, searchHubList(huba));
}

TEST_F(Registry, FileDirectoryDefaultsToTheEnvironment) {
  WSQL_SetFileDirectory(nullptr);
  {
    xsp_test::ScopedEnv directory("XSP_DIRECTORY", "/tmp/xsp-files");
    EXPECT_STREQ("/tmp/xsp-files", WSQL_GetFileDirectory());
  }
  EXPECT_STREQ("HTML", WSQL_GetFileDirectory());
  WSQL_SetFileDirectory("www");
  EXPECT_STREQ("www", WSQL_GetFileDirectory());
  EXPECT_STREQ("www", WSQL_FileDirectory);
  WSQL_SetFileDirectory(nullptr);
}

TEST_F(Registry, RetiredHubLivesUntilItsLastPinIsReleased) {
  WSQL_AppendHub(new CountedHub("R1", "a"));
  WSQL_AppendHub(new CountedHub("R2", "b"));
  WSQL_Hub* pinned = WSQL_AcquireHub("A");
  ASSERT_NE(nullptr, pinned);
  EXPECT_EQ(nullptr, WSQL_AcquireHub("zzz"));

  // The start-up thread's walk: remove every hub and retire it.
  {
    LinkedListIter it(WSQL_HubList());
    while (void* v = it.Next()) {
      it.Remove();
      WSQL_RetireHub(static_cast<WSQL_Hub*>(v));
    }
  }
  EXPECT_EQ(0, WSQL_HubList()->NumEntries());
  EXPECT_EQ(0, destroyed.load());
  EXPECT_EQ(1, WSQL_DestroyRetiredHubs()) << "the unpinned hub goes now";
  EXPECT_EQ(1, destroyed.load());
  EXPECT_STREQ("a", pinned->getAliasName()) << "the pinned hub is still alive";
  WSQL_ReleaseHub(pinned);
  EXPECT_EQ(2, destroyed.load());
}

// Request threads search and pin, an administrative thread appends, the
// start-up thread walks, removes and retires, and a stop thread walks, all
// at once. Run under TSan and ASan: no race, no use after free.
TEST_F(Registry, ConcurrentSearchesAppendsWalksAndRemovals) {
  constexpr int kInitial = 8, kAdded = 40, kSearchers = 4;
  for (int i = 0; i < kInitial; ++i) {
    std::string alias = "hub" + std::to_string(i);
    ASSERT_EQ(0, WSQL_AppendHub(new CountedHub("RVN", alias.c_str())));
  }
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};

  std::vector<std::thread> threads;
  for (int s = 0; s < kSearchers; ++s) {
    threads.emplace_back([&, s] {
      while (!stop.load()) {
        for (int i = 0; i < kInitial + kAdded; ++i) {
          std::string alias = "HUB" + std::to_string((i + s) % (kInitial + kAdded));
          if (WSQL_Hub* h = WSQL_AcquireHub(alias.c_str())) {
            // A pinned hub stays readable whatever the other threads do.
            if (WSQL_CaseCompare(h->getAliasName(), alias.c_str()) == 0) found.fetch_add(1);
            WSQL_ReleaseHub(h);
          }
          char buf[32];
          snprintf(buf, sizeof buf, "%s", alias.c_str());
          searchHubList(buf);
        }
      }
    });
  }
  std::thread admin([&] {
    for (int i = kInitial; i < kInitial + kAdded; ++i) {
      std::string alias = "hub" + std::to_string(i);
      WSQL_AppendHub(new CountedHub("RVN", alias.c_str()));
    }
  });
  std::thread stopWalker([&] {
    while (!stop.load()) {
      LinkedListIter it(WSQL_HubList());
      while (void* v = it.Next()) (void)static_cast<WSQL_Hub*>(v)->getRVNName();
    }
  });
  // The start-up thread: keeps walking until every hub has gone, removing
  // each one it sees, as it does after joining each hub thread.
  int removed = 0;
  while (removed < kInitial + kAdded) {
    LinkedListIter it(WSQL_HubList());
    while (void* v = it.Next()) {
      it.Remove();
      WSQL_RetireHub(static_cast<WSQL_Hub*>(v));
      ++removed;
    }
    std::this_thread::yield();
  }
  admin.join();
  stop = true;
  for (auto& t : threads) t.join();
  stopWalker.join();

  EXPECT_EQ(0, WSQL_HubList()->NumEntries());
  EXPECT_EQ(kInitial + kAdded, WSQL_DestroyRetiredHubs());
  EXPECT_EQ(kInitial + kAdded, destroyed.load());
}

}  // namespace
