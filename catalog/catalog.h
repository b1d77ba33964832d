// The attribute catalog: what the gateway knows of the hub's tables.
//
// One catalog per process (WSQL_GetCatalog()). It holds every table that the
// attribute files describe, keyed by its qualified name ("APPL.TABLE", exact
// and case-sensitive), each with the object name that clients use for it and
// its columns in file order. A column carries its SQL column name, the
// attribute name clients use, the SQL type code, the declared length, the
// scale and its enumerated values.
//
// SQL type codes (the SQL client's descriptor codes):
//   452  fixed-length character, CHAR(length)
//   496  32-bit integer (a scale > 0 means that many implied decimal places)
//   1022 national-character (UTF-8) text, at most length characters
//   0    not given in the attribute file
//   2    a column whose type was never set (constructor value)
//
// Threads: the catalog is built once (WSQL_GetCatalog is safe to call from any
// number of threads at once) and is read without a lock afterwards. Nothing
// changes the process catalog's tables once it is built: what a request
// learns or a client invents (columns from the rows of a pre-built
// statement, filters on columns the files do not describe, tables the
// catalog does not know) stays in that request's own copy or stand-ins, so
// no request can change what another one sees. The table map still guards
// itself (readers share, writers are exclusive), column lists have their own
// lock (enumeration lists need none: they are complete before their column
// is shared), and type, scale, length and the dynamic flag are atomic, for
// catalogs that code builds while others read. Tables are never destroyed
// while the process runs, except through RemoveTable / RemoveAttributeFile,
// which must not race with users of the removed table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/linked_list.h"
#include "platform/mutex.h"

struct HSH1_Table;

// SQL type codes a column can carry.
enum : int32_t {
  WSQL_TYPE_NONE = 0,
  WSQL_TYPE_UNSET = 2,
  WSQL_TYPE_CHAR = 452,
  WSQL_TYPE_INTEGER = 496,
  WSQL_TYPE_NCHAR = 1022,
};

// Maximum text lengths kept from attribute files.
enum : int {
  WSQL_MAX_APPL = 9,
  WSQL_MAX_TABLE = 11,
  WSQL_MAX_COLUMN = 11,
  WSQL_MAX_NAME = 79,  // object and attribute names, vale and vali
};

// One enumerated value of a column: vale is the name shown to clients, vali
// the value stored in the table. Both are cut to 79 characters. An entry is
// complete when both are set.
class WSQL_Enum {
 public:
  // Takes vale when it is non-empty, else vali when that is non-empty (only
  // one of the two); with both empty the entry stays empty.
  WSQL_Enum(const char* vale, const char* vali);
  WSQL_Enum(const WSQL_Enum& other);
  WSQL_Enum& operator=(const WSQL_Enum&) = delete;
  virtual ~WSQL_Enum();

  // Set the other half: 0 when the entry is then complete, 5 when the other
  // half is still missing. A value already set is replaced (and traced).
  int addVale(const char* text);
  int addVali(const char* text);

  const char* Vale() const { return vale_.c_str(); }
  const char* Vali() const { return vali_.c_str(); }
  bool Complete() const { return !vale_.empty() && !vali_.empty(); }

 private:
  std::string vale_;
  std::string vali_;
};

// Destroy callback of enumeration lists (LinkedList of WSQL_Enum*).
extern "C" void destroy_WSQL_Enum(void* entry);
// A new, empty enumeration list. It carries no lock: a list is filled
// before its column takes it and never changes after, so the result writer
// reads it on every row without taking one.
LinkedList* WSQL_NewEnumList();

class WSQL_Column {
 public:
  // Type starts as 2 (WSQL_TYPE_UNSET), scale and length 0, no enumerations.
  // attrName may be null (no attribute name).
  WSQL_Column(const char* colName, const char* attrName, bool hidden);
  // Deep copy: names, type, hidden, scale, length and every enumeration.
  WSQL_Column(const WSQL_Column& other);
  WSQL_Column& operator=(const WSQL_Column&) = delete;
  virtual ~WSQL_Column();

  const char* ColName() const { return colName_.c_str(); }
  // Null when the column has no attribute name.
  const char* AttrName() const { return hasAttr_ ? attrName_.c_str() : nullptr; }
  int32_t GetType() const { return type_.load(std::memory_order_relaxed); }
  void SetType(int32_t type) { type_.store(type, std::memory_order_relaxed); }
  int32_t GetScale() const { return scale_.load(std::memory_order_relaxed); }
  void SetScale(int32_t scale) { scale_.store(scale, std::memory_order_relaxed); }
  // Declared length (slng of the attribute file; 0 when not given): the n of
  // CHAR(n) for 452, the character count for 1022, the byte size for 496.
  int32_t GetLength() const { return length_.load(std::memory_order_relaxed); }
  void SetLength(int32_t length) { length_.store(length, std::memory_order_relaxed); }
  bool Hidden() const { return hidden_; }

  // True when the column has an enumeration list.
  bool Enumerated() const { return enums_ != nullptr; }
  // The list of WSQL_Enum* in file order, or null.
  LinkedList* Enums() const { return enums_; }
  // Takes ownership of list (a list with destroy_WSQL_Enum as its destroy
  // callback, normally from WSQL_NewEnumList); an earlier list is
  // destroyed. Set before the column is shared; the list is not changed
  // after.
  void SetEnums(LinkedList* list);
  // The vale of the first entry whose vali equals value without regard to
  // case; value itself when there is none.
  const char* GetEnumeration(const char* value) const;

  // Traces "--> %s[%s]" (column name, attribute name or empty).
  void Dump() const;

 private:
  std::string colName_;
  std::string attrName_;
  bool hasAttr_;
  bool hidden_;
  std::atomic<int32_t> type_;
  std::atomic<int32_t> scale_;
  std::atomic<int32_t> length_;
  LinkedList* enums_;
};

class WSQL_Table {
 public:
  // Copies the three texts; an empty or null object gives the table name as
  // object name. Columns empty, dynamic false.
  WSQL_Table(const char* name, const char* object, const char* attrFile);
  // Deep copy of names, dynamic flag and every column.
  WSQL_Table(const WSQL_Table& other);
  WSQL_Table& operator=(const WSQL_Table&) = delete;
  virtual ~WSQL_Table();

  // Qualified name "APPL.TABLE" (the catalog key).
  const char* TableName() const { return name_.c_str(); }
  const char* ObjectName() const { return object_.c_str(); }
  // Attribute file that defined the table; "DynamicObject" for run-time tables.
  const char* AttributeFilename() const { return attrFile_.c_str(); }
  // The text after the first '.', or the whole name.
  const char* UnqualifiedTableName() const;

  // The columns (WSQL_Column*) in file order; the list has its own lock, so
  // walking it with LinkedListIter is safe while columns are appended.
  // Columns are added only through AppendColumn and InsertColumn (the
  // look-ups below keep a snapshot that those two renew) and never removed.
  LinkedList* Columns() { return &columns_; }
  // A snapshot of the columns in order (for callers that want a vector).
  std::vector<WSQL_Column*> ColumnList();

  void setDynamic(bool dynamic) { dynamic_.store(dynamic, std::memory_order_relaxed); }
  bool dynamicAdd() const { return dynamic_.load(std::memory_order_relaxed); }

  // Add at the end / at the front; the list's result (0 on success). The
  // table owns the column from then on when the result is 0.
  int AppendColumn(WSQL_Column* column);
  int InsertColumn(WSQL_Column* column);

  // First column whose column name equals name without regard to case.
  WSQL_Column* GetColumn(const char* name);
  // First column whose attribute name equals name without regard to case;
  // a column without an attribute name never matches.
  WSQL_Column* GetAttr(const char* name);
  // Both look up in an unchanging snapshot of the column list, taken at the
  // first look-up after a change, so that the request threads reading a
  // table share no lock.

  // Traces "Table: %s[%s]"; with detail, every column as well.
  void Dump(int detail);

  // Destroy callback of the column list.
  static void destroyColumn(void* column);

 private:
  std::string name_;
  std::string object_;
  std::string attrFile_;
  std::atomic<bool> dynamic_;
  LinkedList columns_;

  // The columns in list order, as of the last look-up; null after a change.
  // Each column with the length and the upper-cased first letter of its
  // names (names never change), which turn most candidates away before
  // they are compared.
  struct NamedColumn {
    WSQL_Column* column;
    size_t colLength, attrLength;
    unsigned char colFirst, attrFirst;
  };
  using ColumnSnapshot = std::vector<NamedColumn>;
  const ColumnSnapshot* snapshot();
  // Lock order: snapshotMutex_ before the column list's lock (a snapshot
  // is taken by walking the list); a change takes the list's lock first and
  // drops it before it takes snapshotMutex_.
  xsp::Mutex snapshotMutex_;
  std::atomic<const ColumnSnapshot*> snapshot_{nullptr};
  // Snapshots replaced by a change: a reader may still be walking one, so
  // they go with the table.
  std::vector<const ColumnSnapshot*> retired_ GUARDED_BY(snapshotMutex_);
  void dropSnapshot();
};

class WSQL_Catalog {
 public:
  WSQL_Catalog();
  WSQL_Catalog(const WSQL_Catalog&) = delete;
  WSQL_Catalog& operator=(const WSQL_Catalog&) = delete;
  virtual ~WSQL_Catalog();

  // Exact, case-sensitive look-up by qualified name; null when absent.
  WSQL_Table* GetTable(const char* name);
  // First table (in walk order) whose unqualified name equals name exactly.
  WSQL_Table* GetUnqualifiedTable(const char* name);
  // First table (in walk order) whose object name equals name without
  // regard to case. Every request asks this: it searches an index of the
  // object names, made at the first look-up after a change of the tables.
  WSQL_Table* GetTableByObject(const char* name);

  // 0 on success: the catalog owns the table from then on. Non-zero (1: a
  // table of that name is already there; 6: null table or no keyed table)
  // leaves the table with the caller.
  int AddTable(WSQL_Table* table);
  // For run-time additions by several threads: adds table, or, when a table
  // of its name is already there, destroys table and returns that one. Null
  // only when the catalog is unusable (table destroyed then too).
  WSQL_Table* AddTableOrExisting(WSQL_Table* table);
  // Removes and destroys the table; 0, or 5 when there is none of that name.
  int RemoveTable(const char* name);
  // Removes every table whose attribute file name equals file without regard
  // to case; the result of the last removal, 0 when nothing was removed.
  int RemoveAttributeFile(const char* file);

  // Calls visit for each table in walk order (ascending table name) until
  // visit returns non-zero; returns that value, or 0. Tables added during the
  // walk after the current position are visited as well.
  int ForEachTable(const std::function<int(WSQL_Table*)>& visit);
  // The tables in walk order (a snapshot).
  std::vector<WSQL_Table*> TableList();
  int NumTables();

  // Traces every table; with detail, every column.
  void Dump(int detail);

  // Keyed-table callbacks: exact comparison of two table names, the table
  // name of an item, destruction of an item.
  static int compareTables(const void* key1, const void* key2);
  static const void* getTableName(const void* item);
  static void destroyTable(void* item);

 private:
  // Object names in case-blind order, each with the first table in walk
  // order that carries it. The name is the index's own copy: a reader still
  // searching a dropped index compares only its copies, never the memory of
  // a table removed since.
  struct ObjectEntry {
    std::string object;
    WSQL_Table* table;
  };
  using ObjectIndex = std::vector<ObjectEntry>;
  const ObjectIndex* objectIndex();
  void dropObjectIndex();

  HSH1_Table* tables_;
  // Lock order: indexMutex_ before the keyed table's own lock (an index is
  // made by walking the table); a change of the tables is made first and
  // the index dropped after, under indexMutex_ alone.
  xsp::Mutex indexMutex_;
  std::atomic<const ObjectIndex*> objectIndex_{nullptr};
  // Indexes dropped while a reader may still search one; freed with the
  // catalog.
  std::vector<const ObjectIndex*> retiredIndexes_ GUARDED_BY(indexMutex_);
};

// The process catalog: null until the attribute files are first read. Use
// WSQL_GetCatalog(); the pointer is set once, during that first call (or
// by a parser made without a catalog), under gCatalogCreationMutex.
extern xsp::Mutex gCatalogCreationMutex;
extern WSQL_Catalog* WSQL_CatalogPtr GUARDED_BY(gCatalogCreationMutex);
// The process catalog if it has been made, else null; never builds it.
WSQL_Catalog* WSQL_CatalogIfMade();

// The process catalog, built on first use from the default attribute
// directory (QX_ATTRLIB, else ATTRLIB, else "."; a directory or several
// separated by ':'). Every caller, from any thread, gets it only after it
// has been built; never null.
WSQL_Catalog* WSQL_GetCatalog();
// The set-up run once by WSQL_GetCatalog (argument unused).
void WSQL_InitCatalog(void* unused);

extern "C" {
// Cleans an attribute name in place, the form the catalog keeps: every
// character other than A-Z, a-z, 0-9 and '_' is removed, then leading
// characters up to the first letter. "% Idle Time" -> "IdleTime",
// "2nd_Value" -> "nd_Value"; the result may be empty. Returns 0.
int WSQL_ConvertAttr(char* text);
}
