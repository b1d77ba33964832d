#include "foundation/linked_list.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> destroyed;
void RecordDestroy(void* v) { destroyed.push_back(static_cast<const char*>(v)); }

std::string Walk(LinkedList& l) {
  LinkedListIter it(&l);
  std::string out;
  while (void* v = it.Next()) out += static_cast<const char*>(v);
  return out;
}

char A[] = "a", B[] = "b", C[] = "c", D[] = "d";

class LinkedListTest : public ::testing::Test {
 protected:
  void SetUp() override { destroyed.clear(); }
};

TEST_F(LinkedListTest, AddAndAppendOrder) {
  LinkedList l(RecordDestroy);
  l.AddEntry(A);
  l.AddEntry(B);
  l.AppendEntry(C);
  EXPECT_EQ(Walk(l), "bac");
  EXPECT_EQ(l.NumEntries(), 3);
}

TEST_F(LinkedListTest, InsertDuringWalkIsVisitedAtTheEnd) {
  LinkedList l(nullptr);
  l.AddEntry(A);
  l.AddEntry(B);
  l.AppendEntry(C);
  {
    LinkedListIter it(&l);
    EXPECT_EQ(it.Next(), B);
    EXPECT_EQ(it.Next(), A);
    l.AddEntry(D);
    EXPECT_EQ(it.Next(), C);
    EXPECT_EQ(it.Next(), D);
    EXPECT_EQ(it.Next(), nullptr);
  }
  EXPECT_EQ(Walk(l), "dbac");
}

TEST_F(LinkedListTest, RemoveDuringWalkIsDeferredUntilIteratorEnds) {
  LinkedList l(RecordDestroy);
  l.AppendEntry(A);
  l.AppendEntry(B);
  l.AppendEntry(C);
  {
    LinkedListIter it(&l);
    EXPECT_EQ(it.Next(), A);
    EXPECT_EQ(it.Next(), B);
    EXPECT_EQ(it.Remove(), 0);
    EXPECT_EQ(l.NumEntries(), 2);
    EXPECT_FALSE(l.OnList(B));
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(it.Next(), C);
    EXPECT_EQ(it.Next(), nullptr);
  }
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0], "b");
  EXPECT_EQ(Walk(l), "ac");
}

TEST_F(LinkedListTest, TwoIteratorsDeferUntilTheSecondEnds) {
  LinkedList l(RecordDestroy);
  l.AppendEntry(A);
  l.AppendEntry(B);
  auto* first = new LinkedListIter(&l);
  auto* second = new LinkedListIter(&l);
  EXPECT_EQ(first->Next(), A);
  EXPECT_EQ(second->Next(), A);
  EXPECT_EQ(l.RemoveEntry(A), 0);
  delete first;
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(second->Next(), B);
  delete second;
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(Walk(l), "b");
}

TEST_F(LinkedListTest, RemoveEntryTakesFirstLiveOccurrence) {
  LinkedList l(nullptr);
  l.AppendEntry(A);
  l.AppendEntry(B);
  l.AppendEntry(A);
  EXPECT_EQ(l.RemoveEntry(A), 0);
  EXPECT_EQ(Walk(l), "ba");
  EXPECT_EQ(l.RemoveEntry(C), 5);
  l.ChangeValue(C, D);  // absent: nothing happens
  l.ChangeValue(B, D);
  EXPECT_EQ(Walk(l), "da");
}

TEST_F(LinkedListTest, NextAfterEndAndResetRestart) {
  LinkedList l(nullptr);
  l.AppendEntry(A);
  l.AppendEntry(B);
  LinkedListIter it(&l);
  EXPECT_EQ(it.Next(), A);
  EXPECT_EQ(it.Next(), B);
  EXPECT_EQ(it.Next(), nullptr);
  EXPECT_EQ(it.Next(), A);
  it.Reset();
  EXPECT_EQ(it.Next(), A);
  EXPECT_EQ(it.Remove(), 0);
  it.Reset();
  EXPECT_EQ(it.Remove(), 5);
}

TEST_F(LinkedListTest, HeadRemovalAndEmptying) {
  LinkedList l(RecordDestroy);
  l.AppendEntry(A);
  l.AppendEntry(B);
  EXPECT_EQ(l.RemoveFirst(), A);
  EXPECT_EQ(l.getHeadUnshared()->Value(), B);
  EXPECT_EQ(l.RemoveEntry(B), 0);
  EXPECT_EQ(l.getHeadUnshared(), nullptr);
  EXPECT_EQ(l.RemoveFirst(), nullptr);
  EXPECT_EQ(destroyed.size(), 2u);
}

TEST_F(LinkedListTest, ClearDuringWalkMarksEverything) {
  LinkedList l(RecordDestroy);
  l.AppendEntry(A);
  l.AppendEntry(B);
  l.AppendEntry(C);
  {
    LinkedListIter it(&l);
    it.Next();
    l.Clear();
    EXPECT_EQ(l.NumEntries(), 0);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ(destroyed.size(), 3u);
  EXPECT_EQ(l.getHeadUnshared(), nullptr);
}

TEST_F(LinkedListTest, DestructorDestroysValuesEvenWithMarks) {
  auto* l = new LinkedList(RecordDestroy);
  l->AppendEntry(A);
  l->AppendEntry(B);
  auto* it = new LinkedListIter(l);
  it->Next();
  it->Remove();
  // Deleting a list that an iterator still uses is a caller error; the list
  // still destroys every value it held.
  delete l;
  EXPECT_EQ(destroyed.size(), 2u);
  ::operator delete(it);  // the list is gone; do not run the iterator's destructor
}

TEST_F(LinkedListTest, UnguardedListNeverFreesValues) {
  LinkedList l(nullptr, nullptr);
  l.AppendEntry(A);
  l.Clear();
  EXPECT_EQ(l.NumEntries(), 0);
  EXPECT_TRUE(destroyed.empty());
}

TEST(LinkedListConcurrency, RemovalFromAnotherThreadDuringWalks) {
  std::atomic<int> freed{0};
  static std::atomic<int>* counter;
  counter = &freed;
  LinkedList l([](void* v) {
    counter->fetch_add(1);
    delete static_cast<int*>(v);
  });
  const int n = 2000;
  std::vector<int*> values;
  for (int i = 0; i < n; ++i) {
    values.push_back(new int(i));
    l.AppendEntry(values.back());
  }
  std::thread walker([&] {
    for (int round = 0; round < 50; ++round) {
      LinkedListIter it(&l);
      while (void* v = it.Next()) {
        volatile int x = *static_cast<int*>(v);  // must never be freed under us
        (void)x;
      }
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < n; i += 2) l.RemoveEntry(values[i]);
  });
  walker.join();
  remover.join();
  EXPECT_EQ(l.NumEntries(), n / 2);
  EXPECT_EQ(freed.load(), n / 2);
}

// A walk that holds the lock throughout sees what an iterator would: the
// live values in order, never one a running iterator has marked removed,
// and it leaves the marks for that iterator to reclaim.
TEST_F(LinkedListTest, LockedWalkSkipsMarkedValuesAndStopsOnRequest) {
  LinkedList l(RecordDestroy);
  l.AppendEntry(A);
  l.AppendEntry(B);
  l.AppendEntry(C);
  l.AppendEntry(D);
  auto walked = [&l](const char* stopAt) {
    std::string out;
    l.ForEach([&](void* v) {
      out += static_cast<const char*>(v);
      return !stopAt || std::string(static_cast<const char*>(v)) != stopAt;
    });
    return out;
  };
  {
    LinkedListIter it(&l);
    EXPECT_EQ(it.Next(), A);
    EXPECT_EQ(it.Remove(), 0);
    EXPECT_EQ(l.RemoveEntry(C), 0);
    EXPECT_EQ(walked(nullptr), "bd");
    EXPECT_EQ(walked("b"), "b");
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(it.Next(), B);
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(walked(nullptr), "bd");
  LinkedList empty(nullptr);
  empty.ForEach([](void*) {
    ADD_FAILURE() << "an empty list has nothing to visit";
    return true;
  });
}

TEST(LinkedListConcurrency, LockedWalksBesideAdditionsAndRemovals) {
  LinkedList l([](void* v) { delete static_cast<int*>(v); });
  const int n = 2000;
  std::vector<int*> values;
  for (int i = 0; i < n; ++i) {
    values.push_back(new int(i));
    l.AppendEntry(values.back());
  }
  std::atomic<long> sum{0};
  std::thread walker([&] {
    for (int round = 0; round < 50; ++round) {
      long s = 0;
      l.ForEach([&](void* v) {
        s += *static_cast<int*>(v);  // must never be freed under us
        return true;
      });
      sum += s;
    }
  });
  // A second reader, by the other calls that share the lock.
  std::atomic<int> badCounts{0};
  std::thread finder([&] {
    for (int round = 0; round < 200; ++round) {
      void* found = l.FindValue([&](void* v) { return *static_cast<int*>(v) == n - 1; });
      if (!found || !l.OnList(found)) ++badCounts;  // the last value is never removed
      const int count = l.NumEntries();
      if (count < n / 2 || count > n) ++badCounts;
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < n; i += 2) {
      l.RemoveEntry(values[i]);
      l.AppendEntry(new int(0));
    }
  });
  walker.join();
  finder.join();
  changer.join();
  EXPECT_EQ(l.NumEntries(), n);
  EXPECT_GT(sum.load(), 0);
  EXPECT_EQ(0, badCounts.load());
}

// Walks that only read a list with a lock of its own share the lock: two
// threads are inside walks of one list at the same time. Each visit waits
// (bounded) for the other thread to be inside its walk as well, which a
// lock held alone would never allow.
TEST(LinkedListConcurrency, ReadersOfOneListWalkTogether) {
  LinkedList l(nullptr);
  int value = 1;
  ASSERT_EQ(0, l.AppendEntry(&value));
  struct Case {
    const char* what;
    bool byFind;  // FindValue, else ForEach
  } cases[] = {{"two ForEach walks", false}, {"two FindValue searches", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> inside{0};
    std::atomic<int> metTheOther{0};
    auto visit = [&](void*) {
      ++inside;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inside.load() < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      if (inside.load() >= 2) ++metTheOther;
      return c.byFind;  // FindValue stops at true, ForEach goes on
    };
    auto walk = [&] {
      if (c.byFind) l.FindValue(visit);
      else l.ForEach(visit);
    };
    std::thread first(walk), second(walk);
    first.join();
    second.join();
    EXPECT_EQ(2, metTheOther.load());
  }
}

}  // namespace

// The 16-bit counters bound a list: an addition past the limit is refused
// and leaves the list as it was, and clearing still reaches every element.
TEST(LinkedListLimit, AdditionPastTheLimitFailsAndClearFreesEverything) {
  static int destroyedCount;
  destroyedCount = 0;
  static char value;
  auto count = [](void*) { ++destroyedCount; };
  struct Case {
    const char* name;
    bool append;
    bool clearInsteadOfDelete;
  } cases[] = {{"AddEntry, then the destructor", false, false}, {"AppendEntry, then Clear", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    destroyedCount = 0;
    auto* l = new LinkedList(count);
    for (int i = 0; i < LinkedList::kMaxEntries; ++i) ASSERT_EQ(0, c.append ? l->AppendEntry(&value) : l->AddEntry(&value));
    EXPECT_EQ(LinkedList::kFull, l->AddEntry(&value));
    EXPECT_EQ(LinkedList::kFull, l->AppendEntry(&value));
    EXPECT_EQ(LinkedList::kMaxEntries, l->NumEntries());
    if (c.clearInsteadOfDelete) {
      l->Clear();
      EXPECT_EQ(LinkedList::kMaxEntries, destroyedCount);
      EXPECT_EQ(0, l->NumEntries());
      EXPECT_EQ(nullptr, l->getHeadUnshared());
      EXPECT_EQ(0, l->AppendEntry(&value));  // room again
      delete l;
      EXPECT_EQ(LinkedList::kMaxEntries + 1, destroyedCount);
    } else {
      delete l;
      EXPECT_EQ(LinkedList::kMaxEntries, destroyedCount);
    }
  }
}

// Elements marked removed during a walk are still linked: they count
// against the limit until the walk ends.
TEST(LinkedListLimit, MarkedElementsHoldTheirPlaceUntilTheWalkEnds) {
  static int destroyedCount;
  destroyedCount = 0;
  static char value;
  LinkedList l([](void*) { ++destroyedCount; });
  for (int i = 0; i < LinkedList::kMaxEntries; ++i) ASSERT_EQ(0, l.AppendEntry(&value));
  {
    LinkedListIter it(&l);
    ASSERT_NE(nullptr, it.Next());
    ASSERT_EQ(0, it.Remove());
    EXPECT_EQ(LinkedList::kMaxEntries - 1, l.NumEntries());
    EXPECT_EQ(LinkedList::kFull, l.AppendEntry(&value));
    l.Clear();
    EXPECT_EQ(0, destroyedCount);
  }
  EXPECT_EQ(LinkedList::kMaxEntries, destroyedCount);
  EXPECT_EQ(0, l.AppendEntry(&value));
}

namespace {

// A list kept by a thread-exit clean-up that runs after the thread has
// given its spare elements back: its elements must still be freed whole.
struct ExitTimeList {
  LinkedList list{nullptr, nullptr};
  ~ExitTimeList() { list.Clear(); }
};

}  // namespace

// Elements are reused by the thread that freed them: one made on one thread
// and freed on another serves the second thread's next lists, elements
// freed at thread exit after the spares are gone are freed at once, and
// every list keeps its order and values throughout.
TEST(LinkedListSpares, ElementsCrossThreadsAndOutliveTheirSpares) {
  LinkedList shared([](void*) {});
  for (int i = 0; i < 300; ++i) shared.AppendEntry(&shared);
  std::thread freer([&] {
    thread_local ExitTimeList kept;  // made before this thread's spares
    kept.list.AppendEntry(A);
    shared.Clear();  // the producer's elements become this thread's spares
    for (int round = 0; round < 3; ++round) {
      LinkedList mine(nullptr, nullptr);
      for (char* v : {A, B, C, D}) mine.AppendEntry(v);
      EXPECT_EQ(Walk(mine), "abcd");
    }
    kept.list.AppendEntry(B);
    EXPECT_EQ(Walk(kept.list), "ab");
  });
  freer.join();
  EXPECT_EQ(shared.NumEntries(), 0);
  LinkedList after(nullptr, nullptr);
  after.AddEntry(B);
  after.AddEntry(A);
  EXPECT_EQ(Walk(after), "ab");
}

namespace {

// Whether the thread is asleep in a futex wait: blocked on a lock (the
// threads below wait on nothing else).
bool WaitsOnALock(long tid) {
  std::ifstream syscallNow("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return syscallNow >> number && number == SYS_futex;
}

}  // namespace

// A change waiting for a walk to end goes before walks begun after it:
// were later walks let in, readers whose walks keep overlapping would hold
// a change off for ever. One walk holds the list, a change waits behind
// it, a second walk begins: when the first walk ends, the second sees the
// change made.
TEST(LinkedListConcurrency, ChangeWaitingForAWalkGoesBeforeLaterWalks) {
  LinkedList l(nullptr);
  int first = 1, added = 2;
  ASSERT_EQ(0, l.AppendEntry(&first));
  std::atomic<bool> holding{false}, letGo{false};
  std::thread holder([&] {
    l.ForEach([&](void*) {
      holding = true;
      while (!letGo.load()) std::this_thread::yield();
      return true;
    });
  });
  while (!holding.load()) std::this_thread::yield();
  std::atomic<long> changerTid{0};
  std::thread changer([&] {
    changerTid = syscall(SYS_gettid);
    EXPECT_EQ(0, l.AppendEntry(&added));
  });
  while (!changerTid.load() || !WaitsOnALock(changerTid.load())) std::this_thread::yield();
  std::atomic<long> laterTid{0};
  std::atomic<int> seen{-1};
  std::thread later([&] {
    laterTid = syscall(SYS_gettid);
    int count = 0;
    l.ForEach([&](void*) {
      ++count;
      return true;
    });
    seen = count;
  });
  while (seen.load() < 0 && (!laterTid.load() || !WaitsOnALock(laterTid.load()))) std::this_thread::yield();
  letGo = true;
  holder.join();
  changer.join();
  later.join();
  EXPECT_EQ(2, seen.load()) << "a walk begun after the change went before it";
}
