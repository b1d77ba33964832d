/*
 * Runs the table through single-threaded use, a walk with changes between its steps, and readers
 * and writers on several threads. Each item carries its own key and, optionally, a set in which
 * the destroy callback records that key. The tests compare that set with the expected keys to see
 * which items the table destroyed and which it left to the caller.
 */
#include "platform/hsh/hsh1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
  std::string key;
  std::set<std::string>* destroyed;
};

// strcmp orders by byte value, so "A" sorts before "a" and the two are different keys.
int Compare(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }
const void* KeyOf(const void* item) { return static_cast<const Item*>(item)->key.c_str(); }
// The key is recorded before the item is freed, since the text belongs to the item.
void Destroy(void* item) {
  Item* i = static_cast<Item*>(item);
  if (i->destroyed) i->destroyed->insert(i->key);
  delete i;
}

// Reads each item after the step has released the guard, so it is only fit for tables that no
// other thread deletes from meanwhile.
std::vector<std::string> Walk(HSH1_Table* t) {
  std::vector<std::string> keys;
  HSH1_Cursor c;
  HSH1_Reset(t, &c);
  void* item;
  while (HSH1_Next(&c, &item) == 0) keys.push_back(static_cast<Item*>(item)->key);
  return keys;
}

}  // namespace

TEST(KeyedTable, FindInsertDeleteAndDestroy) {
  std::set<std::string> destroyed;
  HSH1_Table* t = nullptr;
  ASSERT_EQ(HSH1_Create(&t, Compare, KeyOf, Destroy), 0);
  for (const char* k : {"b", "A", "a", "c"}) ASSERT_EQ(HSH1_Insert(t, nullptr, new Item{k, &destroyed}, 0), 0);
  Item* dup = new Item{"a", &destroyed};
  EXPECT_EQ(HSH1_Insert(t, nullptr, dup, 0), HSH1_DUPLICATE);
  void* existing = nullptr;
  EXPECT_EQ(HSH1_InsertOrFind(t, dup, &existing), HSH1_DUPLICATE);
  ASSERT_NE(existing, nullptr);
  EXPECT_NE(existing, dup);
  // Both refused inserts left dup with the test. Freeing it directly bypasses Destroy, so "a" is
  // not recorded, as the check after the first delete confirms.
  delete dup;

  void* found = nullptr;
  EXPECT_EQ(HSH1_Find(t, nullptr, "a", &found), 0);
  EXPECT_EQ(static_cast<Item*>(found)->key, "a");
  EXPECT_EQ(HSH1_Find(t, nullptr, "B", &found), HSH1_NOTFOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"A", "a", "b", "c"}));
  // A scan visits in key order and stops at the first non-zero result.
  std::vector<std::string> scanned;
  EXPECT_EQ(HSH1_Scan(t,
                      [](void* i, void* arg) {
                        auto* out = static_cast<std::vector<std::string>*>(arg);
                        out->push_back(static_cast<Item*>(i)->key);
                        // The third key, "b", makes the size 3 and returns 42, so "c" is not
                        // visited.
                        return out->size() == 3 ? 42 : 0;
                      },
                      &scanned),
            42);
  EXPECT_EQ(scanned, (std::vector<std::string>{"A", "a", "b"}));

  EXPECT_EQ(HSH1_Delete(t, "b"), 0);
  EXPECT_EQ(destroyed, (std::set<std::string>{"b"}));
  EXPECT_EQ(HSH1_Delete(t, "b"), HSH1_NOTFOUND);
  EXPECT_EQ(HSH1_DeleteIf(t, [](const void* i, void*) { return (int)(static_cast<const Item*>(i)->key == "A"); },
                          nullptr),
            1);
  // Four items went in; "b" and "A" are gone, which leaves "a" and "c" for HSH1_Destroy.
  EXPECT_EQ(HSH1_Count(t), 2);
  EXPECT_EQ(HSH1_Destroy(t), 0);
  EXPECT_EQ(destroyed, (std::set<std::string>{"A", "a", "b", "c"}));

  EXPECT_EQ(HSH1_Create(nullptr, Compare, KeyOf, Destroy), HSH1_BADPARM);
  EXPECT_EQ(HSH1_Create(&t, nullptr, KeyOf, Destroy), HSH1_BADPARM);
  EXPECT_EQ(HSH1_Destroy(nullptr), 0);
}

TEST(KeyedTable, WalkSurvivesChangesBetweenSteps) {
  HSH1_Table* t = nullptr;
  ASSERT_EQ(HSH1_Create(&t, Compare, KeyOf, Destroy), 0);
  for (const char* k : {"a", "b", "c", "d", "e"}) HSH1_Insert(t, nullptr, new Item{k, nullptr}, 0);
  HSH1_Cursor c;
  HSH1_Reset(t, &c);
  std::vector<std::string> seen;
  void* item;
  while (HSH1_Next(&c, &item) == 0) {
    // Copied because deleting "b" below frees the item that holds the text.
    std::string k = static_cast<Item*>(item)->key;
    seen.push_back(k);
    if (k == "b") {
      HSH1_Delete(t, "b");  // the current item
      HSH1_Delete(t, "d");  // one ahead
      HSH1_Insert(t, nullptr, new Item{"bb", nullptr}, 0);  // ahead: visited
      HSH1_Insert(t, nullptr, new Item{"a0", nullptr}, 0);  // behind: not
    }
  }
  // After "b" the walk searches for the first key above it and finds "bb", then "c", then "e", as
  // "d" is gone. "a0" sorts between "a" and "b", so it is already passed.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "bb", "c", "e"}));
  EXPECT_EQ(HSH1_Next(&c, &item), HSH1_END);
  HSH1_Destroy(t);
}

TEST(KeyedTable, ConcurrentReadersAndWriters) {
  HSH1_Table* t = nullptr;
  ASSERT_EQ(HSH1_Create(&t, Compare, KeyOf, Destroy), 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([t, w] {
      for (int i = 0; i < 300; ++i) {
        // The writer's number starts the key, so no two writers insert or delete the same one.
        std::string k = std::to_string(w) + "-" + std::to_string(i);
        HSH1_Insert(t, nullptr, new Item{k, nullptr}, 0);
        if (i % 3 == 0) HSH1_Delete(t, k.c_str());
      }
    });
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        void* item;
        // The result is not checked: the key may not be inserted yet. Writer 1 never deletes it,
        // as 5 is not a multiple of 3.
        HSH1_Find(t, nullptr, "1-5", &item);
        // Items may be deleted meanwhile: the walk only counts them.
        HSH1_Cursor c;
        HSH1_Reset(t, &c);
        int n = 0;
        while (HSH1_Next(&c, &item) == 0) ++n;
        // Three writers insert 300 distinct keys each, and a walk only moves up in key order, so
        // it cannot count a key twice.
        EXPECT_LE(n, 900);
      }
    });
  for (auto& th : threads) th.join();
  // Each writer deletes the 100 keys whose i is a multiple of 3 and leaves 200. The count is exact
  // only because every thread has been joined.
  EXPECT_EQ(HSH1_Count(t), 3 * 200);
  HSH1_Destroy(t);
}
