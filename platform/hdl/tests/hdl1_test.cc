#include "platform/hdl/hdl1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(HandleTable, ReleasedNumbersNeverConvertAgain) {
  int a = 0, b = 0;
  uint32_t first = 0, second = 0;
  ASSERT_EQ(0, HDL1_ReserveAlias(&a, &first));
  EXPECT_EQ(&a, HDL1_ConvertAlias(first));
  EXPECT_EQ(0, HDL1_ReleaseAlias(first));
  EXPECT_EQ(nullptr, HDL1_ConvertAlias(first));
  EXPECT_EQ(5, HDL1_ReleaseAlias(first));
  // The same object registered again gets a new number; the old one stays dead.
  ASSERT_EQ(0, HDL1_ReserveAlias(&a, &second));
  EXPECT_NE(second, first);
  EXPECT_EQ(nullptr, HDL1_ConvertAlias(first));
  EXPECT_EQ(&a, HDL1_ConvertAlias(second));
  int visited = 0;
  auto count = [](void*, void* context) { ++*static_cast<int*>(context); };
  EXPECT_EQ(0, HDL1_VisitAlias(second, count, &visited));
  EXPECT_EQ(0, HDL1_ReleaseAlias(second));
  EXPECT_EQ(5, HDL1_VisitAlias(second, count, &visited));
  EXPECT_EQ(5, HDL1_VisitAlias(0, count, &visited));
  EXPECT_EQ(1, visited);
  EXPECT_EQ(nullptr, HDL1_ConvertAlias(0));
  EXPECT_EQ(6, HDL1_ReserveAlias(nullptr, &first));
  EXPECT_EQ(6, HDL1_ReserveAlias(&b, nullptr));
}

TEST(HandleTable, ConcurrentReserveAndReleaseGiveDistinctNumbers) {
  const uint32_t before = HDL1_CountAliases();
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<int> objects(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        uint32_t n = 0;
        ASSERT_EQ(0, HDL1_ReserveAlias(&objects[t], &n));
        ASSERT_EQ(&objects[t], HDL1_ConvertAlias(n));
        got[t].push_back(n);
        if (i % 2) { ASSERT_EQ(0, HDL1_ReleaseAlias(n)); }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(2000u, all.size());
  for (auto& v : got)
    for (size_t i = 0; i < v.size(); i += 2) EXPECT_EQ(0, HDL1_ReleaseAlias(v[i]));
  EXPECT_EQ(before, HDL1_CountAliases());
}

// Numbers stay within the range a signed 32-bit decimal holds, never repeat,
// and do not follow one another: a client that knows its own handle cannot
// reach the neighbouring ones.
TEST(HandleTable, NumbersAreFreshInRangeAndNotSequential) {
  int object = 0;
  const int kCount = 100000;
  std::set<uint32_t> seen;
  uint32_t previous = 0;
  int adjacent = 0;
  for (int i = 0; i < kCount; ++i) {
    uint32_t n = 0;
    ASSERT_EQ(0, HDL1_ReserveAlias(&object, &n));
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, HDL1_MAX_ALIAS);
    ASSERT_TRUE(seen.insert(n).second) << "number " << n << " handed out twice";
    if (previous && (n == previous + 1 || n + 1 == previous)) ++adjacent;
    previous = n;
    // Released at once: a released number is still never handed out again.
    ASSERT_EQ(0, HDL1_ReleaseAlias(n));
    ASSERT_EQ(nullptr, HDL1_ConvertAlias(n));
  }
  EXPECT_EQ(0, adjacent);
  // Spread over the range, not packed at its start.
  EXPECT_GT(*seen.rbegin(), HDL1_MAX_ALIAS / 2);
}

// A visit runs while its alias cannot be released, so an object that its
// owner frees right after releasing the alias is never seen dead or freed
// by a visit, with owners and visitors on the same aliases at once.
TEST(HandleTable, VisitsNeverSeeAnObjectWhoseAliasWasReleased) {
  struct Object {
    std::atomic<bool> alive{true};
  };
  constexpr int kSlots = 8, kRounds = 100000;
  std::atomic<uint32_t> published[kSlots];
  for (auto& slot : published) slot = 0;
  std::atomic<int> owners{2}, deadSeen{0}, visits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto* object = new Object;
        uint32_t alias = 0;
        EXPECT_EQ(0, HDL1_ReserveAlias(object, &alias));
        published[(i * 2 + t) % kSlots] = alias;
        if (i % 256 == 0) {
          // Now and then wait for a visit, so that visits surely overlap.
          const int before = visits.load();
          while (visits.load() == before) std::this_thread::yield();
        }
        EXPECT_EQ(0, HDL1_ReleaseAlias(alias));
        object->alive = false;
        delete object;
      }
      --owners;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      struct Tally {
        std::atomic<int>* dead;
        std::atomic<int>* visits;
      } tally{&deadSeen, &visits};
      auto look = [](void* object, void* context) {
        auto* seen = static_cast<Tally*>(context);
        if (!static_cast<Object*>(object)->alive.load()) ++*seen->dead;
        ++*seen->visits;
      };
      while (owners.load() > 0)
        for (auto& slot : published) HDL1_VisitAlias(slot.load(), look, &tally);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, deadSeen.load());
  EXPECT_GT(visits.load(), 0);
}
