// The hubs of a PostgreSQL store: one state per hub with its pool of server
// connections, its schema and its caches, as for a hub file. A state whose
// connection broke (a server restart, a network fault) is lost: every path
// on it answers the loss, and the next lookup of the hub connects anew, so
// that the client's one re-connect after a lost connection reaches the
// server again once it serves.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hubstore/postgres_store.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "platform/dsc/hub_state.h"
#include "platform/mutex.h"

namespace dsc {

namespace {

xsp::Mutex gPostgresHubsMutex;
// By store and hub name.
std::map<std::pair<std::string, std::string>, std::shared_ptr<HubState>> gPostgresHubs GUARDED_BY(gPostgresHubsMutex);
// One thread at a time connects a hub anew; the others wait for its state.
xsp::Mutex gConnecting ACQUIRED_BEFORE(gPostgresHubsMutex);

std::shared_ptr<HubState> Current(const std::pair<std::string, std::string>& key) {
  xsp::MutexLock g(&gPostgresHubsMutex);
  auto it = gPostgresHubs.find(key);
  if (it == gPostgresHubs.end() || it->second->lost.load() != 0) return nullptr;
  return it->second;
}

std::shared_ptr<HubState> OpenPostgresHubState(const std::string& store, const std::string& name, int* status,
                                               std::string* error) {
  auto hub = std::make_shared<HubState>();
  hub->name = name;
  hub->file = store;
  hub->postgres = true;
  // Not shared yet: the lock is uncontended.
  xsp::MutexLock hold(&hub->mutex);
  hub->open = 1;
  std::unique_ptr<hubstore::Connection> c = hubstore::Connection::OpenPostgres(store, name, status, error);
  if (!c) {
    if (*status == hubstore::kVanished) *status = DSC1_HUB_VANISHED;
    return nullptr;
  }
  *status = hubstore::LoadSchema(c.get(), &hub->schema, error);
  if (*status != hubstore::kOk) {
    if (*status != hubstore::kServerLost && *status != hubstore::kBusy) *status = DSC1_HUB_UNREADABLE;
    return nullptr;
  }
  if (hubstore::ReadSetting(c.get(), "node", &hub->nodeId) != hubstore::kOk) hub->nodeId = name;
  hub->idle.push_back(std::move(c));
  return hub;
}

}  // namespace

std::shared_ptr<HubState> AcquirePostgresHub(const std::string& store, const std::string& name, int* status,
                                             std::string* error) {
  if (!hubstore::ValidPostgresHubName(name)) {
    *status = DSC1_NOT_FOUND;
    *error = "not a hub name: " + name;
    return nullptr;
  }
  const auto key = std::make_pair(store, name);
  if (auto hub = Current(key)) {
    *status = DSC1_OK;
    return hub;
  }
  xsp::MutexLock connecting(&gConnecting);
  if (auto hub = Current(key)) {
    *status = DSC1_OK;
    return hub;
  }
  std::shared_ptr<HubState> hub = OpenPostgresHubState(store, name, status, error);
  std::shared_ptr<HubState> earlier;
  {
    xsp::MutexLock g(&gPostgresHubsMutex);
    auto it = gPostgresHubs.find(key);
    if (it != gPostgresHubs.end()) earlier = std::move(it->second);
    if (hub) gPostgresHubs[key] = hub;
    else gPostgresHubs.erase(key);
  }
  // The lost state's idle connections are dead: closed here, outside the
  // table's lock (requests that hold one close theirs as they end).
  if (earlier) {
    std::vector<std::unique_ptr<hubstore::Connection>> idle;
    {
      xsp::MutexLock h(&earlier->mutex);
      idle.swap(earlier->idle);
      earlier->retired = true;
    }
    for (auto& c : idle) {
      c.reset();
      earlier->Closed();
    }
  }
  return hub;
}

void ClosePostgresHubs() {
  std::map<std::pair<std::string, std::string>, std::shared_ptr<HubState>> hubs;
  {
    xsp::MutexLock g(&gPostgresHubsMutex);
    hubs.swap(gPostgresHubs);
  }
  for (auto& e : hubs) {
    std::vector<std::unique_ptr<hubstore::Connection>> idle;
    {
      xsp::MutexLock h(&e.second->mutex);
      idle.swap(e.second->idle);
    }
    for (auto& c : idle) {
      c.reset();
      e.second->Closed();
    }
  }
}

}  // namespace dsc
