/*
 * Holds what the gateway knows of one hub and gives it back in a fixed order on destruction. The
 * server path and node id are atomic pointers to texts kept until the hub dies, so reading them
 * needs no lock, while changes are made under the hub lock or before the hub is shared. Node
 * status queries are unhooked under that lock and deleted after it is released. The cache code is
 * reached through a release function and a table of operations, both shared by all hubs and both
 * possibly unset.
 */
#include "hub/hub.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/string_util.h"
#include "hub/anchor.h"
#include "hub/hub_registry.h"
#include "platform/trace.h"

namespace {

std::atomic<WSQL_HubCacheRelease> cacheRelease{nullptr};

// A null text is copied as an empty one, so a null result means that malloc failed. The copy is
// released with free.
char* copyText(const char* s) {
  if (!s) s = "";
  size_t n = strlen(s);
  char* out = static_cast<char*>(malloc(n + 1));
  if (out) memcpy(out, s, n + 1);
  return out;
}

void destroyUserList(LinkedList* users) {
  if (!users) return;
  void* text;
  while ((text = users->RemoveFirst()) != nullptr) free(text);
  delete users;
}

// The match is exact, including case; a null list holds nobody.
bool userListHolds(LinkedList* users, const char* user) {
  if (!users) return false;
  LinkedListIter it(users);
  while (void* v = it.Next()) {
    if (strcmp(static_cast<const char*>(v), user) == 0) return true;
  }
  return false;
}

}  // namespace

WSQL_Hub::WSQL_Hub(const char* rvnName, const char* service, const char* alias, const char* suffix)
    : name(nullptr),
      serviceName(nullptr),
      aliasName(nullptr),
      hsvServer(0),
      thread(),
      serverPath(nullptr),
      nodeID(nullptr),
      validate(0),
      rvnVersion(0),
      rvnBuild(0),
      flags(0),
      globalState(DS_SQLRequestBase::IDLE),
      globalPath(),
      nodeStatusQuery(nullptr),
      staleNodeStatusQuery(nullptr),
      situationCache(nullptr),
      templateCache(nullptr),
      nodeCache(nullptr),
      queryUsers(nullptr),
      updateUsers(nullptr),
      threadStarted(false) {
  TRC_FUNC();
  if (!rvnName) rvnName = "";
  if (suffix) {
    // The 3 covers the two brackets and the terminating zero: "HUB" with suffix "A" takes 3 + 1 +
    // 3 = 7 bytes for "HUB[A]".
    size_t n = strlen(rvnName) + strlen(suffix) + 3;
    name = static_cast<char*>(malloc(n));
    if (name) snprintf(name, n, "%s[%s]", rvnName, suffix);
  } else {
    name = copyText(rvnName);
  }
  serviceName = copyText(service);
  if (serviceName) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127
    // where char is signed.
    for (char* p = serviceName; *p; ++p) *p = (char)tolower((unsigned char)*p);
  }
  aliasName = copyText(alias);
  DSC1_ClearHandle(&globalPath);
}

WSQL_Hub::~WSQL_Hub() {
  TRC_FUNC();
  // The node status queries go first, with the hub lock released: their
  // destructors may report a status back to this hub.
  DS_SQLRequestBase* stale = nullptr;
  DS_SQLRequestBase* current;
  {
    WSQL_LockGuard<WSQL_Lock> g(&lock);
    current = takeNodeStatusQueriesLocked(&stale);
  }
  delete current;
  delete stale;

  WSQL_HubCacheRelease release = cacheRelease.load();
  // Runs before the names and texts are freed, because the release function is given the whole
  // hub.
  if (release && (situationCache || templateCache || nodeCache)) release(this);

  {
    WSQL_LockGuard<WSQL_Lock> g(&lock);
    releaseGlobalPathLocked();
    // Both pointers refer to texts in keptTexts, which are freed just below.
    serverPath.store(nullptr);
    nodeID.store(nullptr);
  }
  for (char* text : keptTexts) free(text);
  free(name);
  free(serviceName);
  free(aliasName);
  destroyUserList(queryUsers);
  destroyUserList(updateUsers);
}

int WSQL_Hub::copyServerPath(char* out, size_t size) {
  if (!out || size == 0) return 0;
  WSQL_LockGuard<WSQL_Lock> g(&lock);
  const char* path = serverPath.load();
  if (!path) {
    out[0] = '\0';
    return 0;
  }
  // A path that does not fit is cut to size - 1 characters, and the result is still 1.
  snprintf(out, size, "%s", path);
  return 1;
}

// The search makes a hub that switches between the same few paths reuse their copies, so the list
// grows only with distinct texts. The vector holds pointers to separate allocations, so texts
// already handed out stay put when it grows. text must not be null; a null result means there was
// no memory for the copy.
const char* WSQL_Hub::keepText(const char* text) {
  for (char* kept : keptTexts)
    if (strcmp(kept, text) == 0) return kept;
  char* copy = copyText(text);
  if (!copy) return nullptr;
  keptTexts.push_back(copy);
  return copy;
}

int WSQL_Hub::lockAndSetServerPath(const char* rvnName, const char* node) {
  WSQL_LockGuard<WSQL_Lock> g(&lock);
  return setServerPath(rvnName, node);
}

int WSQL_Hub::setServerPath(const char* rvnName, const char* node) {
  TRC_FUNC();
  if (!rvnName) rvnName = "";
  if (!node) node = "";
  nodeID.store(keepText(node));

  const void* record = gAnchor ? gAnchor->localHub : nullptr;
  bool local = false;
  if (record) {
    // The record gives its node name with a length. Comparing lengths first keeps memcmp inside
    // both names and stops a mere prefix from counting as the local hub.
    size_t n = strlen(node);
    local = n == WSQL_LocalHubNodeNameLength(record) &&
            memcmp(node, WSQL_LocalHubNodeName(record), n) == 0;
  }

  const char* path;
  if (local) {
    path = keepText(DSC1_LOCAL_PATH);
    // For the local hub, validation, version and build are read from the anchor and its record at
    // once; the remote branch leaves the earlier values as they are.
    validate.store((gAnchor->flags & WSQL_ANCHOR_VALIDATE) ? WSQL_VALIDATE_ON : WSQL_VALIDATE_OFF);
    rvnVersion.store((int)WSQL_LocalHubVersion(record));
    rvnBuild.store((int)WSQL_LocalHubBuild(record));
    if (WSQL_LocalHubIsNLS(record)) setHubIsNLS();
  } else {
    // The first snprintf has no buffer and only measures the text; the vector adds one byte for
    // the terminating zero.
    int n = snprintf(nullptr, 0, DSC1_REMOTE_PATH_FORMAT, rvnName);
    std::vector<char> text((size_t)n + 1);
    snprintf(text.data(), text.size(), DSC1_REMOTE_PATH_FORMAT, rvnName);
    path = keepText(text.data());
  }
  serverPath.store(path);
  const char* id = nodeID.load();
  TRC_PRINTF(TRC_FLOW, "Path to RVN %s(%s) set to %s", name ? name : "", id ? id : "", path ? path : "");
  return path ? (int)strlen(path) : 0;
}

void WSQL_Hub::setQueryUserList(LinkedList* users) {
  // Without this test, setting the list already held would destroy it and then keep the dangling
  // pointer.
  if (users == queryUsers) return;
  destroyUserList(queryUsers);
  queryUsers = users;
}

void WSQL_Hub::setUpdateUserList(LinkedList* users) {
  if (users == updateUsers) return;
  destroyUserList(updateUsers);
  updateUsers = users;
}

// The update list is searched first, so a user on both lists gets update rights. One list is
// enough to switch checking on: with only a query list set, a user missing from it gets
// WSQL_USER_NONE.
int WSQL_Hub::verifyUser(const char* user) {
  TRC_FUNC();
  if (!queryUsers && !updateUsers) return WSQL_USER_UPDATE;
  if (!user) return WSQL_USER_NONE;
  if (userListHolds(updateUsers, user)) return WSQL_USER_UPDATE;
  if (userListHolds(queryUsers, user)) return WSQL_USER_QUERY;
  return WSQL_USER_NONE;
}

void WSQL_Hub::releaseGlobalPathLocked() {
  // A handle whose tag no longer matches its object was released already;
  // the client recycles objects, so checking it is always safe.
  if (DSC1_IsLiveKind(&globalPath, DSC1_KIND_PATH)) DSC1_ReleasePath(&globalPath);
  // An empty handle together with IDLE is what setGlobalPathStatus takes as having no shared path
  // to drop.
  DSC1_ClearHandle(&globalPath);
  globalState.store(DS_SQLRequestBase::IDLE);
}

// Moves both queries out under the lock, so the caller becomes their only owner and can delete
// them once the lock is released. Either may be null.
DS_SQLRequestBase* WSQL_Hub::takeNodeStatusQueriesLocked(DS_SQLRequestBase** stale) {
  DS_SQLRequestBase* q = nodeStatusQuery;
  nodeStatusQuery = nullptr;
  *stale = staleNodeStatusQuery;
  staleNodeStatusQuery = nullptr;
  return q;
}

int WSQL_Hub::setGlobalPathStatus(int status) {
  TRC_FUNC();
  if (status < 150 || status > 199) return 0;
  WSQL_LockGuard<WSQL_Lock> g(&lock);
  const char* path = serverPath.load() ? serverPath.load() : "";
  const char* id = nodeID.load() ? nodeID.load() : "";
  // When the state is IDLE and the handle has no object, this block is skipped: the validation
  // state stays and only the server path text is cleared.
  if (globalState.load() != DS_SQLRequestBase::IDLE || globalPath.object != nullptr) {
    if (nodeStatusQuery) {
      TRC_PRINTF(TRC_FLOW, "Dropping Global Node Status Request to RVN %s(%s) set to %s", name, id,
                 path);
      // The query may be the caller of this very function, so it is only
      // put aside here; the cache code destroys it on its next use.
      if (!staleNodeStatusQuery) {
        staleNodeStatusQuery = nodeStatusQuery;
        nodeStatusQuery = nullptr;
      }
    }
    TRC_PRINTF(TRC_FLOW, "Dropping Global Path to RVN %s(%s) set to %s", name, id, path);
    releaseGlobalPathLocked();
    validate.store(WSQL_VALIDATE_UNKNOWN);
  }
  serverPath.store(nullptr);
  return 0;
}

DS_SQLRequestBase* WSQL_Hub::getNodeStatusQuery() {
  TRC_FUNC();
  DS_SQLRequestBase* stale;
  DS_SQLRequestBase* current;
  {
    WSQL_LockGuard<WSQL_Lock> g(&lock);
    stale = staleNodeStatusQuery;
    staleNodeStatusQuery = nullptr;
    current = nodeStatusQuery;
  }
  // Deleted outside the lock, since a destructor that reports a status would enter
  // setGlobalPathStatus, which takes the same lock.
  delete stale;
  return current;
}

void WSQL_Hub::setNodeStatusQuery(DS_SQLRequestBase* query) {
  TRC_FUNC();
  DS_SQLRequestBase* stale;
  DS_SQLRequestBase* previous;
  {
    WSQL_LockGuard<WSQL_Lock> g(&lock);
    previous = takeNodeStatusQueriesLocked(&stale);
    nodeStatusQuery = query;
  }
  // The comparisons keep a query alive that is handed in again while the hub already holds it.
  if (previous != query) delete previous;
  if (stale != query) delete stale;
}

void WSQL_Hub::setCacheRelease(WSQL_HubCacheRelease release) { cacheRelease.store(release); }

namespace {
std::atomic<const WSQL_HubCacheOperations*> g_cacheOperations{nullptr};
}  // namespace

void WSQL_Hub::setCacheOperations(const WSQL_HubCacheOperations* operations) {
  g_cacheOperations.store(operations);
}

Node* WSQL_CachedNode(WSQL_Hub* hub, const char* name) {
  // Loaded once into a local, so the null test and the call use the same table even if another is
  // installed in between.
  const WSQL_HubCacheOperations* operations = g_cacheOperations.load();
  return operations ? operations->lookupCachedNode(hub, name) : nullptr;
}

int WSQL_RefreshCachedNodeStatus(WSQL_Hub* hub, const char* nodeList) {
  const WSQL_HubCacheOperations* operations = g_cacheOperations.load();
  return operations ? operations->refreshCachedNodeStatus(hub, nodeList) : 0;
}

LinkedList* WSQL_CachedTemplatesOfSituation(WSQL_Hub* hub, const char* situation) {
  const WSQL_HubCacheOperations* operations = g_cacheOperations.load();
  return operations ? operations->getCachedTempsForSit(hub, situation) : nullptr;
}
