// The hub's caches of situations, templates and nodes.
//
// The caches are shared by every request thread of the gateway. All cache
// operations run under the hub's cache lock (recursive, because the
// operations call each other); objects are complete before they are put
// into a cache and are never removed while the hub lives, so the pointers
// and lists the operations hand out stay valid and may be read without the
// lock. The parts of a node that a refresh changes later guard themselves
// (see cache_objects.h).
//
// Only what the hub defines is cached as an object: "*ALL_RVN" and its
// nodes, node lists that have rows and their members, situations with
// templates, and the nodes the hub's managed objects name. A name a client
// makes up (a target, a node or situation in the rows of its own statement)
// yields null and is remembered only as a name in a bounded set, so that a
// stream of distinct names cannot make the caches grow.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dataserver/sql_request.h"
#include "engine/request.h"
#include "engine/statement_text.h"
#include "http/metrics/metrics.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/caches/cache_objects.h"
#include "hub/caches/node_index.h"
#include "hub/caches/unknown_names.h"
#include "hub/hub.h"
#include "platform/osl.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

const char kAllNodes[] = "*ALL_RVN";
const char kNodeStatusSql[] =
    "SELECT Q9ONLINE,ORIGINNODE,PRODUCT FROM Q9SRV.INODESTS WHERE PRODUCT = ? OR  PRODUCT = ?;";
const int kRefreshSeconds = 120;

// Called by the hub's destructor, when no other thread can reach the hub;
// the lock is taken for the analysis and costs nothing then.
void releaseCaches(WSQL_Hub* hub) {
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  if (LinkedList* situations = hub->getSituationCache()) {
    while (void* s = situations->RemoveFirst()) delete static_cast<Situation*>(s);
    delete situations;
    hub->setSituationCache(nullptr);
  }
  if (LinkedList* templates = hub->getTemplateCache()) {
    while (void* t = templates->RemoveFirst()) delete static_cast<SitTemplate*>(t);
    delete templates;
    hub->setTemplateCache(nullptr);
  }
  delete hub->getNodeIndex();
  hub->setNodeIndex(nullptr);
  if (LinkedList* nodes = hub->getNodeCache()) {
    while (void* n = nodes->RemoveFirst()) delete static_cast<Node*>(n);
    delete nodes;
    hub->setNodeCache(nullptr);
  }
  delete hub->getUnknownNodes();
  hub->setUnknownNodes(nullptr);
  delete hub->getUnknownSituations();
  hub->setUnknownSituations(nullptr);
}

// The hub's set of unknown names in slot, created on first use.
WSQL_UnknownNames* unknownNames(WSQL_Hub* hub, WSQL_UnknownNames* (WSQL_Hub::*get)() const,
                                void (WSQL_Hub::*set)(WSQL_UnknownNames*)) {
  if (!(hub->*get)()) (hub->*set)(new WSQL_UnknownNames(WSQL_UnknownNames::configuredCapacity()));
  return (hub->*get)();
}

WSQL_UnknownNames* unknownNodeNames(WSQL_Hub* hub) {
  return unknownNames(hub, &WSQL_Hub::getUnknownNodes, &WSQL_Hub::setUnknownNodes);
}

WSQL_UnknownNames* unknownSituationNames(WSQL_Hub* hub) {
  return unknownNames(hub, &WSQL_Hub::getUnknownSituations, &WSQL_Hub::setUnknownSituations);
}

// The hub's node cache, with its index, created on first use.
LinkedList* ensureNodeCache(WSQL_Hub* hub) {
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  if (!hub->getNodeCache()) {
    hub->setNodeCache(new LinkedList(nullptr));
    if (!hub->getNodeIndex()) hub->setNodeIndex(new WSQL_NodeIndex);
  }
  return hub->getNodeCache();
}

// Appends node to the node cache and its index; false when the cache has
// no room (the node is then the caller's to delete).
bool cacheNode(WSQL_Hub* hub, Node* node) {
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  if (ensureNodeCache(hub)->AppendEntry(node) != kStatusOk) return false;
  // A node the index has no memory for is still found in the list.
  if (WSQL_NodeIndex* index = hub->getNodeIndex()) index->add(node);
  return true;
}

// The cached node of that (trimmed) name from the index, without a lock;
// null when it is not cached (or not yet indexed).
Node* indexedNode(WSQL_Hub* hub, const char* key) {
  WSQL_NodeIndex* index = hub->getNodeIndex();
  return index ? index->find(key) : nullptr;
}

void registerRelease() {
  static std::once_flag once;
  std::call_once(once, [] { WSQL_Hub::setCacheRelease(releaseCaches); });
}

// A name between the dialect's double quotes, each quote inside doubled.
std::string quoted(const char* name) {
  std::string out = "\"";
  for (const char* p = name ? name : ""; *p; ++p) {
    out += *p;
    if (*p == '"') out += '"';
  }
  out += '"';
  return out;
}

// Runs an auxiliary request and turns its rows into cache objects.
// *started tells whether the request could start.
LinkedList* runAuxiliary(WSQL_Hub* hub, const std::string& sql, ResultsType kind, char* out, int outLength,
                         bool* started) {
  TRC_FUNC();
  *started = false;
  WSQL_Request request(hub, nullptr);
  std::string text = sql;
  if (request.InitializeAuxReq(&text[0]) != 0) return nullptr;
  int status = request.Start();
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "Cache query failed to start (%d): %s", status, sql.c_str());
    request.Done(status);
    return nullptr;
  }
  *started = true;
  LinkedList* list = request.GetResults(kind, out, outLength);
  request.Done(0);
  return list;
}

template <class T>
T* findByName(LinkedList* list, const char* name, const char* (T::*nameOf)() const) {
  if (!list || !name) return nullptr;
  return static_cast<T*>(
      list->FindValue([&](void* v) { return std::strcmp((static_cast<T*>(v)->*nameOf)(), name) == 0; }));
}

std::string trimmedEntry(const struct sqlvar* e, size_t max) {
  size_t n = e->sqldata && e->sqllen > 0 ? (size_t)e->sqllen : 0;
  if (max && n > max) n = max;
  while (n > 0 && e->sqldata[n - 1] == ' ') --n;
  return std::string(e->sqldata ? e->sqldata : "", n);
}

}  // namespace

static LinkedList* templatesOfSituation(WSQL_Hub* hub, const char* situation, bool* asked);
static Node* hubNamedNode(WSQL_Hub* hub, const char* name, bool* noRoom);

// --- situations and templates -----------------------------------------------

LinkedList* WSQL_Hub::getCachedTempsForSit(const char* situation) {
  TRC_FUNC();
  if (!situation) return nullptr;
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  registerRelease();
  char key[40];
  WSQL_CopyTrimmed(key, sizeof key, situation, (int)std::strlen(situation));
  if (Situation* cached = findByName<Situation>(getSituationCache(), key, &Situation::getSitName)) {
    xsp_metrics::CountCacheLookup("situations", true);
    return cached->getTemplates();
  }
  // A name known to be unknown is answered from the cache too.
  bool knownUnknown = unknownSituationNames(this)->contains(key);
  xsp_metrics::CountCacheLookup("situations", knownUnknown);
  if (knownUnknown) return nullptr;
  bool asked = false;
  LinkedList* templates = templatesOfSituation(this, situation, &asked);
  if (!templates) {
    // Not cached as an object: the name may come from a client's rows. A
    // hub that could not be asked is asked again next time.
    if (asked) unknownSituationNames(this)->remember(key);
    return nullptr;
  }
  if (!getSituationCache()) setSituationCache(new LinkedList(nullptr));
  auto* entry = new Situation(key, templates);
  if (getSituationCache()->AppendEntry(entry) != kStatusOk) {
    // The situation owns the list of its templates (not the templates,
    // which stay in the template cache): both go.
    TRC_PRINTF(TRC_ERROR, "Situation cache of hub %s is full: %s not cached", getAliasName(), key);
    delete entry;
    return nullptr;
  }
  return templates;
}

LinkedList* WSQL_Hub::getTempsForSit(const char* situation) {
  bool asked = false;
  return templatesOfSituation(this, situation, &asked);
}

// The situation's templates that have managed objects, or null; *asked
// tells whether the hub could be asked.
static LinkedList* templatesOfSituation(WSQL_Hub* hub, const char* situation, bool* asked) {
  TRC_FUNC();
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  std::string sql = "SELECT TEMPLATE, STATE FROM Q9SRV.TTMPLSIT WHERE NAME = " + quoted(situation);
  bool started = false;
  LinkedList* list = runAuxiliary(hub, sql, WSQL_RESULTS_TEMPLATES, nullptr, 0, &started);
  *asked = started;
  if (!started || !list) {
    if (list) {
      while (void* t = list->RemoveFirst()) delete static_cast<SitTemplate*>(t);
      delete list;
    }
    return nullptr;
  }
  return hub->getCachedTemplates(list);
}

LinkedList* WSQL_Hub::getCachedTemplates(LinkedList* templates) {
  TRC_FUNC();
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  registerRelease();
  auto* result = new LinkedList(nullptr);
  // A cache or the result that has no room ends the walk: the templates
  // not cached are deleted and the situation is answered as unknown, so
  // that it is asked again rather than answered incomplete.
  bool full = false;
  while (auto* fresh = static_cast<SitTemplate*>(templates->RemoveFirst())) {
    if (full) {
      delete fresh;
      continue;
    }
    SitTemplate* cached = findByName<SitTemplate>(getTemplateCache(), fresh->getTemplate(), &SitTemplate::getTemplate);
    if (cached) {
      delete fresh;
      if (cached->getMOList() && result->AppendEntry(cached) != kStatusOk) full = true;
      continue;
    }
    if (!getTemplateCache()) setTemplateCache(new LinkedList(nullptr));
    int count = getMOsForTemp(fresh);
    if (count < 0 || getTemplateCache()->AppendEntry(fresh) != kStatusOk) {
      delete fresh;
      full = true;
      continue;
    }
    if (count > 0 && result->AppendEntry(fresh) != kStatusOk) full = true;
  }
  delete templates;
  if (full) TRC_PRINTF(TRC_ERROR, "A cache of hub %s is full: the templates read are not cached", getAliasName());
  if (full || result->NumEntries() == 0) {
    delete result;
    return nullptr;
  }
  return result;
}

int WSQL_Hub::getMOsForTemp(SitTemplate* sitTemplate) {
  TRC_FUNC();
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  std::string sql = "SELECT NAME,NODE FROM Q9SRV.TMANOBJS WHERE TEMPLATE = " + quoted(sitTemplate->getTemplate());
  bool started = false;
  LinkedList* list = runAuxiliary(this, sql, WSQL_RESULTS_MANAGED, nullptr, 0, &started);
  if (!list) return 0;
  int count = list->NumEntries();
  if (count == 0) {
    delete list;
    return 0;
  }
  sitTemplate->setMOList(list);
  if (sitTemplate->buildMSLists(this) != kStatusOk) return -1;
  return count;
}

// A node the hub's own managed objects name: cached like every node the hub
// defines, as a plain node of that name when it is no node list. Null with
// *noRoom set when the node cache has no room for it.
static Node* hubNamedNode(WSQL_Hub* hub, const char* name, bool* noRoom) {
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  *noRoom = false;
  if (Node* node = hub->lookupCachedNode(name)) return node;
  if (!hub->getNodeCache()) return nullptr;  // the hub could not be asked
  char key[33];
  WSQL_CopyTrimmed(key, sizeof key, name, (int)std::strlen(name));
  if (Node* cached = findByName<Node>(hub->getNodeCache(), key, &Node::getName)) return cached;
  auto* node = new Node(key);
  node->setThrunode(node->getName());
  if (!cacheNode(hub, node)) {
    delete node;
    *noRoom = true;
    return nullptr;
  }
  return node;
}

int SitTemplate::buildMSLists(WSQL_Hub* hub) {
  TRC_FUNC();
  if (!moList_) return kStatusOk;
  // The node cache is read here too; its lock is recursive, and the caller
  // normally holds it already.
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  LinkedListIter it(moList_);
  while (auto* mo = static_cast<ManagedObj*>(it.Next())) {
    std::string nodes = mo->getNode() ? mo->getNode() : "";
    size_t start = 0;
    while (start <= nodes.size()) {
      size_t comma = nodes.find(',', start);
      if (comma == std::string::npos) comma = nodes.size();
      std::string name = nodes.substr(start, comma - start);
      start = comma + 1;
      size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
      if (b == std::string::npos) continue;
      name = name.substr(b, e - b + 1);
      bool noRoom = false;
      Node* node = hubNamedNode(hub, name.c_str(), &noRoom);
      if (noRoom || (node && mo->addMS(node) != kStatusOk)) return kStatusNoMemory;
    }
  }
  return kStatusOk;
}

// --- nodes -------------------------------------------------------------------

Node* WSQL_Hub::lookupCachedNode(const char* name) {
  TRC_FUNC();
  if (!name) return nullptr;
  char key[33];
  WSQL_CopyTrimmed(key, sizeof key, name, (int)std::strlen(name));
  // A node the cache holds is found without the cache lock.
  if (Node* indexed = indexedNode(this, key)) {
    xsp_metrics::CountCacheLookup("nodes", true);
    return indexed;
  }
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  registerRelease();
  if (!getNodeCache()) {
    ensureNodeCache(this);
    Node* all = lookupNode(kAllNodes);
    if (all && all->getNodeList()) {
      LinkedListIter it(all->getNodeList());
      while (auto* member = static_cast<Node*>(it.Next())) member->setThrunode(member->getName());
    }
  }
  if (Node* cached = findByName<Node>(getNodeCache(), key, &Node::getName)) {
    xsp_metrics::CountCacheLookup("nodes", true);
    return cached;
  }
  bool knownUnknown = unknownNodeNames(this)->contains(key);
  xsp_metrics::CountCacheLookup("nodes", knownUnknown);
  if (knownUnknown) return nullptr;
  return lookupNode(name);
}

Node* WSQL_Hub::lookupNode(const char* name) {
  TRC_FUNC();
  if (!name) return nullptr;
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  registerRelease();
  std::string sql;
  if (std::strcmp(name, kAllNodes) == 0)
    sql = "SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = \"*ALL_RVN\" OR NODELIST = \"*HUB\"";
  else
    sql = "SELECT NODE,NODETYPE FROM Q9SRV.TNODELST WHERE NODELIST = " + quoted(name);
  char thrunode[33] = "";
  bool started = false;
  LinkedList* members = runAuxiliary(this, sql, WSQL_RESULTS_NODES, thrunode, 32, &started);
  if (!started) return nullptr;
  if (!members && !thrunode[0] && std::strcmp(name, kAllNodes) != 0) {
    // No node list of that name: the hub does not define it as a node.
    char key[33];
    WSQL_CopyTrimmed(key, sizeof key, name, (int)std::strlen(name));
    unknownNodeNames(this)->remember(key);
    return nullptr;
  }
  ensureNodeCache(this);
  auto* node = new Node(name);
  node->setThrunode(thrunode[0] ? thrunode : node->getName());
  if (members) {
    // The node cache owns the members; one it has no room for is deleted,
    // and so is every later one not cached, and the node list is answered
    // as not found.
    bool full = false;
    LinkedListIter it(members);
    while (auto* member = static_cast<Node*>(it.Next())) {
      if (Node* cached = findByName<Node>(getNodeCache(), member->getName(), &Node::getName)) {
        members->ChangeValue(member, cached);
        delete member;
      } else if (full || !cacheNode(this, member)) {
        full = true;
        it.Remove();
        delete member;
      }
    }
    node->addNodeList(members);
    if (full) {
      TRC_PRINTF(TRC_ERROR, "Node cache of hub %s is full: %s not cached", getAliasName(), node->getName());
      delete node;
      return nullptr;
    }
  }
  if (!cacheNode(this, node)) {
    TRC_PRINTF(TRC_ERROR, "Node cache of hub %s is full: %s not cached", getAliasName(), node->getName());
    delete node;
    return nullptr;
  }
  return node;
}

int WSQL_Hub::refreshCachedNodeStatus(const char* nodeList) {
  TRC_FUNC();
  // Nearly always the list was refreshed lately: that is told without the
  // cache lock, and the lock is taken only for a refresh.
  Node* list = lookupCachedNode(nodeList);
  if (!list) return 0;
  timespec last;
  list->getRefreshTime(&last);
  time_t now = OSL1_GetTime();
  // A list stamped by a refresh still running waits for it on the lock.
  if (!(now > last.tv_sec + kRefreshSeconds) && nodeStatusRefreshes.load(std::memory_order_acquire) == 0) return 0;
  WSQL_LockGuard<WSQL_RecursiveLock> guard(getCacheLock());
  // Another thread may have refreshed it while this one waited (or this
  // thread is inside its own refresh).
  list->getRefreshTime(&last);
  now = OSL1_GetTime();
  if (!(now > last.tv_sec + kRefreshSeconds)) return 0;
  // Counted before the stamp is set, and until the marks are written.
  struct Running {
    std::atomic<int>& count;
    explicit Running(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_acq_rel); }
    ~Running() { count.fetch_sub(1, std::memory_order_acq_rel); }
  } running(nodeStatusRefreshes);
  timespec stamp{now, 0};
  list->setRefreshTime(&stamp);

  // The hub holds only DS_SQLSelects set here.
  DS_SQLSelect* query = static_cast<DS_SQLSelect*>(getNodeStatusQuery());
  int status = 0;
  if (!query) {
    query = new DS_SQLSelect(this, kNodeStatusSql);
    query->useGlobalPath();
    status = query->login(0);
    if (status == 0) status = query->create(0, nullptr);
    if (status != 0) {
      TRC_PRINTF(TRC_ERROR, "Unable to Create NodeStatus query %s %s. status %d", getAliasName(), nodeList, status);
      delete query;
      return status;
    }
    setNodeStatusQuery(query);
    query = static_cast<DS_SQLSelect*>(getNodeStatusQuery());
    if (!query) return 0;
  }
  // A query left behind by a failed open is prepared again.
  if (query->CurrentState() == DS_SQLRequest::IDLE) {
    query->useGlobalPath();
    status = query->login(0);
  }
  if (status == 0 && query->CurrentState() == DS_SQLRequest::LOGGED_ON) status = query->create(0, nullptr);
  if (status == 0) status = query->setInputValue(0, "EM", (short)2);
  if (status == 0) status = query->setInputValue(1, "SM", (short)2);
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "NodeStatus query Set Input Error. %d node %s", status, nodeList);
    return status;
  }
  status = query->open();
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "NodeStatus query Open Error. %d node %s", status, nodeList);
    return status;
  }
  while ((status = query->fetch()) == 0) {
    sqlda* d = query->getOutputSQLDA();
    if (!d || d->sqld < 2) break;
    const struct sqlvar* online = DSC1_Entry(d, 0);
    const struct sqlvar* origin = DSC1_Entry(d, 1);
    if (origin->sqllen > 32) {
      status = kStatusNotFound;
      if (TRC_ON(TRC_DETAIL))
        TRC_PRINTF(TRC_DETAIL, "NodeStatus Node Name incorrect length=%d s/b 32. status=%d", origin->sqllen, status);
      else
        TRC_PRINTF(TRC_ERROR, "NodeStatus query SQLDA error. %d", status);
      break;
    }
    std::string name = trimmedEntry(origin, 32);
    Node* member = list->getNodeList() ? findByName<Node>(list->getNodeList(), name.c_str(), &Node::getName) : nullptr;
    if (!member) continue;
    std::string mark = trimmedEntry(online, 0);
    if (!member->getApplList() && !mark.empty() && mark[0] == 'Y') {
      int applStatus = member->getNodeAppls(this);
      if (applStatus) TRC_PRINTF(TRC_ERROR, "Application query error. %d at %.32s", applStatus, member->getName());
    }
    member->setOnline(mark.empty() ? " " : mark.c_str());
    member->setRefreshTime(&stamp);
    TRC_PRINTF(TRC_DETAIL, "Node %s Online=%.1s", member->getName(), mark.c_str());
  }
  if (status == kStatusNoMoreRows) status = kStatusOk;
  if (query->CurrentState() == DS_SQLRequest::OPEN) query->close();
  return status;
}

int Node::getNodeAppls(WSQL_Hub* hub) {
  TRC_FUNC();
  if (getApplList()) return 0;
  std::string sql = "SELECT APPL_NAME, VERSION, LEVEL, TIMESTAMP FROM SYSTEM.SYSAPPLS AT (" + quoted(name_) + ")";
  DS_SQLSelect query(hub, sql.c_str());
  query.useGlobalPath();
  int status = query.login(0);
  if (status == 0) status = query.create(0, nullptr);
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to Create Application query at %.32s. %d", name_, status);
    return status;
  }
  status = query.open();
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "Application query Open Error. %d at node %s", status, name_);
    return status;
  }
  LinkedList* list = nullptr;
  while ((status = query.fetch()) == 0) {
    sqlda* d = query.getOutputSQLDA();
    if (!d || d->sqld < 4) break;
    const struct sqlvar* e[4] = {DSC1_Entry(d, 0), DSC1_Entry(d, 1), DSC1_Entry(d, 2), DSC1_Entry(d, 3)};
    auto text = [](const struct sqlvar* v) { return v->sqldata ? v->sqldata : ""; };
    auto length = [](const struct sqlvar* v) { return v->sqldata ? (int)v->sqllen : 0; };
    // Complete before it is installed and unchanged after: no lock.
    if (!list) list = new LinkedList(nullptr, WSQL_DestroyApplication);
    auto* appl = new Application(text(e[0]), length(e[0]), text(e[1]), length(e[1]), text(e[2]), length(e[2]),
                                 text(e[3]), length(e[3]));
    if (list->AppendEntry(appl) != kStatusOk) {
      // The applications read so far are kept.
      TRC_PRINTF(TRC_ERROR, "Application list of node %.32s is full", name_);
      delete appl;
      break;
    }
  }
  if (status == kStatusNoMoreRows) status = kStatusOk;
  if (query.CurrentState() == DS_SQLRequest::OPEN) query.close();
  if (query.CurrentState() == DS_SQLRequest::CREATED) query.drop();
  if (list) setApplList(list);
  return status;
}

namespace {

const WSQL_HubCacheOperations kCacheOperations = {
    [](WSQL_Hub* hub, const char* name) { return hub->lookupCachedNode(name); },
    [](WSQL_Hub* hub, const char* nodeList) { return hub->refreshCachedNodeStatus(nodeList); },
    [](WSQL_Hub* hub, const char* situation) { return hub->getCachedTempsForSit(situation); },
};

}  // namespace

void WSQL_InstallHubCacheLogic() { WSQL_Hub::setCacheOperations(&kCacheOperations); }

WSQL_HubCacheFigures WSQL_GetHubCacheFigures(WSQL_Hub* hub) {
  WSQL_HubCacheFigures figures;
  if (!hub) return figures;
  WSQL_LockGuard<WSQL_RecursiveLock> guard(hub->getCacheLock());
  if (LinkedList* nodes = hub->getNodeCache()) {
    figures.nodes = nodes->NumEntries();
    LinkedListIter it(nodes);
    while (auto* node = static_cast<Node*>(it.Next())) {
      if (!node->getNodeList()) continue;
      timespec refreshed;
      node->getRefreshTime(&refreshed);
      if (refreshed.tv_sec && (!figures.oldestStatusRefresh || refreshed.tv_sec < figures.oldestStatusRefresh))
        figures.oldestStatusRefresh = refreshed.tv_sec;
    }
  }
  if (LinkedList* situations = hub->getSituationCache()) figures.situations = situations->NumEntries();
  if (LinkedList* templates = hub->getTemplateCache()) figures.templates = templates->NumEntries();
  return figures;
}
