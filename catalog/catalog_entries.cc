// Enumerations, columns and tables of the attribute catalog.
#include <cstring>
#include <new>

#include "catalog/catalog.h"
#include "foundation/string_util.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// Reads at most max bytes, so text needs no terminator within that range. A null pointer gives an
// empty string.
std::string cut(const char* text, size_t max) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, max));
}

// Folds ASCII letters only, whatever the locale. Going through unsigned char keeps bytes above
// 0x7f from turning negative, and they pass unchanged.
inline unsigned char upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

// Whether a and b, of length n each, are the same name without regard to
// case; names are mostly written in the case they are sought in.
inline bool sameName(const char* a, const char* b, size_t n) {
  // memcmp reads n bytes of both names unconditionally, so a caller must have found the two
  // lengths equal first.
  return std::memcmp(a, b, n) == 0 || WSQL_NCaseCompare(a, b, n) == 0;
}

// A case-blind name comparison for look-ups over many names: most names
// differ from the one sought at their first letter, which is compared
// inline before the call compares the rest.
struct NameMatch {
  // Borrowed, not copied: the name has to outlive the matcher.
  const char* sought;
  unsigned char first;
  explicit NameMatch(const char* name) : sought(name), first(upper(name[0])) {}
  bool operator()(const char* candidate) const {
    return upper(candidate[0]) == first && WSQL_CaseCompare(candidate, sought) == 0;
  }
};

}  // namespace

// ---------------------------------------------------------------- WSQL_Enum

WSQL_Enum::WSQL_Enum(const char* vale, const char* vali) {
  // Stores one half of the pair, and vale wins if both are given. The other half comes later
  // through addVale or addVali.
  TRC_FUNC();
  if (vale && *vale) {
    vale_ = cut(vale, WSQL_MAX_NAME);
  } else if (vali && *vali) {
    vali_ = cut(vali, WSQL_MAX_NAME);
  } else {
    TRC_PRINTF(TRC_DETAIL, "Error: null or empty parms passed to constructor");
  }
}

WSQL_Enum::WSQL_Enum(const WSQL_Enum& other) : vale_(other.vale_), vali_(other.vali_) {}

WSQL_Enum::~WSQL_Enum() {}

// The text is stored in either case. The result tells whether the pair is now whole: 0 if vali is
// present, kStatusNotFound if it is still missing. An earlier vale is overwritten, with a trace of
// the lost value.
int WSQL_Enum::addVale(const char* text) {
  TRC_FUNC();
  if (!vale_.empty()) TRC_PRINTF(TRC_DETAIL, "Error: vale value lost: %s", vale_.c_str());
  vale_ = cut(text, WSQL_MAX_NAME);
  if (vali_.empty()) {
    TRC_PRINTF(TRC_DETAIL, "Error: vali value missing");
    return kStatusNotFound;
  }
  return 0;
}

// Mirror of addVale: on an entry built from vale "A", addVali("1") completes the pair and returns
// 0.
int WSQL_Enum::addVali(const char* text) {
  TRC_FUNC();
  if (!vali_.empty()) TRC_PRINTF(TRC_DETAIL, "Error: vali value lost: %s", vali_.c_str());
  vali_ = cut(text, WSQL_MAX_NAME);
  if (vale_.empty()) {
    TRC_PRINTF(TRC_DETAIL, "Error: vale value missing");
    return kStatusNotFound;
  }
  return 0;
}

extern "C" void destroy_WSQL_Enum(void* entry) { delete static_cast<WSQL_Enum*>(entry); }

// The caller owns the list. Its destroy callback uses delete, so entries must be WSQL_Enum objects
// made with new.
LinkedList* WSQL_NewEnumList() { return new LinkedList(nullptr, destroy_WSQL_Enum); }

// -------------------------------------------------------------- WSQL_Column

WSQL_Column::WSQL_Column(const char* colName, const char* attrName, bool hidden)
    : colName_(colName ? colName : ""),
      attrName_(attrName ? attrName : ""),
      hasAttr_(attrName != nullptr),
      hidden_(hidden),
      type_(WSQL_TYPE_UNSET),
      scale_(0),
      length_(0),
      enums_(nullptr) {}

// The enumeration is cloned entry by entry, because each column deletes its own list. A source
// without a list leaves enums_ null, which GetEnumeration reads as "not enumerated".
WSQL_Column::WSQL_Column(const WSQL_Column& other)
    : colName_(other.colName_),
      attrName_(other.attrName_),
      hasAttr_(other.hasAttr_),
      hidden_(other.hidden_),
      type_(other.GetType()),
      scale_(other.GetScale()),
      length_(other.GetLength()),
      enums_(nullptr) {
  if (!other.enums_) return;
  enums_ = WSQL_NewEnumList();
  other.enums_->ForEach([this](void* v) {
    WSQL_Enum* copy = new WSQL_Enum(*static_cast<WSQL_Enum*>(v));
    // A failed append leaves the entry with this code, so it is freed here and the copy goes
    // without it.
    if (enums_->AppendEntry(copy) != 0) delete copy;
    return true;
  });
}

WSQL_Column::~WSQL_Column() { delete enums_; }

// Takes ownership of list and frees the one held before. Without the first test, setting the same
// list again would delete the list being kept. Null removes the enumeration.
void WSQL_Column::SetEnums(LinkedList* list) {
  if (list == enums_) return;
  delete enums_;
  enums_ = list;
}

// Translates a stored value (vali) to its display text (vale) without regard to case: with the
// pair Yes=*YES, "*yes" gives "Yes". If nothing matches, the caller's own pointer comes back, so
// the result may live no longer than value.
const char* WSQL_Column::GetEnumeration(const char* value) const {
  if (!enums_ || !value) return value;
  const NameMatch same(value);
  void* found = enums_->FindValue([&same](void* v) { return same(static_cast<WSQL_Enum*>(v)->Vali()); });
  return found ? static_cast<WSQL_Enum*>(found)->Vale() : value;
}

void WSQL_Column::Dump() const {
  TRC_FUNC();
  TRC_PRINTF(TRC_CATALOG, "--> %s[%s]", ColName(), hasAttr_ ? attrName_.c_str() : "");
}

// --------------------------------------------------------------- WSQL_Table

WSQL_Table::WSQL_Table(const char* name, const char* object, const char* attrFile)
    : name_(name ? name : ""),
      object_(object && *object ? object : (name ? name : "")),
      attrFile_(attrFile ? attrFile : ""),
      dynamic_(false),
      columns_(destroyColumn) {}

// Columns are cloned, since each table destroys its own. The snapshot is not taken over: it holds
// pointers to the other table's columns.
WSQL_Table::WSQL_Table(const WSQL_Table& other)
    : name_(other.name_),
      object_(other.object_),
      attrFile_(other.attrFile_),
      dynamic_(other.dynamicAdd()),
      columns_(destroyColumn) {
  LinkedListIter it(const_cast<LinkedList*>(&other.columns_));
  while (void* v = it.Next()) {
    WSQL_Column* copy = new WSQL_Column(*static_cast<WSQL_Column*>(v));
    if (columns_.AppendEntry(copy) != 0) delete copy;
  }
}

// Frees the current snapshot and those retired by earlier changes. No look-up may still be
// running, as it could be walking one of them.
WSQL_Table::~WSQL_Table() {
  delete snapshot_.load(std::memory_order_relaxed);
  xsp::MutexLock hold(&snapshotMutex_);
  for (const ColumnSnapshot* old : retired_) delete old;
}

// Cuts after the first dot: "XLZ.CPU" gives "CPU", and a name without a dot comes back whole.
const char* WSQL_Table::UnqualifiedTableName() const {
  const char* dot = strchr(name_.c_str(), '.');
  return dot ? dot + 1 : name_.c_str();
}

// The vector is the caller's own, but the columns in it still belong to the table.
std::vector<WSQL_Column*> WSQL_Table::ColumnList() {
  std::vector<WSQL_Column*> out;
  LinkedListIter it(&columns_);
  while (void* v = it.Next()) out.push_back(static_cast<WSQL_Column*>(v));
  return out;
}

// On success the table owns the column; on failure the caller still does. The snapshot is dropped
// after the list has changed, since dropping it earlier would let a look-up rebuild it without the
// new column.
int WSQL_Table::AppendColumn(WSQL_Column* column) {
  int rc = columns_.AppendEntry(column);
  if (rc == 0) dropSnapshot();
  return rc;
}

int WSQL_Table::InsertColumn(WSQL_Column* column) {
  int rc = columns_.AddEntry(column);
  if (rc == 0) dropSnapshot();
  return rc;
}

// The old snapshot is retired, not deleted, because another thread may be searching it without the
// lock. It stays until the destructor, so mixing changes with look-ups costs memory, while adding
// many columns before the first look-up retires nothing.
void WSQL_Table::dropSnapshot() {
  xsp::MutexLock hold(&snapshotMutex_);
  const ColumnSnapshot* old = snapshot_.exchange(nullptr, std::memory_order_acq_rel);
  if (old) retired_.push_back(old);
}

// Returns the current snapshot, building it on first use after a change. Null means memory ran
// out, and the callers then search the list itself.
const WSQL_Table::ColumnSnapshot* WSQL_Table::snapshot() {
  if (const ColumnSnapshot* current = snapshot_.load(std::memory_order_acquire)) return current;
  // Taken and published under snapshotMutex_: a change that lands during
  // the walk drops this snapshot right after, never before it is published.
  xsp::MutexLock hold(&snapshotMutex_);
  // Checked again because another thread may have built the snapshot while this one waited for the
  // lock.
  if (const ColumnSnapshot* current = snapshot_.load(std::memory_order_acquire)) return current;
  auto* taken = new (std::nothrow) ColumnSnapshot();
  if (!taken) return nullptr;
  columns_.ForEach([taken](void* v) {
    auto* c = static_cast<WSQL_Column*>(v);
    const char* attr = c->AttrName();
    // A column without an attribute gets length 0 and first letter 0, the same as an empty name
    // would have. GetAttr therefore tests AttrName() as well.
    taken->push_back({c, std::strlen(c->ColName()), attr ? std::strlen(attr) : 0, upper(c->ColName()[0]),
                      attr ? upper(attr[0]) : (unsigned char)0});
    return true;
  });
  // The release store pairs with the acquire loads above, so a thread that sees the pointer also
  // sees the filled vector.
  snapshot_.store(taken, std::memory_order_release);
  return taken;
}

// Finds a column by name without regard to case. Where several attributes share a column name, the
// first in list order is returned.
WSQL_Column* WSQL_Table::GetColumn(const char* name) {
  if (!name) return nullptr;
  const ColumnSnapshot* columns = snapshot();
  if (!columns) {
    const NameMatch same(name);
    return static_cast<WSQL_Column*>(
        columns_.FindValue([&same](void* v) { return same(static_cast<WSQL_Column*>(v)->ColName()); }));
  }
  const size_t length = std::strlen(name);
  const unsigned char first = upper(name[0]);
  // Length and first letter rule out most columns cheaply. The equal length is also what keeps the
  // memcmp in sameName within both names.
  for (const NamedColumn& c : *columns)
    if (c.colLength == length && c.colFirst == first && sameName(c.column->ColName(), name, length))
      return c.column;
  return nullptr;
}

WSQL_Column* WSQL_Table::GetAttr(const char* name) {
  if (!name) return nullptr;
  const ColumnSnapshot* columns = snapshot();
  if (!columns) {
    const NameMatch same(name);
    return static_cast<WSQL_Column*>(columns_.FindValue([&same](void* v) {
      WSQL_Column* c = static_cast<WSQL_Column*>(v);
      // The null test must come first, as the matcher reads the candidate's first character at
      // once.
      return c->AttrName() && same(c->AttrName());
    }));
  }
  const size_t length = std::strlen(name);
  const unsigned char first = upper(name[0]);
  for (const NamedColumn& c : *columns)
    if (c.column->AttrName() && c.attrLength == length && c.attrFirst == first &&
        sameName(c.column->AttrName(), name, length))
      return c.column;
  return nullptr;
}

void WSQL_Table::Dump(int detail) {
  TRC_FUNC();
  TRC_PRINTF(TRC_CATALOG, "Table: %s[%s]", TableName(), ObjectName());
  if (!detail) return;
  LinkedListIter it(&columns_);
  while (void* v = it.Next()) static_cast<WSQL_Column*>(v)->Dump();
}

void WSQL_Table::destroyColumn(void* column) { delete static_cast<WSQL_Column*>(column); }
