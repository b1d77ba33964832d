// The process catalog is built once, however many threads ask at the same
// time, and each caller sees it complete.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "tests/support/scoped_env.h"

TEST(ProcessCatalog, BuiltOnceUnderConcurrentFirstUse) {
  const char* src = getenv("XSP_SOURCE_DIR");
  std::string base = std::string(src ? src : ".") + "/catalog/tests/data/";
  std::string list = base + "first:" + base + "second";
  xsp_test::ScopedEnv attributeDirectories("QX_ATTRLIB", list);
  ASSERT_EQ(WSQL_CatalogIfMade(), nullptr);

  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  WSQL_Catalog* seen[kThreads] = {};
  size_t cpuColumns[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      seen[i] = WSQL_GetCatalog();
      WSQL_Table* t = seen[i] ? seen[i]->GetTable("XLZ.CPU") : nullptr;
      cpuColumns[i] = t ? t->ColumnList().size() : 0;
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();

  ASSERT_NE(seen[0], nullptr);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]) << i;
    EXPECT_EQ(cpuColumns[i], 2u) << i;  // complete, and read only once
  }
  EXPECT_EQ(WSQL_CatalogIfMade(), seen[0]);
  EXPECT_EQ(seen[0]->NumTables(), 3);

  // Later calls return the same catalog without reading again, even when the
  // setting has changed.
  attributeDirectories.Set("/nonexistent");
  EXPECT_EQ(WSQL_GetCatalog(), seen[0]);
  EXPECT_EQ(seen[0]->NumTables(), 3);
}
