/*
 * Asks the listed hubs a small query in parallel on detached threads and gathers the answers
 * against one common deadline. WSQL_ProbeHubs gets a Probe for each alias from ProbeFor, which
 * joins the one in the Running map or starts RunProbe; that thread stores its status in the Probe
 * and signals it. Both sides hold the Probe by shared_ptr, so a caller that gives up at the
 * deadline leaves the thread a valid object to finish with.
 */
#include "http/service/readiness.h"

#include <pthread.h>

#include <chrono>
#include <map>
#include <memory>

#include "dataserver/sql_request.h"
#include "foundation/linked_list.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/setting_ranges.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace {

// A query every hub answers: one row of the node status table, or none.
const char kProbeSql[] = "SELECT ORIGINNODE FROM Q9SRV.INODESTS";

// The alias is written before the thread starts and only read afterwards, so it needs no lock;
// done and status change together under mutex.
struct Probe {
  xsp::Mutex mutex;
  xsp::CondVar finished;
  bool done GUARDED_BY(mutex) = false;
  int status GUARDED_BY(mutex) = 0;
  std::string alias;
};

xsp::Mutex gProbesMutex;
// The probe running for each hub alias, until it ends.
std::map<std::string, std::shared_ptr<Probe>>& Running() REQUIRES(gProbesMutex) {
  static auto* running = new std::map<std::string, std::shared_ptr<Probe>>;
  return *running;
}

int QueryHub(WSQL_Hub* hub) {
  TRC_FUNC();
  DS_SQLSelect query(hub, kProbeSql);
  query.useGlobalPath();
  int status = query.login(0);
  if (status == 0) status = query.create(0, nullptr);
  if (status == 0) status = query.open();
  if (status == 0) {
    status = query.fetch();
    // A hub whose table is empty has still answered, so running out of rows counts as success.
    if (status == kStatusNoMoreRows) status = 0;
    query.close();
  }
  if (status != 0) TRC_PRINTF(TRC_FLOW, "Hub %s did not answer the readiness query: %d", hub->getAliasName(), status);
  return status;
}

void* RunProbe(void* argument) {
  auto* held = static_cast<std::shared_ptr<Probe>*>(argument);
  std::shared_ptr<Probe> probe = *held;
  delete held;
  int status = kStatusNotFound;
  // Pinned, so that a hub taken off the list meanwhile lives until the
  // query is done.
  if (WSQL_Hub* hub = WSQL_AcquireHub(probe->alias.c_str())) {
    status = TRY1_Thread("hub readiness probe", kStatusFault, [&] { return QueryHub(hub); });
    WSQL_ReleaseHub(hub);
  }
  {
    // The entry goes before done is set, so a later caller starts a fresh query instead of being
    // handed a finished result.
    xsp::MutexLock lock(&gProbesMutex);
    auto it = Running().find(probe->alias);
    if (it != Running().end() && it->second == probe) Running().erase(it);
  }
  xsp::MutexLock lock(&probe->mutex);
  probe->done = true;
  probe->status = status;
  probe->finished.SignalAll();
  return nullptr;
}

// The running probe of the hub, or a new one started for it; null when
// no thread could be had.
std::shared_ptr<Probe> ProbeFor(const std::string& alias) {
  xsp::MutexLock lock(&gProbesMutex);
  auto it = Running().find(alias);
  if (it != Running().end()) return it->second;
  auto probe = std::make_shared<Probe>();
  probe->alias = alias;
  // The thread gets a heap-held reference of its own and deletes it after copying; if the thread
  // cannot start, it is deleted here.
  auto* handed = new std::shared_ptr<Probe>(probe);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunProbe, handed) != 0) {
    delete handed;
    return nullptr;
  }
  pthread_detach(thread);
  // Still under gProbesMutex, so even a thread that ends at once cannot look for its entry before
  // it is stored.
  Running()[alias] = probe;
  return probe;
}

}  // namespace

int WSQL_ReadyDeadlineMs() { return (int)xsp_ranges::GetInRange(xsp_ranges::kReadyDeadlineMs, 2000); }

std::vector<WSQL_HubProbe> WSQL_ProbeHubs() {
  TRC_FUNC();
  std::vector<WSQL_HubProbe> results;
  std::vector<std::shared_ptr<Probe>> probes;
  if (LinkedList* hubs = WSQL_HubList()) {
    LinkedListIter it(hubs);
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(it.Next())) {
      WSQL_HubProbe r;
      r.alias = hub->getAliasName();
      results.push_back(r);
    }
  }
  for (WSQL_HubProbe& r : results) probes.push_back(ProbeFor(r.alias));
  // Taken once for all hubs: with 2000 ms and three hanging hubs the loop waits about 2000 ms in
  // total, not 6000.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WSQL_ReadyDeadlineMs());
  for (size_t i = 0; i < results.size(); ++i) {
    if (!probes[i]) {
      results[i].why = "no thread for the query";
      continue;
    }
    Probe& p = *probes[i];
    xsp::MutexLock lock(&p.mutex);
    p.finished.WaitUntil(&p.mutex, deadline, [&p] {
      p.mutex.AssertHeld();  // the wait calls this with the lock held
      return p.done;
    });
    if (!p.done) {
      results[i].why = "no answer in time";
    } else if (p.status != 0) {
      results[i].why = "status " + std::to_string(p.status);
    } else {
      results[i].up = true;
    }
  }
  return results;
}
