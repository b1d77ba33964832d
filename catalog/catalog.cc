// The catalog's table map and the process catalog's one-time set-up.
#include "catalog/catalog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "catalog/attr_parser.h"
#include "foundation/string_util.h"
#include "platform/hsh/hsh1.h"
#include "platform/trace.h"
#include "platform/try.h"

xsp::Mutex gCatalogCreationMutex;
WSQL_Catalog* WSQL_CatalogPtr = nullptr;

WSQL_Catalog::WSQL_Catalog() : tables_(nullptr) {
  TRC_FUNC();
  int stc = HSH1_Create(&tables_, compareTables, getTableName, destroyTable);
  if (stc != 0) {
    tables_ = nullptr;
    TRC_PRINTF(TRC_ERROR, "Unable to create tree stc=%d", stc);
  }
}

WSQL_Catalog::~WSQL_Catalog() {
  HSH1_Destroy(tables_);
  delete objectIndex_.load(std::memory_order_relaxed);
  xsp::MutexLock hold(&indexMutex_);
  for (const ObjectIndex* old : retiredIndexes_) delete old;
}

int WSQL_Catalog::compareTables(const void* key1, const void* key2) {
  return strcmp(static_cast<const char*>(key1), static_cast<const char*>(key2));
}

const void* WSQL_Catalog::getTableName(const void* item) {
  return static_cast<const WSQL_Table*>(item)->TableName();
}

void WSQL_Catalog::destroyTable(void* item) { delete static_cast<WSQL_Table*>(item); }

WSQL_Table* WSQL_Catalog::GetTable(const char* name) {
  if (!tables_ || !name) return nullptr;
  void* item = nullptr;
  HSH1_Find(tables_, nullptr, name, &item);
  return static_cast<WSQL_Table*>(item);
}

int WSQL_Catalog::ForEachTable(const std::function<int(WSQL_Table*)>& visit) {
  if (!tables_) return 0;
  HSH1_Cursor cursor;
  HSH1_Reset(tables_, &cursor);
  void* item = nullptr;
  while (HSH1_Next(&cursor, &item) == 0) {
    int rc = visit(static_cast<WSQL_Table*>(item));
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// Look-ups walk the map under its read guard: they only compare, so they
// need no cursor.
struct TableMatch {
  const char* name;
  bool byObject;
  WSQL_Table* found;
};

int matchTable(void* item, void* arg) {
  TableMatch* m = static_cast<TableMatch*>(arg);
  WSQL_Table* t = static_cast<WSQL_Table*>(item);
  bool same = m->byObject ? WSQL_CaseCompare(t->ObjectName(), m->name) == 0
                          : strcmp(t->UnqualifiedTableName(), m->name) == 0;
  if (!same) return 0;
  m->found = t;
  return 1;
}

int collectTable(void* item, void* arg) {
  static_cast<std::vector<WSQL_Table*>*>(arg)->push_back(static_cast<WSQL_Table*>(item));
  return 0;
}

}  // namespace

WSQL_Table* WSQL_Catalog::GetUnqualifiedTable(const char* name) {
  if (!name) return nullptr;
  TableMatch m{name, false, nullptr};
  HSH1_Scan(tables_, matchTable, &m);
  return m.found;
}

WSQL_Table* WSQL_Catalog::GetTableByObject(const char* name) {
  if (!name) return nullptr;
  const ObjectIndex* index = objectIndex();
  if (!index) {
    TableMatch m{name, true, nullptr};
    HSH1_Scan(tables_, matchTable, &m);
    return m.found;
  }
  auto at = std::lower_bound(index->begin(), index->end(), name, [](const ObjectEntry& e, const char* n) {
    return WSQL_CaseCompare(e.object.c_str(), n) < 0;
  });
  return at != index->end() && WSQL_CaseCompare(at->object.c_str(), name) == 0 ? at->table : nullptr;
}

const WSQL_Catalog::ObjectIndex* WSQL_Catalog::objectIndex() {
  if (const ObjectIndex* current = objectIndex_.load(std::memory_order_acquire)) return current;
  if (!tables_) return nullptr;
  // Made and published under indexMutex_: a change that lands during the
  // walk drops this index right after, never before it is published.
  xsp::MutexLock hold(&indexMutex_);
  if (const ObjectIndex* current = objectIndex_.load(std::memory_order_acquire)) return current;
  auto* index = new (std::nothrow) ObjectIndex();
  if (!index) return nullptr;
  // The names are copied during the keyed table's own walk, under its lock,
  // so that no table can be removed while its name is read.
  HSH1_Scan(
      tables_,
      [](void* item, void* arg) {
        WSQL_Table* t = static_cast<WSQL_Table*>(item);
        static_cast<ObjectIndex*>(arg)->push_back(ObjectEntry{t->ObjectName(), t});
        return 0;
      },
      index);
  // Stable, so that among tables of one object name the first in walk order
  // leads and is the one kept.
  auto caseBlindLess = [](const ObjectEntry& a, const ObjectEntry& b) {
    return WSQL_CaseCompare(a.object.c_str(), b.object.c_str()) < 0;
  };
  std::stable_sort(index->begin(), index->end(), caseBlindLess);
  index->erase(std::unique(index->begin(), index->end(),
                           [](const ObjectEntry& a, const ObjectEntry& b) {
                             return WSQL_CaseCompare(a.object.c_str(), b.object.c_str()) == 0;
                           }),
               index->end());
  objectIndex_.store(index, std::memory_order_release);
  return index;
}

void WSQL_Catalog::dropObjectIndex() {
  xsp::MutexLock hold(&indexMutex_);
  const ObjectIndex* old = objectIndex_.exchange(nullptr, std::memory_order_acq_rel);
  if (old) retiredIndexes_.push_back(old);
}

std::vector<WSQL_Table*> WSQL_Catalog::TableList() {
  std::vector<WSQL_Table*> out;
  HSH1_Scan(tables_, collectTable, &out);
  return out;
}

int WSQL_Catalog::NumTables() { return HSH1_Count(tables_); }

int WSQL_Catalog::AddTable(WSQL_Table* table) {
  if (!tables_ || !table) return HSH1_BADPARM;
  int rc = HSH1_Insert(tables_, nullptr, table, 0);
  if (rc == 0) dropObjectIndex();
  return rc;
}

WSQL_Table* WSQL_Catalog::AddTableOrExisting(WSQL_Table* table) {
  if (!table) return nullptr;
  if (!tables_) {
    delete table;
    return nullptr;
  }
  void* existing = nullptr;
  int rc = HSH1_InsertOrFind(tables_, table, &existing);
  if (rc == 0) {
    dropObjectIndex();
    return table;
  }
  delete table;
  return rc == HSH1_DUPLICATE ? static_cast<WSQL_Table*>(existing) : nullptr;
}

int WSQL_Catalog::RemoveTable(const char* name) {
  if (!tables_ || !name) return HSH1_BADPARM;
  int rc = HSH1_Delete(tables_, name);
  dropObjectIndex();
  return rc;
}

int WSQL_Catalog::RemoveAttributeFile(const char* file) {
  if (!tables_ || !file) return 0;
  // Collect first, then remove one by one, so that each removal is the
  // keyed table's own delete.
  std::vector<std::string> names;
  ForEachTable([&](WSQL_Table* t) {
    if (WSQL_CaseCompare(t->AttributeFilename(), file) == 0) names.emplace_back(t->TableName());
    return 0;
  });
  int rc = 0;
  for (const std::string& n : names) rc = RemoveTable(n.c_str());
  return rc;
}

void WSQL_Catalog::Dump(int detail) {
  ForEachTable([&](WSQL_Table* t) {
    t->Dump(detail);
    return 0;
  });
}

// ------------------------------------------------------------ set-up

static std::once_flag WSQL_InitOnce;

WSQL_Catalog* WSQL_CatalogIfMade() {
  xsp::MutexLock hold(&gCatalogCreationMutex);
  return WSQL_CatalogPtr;
}

void WSQL_InitCatalog(void*) {
  TRC_FUNC();
  if (WSQL_CatalogIfMade()) return;
  // A fault while reading leaves whatever was read; the catalog itself is
  // always there afterwards.
  TRY1_Run("WSQL_InitCatalog", [] {
    WSQL_AttrParser parser;
    parser.parseDir(nullptr);
  });
  xsp::MutexLock hold(&gCatalogCreationMutex);
  if (!WSQL_CatalogPtr) WSQL_CatalogPtr = new (std::nothrow) WSQL_Catalog();
}

WSQL_Catalog* WSQL_GetCatalog() {
  // Once made, the process catalog never changes: every request asks for it
  // and, after the first, reads it without the creation lock.
  static std::atomic<WSQL_Catalog*> made{nullptr};
  if (WSQL_Catalog* catalog = made.load(std::memory_order_acquire)) return catalog;
  std::call_once(WSQL_InitOnce, WSQL_InitCatalog, nullptr);
  WSQL_Catalog* catalog = WSQL_CatalogIfMade();
  if (catalog) made.store(catalog, std::memory_order_release);
  return catalog;
}

// ------------------------------------------------------------ attribute names

extern "C" int WSQL_ConvertAttr(char* text) {
  if (!text) return 0;
  char* out = text;
  for (const char* in = text; *in; ++in) {
    unsigned char c = (unsigned char)*in;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') *out++ = *in;
  }
  *out = '\0';
  char* first = text;
  while (*first && !((*first >= 'A' && *first <= 'Z') || (*first >= 'a' && *first <= 'z'))) ++first;
  if (first != text) memmove(text, first, strlen(first) + 1);
  return 0;
}
