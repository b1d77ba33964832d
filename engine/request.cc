// Request object: construction, set-up, the registry of live requests, the
// expiry thread, the exit routine and shutdown.
#include "engine/request.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "catalog/catalog.h"
#include "dataserver/sql_request.h"
#include "foundation/linked_list.h"
#include "foundation/string_util.h"
#include "http/metrics/metrics.h"
#include "http/adapter/http_server.h"
#include "hub/caches/cache_objects.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "platform/hdl/hdl1.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "platform/setting_ranges.h"
#include "request/record/request_record.h"

WSQL_Column* WSQL_Request::_unknownColumn = nullptr;

namespace {

// The registry, guarded by gRequestListMutex. Every destruction of a
// request takes that lock, so a walk never reads a request that another
// thread is freeing. The registry objects are never torn down: requests
// that outlive shutdown can still remove themselves safely.
struct Registry {
  plxEvent timer;
  LinkedList* list PT_GUARDED_BY(gRequestListMutex) = nullptr;
  // The expiry thread: started and joined by the gateway's start and stop,
  // which run one after the other on one thread.
  pthread_t thread{};
  bool threadRunning = false;
  bool terminating GUARDED_BY(gRequestListMutex) = false;
  std::atomic<int> interval{3600};
  std::atomic<int> maxPersisted{256};
  // Orders uses finer than the clock's seconds: the least recently used
  // persisted request is the one with the lowest stamp.
  std::atomic<uint64_t> useClock{0};
  std::atomic<int> scanSeconds{60};
  Registry() {
    plxEventInit(&timer);
    list = new LinkedList(nullptr);
  }
};

}  // namespace

// Before any plxEvent's mutex: a request's event mutex and the timer's.
xsp::RecursiveMutex gRequestListMutex ACQUIRED_BEFORE(Registry::timer.mutex);

namespace {

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}


const int kDefaultExpirySeconds = 3600;
const int kDefaultMaxPersisted = 256;

// A numeric setting read with its range; a text that is not a number in
// the range is refused (traced) and the default stays.
int rangedSetting(const XSP_SettingRange& range, int fallback) {
  TRC_FUNC();
  const char* name = range.name;
  const int64_t min = range.low, max = range.high;
  const char* text = OSL1_GetEnv(name, nullptr);
  if (!text) return fallback;
  int64_t value = 0;
  if (XSP_ParseInteger(text, min, max, range.hexOk, &value) != 0) {
    TRC_PRINTF(TRC_ERROR, "%s=%s is not a number from %lld to %lld; using %d", name, text, (long long)min,
               (long long)max, fallback);
    return fallback;
  }
  return (int)value;
}

// Same user id and password: the hub accepted these when the request
// logged on, so only a caller who presents them again may resume it.
bool sameLogon(const DSC1_Logon& owner, const WSQL_Request_t* caller) {
  if (!caller) return false;
  return std::memcmp(owner.userid, caller->userid, DSC1_LOGON_FIELD) == 0 &&
         std::memcmp(owner.password, caller->password, DSC1_LOGON_FIELD) == 0;
}

int timedWaitSeconds(plxEvent* event, int seconds, uint32_t* value) {
  struct timespec deadline = plxDeadlineAfter((unsigned long)seconds * 1000UL);
  return plxTimedWaitForEvent(event, value, &deadline);
}

// The node cache of a hub as the statement builder sees it.
class HubNodes : public WSQL_NodeDirectory {
 public:
  explicit HubNodes(WSQL_Hub* hub) : hub_(hub) {}
  std::string nodeId() override { return hub_->getNodeID() ? hub_->getNodeID() : ""; }
  std::string hubWord() override { return WSQL_HubWord(hub_); }
  Node* lookupCachedNode(const char* name) override { return WSQL_CachedNode(hub_, name); }
  int refreshCachedNodeStatus(const char* name) override { return WSQL_RefreshCachedNodeStatus(hub_, name); }

 private:
  WSQL_Hub* hub_;
};

std::string fieldText(const char* field) { return std::string(field, strnlen(field, DSC1_LOGON_FIELD)); }

}  // namespace

std::string WSQL_HubWord(WSQL_Hub* hub) {
  if (hub && gAnchor && (gAnchor->flags & WSQL_ANCHOR_START) && gAnchor->localHub &&
      !(WSQL_LocalHubFlags(gAnchor->localHub) & WSQL_LHR_TOP_BIT))
    return hub->getNodeID() ? hub->getNodeID() : "";
  return "*HUB";
}

// --- registry --------------------------------------------------------------

int WSQL_Request::expiryInterval() { return registry().interval; }

int WSQL_Request::maxPersisted() { return registry().maxPersisted; }

void WSQL_Request::setScanInterval(int seconds) { registry().scanSeconds = seconds > 0 ? seconds : 60; }

int WSQL_Request::registeredRequests() {
  xsp::MutexLock guard(&gRequestListMutex);
  return registry().list->NumEntries();
}

int WSQL_Request::initialize() {
  TRC_FUNC();
  Registry& r = registry();
  xsp::MutexLock guard(&gRequestListMutex);
  r.terminating = false;
  {
    xsp::MutexLock timer(&r.timer.mutex);
    r.timer.value = 0;
    r.timer.posted = 0;
  }
  // Expiry times are 64-bit, so any interval that fits an int is safe.
  r.interval = rangedSetting(xsp_ranges::kRequestExpiry, kDefaultExpirySeconds);
  if (r.interval != kDefaultExpirySeconds)
    TRC_PRINTF(TRC_FLOW, "Request expiry interval set to %d seconds", r.interval.load());
  r.maxPersisted = rangedSetting(xsp_ranges::kMaxPersisted, kDefaultMaxPersisted);
  if (r.threadRunning) return 0;
  int rc = pthread_create(&r.thread, nullptr, &WSQL_Request::deleteExpiredRequests, nullptr);
  r.threadRunning = rc == 0;
  return rc;
}

void* WSQL_Request::deleteExpiredRequests(void*) {
  TRC_FUNC();
  Registry& r = registry();
  for (;;) {
    uint32_t code = 0;
    int rc = timedWaitSeconds(&r.timer, r.scanSeconds, &code);
    if (!(rc == ETIMEDOUT && code == 0)) {
      TRC_PRINTF(TRC_FLOW, "Signal received: exiting rc=%d code=%d", rc, (int)code);
      return nullptr;
    }
    TRC_PRINTF(TRC_FLOW, "Scouting for expired requests - Wakeup at %lld/%d rc=%d code=%d",
               (long long)OSL1_GetTime(), r.scanSeconds.load(), rc, (int)code);
    xsp::MutexLock guard(&gRequestListMutex);
    const int64_t now = (int64_t)OSL1_GetTime();
    LinkedListIter it(r.list);
    while (auto* req = static_cast<WSQL_Request*>(it.Next())) {
      char who[160];
      req->describe(who, sizeof who);
      if (!req->isPersisted()) {
        TRC_PRINTF(TRC_DETAIL, "Skipping Non-Persisted Request %s", who);
        continue;
      }
      if (!req->hasExpired(now)) {
        TRC_PRINTF(TRC_DETAIL, "Skipping Non-Expired Persist Request %s", who);
        continue;
      }
      if (req->isActive()) {
        if (req->isAsynchronous() && req->eventReady) {
          xsp::MutexLock eventGuard(&req->event.mutex);
          if (req->stateFlags.load() & WSQL_REQ_WAITING) {
            TRC_PRINTF(TRC_FLOW, "Signal Cancel Persist Request status=>%d %s", 1009, who);
            req->stateFlags.fetch_and(~WSQL_REQ_PERSISTED);
            plxPostEventLocked(&req->event, 1009);
          } else {
            TRC_PRINTF(TRC_FLOW, "Skipping Active Expired Persist Asynch Request %s", who);
          }
        } else {
          TRC_PRINTF(TRC_FLOW, "Skipping Active Expired Persist Request %s", who);
        }
        continue;
      }
      TRC_PRINTF(TRC_FLOW, "Deleting Expired Persist Request %s", who);
      xsp_metrics::CountPersistedExpired();
      req->Done(0);
      delete req;
    }
  }
}

int WSQL_Request::terminate() {
  TRC_FUNC();
  Registry& r = registry();
  if (r.threadRunning) {
    plxPostEvent(&r.timer, 1);
    pthread_join(r.thread, nullptr);
    r.threadRunning = false;
  }
  bool activeRemains = false;
  {
    xsp::MutexLock guard(&gRequestListMutex);
    r.terminating = true;
    LinkedListIter it(r.list);
    while (auto* req = static_cast<WSQL_Request*>(it.Next())) {
      char who[160];
      req->describe(who, sizeof who);
      bool cancelled = false;
      if (req->isAsynchronous() && req->eventReady) {
        xsp::MutexLock eventGuard(&req->event.mutex);
        if (req->stateFlags.load() & WSQL_REQ_WAITING) {
          TRC_PRINTF(TRC_FLOW, "Signal Cancel status=>%d %s", 1009, who);
          plxPostEventLocked(&req->event, 1009);
          req->stateFlags.fetch_and(~WSQL_REQ_PERSISTED);
          req->stateFlags.fetch_or(WSQL_REQ_CANCEL_WAIT);
          cancelled = true;
        }
      }
      if (cancelled) {
        // The cancelled request signals the timer from its destructor,
        // before it waits for the registry lock this walk holds.
        TRC_PRINTF(TRC_FLOW, "Wait on request cancel to Complete %s", who);
        uint32_t code = 0;
        int rc = timedWaitSeconds(&r.timer, 1, &code);
        TRC_PRINTF(TRC_FLOW, "Request cancel wait Completed rc=%d code=%d. %s", rc, (int)code, who);
        activeRemains = true;
        continue;
      }
      if (req->isPersisted()) {
        if (req->isActive()) {
          TRC_PRINTF(TRC_FLOW, "Skipping Active Persist Request %s", who);
          activeRemains = true;
        } else {
          TRC_PRINTF(TRC_FLOW, "Deleting Inactive Persist Request %s", who);
          req->Done(0);
          delete req;
        }
      } else {
        TRC_PRINTF(TRC_FLOW, "Skipping Active Request %s", who);
        activeRemains = true;
      }
    }
  }
  if (activeRemains) {
    if (TRC_ALL(TRC_FLOW | TRC_DETAIL))
      TRC1_Printf(&trc1_point_, __LINE__, "Waiting %d seconds for Active Request(s) to complete", 10);
    // Every request that leaves the registry while shutting down posts the
    // timer; wait until none is left or ten seconds have passed.
    struct timespec deadline = plxDeadlineAfter(10000);
    for (;;) {
      {
        xsp::MutexLock guard(&gRequestListMutex);
        if (r.list->NumEntries() == 0) break;
      }
      uint32_t code = 0;
      if (plxTimedWaitForEvent(&r.timer, &code, &deadline) == ETIMEDOUT) break;
    }
  } else if (TRC_ALL(TRC_FLOW | TRC_DETAIL)) {
    TRC1_Printf(&trc1_point_, __LINE__, "Yielding requestList");
  }
  xsp::MutexLock guard(&gRequestListMutex);
  LinkedListIter it(r.list);
  while (auto* req = static_cast<WSQL_Request*>(it.Next())) {
    TRC_PRINTF(TRC_DETAIL, "Active Request detected (%p) %d a=%d p=%d", (void*)req, (int)req->handle,
               req->isActive() ? 1 : 0, req->isPersisted() ? 1 : 0);
  }
  return 0;
}

WSQL_Request* WSQL_Request::locateRequest(unsigned int handle, WSQL_HttpServer* server,
                                          const WSQL_Request_t* caller, WSQL_Locate* outcome) {
  TRC_FUNC();
  WSQL_Locate found = WSQL_Locate::UNKNOWN;
  WSQL_Request* req = nullptr;
  {
    // Under the registry lock: the expiry thread and the persisted-request
    // limit delete idle requests under it, and the active mark set here
    // keeps them away from this one afterwards.
    xsp::MutexLock guard(&gRequestListMutex);
    auto* candidate = static_cast<WSQL_Request*>(HDL1_ConvertAlias(handle));
    if (candidate && candidate->isPersisted()) {
      bool owner = !(candidate->hub && candidate->hub->getValidate() == WSQL_VALIDATE_ON) ||
                   sameLogon(candidate->logonCopy, caller);
      if (!owner) {
        TRC_PRINTF(TRC_ERROR, "Request handle %u named by a user that did not create it", handle);
      } else if (candidate->isActive()) {
        found = WSQL_Locate::IN_USE;
      } else {
        candidate->server = server;
        candidate->stateFlags.fetch_or(WSQL_REQ_ACTIVE);
        req = candidate;
        found = WSQL_Locate::FOUND;
      }
    }
  }
  if (outcome) *outcome = found;
  return req;
}

WSQL_Request* WSQL_Request::locateRequest(unsigned int handle, WSQL_HttpServer* server) {
  return locateRequest(handle, server, nullptr, nullptr);
}

int WSQL_Request::makeRoomToPersist() {
  TRC_FUNC();
  Registry& r = registry();
  int kept = 0;
  WSQL_Request* oldestIdle = nullptr;
  {
    LinkedListIter it(r.list);
    while (auto* other = static_cast<WSQL_Request*>(it.Next())) {
      if (other == this || other->hub != hub || !other->isPersisted()) continue;
      ++kept;
      if (!other->isActive() && (!oldestIdle || other->lastUse.load() < oldestIdle->lastUse.load()))
        oldestIdle = other;
    }
  }
  if (kept < r.maxPersisted) return 0;
  if (!oldestIdle) return kStatusNoMemory;
  char who[160];
  TRC_PRINTF(TRC_FLOW, "Expiring least recently used Persist Request %s to admit another (limit %d)",
             oldestIdle->describe(who, sizeof who), r.maxPersisted.load());
  oldestIdle->Done(0);
  delete oldestIdle;
  return 0;
}

void WSQL_Request::Exit(long status, void* argument) {
  TRC_FUNC();
  const unsigned int alias = (unsigned int)(uintptr_t)argument;
  WSQL_Request* req = nullptr;
  TRY1_Run("Request Exit", [&] {
    // Converting and posting under the registry lock: the request cannot
    // release its handle (and be freed) in between.
    xsp::MutexLock guard(&gRequestListMutex);
    req = static_cast<WSQL_Request*>(HDL1_ConvertAlias(alias));
    if (req && req->handle == alias && req->eventReady) {
      char who[160];
      TRC_PRINTF(TRC_FLOW, "Signal request status=%d %s", (int)status, req->describe(who, sizeof who));
      plxPostEvent(&req->event, (uint32_t)status);
    } else {
      TRC_PRINTF(TRC_ERROR, "Request Exit alias %d object(%p) != parm(%p) reqStatus %d ", (int)alias, (void*)req,
                 argument, (int)status);
    }
  });
}

// --- object ----------------------------------------------------------------

WSQL_Request::WSQL_Request(WSQL_Hub* h, WSQL_HttpServer* s)
    : table(nullptr),
      select(nullptr),
      subSelect(nullptr),
      resultsParse(0),
      ownsTable(0),
      type(0),
      hub(h),
      logon(nullptr),
      record(nullptr),
      handle(0),
      expiry(0),
      lastUse(0),
      server(s),
      stateFlags(0),
      eventReady(false),
      exitArmed(false),
      registered(false),
      methods(0) {
  statement[0] = '\0';
  std::memset(&logonCopy, 0, sizeof logonCopy);
  std::memset(&exitDescriptor, 0, sizeof exitDescriptor);
  setExpiry();
  xsp::MutexLock guard(&gRequestListMutex);
  stateFlags.fetch_or(WSQL_REQ_ACTIVE);
  // Either table may be full; such a request refuses to start (InitReq).
  if (HDL1_ReserveAlias(this, &handle) != 0) {
    handle = 0;
    return;
  }
  if (registry().list->AppendEntry(this) != 0) {
    HDL1_ReleaseAlias(handle);
    handle = 0;
    return;
  }
  registered = true;
}

WSQL_Request::~WSQL_Request() {
  TRC_FUNC();
  stateFlags.fetch_and(~WSQL_REQ_ACTIVE);
  if (isAsynchronous() && eventReady) {
    char who[160];
    describe(who, sizeof who);
    TRC_PRINTF(TRC_DETAIL, "Get lock request (%p) %d", (void*)this, (int)handle);
    {
      xsp::MutexLock eventGuard(&event.mutex);
      if (stateFlags.load() & WSQL_REQ_CANCEL_WAIT) {
        stateFlags.fetch_and(~WSQL_REQ_CANCEL_WAIT);
        TRC_PRINTF(TRC_FLOW, "Signal term wait (%p) %d", (void*)this, (int)handle);
        plxPostEvent(&registry().timer, 4);
      }
    }
    TRC_PRINTF(TRC_DETAIL, "Rel lock request (%p) %d", (void*)this, (int)handle);
  }
  {
    xsp::MutexLock guard(&gRequestListMutex);
    if (registered) {
      HDL1_ReleaseAlias(handle);
      registry().list->RemoveEntry(this);
    }
    if (registry().terminating) plxPostEvent(&registry().timer, 4);
  }
  delete subSelect;
  delete select;
  if (ownsTable) delete table;
  for (WSQL_Column* c : unknownColumns) delete c;
  if (eventReady) plxEventDestroy(&event);
}

const char* WSQL_Request::describe(char* out, size_t size) const {
  std::snprintf(out, size, "%s %.16s[%.16s] (%p) %d", table ? table->TableName() : "", logonCopy.userid,
                logonCopy.third, (const void*)this, (int)handle);
  return out;
}

void WSQL_Request::setExpiry() {
  TRC_FUNC();
  expiry.store((int64_t)OSL1_GetTime() + (int64_t)registry().interval);
  lastUse.store(++registry().useClock);
  TRC_PRINTF(TRC_FLOW, "_expiry set to %lld", (long long)expiry.load());
}

bool WSQL_Request::hasExpired(int64_t now) const { return now >= expiry.load(); }

void WSQL_Request::deactiveRequest() {
  // The call's record and connection end with the call.
  record = nullptr;
  server = nullptr;
  stateFlags.fetch_and(~WSQL_REQ_ACTIVE);
}

int WSQL_Request::Process(char*) { return 0; }

WSQL_BuildContext WSQL_Request::buildContext() {
  WSQL_BuildContext context;
  context.statement = statement;
  context.table = table;
  context.type = type;
  context.server = server;
  context.thrunode = &thrunodeText;
  context.columnsFromRows = &columnsFromRows;
  return context;
}

namespace {
template <class Build>
int buildWithHub(WSQL_Hub* hub, WSQL_BuildContext context, WSQL_Request_t* record, Build build) {
  if (hub) {
    HubNodes nodes(hub);
    context.nodes = &nodes;
    return build(context, record);
  }
  return build(context, record);
}
}  // namespace

int WSQL_Request::buildSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildSelectSQL); }
int WSQL_Request::buildDeleteSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildDeleteSQL); }
int WSQL_Request::buildInsertSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildInsertSQL); }
int WSQL_Request::buildUpdateSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildUpdateSQL); }
const char* WSQL_Request::filterOper(char* oper) { return WSQL_FilterOper(oper); }

int WSQL_Request::InitReq(WSQL_Request_t* r, const char* action) {
  TRC_FUNC();
  if (!registered) {
    // Only reached with LinkedList::kMaxEntries requests live at once.
    TRC_PRINTF(TRC_ERROR, "Request registry full");
    if (server) {
      char limit[96];
      std::snprintf(limit, sizeof limit, "Too many requests in progress (limit %d).", LinkedList::kMaxEntries);
      server->setRequestError(true, limit, nullptr, 0);
    }
    return kStatusNoMemory;
  }
  TRY1_Outcome created = TRY1_Frame("creating Client Request", [&]() -> int {
    TRC_PRINTF(TRC_FLOW, "req->methods = %#.08X", r->methods);
    WSQL_Catalog* catalog = WSQL_GetCatalog();
    WSQL_Table* found = nullptr;
    WSQL_Table* invented = nullptr;  // a table only this request knows
    if (r->table) {
      if ((r->methods & WSQL_M_GET) && (r->elements & WSQL_E_OBJECT))
        found = catalog->GetTableByObject(r->table);
      else
        found = catalog->GetTable(r->table);
      if (!found) {
        char name[128], version[128];
        if (std::sscanf(r->table, "%127[^.].V%127s", name, version) == 2) {
          std::string versioned = std::string(name) + "." + version;
          found = catalog->GetTable(versioned.c_str());
          if (found) r->versioned = 1;
        }
      }
      if (!found && r->numColumns != 0) {
        // A table the catalog does not know, named by the client: its name
        // goes into the statement, so it must be a plain name.
        if (!WSQL_IsSafeName(r->table)) {
          if (server) server->setRequestError(true, "Invalid name in request", r->table, 0);
          return kStatusBadParameter;
        }
        // It stays this request's own: the catalog holds only what the
        // attribute files define, so nothing a client names outlives its
        // request or changes what other requests see.
        invented = new WSQL_Table(r->table, r->table, "DynamicObject");
        invented->setDynamic(true);
        found = invented;
      }
    }
    WSQL_Table* history = (found && r->history) ? CreateHistoricalTable(found) : nullptr;
    if (history && invented) {
      delete invented;
      invented = nullptr;
      found = history;
    }
    {
      // The expiry thread and shutdown read these fields of every request
      // in the registry; they change under the registry lock.
      xsp::MutexLock guard(&gRequestListMutex);
      record = r;
      methods = r->methods;
      type = r->reqFlags;
      logon = &logonCopy;
      std::memcpy(logonCopy.userid, r->userid, DSC1_LOGON_FIELD);
      std::memcpy(logonCopy.password, r->password, DSC1_LOGON_FIELD);
      std::memcpy(logonCopy.third, r->client, DSC1_LOGON_FIELD);
      // A request that cannot run (no table) makes no room and is not kept.
      if ((r->elements & WSQL_E_PERSIST) && found) {
        if (makeRoomToPersist() != 0) {
          delete history;
          delete invented;
          TRC_PRINTF(TRC_ERROR, "Every persisted request of the hub is in use (limit %d)", registry().maxPersisted.load());
          if (server) {
            char limit[96];
            std::snprintf(limit, sizeof limit, "Too many persisted requests in use (limit %d).",
                          registry().maxPersisted.load());
            server->setRequestError(true, limit, nullptr, 0);
          }
          return kStatusNoMemory;
        }
        stateFlags.fetch_or(WSQL_REQ_PERSISTED);
        type |= WSQL_TYPE_ASYNC;
        if (r->numFilters > 0 || r->numValues > 0) type |= WSQL_TYPE_INPUT;
      }
      if ((type & WSQL_TYPE_ASYNC) && !eventReady) {
        if (plxEventInit(&event) != 0) {
          delete history;
          delete invented;
          return kStatusNoMemory;
        }
        eventReady = true;
        exitDescriptor.kind = DSC1_EXIT_KIND;
        exitDescriptor.routine = &WSQL_Request::Exit;
        exitDescriptor.argument = (void*)(uintptr_t)handle;
      }
      if (found) {
        table = history ? history : found;
        ownsTable = (history || invented) ? 1 : 0;
        if (table->dynamicAdd()) columnsFromRows = true;
      }
    }
    if (!found) {
      TRC_PRINTF(TRC_ERROR, "Unable to find table/object %s", r->table ? r->table : "");
      if (server) server->setRequestError(true, "Invalid object name", r->table ? r->table : "", 0);
      return kStatusNotFound;
    }
    uint32_t builtBit = 0;
    int built;
    if (action && WSQL_CaseCompare(action, "insert") == 0) {
      built = buildInsertSQL(r);
      builtBit = WSQL_TYPE_INSERT;
    } else if (action && WSQL_CaseCompare(action, "delete") == 0) {
      built = buildDeleteSQL(r);
      builtBit = WSQL_TYPE_DELETE;
    } else if (action && WSQL_CaseCompare(action, "update") == 0) {
      built = buildUpdateSQL(r);
      builtBit = WSQL_TYPE_UPDATE;
    } else {
      built = buildSQL(r);
      builtBit = WSQL_TYPE_SELECT;
    }
    if (built) return built;
    {
      xsp::MutexLock guard(&gRequestListMutex);
      type |= builtBit;
    }
    select = new DS_SQLSelect(hub, statement);
    resultsParse = r->resultsParse;
    if ((type & WSQL_TYPE_SUBSELECT) && r->subSql) {
      subSqlText = r->subSql;
      subSelect = new DS_SQLSelect(hub, subSqlText.c_str());
    }
    return 0;
  });
  if (created.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected creating Client Request");
    return kStatusFault;
  }
  return created.result;
}

int WSQL_Request::InitializeAuxReq(char* sql) {
  TRC_FUNC();
  if (!sql) return kStatusNotFound;
  if (!registered) return kStatusNoMemory;
  WSQL_StatementWriter w(statement);
  if (!w.put(sql)) return kStatusNoMemory;
  select = new DS_SQLSelect(hub, statement);
  return 0;
}

int WSQL_Request::verifyUser() {
  TRC_FUNC();
  if (!hub) return 0;
  std::string user = fieldText(logonCopy.userid);
  int access = hub->verifyUser(user.c_str());
  if (methods & 0xF0E00000u) return access == WSQL_USER_UPDATE ? 0 : 6;
  return access == WSQL_USER_NONE ? kStatusNoAccess : kStatusOk;
}

void WSQL_Request::Done(int status) {
  TRC_FUNC();
  if (subSelect) {
    subSelect->Lock();
    if (subSelect->CurrentState() == DS_SQLRequest::OPEN) subSelect->close();
    if (subSelect->CurrentState() == DS_SQLRequest::CREATED) subSelect->drop();
    subSelect->Unlock();
  }
  if (select) {
    select->Lock();
    if (select->CurrentState() == DS_SQLRequest::OPEN && status != kStatusCancelled) select->close();
    if (select->CurrentState() == DS_SQLRequest::CREATED) select->drop();
    select->Unlock();
  }
}

int WSQL_Request::buildInput(WSQL_Request_t* r) {
  TRC_FUNC();
  if (!select || !r) return 0;
  int count = 0;
  bool fromValues = r->numValues > 0;
  if (fromValues)
    count = r->numValues < WSQL_RECORD_MAX_VALUES ? r->numValues : WSQL_RECORD_MAX_VALUES;
  else if ((type & WSQL_TYPE_SELECT) && r->numFilters > 0)
    count = r->numFilters < WSQL_RECORD_MAX_FILTERS ? r->numFilters : WSQL_RECORD_MAX_FILTERS;
  else
    return 0;
  sqlda* second = nullptr;
  if ((type & WSQL_TYPE_SUBSELECT) && (type & WSQL_TYPE_INPUT) && subSelect) second = subSelect->getOutputSQLDA();
  int status = 0;
  for (int i = 0; i < count && status == 0; ++i) {
    const char* column = fromValues ? r->columns[i] : r->filters[i].attr;
    const char* value = fromValues ? r->values[i] : r->filters[i].value;
    if (!column) column = "";
    if (!value) value = "";
    if (second && *value == '\0' && i < second->sqld) {
      const struct sqlvar* entry = DSC1_Entry(second, i);
      short length = entry->sqllen < entry->sqlmaxlen ? entry->sqllen : entry->sqlmaxlen;
      status = select->setInputValue(i, reinterpret_cast<const unsigned char*>(entry->sqldata), length);
      if ((entry->sqltype & ~1) == DSC1_TYPE_INTEGER && entry->sqldata)
        TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %d", i, count, column, getInt(entry->sqldata, 4));
      else
        TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %.*s", i, count, column, (int)length,
                   entry->sqldata ? entry->sqldata : "");
    } else {
      status = select->setInputValue(i, value, (short)-1);
      TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %s", i, count, column, value);
    }
    if (status) {
      TRC_PRINTF(TRC_ERROR, "Error %d Input [%d/%d] column: %s value: %s", status, i, count, column, value);
      if (status == DS_SQLRequest::kBadNumber && server) {
        // The client's value, not the hub, is at fault: name its column.
        std::string message = std::string("Invalid number for column ") + column + ".";
        server->setRequestError(true, const_cast<char*>(message.c_str()), nullptr, 0);
      }
      if (status == kStatusWrongState) status = kStatusParseError;
    }
  }
  return status;
}
