// The hub's SQL client over the embedded hub store.
//
// Objects: a lookup, a path (a logical connection to one hub database), a
// statement (a translated text), a request (one SQLite connection from the
// hub's pool, the statement's execution, its input and output descriptors)
// and the request's cursor. Each object sits behind a 16-bit tagged head
// that is never freed, so a stale handle is always detected (status 2).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hubstore/execution.h"
#include "hubstore/store.h"
#include "hubstore/translator.h"
#include "platform/dsc/dsc1.h"
#include "platform/osl.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace {

using hubstore::Connection;
using hubstore::FileIdentity;
using hubstore::Schema;
using hubstore::Translation;

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------
std::mutex gSettingsMutex;
std::string gStoreOverride;
bool gStoreOverridden = false;
int gBusyMs = -1;

std::string StoreDirectory() {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  if (gStoreOverridden) return gStoreOverride;
  const char* env = OSL1_GetEnv("XSP_HUB_STORE", nullptr);
  if (env && *env) return env;
  std::string files = OSL1_GetEnv("XSP_DIRECTORY", "HTML");
  while (files.size() > 1 && files.back() == '/') files.pop_back();
  size_t slash = files.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : files.substr(0, slash));
  return parent == "/" ? "/hubs" : parent + "/hubs";
}

int BusyMs() {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  if (gBusyMs < 0) gBusyMs = int(OSL1_GetEnvInteger("XSP_HUB_BUSY_MS", 5000, 0, 3600000));
  return gBusyMs;
}

// ---------------------------------------------------------------------------
// Hubs: one state per hub database file as it is now. A file replaced under
// the same name gets a new state; paths on the old one see the change.
//
// SQLite finds a database's write-ahead log and its index by the file's
// name, so connections to a file that has been replaced would share them
// with connections to the new one: the old log would be read into the new
// file and, at the last close, checkpointed into it. So a state whose file
// is gone or replaced is retired first: the requests holding one of its
// connections give it up, its connections are closed, and only when none is
// open does a state for the new file open. SQLite does not checkpoint on
// closing a database that has been moved, so the last connection of a
// retired state checkpoints the old log into the old file itself and
// truncates it; a log that could not be emptied is moved aside before the
// new file opens.
//
// Locks, in order: a file slot's switching mutex, then a request's mutex,
// then a hub state's mutex, then gHubsMutex. None is held while waiting for
// a later one's owner, except as listed.
// ---------------------------------------------------------------------------
const size_t kIdleConnections = 16;
const size_t kTranslationCacheLimit = 512;
// How long a switch to a new file waits for the old file's connections to
// close (they are given up at the end of the statement step running on them).
const int kRetireWaitMs = 10000;

// Something that holds a connection of a hub state and gives it up when the
// state is retired (the request objects).
struct ConnectionHolder {
  virtual ~ConnectionHolder() = default;
  virtual void GiveUpConnection(int status) = 0;
};

struct HubState {
  std::string name;
  std::string file;
  FileIdentity identity;
  Schema schema;
  std::string nodeId;
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  std::unordered_map<std::string, std::shared_ptr<const Translation>> translations;
  hubstore::LogonCache logons;
  // Guarded by mutex: connections of this state not yet closed (idle or
  // lent out), whether the state is retired, and who holds one.
  int open = 0;
  bool retired = false;
  std::vector<std::weak_ptr<ConnectionHolder>> holders;
  size_t pruneHoldersAt = 64;
  std::condition_variable allClosed;
  // Serialises the closes of a retired state, so that the last one knows it
  // is the last. Guarded by it: whether the state had connections when it
  // was retired, and whether the last one emptied the log.
  std::mutex closing;
  bool hadConnections = false;
  bool logEmptied = false;

  // A connection of this database, from the pool or newly opened on the
  // state's own file; none once the state is retired.
  std::unique_ptr<Connection> Acquire(int* status, std::string* error) {
    {
      std::lock_guard<std::mutex> g(mutex);
      if (retired) {
        *status = hubstore::kReplaced;
        *error = "hub database " + file + " was replaced or removed";
        return nullptr;
      }
      if (!idle.empty()) {
        std::unique_ptr<Connection> c = std::move(idle.back());
        idle.pop_back();
        *status = 0;
        return c;
      }
      ++open;
    }
    std::unique_ptr<Connection> c = Connection::Open(file, BusyMs(), status, error, &identity);
    if (!c) Closed();
    return c;
  }
  // Back to the pool, or closed when the pool is full or the state retired.
  void Release(std::unique_ptr<Connection> c) {
    if (!c) return;
    bool wasRetired;
    {
      std::lock_guard<std::mutex> g(mutex);
      wasRetired = retired;
      if (!retired && idle.size() < kIdleConnections) {
        idle.push_back(std::move(c));
        return;
      }
    }
    if (wasRetired) {
      CloseRetired(std::move(c));
      return;
    }
    c.reset();  // closed outside the lock
    Closed();
  }
  void CloseRetired(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> serial(closing);
    bool last;
    {
      std::lock_guard<std::mutex> g(mutex);
      last = open == 1;
    }
    if (last && !c->readOnly()) {
      int rc = sqlite3_wal_checkpoint_v2(c->db(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      logEmptied = rc == SQLITE_OK;
      if (rc != SQLITE_OK) {
        TRC_FUNC();
        TRC_PRINTF(TRC_ERROR, "Hub %s: the log of the earlier %s could not be emptied: %s", name.c_str(),
                   file.c_str(), sqlite3_errmsg(c->db()));
      }
    } else if (last) {
      logEmptied = true;  // a read-only connection never wrote one
    }
    c.reset();
    Closed();
  }
  void Closed() {
    std::lock_guard<std::mutex> g(mutex);
    if (--open == 0) allClosed.notify_all();
  }
  // Records a holder of a lent connection, to be asked for it at retirement.
  // False when the state is retired already.
  bool Hold(const std::shared_ptr<ConnectionHolder>& holder) {
    std::lock_guard<std::mutex> g(mutex);
    if (retired) return false;
    if (holders.size() >= pruneHoldersAt) {
      holders.erase(std::remove_if(holders.begin(), holders.end(),
                                   [](const std::weak_ptr<ConnectionHolder>& h) { return h.expired(); }),
                    holders.end());
      pruneHoldersAt = std::max<size_t>(64, 2 * holders.size());
    }
    holders.push_back(holder);
    return true;
  }
  // Closes every connection of the state: the idle ones now, the lent ones
  // as their holders give them up. True when none is left open in time.
  bool Retire(int status) {
    std::vector<std::unique_ptr<Connection>> idleNow;
    std::vector<std::weak_ptr<ConnectionHolder>> asking;
    {
      std::lock_guard<std::mutex> serial(closing);
      std::lock_guard<std::mutex> g(mutex);
      retired = true;
      hadConnections = hadConnections || open > 0;  // a retry after a time-out keeps what the first one saw
      idleNow.swap(idle);
      asking.swap(holders);
    }
    // The holders first, so that the last to close (the one that
    // checkpoints) is an idle connection when there is one.
    for (const std::weak_ptr<ConnectionHolder>& w : asking)
      if (std::shared_ptr<ConnectionHolder> h = w.lock()) h->GiveUpConnection(status);
    for (std::unique_ptr<Connection>& c : idleNow) CloseRetired(std::move(c));
    std::unique_lock<std::mutex> lock(mutex);
    return allClosed.wait_for(lock, std::chrono::milliseconds(kRetireWaitMs), [this] { return open == 0; });
  }
  // Whether the old file's log may still hold frames: its last connection
  // could not empty it, or was not the one that closed last (one still
  // opening when the state was retired).
  bool LeftItsLog() {
    std::lock_guard<std::mutex> serial(closing);
    return hadConnections && !logEmptied;
  }
  std::shared_ptr<const Translation> Translate(const std::string& text, std::string* error) {
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = translations.find(text);
      if (it != translations.end()) return it->second;
    }
    auto tr = std::make_shared<Translation>();
    if (!hubstore::Translate(schema, text, tr.get(), error)) return nullptr;
    std::lock_guard<std::mutex> g(mutex);
    if (translations.size() >= kTranslationCacheLimit) translations.clear();
    translations[text] = tr;
    return tr;
  }
};

// The states of one hub file name: the current one, and earlier ones whose
// connections are still being closed.
struct HubFileSlot {
  std::mutex switching;  // one thread at a time retires and opens
  std::shared_ptr<HubState> current;               // guarded by gHubsMutex
  std::vector<std::shared_ptr<HubState>> retiring;  // guarded by switching
};

std::mutex gHubsMutex;
std::map<std::string, std::shared_ptr<HubFileSlot>> gHubs;  // by file name

// Moves a log that belonged to an earlier file under the hub's name, and its
// index, out of the way of the new one (kept, for whoever wants its writes;
// a program that still has the earlier file open goes on with them).
void SetAsideLog(const std::string& file) {
  TRC_FUNC();
  const std::string log = file + "-wal";
  struct stat st;
  if (stat(log.c_str(), &st) != 0 || st.st_size == 0) return;
  const std::string suffix = ".earlier-" + std::to_string(static_cast<unsigned long long>(time(nullptr)));
  for (const char* part : {"-wal", "-shm"}) {
    const std::string from = file + part, to = from + suffix;
    if (rename(from.c_str(), to.c_str()) == 0)
      TRC_PRINTF(TRC_ERROR, "The %s of an earlier %s was moved to %s", part + 1, file.c_str(), to.c_str());
    else if (errno != ENOENT)
      TRC_PRINTF(TRC_ERROR, "The %s of an earlier %s cannot be moved aside: %s", part + 1, file.c_str(),
                 strerror(errno));
  }
}

std::shared_ptr<HubState> OpenHubState(const std::string& name, const std::string& file, const FileIdentity& now,
                                       int* status, std::string* error) {
  auto hub = std::make_shared<HubState>();
  hub->name = name;
  hub->file = file;
  hub->identity = now;
  hub->open = 1;
  std::unique_ptr<Connection> c = Connection::Open(file, BusyMs(), status, error, &now);
  if (!c) {
    if (*status == hubstore::kReplaced) *status = DSC1_HUB_REPLACED;
    return nullptr;
  }
  *status = hubstore::LoadSchema(c->db(), &hub->schema, error);
  if (*status != 0) {
    if (*status != hubstore::kBusy) *status = DSC1_HUB_UNREADABLE;
    return nullptr;
  }
  if (hubstore::ReadSetting(c->db(), "node", &hub->nodeId) != hubstore::kOk) hub->nodeId = name;
  hub->idle.push_back(std::move(c));
  return hub;
}

// The current state of a hub database, (re)opened when the file is new.
std::shared_ptr<HubState> AcquireHub(const std::string& name, int* status, std::string* error) {
  if (!hubstore::ValidHubName(name)) {
    *status = DSC1_NOT_FOUND;
    *error = "not a hub name: " + name;
    return nullptr;
  }
  std::string file = hubstore::HubFile(StoreDirectory(), name);
  std::shared_ptr<HubFileSlot> slot;
  FileIdentity now;
  bool present = hubstore::IdentityOf(file, &now) == hubstore::kOk;
  {
    std::lock_guard<std::mutex> g(gHubsMutex);
    std::shared_ptr<HubFileSlot>& s = gHubs[file];
    if (!s) s = std::make_shared<HubFileSlot>();
    slot = s;
    if (present && slot->current && slot->current->identity == now) {
      *status = 0;
      return slot->current;
    }
  }
  std::lock_guard<std::mutex> switching(slot->switching);
  present = hubstore::IdentityOf(file, &now) == hubstore::kOk;
  std::shared_ptr<HubState> current;
  {
    std::lock_guard<std::mutex> g(gHubsMutex);
    current = slot->current;
    if (current && (!present || current->identity != now)) {
      slot->retiring.push_back(current);
      slot->current = nullptr;
      current = nullptr;
    }
  }
  if (current) {
    *status = 0;
    return current;  // another thread switched while this one waited
  }
  bool oldLog = false;
  while (!slot->retiring.empty()) {
    if (!slot->retiring.back()->Retire(DSC1_HUB_REPLACED)) {
      *status = DSC1_BUSY;
      *error = "connections to the earlier " + file + " are still open";
      return nullptr;
    }
    oldLog = oldLog || slot->retiring.back()->LeftItsLog();
    slot->retiring.pop_back();
  }
  if (oldLog) SetAsideLog(file);
  if (!present) {
    *status = DSC1_HUB_VANISHED;
    *error = "no hub database " + file;
    return nullptr;
  }
  std::shared_ptr<HubState> hub = OpenHubState(name, file, now, status, error);
  if (!hub) return nullptr;
  std::lock_guard<std::mutex> g(gHubsMutex);
  slot->current = hub;
  return hub;
}

// kOk while the hub's file is the one the state was opened on.
int CheckHub(const HubState& hub) {
  FileIdentity now;
  if (hubstore::IdentityOf(hub.file, &now) != hubstore::kOk) return DSC1_HUB_VANISHED;
  if (now != hub.identity) return DSC1_HUB_REPLACED;
  return 0;
}

int StatusOf(int storeStatus) {
  switch (storeStatus) {
    case hubstore::kOk: return DSC1_OK;
    case hubstore::kNoMoreRows: return DSC1_NO_MORE_ROWS;
    case hubstore::kVanished: return DSC1_HUB_VANISHED;
    case hubstore::kUnreadable: return DSC1_HUB_UNREADABLE;
    case hubstore::kReplaced: return DSC1_HUB_REPLACED;
    case hubstore::kRefused: return DSC1_SQL_REFUSED;
    case hubstore::kBadInput: return DSC1_BAD_INPUT;
    case hubstore::kBusy: return DSC1_BUSY;
    case hubstore::kReadOnly: return DSC1_READ_ONLY;
    case hubstore::kBadArgument: return DSC1_BAD_PARAMETER;
    default: return DSC1_SQL_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Objects behind tagged heads
// ---------------------------------------------------------------------------
struct Obj {
  virtual ~Obj() = default;
  DSC1_Object* head = nullptr;
  std::mutex mutex;
};

// The live objects, in shards by head address so that threads working on
// different handles do not queue on one lock (every fetch looks its handle
// up). A head stays in the shard of its address for good.
struct Registry {
  std::mutex mutex;
  std::unordered_map<DSC1_Object*, std::shared_ptr<Obj>> live;
  std::vector<DSC1_Object*> freeHeads;
};
const size_t kRegistryShards = 64;
// Never destroyed: heads must stay valid for stale handles until the very end.
Registry* const gRegistry = new Registry[kRegistryShards];
std::atomic<uint16_t> gNextTag{0};
std::atomic<unsigned> gNextHome{0};

Registry& ShardOf(const DSC1_Object* head) {
  return gRegistry[(reinterpret_cast<uintptr_t>(head) / sizeof(DSC1_Object)) % kRegistryShards];
}

// A head of the shard, recycled or from a new block of heads (one of each
// shard; the others go to their shards' free lists). Called with the shard
// locked; may unlock it while it allocates.
DSC1_Object* TakeHead(Registry* shard, std::unique_lock<std::mutex>& lock) {
  while (shard->freeHeads.empty()) {
    lock.unlock();
    DSC1_Object* block = new DSC1_Object[kRegistryShards]();  // heads are recycled, never freed
    for (size_t i = 0; i < kRegistryShards; ++i) {
      Registry& to = ShardOf(&block[i]);
      std::lock_guard<std::mutex> g(to.mutex);
      to.freeHeads.push_back(&block[i]);
    }
    lock.lock();
  }
  DSC1_Object* head = shard->freeHeads.back();
  shard->freeHeads.pop_back();
  return head;
}

uint16_t NextTag() {
  uint16_t tag = gNextTag.fetch_add(1, std::memory_order_relaxed) + 1;
  while (tag == 0) tag = gNextTag.fetch_add(1, std::memory_order_relaxed) + 1;
  return tag;
}

void Register(const std::shared_ptr<Obj>& obj, uint16_t kind, const DSC1_Slot* slots, DSC1_Handle* out) {
  // Each thread takes recycled heads from a shard of its own first.
  thread_local const unsigned home = gNextHome.fetch_add(1, std::memory_order_relaxed) % kRegistryShards;
  Registry* shard = &gRegistry[home];
  std::unique_lock<std::mutex> g(shard->mutex);
  DSC1_Object* head = TakeHead(shard, g);
  __atomic_store_n(&head->kind, kind, __ATOMIC_RELEASE);
  __atomic_store_n(&head->slots, slots, __ATOMIC_RELEASE);
  head->reserved = 0;
  __atomic_store_n(&head->tag, NextTag(), __ATOMIC_RELEASE);
  obj->head = head;
  shard->live[head] = obj;
  DSC1_ClearHandle(out);
  out->tag = head->tag;
  out->object = head;
}

// The live object behind a handle of the kind, or null.
template <class T>
std::shared_ptr<T> Find(const DSC1_Handle* h, uint16_t kind) {
  if (!h) return nullptr;
  DSC1_Object* head = h->object;
  if (!head || h->tag == 0) return nullptr;
  Registry& shard = ShardOf(head);
  std::lock_guard<std::mutex> g(shard.mutex);
  auto it = shard.live.find(head);
  if (it == shard.live.end() || DSC1_TagOf(head) != h->tag || DSC1_KindOf(head) != kind) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

// The kind of the live object behind a handle, or DSC1_KIND_NONE.
uint16_t LiveKind(const DSC1_Handle* h) {
  DSC1_Object* head = h->object;
  Registry& shard = ShardOf(head);
  std::lock_guard<std::mutex> g(shard.mutex);
  if (h->tag == 0 || DSC1_TagOf(head) != h->tag || !shard.live.count(head)) return DSC1_KIND_NONE;
  return DSC1_KindOf(head);
}

// Kills the head: every handle on it is dead from now on.
void Unregister(DSC1_Object* head) {
  std::shared_ptr<Obj> keep;  // destroyed outside the lock
  Registry& shard = ShardOf(head);
  std::lock_guard<std::mutex> g(shard.mutex);
  auto it = shard.live.find(head);
  if (it == shard.live.end()) return;
  keep = std::move(it->second);
  shard.live.erase(it);
  __atomic_store_n(&head->tag, uint16_t(0), __ATOMIC_RELEASE);
  __atomic_store_n(&head->kind, uint16_t(DSC1_KIND_NONE), __ATOMIC_RELEASE);
  shard.freeHeads.push_back(head);
}

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------
struct Descriptor {
  sqlda* area = nullptr;
  std::vector<std::unique_ptr<char[]>> buffers;
  ~Descriptor() { free(area); }

  void Build(const std::vector<std::pair<std::string, std::pair<int, int>>>& entries) {
    int n = int(entries.size());
    area = static_cast<sqlda*>(calloc(1, DSC1_SqldaSize(n < 1 ? 1 : n)));
    if (!area) throw std::bad_alloc();
    memcpy(area->sqldaid, "SQLDA   ", 8);
    area->sqldabc = int32_t(DSC1_SqldaSize(n));
    area->sqln = int16_t(n);
    area->sqld = int16_t(n);
    for (int i = 0; i < n; ++i) {
      sqlvar* v = DSC1_Entry(area, i);
      int type = entries[i].second.first, length = entries[i].second.second;
      int room = length < 8 ? 8 : length;
      buffers.emplace_back(new char[room + 1]());
      v->sqltype = int16_t(type);
      v->sqlmaxlen = int16_t(length);
      v->sqllen = int16_t(length);
      v->sqldata = buffers.back().get();
      if (type == DSC1_TYPE_CHAR || type == DSC1_TYPE_NCHAR) memset(v->sqldata, ' ', length);
      const std::string& name = entries[i].first;
      size_t nl = name.size() < size_t(DSC1_NAME_SIZE) ? name.size() : size_t(DSC1_NAME_SIZE);
      memcpy(v->sqlname, name.data(), nl);
      v->sqlnamel = int16_t(nl);
    }
  }
};

// Text of a fixed-length entry without its blank padding.
std::string Unpadded(const char* data, size_t length) {
  while (length > 0 && data[length - 1] == ' ') --length;
  return std::string(data, length);
}

// An integer input of the host's byte order, read from possibly unaligned data.
template <class T>
hubstore::InputValue IntegerInput(const char* data) {
  T x;
  memcpy(&x, data, sizeof x);
  hubstore::InputValue value;
  value.kind = hubstore::InputValue::Integer;
  value.integer = x;
  return value;
}

// Reads the values of a caller's input descriptor.
bool ReadInputs(const sqlda* in, size_t needed, std::vector<hubstore::InputValue>* out, std::string* error) {
  out->clear();
  if (needed == 0) return true;
  if (!in) {
    *error = "the statement has " + std::to_string(needed) + " input markers and no input descriptor was given";
    return false;
  }
  if (in->sqld < 0 || size_t(in->sqld) < needed || in->sqln < in->sqld) {
    *error = "the input descriptor has " + std::to_string(in->sqld) + " entries for " + std::to_string(needed) +
             " markers";
    return false;
  }
  for (size_t i = 0; i < needed; ++i) {
    const sqlvar* v = DSC1_Entry(in, int(i));
    hubstore::InputValue value;
    int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
    size_t max = v->sqlmaxlen > 0 ? size_t(v->sqlmaxlen) : 0;
    size_t len = v->sqllen > 0 ? size_t(v->sqllen) : 0;
    if (len > max) len = max;
    const char* d = v->sqldata;
    if (!d) {
      out->push_back(value);  // null
      continue;
    }
    switch (type) {
      case DSC1_TYPE_CHAR:
      case DSC1_TYPE_NCHAR:
        value.kind = hubstore::InputValue::Text;
        value.text = Unpadded(d, len);
        break;
      case DSC1_TYPE_VARCHAR:
      case DSC1_TYPE_NVARCHAR:
        value.kind = hubstore::InputValue::Text;
        value.text.assign(d, len);
        break;
      case DSC1_TYPE_CSTRING:
        value.kind = hubstore::InputValue::Text;
        value.text.assign(d, strnlen(d, max));
        break;
      case DSC1_TYPE_INTEGER: value = IntegerInput<int32_t>(d); break;
      case DSC1_TYPE_SMALLINT: value = IntegerInput<int16_t>(d); break;
      case DSC1_TYPE_UINT16: value = IntegerInput<uint16_t>(d); break;
      case DSC1_TYPE_UINT32: value = IntegerInput<uint32_t>(d); break;
      case DSC1_TYPE_FLOAT:
      case DSC1_TYPE_DOUBLE: {
        double x;
        memcpy(&x, d, 8);
        value.kind = hubstore::InputValue::Real;
        value.real = x;
        break;
      }
      case DSC1_TYPE_BYTES:
        if (len == 1 || len == 2 || len == 4) {
          uint32_t x = 0;
          if (len == 1) x = uint8_t(d[0]);
          if (len == 2) {
            uint16_t y;
            memcpy(&y, d, 2);
            x = y;
          }
          if (len == 4) memcpy(&x, d, 4);
          value.kind = hubstore::InputValue::Integer;
          value.integer = x;
        } else {
          value.kind = hubstore::InputValue::Blob;
          value.text.assign(d, len);
        }
        break;
      default:
        value.kind = hubstore::InputValue::Blob;
        value.text.assign(d, len);
        break;
    }
    out->push_back(std::move(value));
  }
  return true;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
size_t Utf8Cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void FillOutput(sqlite3_stmt* stmt, const Translation& tr, sqlda* out) {
  int n = out->sqld < int(tr.output.size()) ? out->sqld : int(tr.output.size());
  for (int i = 0; i < n; ++i) {
    sqlvar* v = DSC1_Entry(out, i);
    if (!v->sqldata || v->sqlmaxlen <= 0) continue;
    size_t max = size_t(v->sqlmaxlen);
    int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
    // No type probe per value: a NULL reads as 0 or as an empty text.
    if (type == DSC1_TYPE_INTEGER || type == DSC1_TYPE_SMALLINT) {
      long long x = sqlite3_column_int64(stmt, i);
      if (type == DSC1_TYPE_INTEGER && max >= 4) {
        int32_t y = int32_t(x);
        memcpy(v->sqldata, &y, 4);
        v->sqllen = 4;
      } else if (max >= 2) {
        int16_t y = int16_t(x);
        memcpy(v->sqldata, &y, 2);
        v->sqllen = 2;
      }
      continue;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    size_t len = text ? size_t(sqlite3_column_bytes(stmt, i)) : 0;
    if (!text) text = "";
    len = Utf8Cut(text, len, max);
    memcpy(v->sqldata, text, len);
    if (type == DSC1_TYPE_CHAR || type == DSC1_TYPE_NCHAR) {
      // Fixed text travels blank-padded to its length, as a hub sends it.
      memset(v->sqldata + len, ' ', max - len);
      v->sqllen = int16_t(max);
    } else {
      v->sqllen = int16_t(len);
    }
  }
}

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------
struct LookupObj : Obj {};

struct PathObj : Obj {
  std::shared_ptr<HubState> hub;
  std::map<int, int> setProperties;
  int lost = 0;  // sticky connection-lost status

  int Check() {
    if (lost) return lost;
    lost = CheckHub(*hub);
    return lost;
  }
};

struct StatementObj : Obj {
  std::shared_ptr<HubState> hub;
  std::shared_ptr<const Translation> translation;
};

struct CursorObj;

enum class ReqState { Created, Open };

struct RequestObj : Obj, ConnectionHolder {
  std::shared_ptr<HubState> hub;
  std::shared_ptr<const Translation> translation;
  std::unique_ptr<Connection> connection;
  hubstore::Execution execution;
  Descriptor input, output;
  DSC1_Exit exit{};
  bool async = false;
  ReqState state = ReqState::Created;
  bool opening = false;  // an asynchronous open is running
  int openStatus = 0;    // status of that open (sticky for fetch)
  bool firstRowPending = false;
  std::condition_variable done;
  DSC1_Object* cursorHead = nullptr;

  int givenUp = 0;        // the status for every call once the connection was given up

  void WaitIdle(std::unique_lock<std::mutex>& lock) {
    done.wait(lock, [this] { return !opening; });
  }
  // The hub's file was replaced or removed: the statement ends, and the
  // connection goes back to be closed once the step running on it is over.
  void GiveUpConnection(int status) override {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mutex);
      WaitIdle(lock);
      execution.Finish();
      c = std::move(connection);
      givenUp = status;
    }
    if (c) hub->Release(std::move(c));
  }
  ~RequestObj() override {
    execution.Finish();
    if (hub && connection) hub->Release(std::move(connection));
  }
};

struct CursorObj : Obj {
  std::weak_ptr<RequestObj> request;
};

// Outstanding asynchronous opens. The workers are detached and may still be
// leaving these (unlocking, notifying) when the process exits, so they are
// never destroyed.
std::mutex& gWorkersMutex = *new std::mutex;
std::condition_variable& gWorkersDone = *new std::condition_variable;
int gWorkers = 0;

int SlotRelease(DSC1_Handle* h);
int SlotSetProperties(DSC1_Handle* path, DSC1_Properties* block, long, long);
int SlotGetProperties(DSC1_Handle* path, DSC1_Properties* block, int* status, long);
int SlotCreateRequest(DSC1_Handle* path, DSC1_Handle* request, long, int option, DSC1_Exit* exit, long, long,
                      DSC1_Handle* statement, DSC1_Handle** cursorWhere, long);
int SlotPrepare(DSC1_Handle* path, const char* text, DSC1_Handle* statement);
int SlotOpen(DSC1_Handle* request, sqlda* input);
int SlotClose(DSC1_Handle* request);
int SlotGetInput(DSC1_Handle* request, sqlda** input);
int SlotFetch(DSC1_Handle* cursor, sqlda* output);
int SlotGetOutput(DSC1_Handle* cursor, sqlda** output);

#define SLOT(f) reinterpret_cast<DSC1_Slot>(f)
const DSC1_Slot kLookupSlots[DSC1_SLOT_COUNT] = {nullptr, SLOT(SlotRelease)};
const DSC1_Slot kPathSlots[DSC1_SLOT_COUNT] = {nullptr,
                                               SLOT(SlotRelease),
                                               nullptr,
                                               nullptr,
                                               SLOT(SlotSetProperties),
                                               SLOT(SlotGetProperties),
                                               SLOT(SlotCreateRequest),
                                               SLOT(SlotPrepare)};
const DSC1_Slot kStatementSlots[DSC1_SLOT_COUNT] = {nullptr, SLOT(SlotRelease)};
const DSC1_Slot kRequestSlots[DSC1_SLOT_COUNT] = {
    nullptr, SLOT(SlotRelease), nullptr, nullptr, nullptr, nullptr, SLOT(SlotOpen), SLOT(SlotClose),
    SLOT(SlotGetInput)};
const DSC1_Slot kCursorSlots[DSC1_SLOT_COUNT] = {
    nullptr, SLOT(SlotRelease), nullptr, nullptr, nullptr, nullptr, nullptr, SLOT(SlotFetch), nullptr,
    SLOT(SlotGetOutput)};
#undef SLOT

// ---------------------------------------------------------------------------
// Slot implementations
// ---------------------------------------------------------------------------
int SlotReleaseImpl(DSC1_Handle* h) {
  TRC_FUNC();
  if (!h || !h->object) return DSC1_DEAD_HANDLE;
  uint16_t kind = LiveKind(h);
  if (kind == DSC1_KIND_NONE) return DSC1_DEAD_HANDLE;
  if (kind == DSC1_KIND_REQUEST) {
    auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
    if (!req) return DSC1_DEAD_HANDLE;
    DSC1_Object* cursor;
    {
      std::unique_lock<std::mutex> lock(req->mutex);
      req->WaitIdle(lock);
      cursor = req->cursorHead;
      req->cursorHead = nullptr;
      req->execution.Finish();
    }
    if (cursor) Unregister(cursor);
  } else if (kind == DSC1_KIND_CURSOR) {
    // The cursor lives as long as its request; releasing it alone is a no-op.
    return DSC1_OK;
  }
  Unregister(h->object);
  return DSC1_OK;
}

int SlotSetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, long, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  if (!block || block->count < 0 || block->count > DSC1_MAX_PROPERTIES) return DSC1_BAD_PARAMETER;
  std::lock_guard<std::mutex> g(path->mutex);
  if (int lost = path->Check()) return lost;
  for (int i = 0; i < block->count; ++i) path->setProperties[block->property[i].id] = block->property[i].value;
  return DSC1_OK;
}

int SlotGetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, int* status, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  int result = DSC1_OK;
  if (!path) result = DSC1_DEAD_HANDLE;
  else if (!block || block->count < 0 || block->count > DSC1_MAX_PROPERTIES) result = DSC1_BAD_PARAMETER;
  if (result == DSC1_OK) {
    std::lock_guard<std::mutex> g(path->mutex);
    result = path->Check();
    std::map<int, int> props;
    if (result == DSC1_OK) {
      std::string error;
      int st = 0;
      std::unique_ptr<Connection> c = path->hub->Acquire(&st, &error);
      if (!c) {
        result = StatusOf(st);
      } else {
        result = StatusOf(hubstore::ReadProperties(c.get(), &props));
        path->hub->Release(std::move(c));
      }
    }
    if (result == DSC1_OK)
      for (int i = 0; i < block->count; ++i) {
        int id = block->property[i].id;
        auto own = path->setProperties.find(id);
        auto it = props.find(id);
        block->property[i].value = own != path->setProperties.end() ? own->second : (it != props.end() ? it->second : 0);
      }
  }
  if (status) *status = result;
  return result;
}

int SlotPrepareImpl(DSC1_Handle* h, const char* text, DSC1_Handle* statement) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  if (!text || !statement) return DSC1_BAD_PARAMETER;
  std::shared_ptr<HubState> hub;
  {
    std::lock_guard<std::mutex> g(path->mutex);
    if (int lost = path->Check()) return lost;
    hub = path->hub;
  }
  std::string error;
  auto tr = hub->Translate(text, &error);
  if (!tr) {
    TRC_PRINTF(TRC_ERROR, "Hub %s refused statement: %s [%s]", hub->name.c_str(), error.c_str(), text);
    return DSC1_SQL_REFUSED;
  }
  TRC_PRINTF(TRC_DETAIL, "Hub %s statement [%s] runs as [%s]", hub->name.c_str(), text, tr->sql.c_str());
  auto obj = std::make_shared<StatementObj>();
  obj->hub = hub;
  obj->translation = tr;
  Register(obj, DSC1_KIND_STATEMENT, kStatementSlots, statement);
  return DSC1_OK;
}

int SlotCreateRequestImpl(DSC1_Handle* h, DSC1_Handle* request, long, int option, DSC1_Exit* exit, long, long,
                      DSC1_Handle* statement, DSC1_Handle** cursorWhere, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  auto stmt = Find<StatementObj>(statement, DSC1_KIND_STATEMENT);
  if (!stmt) return DSC1_DEAD_HANDLE;
  if (!request || (exit && (exit->kind != DSC1_EXIT_KIND || !exit->routine))) return DSC1_BAD_PARAMETER;
  std::shared_ptr<HubState> hub;
  {
    std::lock_guard<std::mutex> g(path->mutex);
    if (int lost = path->Check()) return lost;
    hub = path->hub;
  }
  if (stmt->hub != hub) return DSC1_BAD_PARAMETER;
  auto req = std::make_shared<RequestObj>();
  req->hub = hub;
  req->translation = stmt->translation;
  std::string error;
  int st = 0;
  req->connection = hub->Acquire(&st, &error);
  if (!req->connection) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: no connection: %s", hub->name.c_str(), error.c_str());
    return StatusOf(st);
  }
  // Prepare now, so that SQLite's objections come at create.
  if (!req->connection->Statement(req->translation->sql, &error)) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: statement failed to prepare: %s [%s]", hub->name.c_str(), error.c_str(),
               req->translation->sql.c_str());
    int code = sqlite3_errcode(req->connection->db());
    hub->Release(std::move(req->connection));
    return hubstore::StatusOfSqlite(code) == hubstore::kBusy ? DSC1_BUSY : DSC1_SQL_ERROR;
  }
  std::vector<std::pair<std::string, std::pair<int, int>>> in, out;
  for (const auto& m : req->translation->markers) in.push_back({m.column, {m.sqlType, m.length}});
  for (const auto& o : req->translation->output) out.push_back({o.name, {o.sqlType, o.length}});
  req->input.Build(in);
  req->output.Build(out);
  if (exit) {
    req->exit = *exit;
    req->async = true;
  }
  if (!hub->Hold(req)) {
    hub->Release(std::move(req->connection));
    return DSC1_HUB_REPLACED;
  }
  Register(req, DSC1_KIND_REQUEST, kRequestSlots, request);
  auto cursor = std::make_shared<CursorObj>();
  cursor->request = req;
  DSC1_Handle cursorHandle;
  Register(cursor, DSC1_KIND_CURSOR, kCursorSlots, &cursorHandle);
  req->cursorHead = cursorHandle.object;
  if (cursorWhere && *cursorWhere) **cursorWhere = cursorHandle;
  (void)option;
  return DSC1_OK;
}

int SlotGetInputImpl(DSC1_Handle* h, sqlda** input) {
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  if (!input) return DSC1_BAD_PARAMETER;
  *input = req->input.area;
  return DSC1_OK;
}

int SlotGetOutputImpl(DSC1_Handle* h, sqlda** output) {
  auto cursor = Find<CursorObj>(h, DSC1_KIND_CURSOR);
  if (!cursor) return DSC1_DEAD_HANDLE;
  auto req = cursor->request.lock();
  if (!req) return DSC1_DEAD_HANDLE;
  if (!output) return DSC1_BAD_PARAMETER;
  *output = req->output.area;
  return DSC1_OK;
}

// Runs the statement of an opened request (the request's lock is not held:
// the request is marked opening, which keeps every other call waiting).
int RunOpen(RequestObj* req, std::vector<hubstore::InputValue> inputs) {
  TRC_FUNC();
  std::string error;
  int st = CheckHub(*req->hub);
  if (st == 0)
    st = TRY1_Thread("running a hub statement", DSC1_SQL_ERROR, [&]() {
      return StatusOf(req->execution.Start(req->connection.get(), req->translation, std::move(inputs), &error));
    });
  if (st != 0)
    TRC_PRINTF(TRC_ERROR, "Hub %s statement failed, status %d: %s [%s]", req->hub->name.c_str(), st,
               error.empty() ? "hub database lost" : error.c_str(), req->translation->sql.c_str());
  return st;
}

int SlotOpenImpl(DSC1_Handle* h, sqlda* input) {
  TRC_FUNC();
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  std::unique_lock<std::mutex> lock(req->mutex);
  req->WaitIdle(lock);
  if (req->state != ReqState::Created) return DSC1_WRONG_STATE;
  if (!req->connection) return req->givenUp ? req->givenUp : DSC1_HUB_REPLACED;
  std::vector<hubstore::InputValue> inputs;
  std::string error;
  if (!ReadInputs(input, req->translation->markers.size(), &inputs, &error)) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: %s", req->hub->name.c_str(), error.c_str());
    return DSC1_BAD_INPUT;
  }
  if (!req->async) {
    int st = RunOpen(req.get(), std::move(inputs));
    if (st != 0) return st;
    req->state = ReqState::Open;
    req->openStatus = 0;
    req->firstRowPending = req->execution.HasRow();
    return DSC1_OK;
  }
  // Asynchronous: the request is open at once; the worker reports the
  // statement's status to the exit routine.
  req->state = ReqState::Open;
  req->opening = true;
  req->openStatus = 0;
  {
    std::lock_guard<std::mutex> g(gWorkersMutex);
    ++gWorkers;
  }
  std::shared_ptr<RequestObj> keep = req;
  try {
    std::thread([keep, inputs = std::move(inputs)]() mutable {
      int st = RunOpen(keep.get(), std::move(inputs));
      DSC1_Exit exit;
      {
        std::lock_guard<std::mutex> g(keep->mutex);
        keep->opening = false;
        keep->openStatus = st;
        keep->firstRowPending = st == 0 && keep->execution.HasRow();
        exit = keep->exit;
      }
      keep->done.notify_all();
      TRY1_Run("hub exit routine", [&]() { exit.routine(long(st), exit.argument); });
      keep.reset();
      std::lock_guard<std::mutex> g(gWorkersMutex);
      if (--gWorkers == 0) gWorkersDone.notify_all();
    }).detach();
  } catch (...) {
    req->opening = false;
    req->state = ReqState::Created;
    std::lock_guard<std::mutex> g(gWorkersMutex);
    if (--gWorkers == 0) gWorkersDone.notify_all();
    return DSC1_NO_MEMORY;
  }
  return DSC1_OK;
}

int SlotCloseImpl(DSC1_Handle* h) {
  TRC_FUNC();
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  std::unique_lock<std::mutex> lock(req->mutex);
  req->WaitIdle(lock);
  if (req->state != ReqState::Open) return DSC1_WRONG_STATE;
  req->execution.Finish();
  req->state = ReqState::Created;
  req->firstRowPending = false;
  req->openStatus = 0;
  return DSC1_OK;
}

int SlotFetchImpl(DSC1_Handle* h, sqlda* output) {
  auto cursor = Find<CursorObj>(h, DSC1_KIND_CURSOR);
  if (!cursor) return DSC1_DEAD_HANDLE;
  auto req = cursor->request.lock();
  if (!req) return DSC1_DEAD_HANDLE;
  if (!output) return DSC1_BAD_PARAMETER;
  std::unique_lock<std::mutex> lock(req->mutex);
  req->WaitIdle(lock);
  if (req->state != ReqState::Open) return DSC1_WRONG_STATE;
  if (req->openStatus != 0) return req->openStatus;
  if (!req->connection) return req->givenUp ? req->givenUp : DSC1_HUB_REPLACED;
  if (req->firstRowPending) {
    req->firstRowPending = false;
  } else {
    std::string error;
    int st = StatusOf(req->execution.Next(&error));
    if (st != DSC1_OK) {
      if (st != DSC1_NO_MORE_ROWS) {
        TRC_FUNC();
        TRC_PRINTF(TRC_ERROR, "Hub %s fetch failed, status %d: %s", req->hub->name.c_str(), st, error.c_str());
      }
      return st;
    }
  }
  if (!req->execution.HasRow()) return DSC1_NO_MORE_ROWS;
  FillOutput(req->execution.statement(), *req->translation, output);
  return DSC1_OK;
}

// Every slot runs inside a fault frame: nothing it meets leaves the library
// as an exception.
int SlotRelease(DSC1_Handle* h) {
  return TRY1_Thread("DSC1 release", 8, [&] { return SlotReleaseImpl(h); });
}
int SlotSetProperties(DSC1_Handle* path, DSC1_Properties* block, long a, long b) {
  return TRY1_Thread("DSC1 set properties", 8, [&] { return SlotSetPropertiesImpl(path, block, a, b); });
}
int SlotGetProperties(DSC1_Handle* path, DSC1_Properties* block, int* status, long a) {
  return TRY1_Thread("DSC1 get properties", 8, [&] { return SlotGetPropertiesImpl(path, block, status, a); });
}
int SlotCreateRequest(DSC1_Handle* path, DSC1_Handle* request, long a, int option, DSC1_Exit* exit, long b, long c,
                      DSC1_Handle* statement, DSC1_Handle** cursorWhere, long d) {
  return TRY1_Thread("DSC1 create request", 8, [&] {
    return SlotCreateRequestImpl(path, request, a, option, exit, b, c, statement, cursorWhere, d);
  });
}
int SlotPrepare(DSC1_Handle* path, const char* text, DSC1_Handle* statement) {
  return TRY1_Thread("DSC1 prepare", 8, [&] { return SlotPrepareImpl(path, text, statement); });
}
int SlotOpen(DSC1_Handle* request, sqlda* input) {
  return TRY1_Thread("DSC1 open", 8, [&] { return SlotOpenImpl(request, input); });
}
int SlotClose(DSC1_Handle* request) {
  return TRY1_Thread("DSC1 close", 8, [&] { return SlotCloseImpl(request); });
}
int SlotGetInput(DSC1_Handle* request, sqlda** input) {
  return TRY1_Thread("DSC1 get input", 8, [&] { return SlotGetInputImpl(request, input); });
}
int SlotFetch(DSC1_Handle* cursor, sqlda* output) {
  return TRY1_Thread("DSC1 fetch", 8, [&] { return SlotFetchImpl(cursor, output); });
}
int SlotGetOutput(DSC1_Handle* cursor, sqlda** output) {
  return TRY1_Thread("DSC1 get output", 8, [&] { return SlotGetOutputImpl(cursor, output); });
}

// Parses the hub name out of a server path text.
bool HubOfPath(const char* serverPath, std::string* hub) {
  std::string p = serverPath;
  const std::string remote = "NCS:{SOCKET=";
  if (p.compare(0, remote.size(), remote) == 0) {
    size_t end = p.find('}', remote.size());
    if (end == std::string::npos || p.find("QX/DS:{", end) == std::string::npos) return false;
    *hub = p.substr(remote.size(), end - remote.size());
    return !hub->empty();
  }
  if (p.compare(0, 7, "QX/DS:{") != 0) return false;
  // A server in the same process: XSP_LOCAL_HUB, or the store's only hub.
  const char* local = OSL1_GetEnv("XSP_LOCAL_HUB", nullptr);
  if (local && *local) {
    *hub = local;
    return true;
  }
  DIR* d = opendir(StoreDirectory().c_str());
  if (!d) return false;
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 && hubstore::ValidHubName(n.substr(0, n.size() - 3))) {
      *hub = n.substr(0, n.size() - 3);
      ++found;
    }
  }
  closedir(d);
  return found == 1;
}

std::string Field(const char* f) {
  size_t n = strnlen(f, DSC1_LOGON_FIELD);
  while (n > 0 && f[n - 1] == ' ') --n;
  return std::string(f, n);
}

const DSC1_Logon kDefaultLogon = {{'X', 'S', 'P'}, {}, {}};

}  // namespace

extern "C" {

const DSC1_Logon* DSC1_GetLogonInfo(void) { return &kDefaultLogon; }

void DSC1_SetHubStore(const char* directory) {
  TRY1_Run("DSC1_SetHubStore", [&] {
    std::lock_guard<std::mutex> g(gSettingsMutex);
    gStoreOverridden = directory != nullptr;
    gStoreOverride = directory ? directory : "";
  });
}

size_t DSC1_GetHubStore(char* out, size_t size) {
  size_t length = 0;
  if (out && size) out[0] = '\0';
  TRY1_Run("DSC1_GetHubStore", [&] {
    std::string dir = StoreDirectory();
    if (out && size) {
      size_t n = dir.size() < size - 1 ? dir.size() : size - 1;
      memcpy(out, dir.data(), n);
      out[n] = '\0';
    }
    length = dir.size();
  });
  return length;
}

void DSC1_SetBusyTimeout(int milliseconds) {
  std::lock_guard<std::mutex> g(gSettingsMutex);
  gBusyMs = milliseconds < 0 ? 0 : milliseconds;
}

int DSC1_LbLookup(uint32_t flags, const char* hubName, long, long, long, long, char* serverName, char* socketAddress,
                  int* count, DSC1_Handle* lookup) {
  TRC_FUNC();
  return TRY1_Thread("DSC1_LbLookup", 8, [&]() -> int {
    if (lookup) Register(std::make_shared<LookupObj>(), DSC1_KIND_LOOKUP, kLookupSlots, lookup);
    int room = count ? *count : 0;
    if (count) *count = 0;
    if (!hubName || !count || room < 1) return DSC1_BAD_PARAMETER;
    int st = 0;
    std::string error;
    auto hub = AcquireHub(hubName, &st, &error);
    if (!hub) {
      TRC_PRINTF(TRC_FLOW, "Hub %s not found in %s: %s", hubName, StoreDirectory().c_str(), error.c_str());
      return DSC1_NOT_FOUND;
    }
    if (serverName) snprintf(serverName, DSC1_SERVER_NAME_SIZE, "%s", hub->nodeId.c_str());
    if (socketAddress) snprintf(socketAddress, DSC1_SOCKET_ADDRESS_SIZE, "%s", hub->name.c_str());
    *count = 1;
    (void)flags;
    return DSC1_OK;
  });
}

int DSC1_DestroyLbLookup(DSC1_Handle* lookup) {
  return TRY1_Thread("DSC1_DestroyLbLookup", 8, [&]() -> int {
    if (!Find<LookupObj>(lookup, DSC1_KIND_LOOKUP)) return DSC1_DEAD_HANDLE;
    Unregister(lookup->object);
    return DSC1_OK;
  });
}

int DSC1_CreatePath(const char* serverPath, const DSC1_Logon* logon, DSC1_Handle* path) {
  TRC_FUNC();
  return TRY1_Thread("DSC1_CreatePath", 8, [&]() -> int {
    if (path) DSC1_ClearHandle(path);
    if (!serverPath || !logon || !path) return DSC1_BAD_PARAMETER;
    std::string name;
    if (!HubOfPath(serverPath, &name)) {
      TRC_PRINTF(TRC_ERROR, "No hub for server path %s", serverPath);
      return DSC1_BAD_PARAMETER;
    }
    int st = 0;
    std::string error;
    auto hub = AcquireHub(name, &st, &error);
    if (!hub) {
      TRC_PRINTF(TRC_ERROR, "Hub %s cannot be reached, status %d: %s", name.c_str(), st, error.c_str());
      return st == DSC1_NOT_FOUND ? DSC1_HUB_VANISHED : StatusOf(st);
    }
    // The gateway's own block (by identity, not by content) is trusted; any
    // other logon is checked when the hub validates users.
    if (logon != DSC1_GetLogonInfo()) {
      std::unique_ptr<Connection> c = hub->Acquire(&st, &error);
      if (!c) return StatusOf(st);
      std::map<int, int> props;
      st = hubstore::ReadProperties(c.get(), &props);
      bool validate = props[hubstore::kPropValidation] == 1;
      bool ok = st == hubstore::kOk &&
                (!validate || hub->logons.Check(c->db(), Field(logon->userid), Field(logon->password)));
      hub->Release(std::move(c));
      if (st != hubstore::kOk) return StatusOf(st);
      if (!ok) {
        TRC_PRINTF(TRC_FLOW, "Hub %s refused the logon of user %.16s", name.c_str(), Field(logon->userid).c_str());
        return DSC1_LOGON_FAILED;
      }
    }
    auto obj = std::make_shared<PathObj>();
    obj->hub = hub;
    Register(obj, DSC1_KIND_PATH, kPathSlots, path);
    return DSC1_OK;
  });
}

void DSC1_Quiesce(void) {
  {
    std::unique_lock<std::mutex> lock(gWorkersMutex);
    gWorkersDone.wait(lock, [] { return gWorkers == 0; });
  }
  std::map<std::string, std::shared_ptr<HubFileSlot>> slots;
  {
    std::lock_guard<std::mutex> g(gHubsMutex);
    slots.swap(gHubs);
  }
  for (auto& e : slots) {
    std::lock_guard<std::mutex> switching(e.second->switching);
    std::shared_ptr<HubState> current;
    {
      std::lock_guard<std::mutex> g(gHubsMutex);
      current = e.second->current;
    }
    if (!current) continue;
    std::vector<std::unique_ptr<Connection>> closing;
    {
      std::lock_guard<std::mutex> h(current->mutex);
      closing.swap(current->idle);
    }
    for (std::unique_ptr<Connection>& c : closing) {
      c.reset();
      current->Closed();
    }
  }
}

const char* DSC1_StatusText(int status) {
  switch (status) {
    case DSC1_READ_ONLY: return "the hub store is read-only";
    case DSC1_HUB_VANISHED: return "the hub database is gone";
    case DSC1_HUB_REPLACED: return "the hub database was replaced";
    case DSC1_HUB_UNREADABLE: return "the hub database cannot be read";
    case DSC1_BUSY: return "the hub database is busy";
    default: return nullptr;
  }
}

}  // extern "C"
