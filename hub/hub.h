// WSQL_Hub: one hub monitoring server the gateway serves.
//
// It carries the hub's names, its HTTP server handle and service thread,
// the data-server path text and the hub's shared path with what log-on
// learnt about the hub (validation mode, RVN version and build, NLS), the
// users allowed to query and update, and the roots of the node and
// situation caches (whose code lives in hub/caches/).
//
// Locks, in the order they may be taken:
//   1. the cache lock (getCacheLock(), recursive): for the cache code, held
//      while it reads or fills the caches and uses the node status query;
//   2. the registry lock (gHubRegistryMutex, hub_registry.h);
//   3. the hub lock (getLock()): log-on, path changes and property queries.
// Nothing that waits for the cache lock is ever called with the hub lock
// held. setGlobalPathStatus takes the hub lock itself, so it is called
// only with the hub lock released.
//
// Lifetime: hubs served by the gateway are on gHubList (hub_registry.h);
// see there for when a hub may be destroyed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/linked_list.h"
#include "foundation/lock.h"
#include "hub/sql_request_base.h"
#include "platform/dsc/dsc1.h"
#include "platform/mutex.h"

class Situation;
class SitTemplate;
class Node;
class WSQL_Hub;
class WSQL_UnknownNames;
class WSQL_NodeIndex;

// Destroys the contents of a hub's caches (every Situation, SitTemplate and
// Node and the three lists). Registered by the cache code; see
// WSQL_Hub::setCacheRelease.
typedef void (*WSQL_HubCacheRelease)(WSQL_Hub* hub);

// The cache operations the request engine asks of a hub. The cache logic
// (hub/cache_logic/) runs its queries as engine requests, so it sits above
// the engine: it installs these (WSQL_InstallHubCacheLogic) before the
// gateway serves, and the engine reaches it through the WSQL_Cached...
// functions below.
struct WSQL_HubCacheOperations {
  Node* (*lookupCachedNode)(WSQL_Hub* hub, const char* name);
  int (*refreshCachedNodeStatus)(WSQL_Hub* hub, const char* nodeList);
  LinkedList* (*getCachedTempsForSit)(WSQL_Hub* hub, const char* situation);
};

// The installed operations on hub (see WSQL_Hub::lookupCachedNode and the
// others). Without them a look-up finds nothing (null) and a refresh does
// nothing (0).
Node* WSQL_CachedNode(WSQL_Hub* hub, const char* name);
int WSQL_RefreshCachedNodeStatus(WSQL_Hub* hub, const char* nodeList);
LinkedList* WSQL_CachedTemplatesOfSituation(WSQL_Hub* hub, const char* situation);

// Recursive lock with Lock()/Unlock(), usable with WSQL_LockGuard.
class CAPABILITY("mutex") WSQL_RecursiveLock : public xsp::RecursiveMutex {};

// The registry lock (defined in hub_registry.cc): guards gHubList, the
// pins and the retired hubs.
extern xsp::Mutex gHubRegistryMutex;

// Answers of verifyUser.
enum { WSQL_USER_QUERY = 1, WSQL_USER_UPDATE = 2, WSQL_USER_NONE = 3 };

// Validation states (getValidate).
enum {
  WSQL_VALIDATE_UNKNOWN = 0,
  WSQL_VALIDATE_OFF = 1,        // the hub does not validate users
  WSQL_VALIDATE_UNDECIDED = 2,  // the property query failed
  WSQL_VALIDATE_ON = 3,         // users must give a user id and password
};

// Hub flags.
enum : uint32_t { WSQL_HUB_NLS = 0x10u };

class WSQL_Hub {
 public:
  // suffix may be null; with one the name is "RVN[suffix]".
  WSQL_Hub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix);
  virtual ~WSQL_Hub();
  WSQL_Hub(const WSQL_Hub&) = delete;
  WSQL_Hub& operator=(const WSQL_Hub&) = delete;

  const char* getRVNName() const { return name; }
  const char* getServiceName() const { return serviceName; }
  const char* getAliasName() const { return aliasName; }
  // The data-server path text, or null after the hub dropped its path.
  // Texts handed out stay readable for the life of the hub (a dropped or
  // replaced text is kept, and reused when the same text is set again), so
  // a reader on another thread never sees freed memory.
  const char* getServerPath() const { return serverPath.load(); }
  const char* getNodeID() const { return nodeID.load(); }
  // Copies the server path into out (terminated; "" when there is none)
  // under the hub lock. Returns 1 when there was a path.
  int copyServerPath(char* out, size_t size);

  // Sets the data-server path for the hub named rvnName on nodeID: the
  // short in-process form for the anchor's local hub, else the NCS form.
  // Called under the hub lock, or before the hub is shared. Returns the
  // length of the path text.
  int setServerPath(const char* rvnName, const char* nodeID) REQUIRES(lock);
  // The same for a caller that does not hold the hub lock (start-up).
  int lockAndSetServerPath(const char* rvnName, const char* nodeID) EXCLUDES(lock);

  uint32_t* getHSVServer() { return &hsvServer; }
  pthread_t* getThreadID() { return &thread; }
  // Whether the service thread was started (and is to be joined).
  bool hasThread() const { return threadStarted.load(); }
  void setHasThread(bool started) { threadStarted.store(started); }

  // The shared path; used under the hub lock.
  DSC1_Handle* getGlobalPathHdl() REQUIRES(lock) { return &globalPath; }
  WSQL_Lock* getLock() RETURN_CAPABILITY(lock) { return &lock; }
  WSQL_RecursiveLock* getCacheLock() RETURN_CAPABILITY(cacheLock) { return &cacheLock; }

  int getValidate() const { return validate.load(); }
  void setValidate(int v) { validate.store(v); }
  int getRVNVersion() const { return rvnVersion.load(); }
  void setRVNVersion(int v) { rvnVersion.store(v); }
  int getRVNBuild() const { return rvnBuild.load(); }
  void setRVNBuild(int v) { rvnBuild.store(v); }
  DS_SQLRequestBase::SQLSTATE getGlobalState() const { return globalState.load(); }
  void setGlobalState(DS_SQLRequestBase::SQLSTATE s) { globalState.store(s); }
  int isHubNLS() const { return (flags.load() & WSQL_HUB_NLS) ? 1 : 0; }
  void setHubIsNLS() { flags.fetch_or(WSQL_HUB_NLS); }
  uint32_t getFlags() const { return flags.load(); }

  // User lists: LinkedLists of heap texts (released with free), taken over
  // by the hub; a list already set is destroyed with its texts.
  void setQueryUserList(LinkedList* users);
  void setUpdateUserList(LinkedList* users);
  LinkedList* getQueryUserList() const { return queryUsers; }
  LinkedList* getUpdateUserList() const { return updateUsers; }
  // 2 update rights, 1 query rights, 3 no rights. Without any user list
  // every user (a null one too) has update rights.
  int verifyUser(const char* user);

  // For a status from 150 to 199: drops the shared path, the validation
  // state and the server path text, so the next log-on looks the hub up
  // again; the node status query is retired (see getNodeStatusQuery).
  // Other statuses change nothing. Returns 0.
  int setGlobalPathStatus(int status) EXCLUDES(lock);

  // --- Roots of the caches (used by hub/caches/ under the cache lock) ---
  LinkedList* getSituationCache() const REQUIRES(cacheLock) { return situationCache; }
  void setSituationCache(LinkedList* l) REQUIRES(cacheLock) { situationCache = l; }
  LinkedList* getTemplateCache() const REQUIRES(cacheLock) { return templateCache; }
  void setTemplateCache(LinkedList* l) REQUIRES(cacheLock) { templateCache = l; }
  LinkedList* getNodeCache() const REQUIRES(cacheLock) { return nodeCache; }
  void setNodeCache(LinkedList* l) REQUIRES(cacheLock) { nodeCache = l; }
  // Node and situation names the hub does not define (bounded; see
  // hub/caches/unknown_names.h); created on first use, owned by the caches.
  WSQL_UnknownNames* getUnknownNodes() const REQUIRES(cacheLock) { return unknownNodes; }
  void setUnknownNodes(WSQL_UnknownNames* names) REQUIRES(cacheLock) { unknownNodes = names; }
  WSQL_UnknownNames* getUnknownSituations() const REQUIRES(cacheLock) { return unknownSituations; }
  void setUnknownSituations(WSQL_UnknownNames* names) REQUIRES(cacheLock) { unknownSituations = names; }
  // The node cache by name for look-ups without the cache lock (see
  // hub/caches/node_index.h): read by any thread, set under the cache
  // lock, owned by the caches.
  WSQL_NodeIndex* getNodeIndex() const { return nodeIndex.load(std::memory_order_acquire); }
  void setNodeIndex(WSQL_NodeIndex* index) REQUIRES(cacheLock) { nodeIndex.store(index, std::memory_order_release); }
  // The prepared node status query (a DS_SQLSelect the cache code set), or
  // null. A query dropped by setGlobalPathStatus (which may run inside one
  // of that query's own calls) is kept aside and destroyed here or by
  // setNodeStatusQuery, so callers must not keep the pointer beyond one use
  // under the cache lock.
  DS_SQLRequestBase* getNodeStatusQuery() EXCLUDES(lock);
  // Takes over query (may be null); a previous query is destroyed.
  void setNodeStatusQuery(DS_SQLRequestBase* query) EXCLUDES(lock);
  // The function that destroys the cache contents when the hub is
  // destroyed. The cache code sets it (the same one for every hub) before
  // it first fills a cache.
  static void setCacheRelease(WSQL_HubCacheRelease release);
  // The cache operations for every hub; operations must outlive their use.
  static void setCacheOperations(const WSQL_HubCacheOperations* operations);

  // --- Cache operations (defined with the cache logic in hub/cache_logic/,
  // used only there; the request engine goes through the WSQL_Cached...
  // functions) ---
  LinkedList* getCachedTempsForSit(const char* situation);
  LinkedList* getTempsForSit(const char* situation);
  LinkedList* getCachedTemplates(LinkedList* templates);
  // The number of the template's managed objects (0 for none or when the
  // hub cannot be asked), or -1 when a cache had no room for their nodes.
  int getMOsForTemp(SitTemplate* sitTemplate);
  Node* lookupCachedNode(const char* name);
  Node* lookupNode(const char* name);
  int refreshCachedNodeStatus(const char* nodeList);

  // --- Registry bookkeeping (hub_registry.cc) ---
  std::atomic<int> holds{0};        // WSQL_AcquireHub holds
  bool retired GUARDED_BY(gHubRegistryMutex) = false;  // off the list, waiting to be destroyed
  // Destroyed by the last WSQL_ReleaseHub.
  bool destroyWhenReleased GUARDED_BY(gHubRegistryMutex) = false;

 private:
  void releaseGlobalPathLocked() REQUIRES(lock);
  DS_SQLRequestBase* takeNodeStatusQueriesLocked(DS_SQLRequestBase** stale) REQUIRES(lock);

  char* name;
  char* serviceName;
  char* aliasName;
  uint32_t hsvServer;
  pthread_t thread;
  // Looks text up among the texts this hub has held, else keeps a copy.
  // Called under the hub lock (or before the hub is shared).
  const char* keepText(const char* text) REQUIRES(lock);

  std::atomic<const char*> serverPath;
  std::atomic<const char*> nodeID;
  std::vector<char*> keptTexts GUARDED_BY(lock);
  std::atomic<int> validate;
  std::atomic<int> rvnVersion;
  std::atomic<int> rvnBuild;
  std::atomic<uint32_t> flags;
  std::atomic<DS_SQLRequestBase::SQLSTATE> globalState;
  DSC1_Handle globalPath GUARDED_BY(lock);
  WSQL_Lock lock ACQUIRED_AFTER(cacheLock, gHubRegistryMutex);
  DS_SQLRequestBase* nodeStatusQuery GUARDED_BY(lock);
  DS_SQLRequestBase* staleNodeStatusQuery GUARDED_BY(lock);
  LinkedList* situationCache GUARDED_BY(cacheLock);
  LinkedList* templateCache GUARDED_BY(cacheLock);
  LinkedList* nodeCache GUARDED_BY(cacheLock);
  WSQL_UnknownNames* unknownNodes GUARDED_BY(cacheLock) = nullptr;
  WSQL_UnknownNames* unknownSituations GUARDED_BY(cacheLock) = nullptr;
  std::atomic<WSQL_NodeIndex*> nodeIndex{nullptr};
  // Node status refreshes running (under cacheLock). A refresh stamps its
  // list as it begins, so the check without the lock takes a fresh stamp
  // for a finished refresh only while none runs.
  std::atomic<int> nodeStatusRefreshes{0};
  // Set at start-up, before the hub is shared; read-only afterwards.
  LinkedList* queryUsers;
  LinkedList* updateUsers;
  std::atomic<bool> threadStarted;
  WSQL_RecursiveLock cacheLock ACQUIRED_BEFORE(gHubRegistryMutex);
};
