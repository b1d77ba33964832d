// The registry of live requests (request_registry.h): its shards, the
// expiry thread, lookups by handle, the persisted-request limit, the exit
// routine and shutdown.
#include "engine/request_registry.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "engine/request.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "hub/hub.h"
#include "platform/hdl/hdl1.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/setting_ranges.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/record/request_record.h"

namespace {

constexpr unsigned kShards = 16;

// The registry objects are never torn down: requests that outlive
// shutdown can still remove themselves safely.
struct Registry {
  plxEvent timer;
  WSQL_RequestShard shards[kShards];
  // Hands each new thread the next shard, so that threads spread evenly.
  std::atomic<unsigned> nextShard{0};
  // Held while a request becomes persisted (before any shard's lock): the
  // persisted requests of a hub that makeRoomToPersist counts stay that
  // many until the new one is counted too.
  xsp::Mutex admission;
  // The expiry thread: started and joined by the gateway's start and stop,
  // which run one after the other on one thread.
  pthread_t thread{};
  bool threadRunning = false;
  // Every request that leaves the registry while this is set posts the
  // timer, which shutdown waits on.
  std::atomic<bool> terminating{false};
  std::atomic<int> interval{3600};
  std::atomic<int> maxPersisted{256};
  // Orders the uses of persisted requests finer than the clock's seconds:
  // the least recently used one is the one with the lowest stamp.
  std::atomic<uint64_t> useClock{0};
  std::atomic<int> scanSeconds{60};
  // Requests listed in all shards together, and the most there may be: a
  // request counts itself in before it takes its shard's lock, and out
  // when it leaves its shard.
  std::atomic<int> live{0};
  std::atomic<int> maxLive{WSQL_MAX_REQUESTS};
  Registry() { plxEventInit(&timer); }
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

WSQL_RequestShard* threadShard() {
  thread_local WSQL_RequestShard* mine = nullptr;
  if (!mine) {
    Registry& r = registry();
    mine = &r.shards[r.nextShard.fetch_add(1, std::memory_order_relaxed) % kShards];
  }
  return mine;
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

// What a lookup by handle hands to and gets from resumeVisit.
struct ResumeCall {
  WSQL_HttpServer* server;
  const WSQL_Request_t* caller;
  WSQL_Locate found = WSQL_Locate::UNKNOWN;
  WSQL_Request* request = nullptr;
  bool foreignLogon = false;
};

// What the exit routine hands to and gets from exitVisit.
struct ExitCall {
  unsigned alias;
  uint32_t status;
  bool posted = false;
  WSQL_Request* request = nullptr;
  char who[160] = "";
};

// The candidate for eviction that makeRoomToPersist claimed, if it could.
struct EvictionCall {
  WSQL_Request* claimed = nullptr;
};

}  // namespace

// --- shards ----------------------------------------------------------------

void WSQL_RequestShard::add(WSQL_Request* request) {
  request->registryLinks.prev = nullptr;
  request->registryLinks.next = first;
  if (first) first->registryLinks.prev = request;
  first = request;
  ++count;
}

void WSQL_RequestShard::remove(WSQL_Request* request) {
  WSQL_RegistryLinks& links = request->registryLinks;
  if (links.prev) links.prev->registryLinks.next = links.next;
  else first = links.next;
  if (links.next) links.next->registryLinks.prev = links.prev;
  links.prev = links.next = nullptr;
  --count;
  registry().live.fetch_sub(1);
}

WSQL_Request* WSQL_RequestShard::next(const WSQL_Request* request) const { return request->registryLinks.next; }

// --- membership --------------------------------------------------------------

void WSQL_Request::joinRegistry() {
  shard = threadShard();
  Registry& r = registry();
  if (r.live.fetch_add(1) >= r.maxLive.load()) {
    r.live.fetch_sub(1);
    return;
  }
  xsp::MutexLock guard(&shard->mutex);
  shard->add(this);
  registered = true;
}

void WSQL_Request::postShutdownTimer() { plxPostEvent(&registry().timer, 4); }

void WSQL_Request::leaveRegistry() {
  if (registered) {
    xsp::MutexLock guard(&shard->mutex);
    // Released under the shard's lock, before the object goes: a lookup
    // by handle either finds the request whole or not at all.
    if (handle) HDL1_ReleaseAlias(handle);
    shard->remove(this);
    registered = false;
  }
  if (registry().terminating.load()) plxPostEvent(&registry().timer, 4);
}

bool WSQL_Request::claimToRetire() {
  uint32_t flags = stateFlags.load();
  while ((flags & (WSQL_REQ_PERSISTED | WSQL_REQ_ACTIVE | WSQL_REQ_RETIRING)) == WSQL_REQ_PERSISTED) {
    if (stateFlags.compare_exchange_weak(flags, flags | WSQL_REQ_ACTIVE | WSQL_REQ_RETIRING)) return true;
  }
  return false;
}

void WSQL_Request::retireLocked(WSQL_RequestShard& from, WSQL_Request** chain) {
  if (handle) HDL1_ReleaseAlias(handle);
  from.remove(this);
  registered = false;
  registryLinks.next = *chain;
  *chain = this;
}

void WSQL_Request::deleteRetired(WSQL_Request* chain) {
  while (WSQL_Request* req = chain) {
    chain = req->registryLinks.next;
    req->registryLinks.next = nullptr;
    req->Done(0);
    delete req;
  }
}

int WSQL_Request::adoptRecord(WSQL_Request_t* r, bool persist, WSQL_Table* chosen, bool owns) {
  xsp::MutexLock guard(&shard->mutex);
  record = r;
  methods = r->methods;
  type = r->reqFlags;
  logon = &logonCopy;
  std::memcpy(logonCopy.userid, r->userid, DSC1_LOGON_FIELD);
  std::memcpy(logonCopy.password, r->password, DSC1_LOGON_FIELD);
  std::memcpy(logonCopy.third, r->client, DSC1_LOGON_FIELD);
  if (persist) {
    stateFlags.fetch_or(WSQL_REQ_PERSISTED);
    type |= WSQL_TYPE_ASYNC;
    if (r->numFilters > 0 || r->numValues > 0) type |= WSQL_TYPE_INPUT;
  }
  if ((type & WSQL_TYPE_ASYNC) && !eventReady) {
    if (plxEventInit(&event) != 0) return kStatusNoMemory;
    eventReady = true;
    exitDescriptor.kind = DSC1_EXIT_KIND;
    exitDescriptor.routine = &WSQL_Request::Exit;
  }
  // Reserved last: once the handle converts, a lookup may read the fields
  // above.
  if ((persist || (type & WSQL_TYPE_ASYNC)) && handle == 0) {
    if (HDL1_ReserveAlias(this, &handle) != 0) {
      handle = 0;
      if (server) server->setRequestError(true, "No request handle is left.", nullptr, 0);
      return kStatusNoMemory;
    }
    exitDescriptor.argument = (void*)(uintptr_t)handle;
  }
  if (chosen) {
    table = chosen;
    ownsTable = owns ? 1 : 0;
    if (table->dynamicAdd()) columnsFromRows = true;
  }
  return 0;
}

int WSQL_Request::adoptPersisted(WSQL_Request_t* r, WSQL_Table* chosen, bool owns) {
  TRC_FUNC();
  Registry& reg = registry();
  xsp::MutexLock admission(&reg.admission);
  if (makeRoomToPersist() != 0) {
    adoptRecord(r, false, nullptr, false);
    TRC_PRINTF(TRC_ERROR, "Every persisted request of the hub is in use (limit %d)", reg.maxPersisted.load());
    if (server) {
      char limit[96];
      std::snprintf(limit, sizeof limit, "Too many persisted requests in use (limit %d).", reg.maxPersisted.load());
      server->setRequestError(true, limit, nullptr, 0);
    }
    return kStatusNoMemory;
  }
  return adoptRecord(r, true, chosen, owns);
}

// --- settings and counts -------------------------------------------------------

int WSQL_Request::expiryInterval() { return registry().interval; }

int WSQL_Request::maxPersisted() { return registry().maxPersisted; }

void WSQL_Request::setScanInterval(int seconds) { registry().scanSeconds = seconds > 0 ? seconds : 60; }

int WSQL_Request::requestLimit() { return registry().maxLive; }

void WSQL_Request::setRequestLimit(int requests) {
  registry().maxLive = requests > 0 && requests <= WSQL_MAX_REQUESTS ? requests : WSQL_MAX_REQUESTS;
}

int WSQL_Request::registeredRequests() {
  int live = 0;
  for (WSQL_RequestShard& shard : registry().shards) {
    xsp::MutexLock guard(&shard.mutex);
    live += shard.count;
  }
  return live;
}

void WSQL_Request::setExpiry() {
  TRC_FUNC();
  Registry& r = registry();
  expiry.store((int64_t)OSL1_GetTime() + (int64_t)r.interval);
  // Only persisted requests are ever compared by their last use; the
  // others leave the shared stamp alone.
  if (isPersisted()) lastUse.store(++r.useClock);
  TRC_PRINTF(TRC_FLOW, "_expiry set to %lld", (long long)expiry.load());
}

// --- the expiry thread -----------------------------------------------------------

int WSQL_Request::initialize() {
  TRC_FUNC();
  Registry& r = registry();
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
    const int64_t now = (int64_t)OSL1_GetTime();
    for (WSQL_RequestShard& shard : r.shards) {
      WSQL_Request* retired = nullptr;
      {
        xsp::MutexLock guard(&shard.mutex);
        WSQL_Request* following = nullptr;
        for (WSQL_Request* req = shard.first; req; req = following) {
          following = shard.next(req);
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
          if (!req->claimToRetire()) {
            // A call resumed it after the look above.
            TRC_PRINTF(TRC_FLOW, "Skipping Active Expired Persist Request %s", who);
            continue;
          }
          TRC_PRINTF(TRC_FLOW, "Deleting Expired Persist Request %s", who);
          xsp_metrics::CountPersistedExpired();
          req->retireLocked(shard, &retired);
        }
      }
      // Finished outside the shard's lock: closing a select waits for the
      // hub, and the shard's other requests need not wait with it.
      deleteRetired(retired);
    }
  }
}

// --- lookups by handle -----------------------------------------------------------

void WSQL_Request::resumeVisit(void* object, void* context) {
  auto* candidate = static_cast<WSQL_Request*>(object);
  auto* call = static_cast<ResumeCall*>(context);
  uint32_t flags = candidate->stateFlags.load();
  if ((flags & (WSQL_REQ_PERSISTED | WSQL_REQ_RETIRING)) != WSQL_REQ_PERSISTED) return;
  bool owner = !(candidate->hub && candidate->hub->getValidate() == WSQL_VALIDATE_ON) ||
               sameLogon(candidate->logonCopy, call->caller);
  if (!owner) {
    call->foreignLogon = true;
    return;
  }
  // The active mark, set here in one step, keeps the walks (which claim
  // only idle requests) and every other call away from it.
  while ((flags & (WSQL_REQ_PERSISTED | WSQL_REQ_RETIRING)) == WSQL_REQ_PERSISTED) {
    if (flags & WSQL_REQ_ACTIVE) {
      call->found = WSQL_Locate::IN_USE;
      return;
    }
    if (candidate->stateFlags.compare_exchange_weak(flags, flags | WSQL_REQ_ACTIVE)) {
      candidate->server = call->server;
      call->request = candidate;
      call->found = WSQL_Locate::FOUND;
      return;
    }
  }
}

WSQL_Request* WSQL_Request::locateRequest(unsigned int handle, WSQL_HttpServer* server,
                                          const WSQL_Request_t* caller, WSQL_Locate* outcome) {
  TRC_FUNC();
  ResumeCall call;
  call.server = server;
  call.caller = caller;
  HDL1_VisitAlias(handle, &WSQL_Request::resumeVisit, &call);
  if (call.foreignLogon) TRC_PRINTF(TRC_ERROR, "Request handle %u named by a user that did not create it", handle);
  if (outcome) *outcome = call.found;
  return call.request;
}

WSQL_Request* WSQL_Request::locateRequest(unsigned int handle, WSQL_HttpServer* server) {
  return locateRequest(handle, server, nullptr, nullptr);
}

void WSQL_Request::exitVisit(void* object, void* context) {
  auto* req = static_cast<WSQL_Request*>(object);
  auto* call = static_cast<ExitCall*>(context);
  call->request = req;
  // Posted while the handle table holds the handle: the request cannot
  // release it (and be freed) in between.
  if (req->handle == call->alias && req->eventReady) {
    req->describe(call->who, sizeof call->who);
    plxPostEvent(&req->event, call->status);
    call->posted = true;
  }
}

void WSQL_Request::Exit(long status, void* argument) {
  TRC_FUNC();
  const unsigned int alias = (unsigned int)(uintptr_t)argument;
  TRY1_Run("Request Exit", [&] {
    ExitCall call;
    call.alias = alias;
    call.status = (uint32_t)status;
    HDL1_VisitAlias(alias, &WSQL_Request::exitVisit, &call);
    if (call.posted) {
      TRC_PRINTF(TRC_FLOW, "Signal request status=%d %s", (int)status, call.who);
    } else {
      TRC_PRINTF(TRC_ERROR, "Request Exit alias %d object(%p) != parm(%p) reqStatus %d ", (int)alias,
                 (void*)call.request, argument, (int)status);
    }
  });
}

// --- the persisted-request limit ---------------------------------------------------

int WSQL_Request::makeRoomToPersist() {
  TRC_FUNC();
  Registry& r = registry();
  for (;;) {
    int kept = 0;
    unsigned oldestHandle = 0;
    uint64_t oldestUse = 0;
    for (WSQL_RequestShard& s : r.shards) {
      xsp::MutexLock guard(&s.mutex);
      for (WSQL_Request* other = s.first; other; other = s.next(other)) {
        const uint32_t flags = other->stateFlags.load();
        if (other == this || other->hub != hub || !(flags & WSQL_REQ_PERSISTED) || (flags & WSQL_REQ_RETIRING))
          continue;
        ++kept;
        const uint64_t used = other->lastUse.load();
        if (!(flags & WSQL_REQ_ACTIVE) && other->handle && (!oldestHandle || used < oldestUse)) {
          oldestHandle = other->handle;
          oldestUse = used;
        }
      }
    }
    if (kept < r.maxPersisted) return 0;
    if (!oldestHandle) return kStatusNoMemory;
    // The candidate is known by its handle only: the shards' locks were let
    // go, and the request may have been resumed or deleted since.
    EvictionCall eviction;
    HDL1_VisitAlias(
        oldestHandle,
        [](void* object, void* context) {
          auto* req = static_cast<WSQL_Request*>(object);
          if (req->claimToRetire()) static_cast<EvictionCall*>(context)->claimed = req;
        },
        &eviction);
    WSQL_Request* victim = eviction.claimed;
    if (!victim) continue;  // resumed or gone meanwhile: count again
    char who[160];
    TRC_PRINTF(TRC_FLOW, "Expiring least recently used Persist Request %s to admit another (limit %d)",
               victim->describe(who, sizeof who), r.maxPersisted.load());
    WSQL_Request* retired = nullptr;
    {
      xsp::MutexLock guard(&victim->shard->mutex);
      victim->retireLocked(*victim->shard, &retired);
    }
    deleteRetired(retired);
    return 0;
  }
}

// --- shutdown ------------------------------------------------------------------

int WSQL_Request::terminate() {
  TRC_FUNC();
  Registry& r = registry();
  if (r.threadRunning) {
    plxPostEvent(&r.timer, 1);
    pthread_join(r.thread, nullptr);
    r.threadRunning = false;
  }
  r.terminating = true;
  bool activeRemains = false;
  for (WSQL_RequestShard& shard : r.shards) {
    WSQL_Request* retired = nullptr;
    {
      xsp::MutexLock guard(&shard.mutex);
      WSQL_Request* following = nullptr;
      for (WSQL_Request* req = shard.first; req; req = following) {
        following = shard.next(req);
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
          // before it waits for the shard's lock this walk holds (so it
          // and the one after it stay listed meanwhile).
          TRC_PRINTF(TRC_FLOW, "Wait on request cancel to Complete %s", who);
          uint32_t code = 0;
          int rc = timedWaitSeconds(&r.timer, 1, &code);
          TRC_PRINTF(TRC_FLOW, "Request cancel wait Completed rc=%d code=%d. %s", rc, (int)code, who);
          activeRemains = true;
          continue;
        }
        if (req->isPersisted()) {
          if (req->claimToRetire()) {
            TRC_PRINTF(TRC_FLOW, "Deleting Inactive Persist Request %s", who);
            req->retireLocked(shard, &retired);
          } else {
            TRC_PRINTF(TRC_FLOW, "Skipping Active Persist Request %s", who);
            activeRemains = true;
          }
        } else {
          TRC_PRINTF(TRC_FLOW, "Skipping Active Request %s", who);
          activeRemains = true;
        }
      }
    }
    deleteRetired(retired);
  }
  if (activeRemains) {
    if (TRC_ALL(TRC_FLOW | TRC_DETAIL))
      TRC1_Printf(&trc1_point_, __LINE__, "Waiting %d seconds for Active Request(s) to complete", 10);
    // Every request that leaves the registry while shutting down posts the
    // timer; wait until none is left or ten seconds have passed.
    struct timespec deadline = plxDeadlineAfter(10000);
    while (registeredRequests() != 0) {
      uint32_t code = 0;
      if (plxTimedWaitForEvent(&r.timer, &code, &deadline) == ETIMEDOUT) break;
    }
  } else if (TRC_ALL(TRC_FLOW | TRC_DETAIL)) {
    TRC1_Printf(&trc1_point_, __LINE__, "Yielding requestList");
  }
  for (WSQL_RequestShard& shard : r.shards) {
    xsp::MutexLock guard(&shard.mutex);
    for (WSQL_Request* req = shard.first; req; req = shard.next(req)) {
      TRC_PRINTF(TRC_DETAIL, "Active Request detected (%p) %d a=%d p=%d", (void*)req, (int)req->handle,
                 req->isActive() ? 1 : 0, req->isPersisted() ? 1 : 0);
    }
  }
  return 0;
}
