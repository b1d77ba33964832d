/*
 * Keeps caller-owned text keys and item pointers in an ordered map whose order and equality come
 * from the caller's comparison. Look-ups, scans and walk steps hold a shared guard, while inserts
 * and removals hold it exclusively. Both insert calls go through one helper, and removed items
 * leave the map under the guard but are destroyed after it is released. A walk keeps its position
 * in the caller's cursor as a copied key, so each step is a fresh search.
 */
#include "platform/hsh/hsh1.h"

#include <map>
#include <new>
#include <vector>

#include "platform/mutex.h"

namespace {

// Orders the table's key copies with the caller's comparison; transparent so
// that look-ups by a plain text need no copy.
struct KeyOrder {
  HSH1_CompareKeys compare;
  using is_transparent = void;
  // The map compares two stored keys when inserting, and a plain text against a stored key, in
  // either order, when searching; hence three overloads.
  bool operator()(const std::string& a, const std::string& b) const {
    return compare(a.c_str(), b.c_str()) < 0;
  }
  bool operator()(const char* a, const std::string& b) const { return compare(a, b.c_str()) < 0; }
  bool operator()(const std::string& a, const char* b) const { return compare(a.c_str(), b) < 0; }
};

}  // namespace

struct HSH1_Table {
  HSH1_Table(HSH1_CompareKeys c, HSH1_ItemKey k, HSH1_DestroyItem d)
      : items(KeyOrder{c}), key(k), destroy(d) {}
  std::map<std::string, void*, KeyOrder> items GUARDED_BY(guard);
  // The callbacks are set at construction and not changed afterwards, so they are read without the
  // guard.
  HSH1_ItemKey key;
  HSH1_DestroyItem destroy;
  xsp::SharedMutex guard;
};

extern "C" int HSH1_Create(HSH1_Table** table, HSH1_CompareKeys compare, HSH1_ItemKey key,
                           HSH1_DestroyItem destroy) {
  if (!table) return HSH1_BADPARM;
  *table = nullptr;
  // *table is already null here, so a refused call does not leave an old pointer with the caller.
  if (!compare || !key) return HSH1_BADPARM;
  *table = new (std::nothrow) HSH1_Table(compare, key, destroy);
  return *table ? HSH1_OK : HSH1_NOMEMORY;
}

// No other call may be using the table or start later: the guard is deleted along with it.
extern "C" int HSH1_Destroy(HSH1_Table* table) {
  if (!table) return HSH1_OK;
  // The items move out under the guard and are destroyed outside it, as
  // in HSH1_Delete.
  std::map<std::string, void*, KeyOrder> items(KeyOrder{nullptr});
  {
    xsp::WriterMutexLock hold(&table->guard);
    // The swap exchanges the comparisons too. The null one is never called, because the table's
    // map is empty from here on and is only destroyed.
    items.swap(table->items);
  }
  if (table->destroy)
    for (auto& entry : items) table->destroy(entry.second);
  delete table;
  return HSH1_OK;
}

extern "C" int HSH1_Find(HSH1_Table* table, void* /*work*/, const void* key, void** item) {
  if (item) *item = nullptr;
  if (!table || !key || !item) return HSH1_BADPARM;
  xsp::ReaderMutexLock hold(&table->guard);
  auto it = table->items.find(static_cast<const char*>(key));
  if (it == table->items.end()) return HSH1_NOTFOUND;
  *item = it->second;
  return HSH1_OK;
}

static int insertItem(HSH1_Table* table, void* item, void** existing) {
  if (existing) *existing = nullptr;
  if (!table || !item) return HSH1_BADPARM;
  // The key callback and the copy of its text come before the guard is taken, which keeps the
  // exclusive section down to the map insert.
  const char* key = static_cast<const char*>(table->key(item));
  if (!key) return HSH1_BADPARM;
  try {
    std::string copy(key);
    xsp::WriterMutexLock hold(&table->guard);
    auto result = table->items.emplace(std::move(copy), item);
    if (!result.second) {
      // A refused insert leaves the map as it was, and result.first points at the entry that holds
      // the key.
      if (existing) *existing = result.first->second;
      return HSH1_DUPLICATE;
    }
  } catch (const std::bad_alloc&) {
    return HSH1_NOMEMORY;
  }
  return HSH1_OK;
}

extern "C" int HSH1_Insert(HSH1_Table* table, void* /*work*/, void* item, int flags) {
  if (flags != 0) return HSH1_BADPARM;
  return insertItem(table, item, nullptr);
}

extern "C" int HSH1_InsertOrFind(HSH1_Table* table, void* item, void** existing) {
  return insertItem(table, item, existing);
}

extern "C" int HSH1_Delete(HSH1_Table* table, const void* key) {
  if (!table || !key) return HSH1_BADPARM;
  void* item = nullptr;
  {
    xsp::WriterMutexLock hold(&table->guard);
    auto it = table->items.find(static_cast<const char*>(key));
    if (it == table->items.end()) return HSH1_NOTFOUND;
    item = it->second;
    table->items.erase(it);
  }
  // Destroyed outside the guard: a destroy callback may well trace or take
  // locks of its own.
  if (table->destroy) table->destroy(item);
  return HSH1_OK;
}

extern "C" int HSH1_DeleteIf(HSH1_Table* table, int (*match)(const void* item, void* arg), void* arg) {
  if (!table || !match) return 0;
  std::vector<void*> removed;
  {
    xsp::WriterMutexLock hold(&table->guard);
    // match runs under the exclusive guard, so it must not call into the same table. erase returns
    // the following entry, so the loop advances only when an item stays.
    for (auto it = table->items.begin(); it != table->items.end();) {
      if (match(it->second, arg)) {
        removed.push_back(it->second);
        it = table->items.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (table->destroy)
    for (void* item : removed) table->destroy(item);
  return (int)removed.size();
}

extern "C" int HSH1_Reset(HSH1_Table* table, HSH1_Cursor* cursor) {
  if (!cursor) return HSH1_BADPARM;
  // A null table is stored as well, so a later HSH1_Next on this cursor answers HSH1_BADPARM.
  cursor->table = table;
  cursor->started = false;
  cursor->lastKey.clear();
  return table ? HSH1_OK : HSH1_BADPARM;
}

extern "C" int HSH1_Next(HSH1_Cursor* cursor, void** item) {
  if (item) *item = nullptr;
  if (!cursor || !cursor->table || !item) return HSH1_BADPARM;
  HSH1_Table* table = cursor->table;
  xsp::ReaderMutexLock hold(&table->guard);
  // Re-seek from the last key each step: the walk holds no iterator, so
  // deletes between steps cannot leave it dangling.
  auto it = cursor->started ? table->items.upper_bound(cursor->lastKey) : table->items.begin();
  // The cursor is left untouched at the end, so another call can still return an item inserted
  // later behind lastKey in the order.
  if (it == table->items.end()) return HSH1_END;
  try {
    cursor->lastKey = it->first;
  } catch (const std::bad_alloc&) {
    return HSH1_NOMEMORY;
  }
  // A separate flag is needed because an empty text is a valid key: searching past an empty
  // lastKey on the first step would skip it.
  cursor->started = true;
  *item = it->second;
  return HSH1_OK;
}

extern "C" int HSH1_Scan(HSH1_Table* table, int (*visit)(void* item, void* arg), void* arg) {
  if (!table || !visit) return 0;
  // One guard spans the whole scan, so unlike a walk it sees no changes between items, and writers
  // wait until it ends.
  xsp::ReaderMutexLock hold(&table->guard);
  for (auto& entry : table->items) {
    int rc = visit(entry.second, arg);
    if (rc != 0) return rc;
  }
  return 0;
}

extern "C" int HSH1_Count(HSH1_Table* table) {
  if (!table) return 0;
  xsp::ReaderMutexLock hold(&table->guard);
  return (int)table->items.size();
}
