// Keyed tables (HSH1): an ordered map of items keyed by a text that each
// item carries. The caller supplies three callbacks: the comparison of two
// keys (strcmp-like; it decides both equality and the walk order), the key
// of an item, and the destruction of an item.
//
// Keys are NUL-terminated texts; an item's key must not change while the item
// is in the table. The table copies each key when the item is inserted.
//
// Threads: every call may be made from any thread. Look-ups and walk steps
// share the table; inserts and deletes are exclusive. A walk (HSH1_Reset /
// HSH1_Next) survives inserts and deletes made meanwhile: it continues after
// the last key it returned, so it sees each remaining item once, in key order.
// An item found or walked to stays valid until it is deleted.
#pragma once

#include <string>

struct HSH1_Table;

typedef int (*HSH1_CompareKeys)(const void* key1, const void* key2);
typedef const void* (*HSH1_ItemKey)(const void* item);
typedef void (*HSH1_DestroyItem)(void* item);

// Statuses.
enum : int {
  HSH1_OK = 0,
  HSH1_DUPLICATE = 1,  // an item with that key is already there
  HSH1_NOMEMORY = 2,
  HSH1_NOTFOUND = 5,
  HSH1_BADPARM = 6,
  HSH1_END = 7,  // the walk has no more items
};

// A walk position. Start it with HSH1_Reset; it holds no lock between steps.
struct HSH1_Cursor {
  HSH1_Table* table = nullptr;
  bool started = false;
  std::string lastKey;  // key of the item returned last
};

extern "C" {
// Creates an empty table in *table. compare and key are required; destroy may
// be null (items are then not destroyed).
int HSH1_Create(HSH1_Table** table, HSH1_CompareKeys compare, HSH1_ItemKey key,
                HSH1_DestroyItem destroy);
// Destroys every item, then the table. A null table is ignored.
int HSH1_Destroy(HSH1_Table* table);
// *item is the item whose key equals key, or null (HSH1_NOTFOUND). work is
// unused (may be null).
int HSH1_Find(HSH1_Table* table, void* work, const void* key, void** item);
// Inserts item under its key. flags must be 0. HSH1_DUPLICATE leaves the
// table unchanged and the item with the caller.
int HSH1_Insert(HSH1_Table* table, void* work, void* item, int flags);
// Like HSH1_Insert, but on HSH1_DUPLICATE *existing is the item already there.
int HSH1_InsertOrFind(HSH1_Table* table, void* item, void** existing);
// Removes the item with that key and destroys it; HSH1_NOTFOUND when absent.
int HSH1_Delete(HSH1_Table* table, const void* key);
// Removes every item whose callback returns non-zero, destroying each.
// Returns the number removed.
int HSH1_DeleteIf(HSH1_Table* table, int (*match)(const void* item, void* arg), void* arg);
// Starts a walk over the table in key order.
int HSH1_Reset(HSH1_Table* table, HSH1_Cursor* cursor);
// The next item of the walk: 0 with *item set, HSH1_END when none is left.
int HSH1_Next(HSH1_Cursor* cursor, void** item);
// Calls visit for each item in key order while it returns 0; returns the
// first non-zero result, or 0. visit runs under the table's read guard, so
// it must not insert into or delete from the same table (use a walk for that).
int HSH1_Scan(HSH1_Table* table, int (*visit)(void* item, void* arg), void* arg);
// Number of items.
int HSH1_Count(HSH1_Table* table);
}
