#include "platform/dsc/hub_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "hubstore/postgres_store.h"
#include "platform/dsc/client_settings.h"
#include "platform/dsc/dsc1.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/trace.h"

namespace dsc {

namespace {

// The connection this thread keeps, for the hub state it used last.
thread_local std::shared_ptr<KeptConnection> tKept;

}  // namespace

KeptConnection::~KeptConnection() {
  if (std::unique_ptr<Connection> c = Take()) hub->ReleaseToPool(std::move(c));
}

void KeptConnection::GiveUpConnection(int) {
  if (std::unique_ptr<Connection> c = Take()) hub->CloseRetired(std::move(c));
}

std::unique_ptr<Connection> HubState::TakeKept() {
  KeptConnection* k = tKept.get();
  if (!k || k->hub.get() != this) return nullptr;
  std::unique_ptr<Connection> c = k->Take();
  if (c && retiredNow.load(std::memory_order_acquire)) {
    // Taken just before the retirement could ask for it.
    CloseRetired(std::move(c));
    return nullptr;
  }
  return c;
}

bool HubState::Keep(std::unique_ptr<Connection>* c) {
  if (postgres || retiredNow.load(std::memory_order_acquire)) return false;
  if (!tKept || tKept->hub.get() != this) {
    auto fresh = std::make_shared<KeptConnection>(shared_from_this());
    {
      xsp::MutexLock g(&mutex);
      if (retired) return false;
      if (kept.size() >= pruneKeptAt) {
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [](const std::weak_ptr<KeptConnection>& k) { return k.expired(); }),
                   kept.end());
        pruneKeptAt = std::max<size_t>(64, 2 * kept.size());
      }
      kept.push_back(fresh);
    }
    // The connection kept for another state goes back to its pool.
    tKept = std::move(fresh);
  }
  KeptConnection* k = tKept.get();
  xsp::MutexLock g(&k->mutex);
  // A retirement that asked for the kept connection before this lock had
  // set retiredNow before it asked; one that asks after it takes c.
  if (k->connection || retiredNow.load(std::memory_order_acquire)) return false;
  k->connection = std::move(*c);
  return true;
}

std::unique_ptr<Connection> HubState::Acquire(int* status, std::string* error) {
  if (std::unique_ptr<Connection> c = TakeKept()) {
    *status = 0;
    return c;
  }
  {
    xsp::MutexLock g(&mutex);
    if (retired) {
      *status = hubstore::kReplaced;
      *error = "hub database " + hubstore::DescribeStore(file) + " was replaced or removed";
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
  std::unique_ptr<Connection> c = postgres ? Connection::OpenPostgres(file, name, status, error)
                                           : Connection::Open(file, BusyMs(), status, error, &identity);
  if (!c) Closed();
  return c;
}

void HubState::Release(std::unique_ptr<Connection> c) {
  if (!c) return;
  if (!c->broken() && Keep(&c)) return;
  ReleaseToPool(std::move(c));
}

void HubState::ReleaseToPool(std::unique_ptr<Connection> c) {
  if (!c) return;
  if (c->broken()) {
    // The server's side is gone: the hub is lost, and the connection with it.
    NoteHubStatus(*this, DSC1_SERVER_LOST);
    c.reset();
    Closed();
    return;
  }
  bool wasRetired;
  {
    xsp::MutexLock g(&mutex);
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

void HubState::CloseRetired(std::unique_ptr<Connection> c) {
  xsp::MutexLock serial(&closing);
  bool last;
  {
    xsp::MutexLock g(&mutex);
    last = open == 1;
  }
  if (last && !c->readOnly()) {
    std::string error;
    logEmptied = c->EmptyLog(&error) == hubstore::kOk;
    if (!logEmptied) {
      TRC_FUNC();
      TRC_PRINTF(TRC_ERROR, "Hub %s: the log of the earlier %s could not be emptied: %s", name.c_str(),
                 file.c_str(), error.c_str());
    }
  } else if (last) {
    logEmptied = true;  // a read-only connection never wrote one
  }
  c.reset();
  Closed();
}

void HubState::Closed() {
  xsp::MutexLock g(&mutex);
  if (--open == 0) allClosed.SignalAll();
}

bool HubState::Hold(const std::shared_ptr<ConnectionHolder>& holder) {
  xsp::MutexLock g(&mutex);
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

bool HubState::Retire(int status) {
  std::vector<std::unique_ptr<Connection>> idleNow;
  std::vector<std::weak_ptr<ConnectionHolder>> asking;
  std::vector<std::weak_ptr<KeptConnection>> keptNow;
  {
    xsp::MutexLock serial(&closing);
    xsp::MutexLock g(&mutex);
    retired = true;
    retiredNow.store(true, std::memory_order_release);
    hadConnections = hadConnections || open > 0;  // a retry after a time-out keeps what the first one saw
    idleNow.swap(idle);
    asking.swap(holders);
    keptNow.swap(kept);
  }
  // The holders first, so that the last to close (the one that
  // checkpoints) is an idle connection when there is one.
  for (const std::weak_ptr<ConnectionHolder>& w : asking)
    if (std::shared_ptr<ConnectionHolder> h = w.lock()) h->GiveUpConnection(status);
  for (const std::weak_ptr<KeptConnection>& w : keptNow)
    if (std::shared_ptr<KeptConnection> k = w.lock()) k->GiveUpConnection(status);
  for (std::unique_ptr<Connection>& c : idleNow) CloseRetired(std::move(c));
  xsp::MutexLock lock(&mutex);
  return allClosed.WaitFor(&mutex, std::chrono::milliseconds(kRetireWaitMs), [this] {
    mutex.AssertHeld();  // the wait calls this with the lock held
    return open == 0;
  });
}

bool HubState::LeftItsLog() {
  xsp::MutexLock serial(&closing);
  return hadConnections && !logEmptied;
}

std::shared_ptr<const TranslatedText> HubState::Translate(const std::string& text, std::string* error) {
  {
    xsp::MutexLock g(&translationsMutex);
    auto it = translations.find(text);
    if (it != translations.end()) return it->second;
  }
  auto tr = std::make_shared<TranslatedText>();
  if (!hubstore::Translate(schema, text, &tr->translation, error)) return nullptr;
  for (const auto& m : tr->translation.markers) tr->input.push_back({m.column, {m.sqlType, m.length}});
  for (const auto& o : tr->translation.output) tr->output.push_back({o.name, {o.sqlType, o.length}});
  xsp::MutexLock g(&translationsMutex);
  if (translations.size() >= kTranslationCacheLimit) translations.clear();
  translations[text] = tr;
  return tr;
}

namespace {

// The states of one hub file name: the current one, and earlier ones whose
// connections are still being closed.
xsp::Mutex gHubsMutex;

struct HubFileSlot {
  xsp::Mutex switching ACQUIRED_BEFORE(gHubsMutex);  // one thread at a time retires and opens
  std::shared_ptr<HubState> current GUARDED_BY(gHubsMutex);
  // Counts the changes of current (made under gHubsMutex), so that a thread
  // can tell without the lock that the state it saw is current still.
  std::atomic<unsigned> switches{0};
  std::vector<std::shared_ptr<HubState>> retiring GUARDED_BY(switching);

  void SetCurrent(std::shared_ptr<HubState> state) REQUIRES(gHubsMutex) {
    current = std::move(state);
    switches.fetch_add(1, std::memory_order_release);
  }
};

std::map<std::string, std::shared_ptr<HubFileSlot>> gHubs GUARDED_BY(gHubsMutex);  // by file name
// Counts the times the table was forgotten (CloseAllHubs): a slot seen
// before then is no longer the hub's.
std::atomic<unsigned> gHubsForgotten{0};

// The hub state a thread found last, to be taken again without the table's
// lock while its file, its slot and the table are what they were: every
// log-on of a service thread goes to the same hub as the one before.
struct LastHub {
  std::string store, name, file;
  std::shared_ptr<HubFileSlot> slot;
  std::shared_ptr<HubState> state;
  unsigned switches = 0;
  unsigned forgotten = 0;
};
thread_local LastHub tLastHub;

// Called with the state the slot holds now, under the table's lock.
void RememberHub(const std::string& store, const std::string& name, const std::string& file,
                 const std::shared_ptr<HubFileSlot>& slot) REQUIRES(gHubsMutex) {
  LastHub& last = tLastHub;
  last.store = store;
  last.name = name;
  last.file = file;
  last.slot = slot;
  last.state = slot->current;
  last.switches = slot->switches.load(std::memory_order_relaxed);
  last.forgotten = gHubsForgotten.load(std::memory_order_relaxed);
}

// Moves a log that belonged to an earlier file under the hub's name, and its
// index, out of the way of the new one (kept, for whoever wants its writes;
// a program that still has the earlier file open goes on with them).
void SetAsideLog(const std::string& file) {
  TRC_FUNC();
  const std::string log = file + "-wal";
  struct stat st;
  if (xsp_fs::Current().Stat(log.c_str(), &st) != 0 || st.st_size == 0) return;
  const std::string suffix = ".earlier-" + std::to_string(static_cast<unsigned long long>(time(nullptr)));
  for (const char* part : {"-wal", "-shm"}) {
    const std::string from = file + part, to = from + suffix;
    if (xsp_fs::Current().Rename(from.c_str(), to.c_str()) == 0)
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
  // Not shared yet: the lock is uncontended.
  xsp::MutexLock hold(&hub->mutex);
  hub->open = 1;
  std::unique_ptr<Connection> c = Connection::Open(file, BusyMs(), status, error, &now);
  if (!c) {
    if (*status == hubstore::kReplaced) *status = DSC1_HUB_REPLACED;
    return nullptr;
  }
  *status = hubstore::LoadSchema(c.get(), &hub->schema, error);
  if (*status != 0) {
    if (*status != hubstore::kBusy) *status = DSC1_HUB_UNREADABLE;
    return nullptr;
  }
  if (hubstore::ReadSetting(c.get(), "node", &hub->nodeId) != hubstore::kOk) hub->nodeId = name;
  hub->idle.push_back(std::move(c));
  return hub;
}

}  // namespace

std::shared_ptr<HubState> AcquireHub(const std::string& name, int* status, std::string* error) {
  if (!hubstore::ValidHubName(name)) {
    *status = DSC1_NOT_FOUND;
    *error = "not a hub name: " + name;
    return nullptr;
  }
  const std::string& store = StoreDirectory();
  FileIdentity now;
  {
    // The same hub as this thread's last one: when the file is the one its
    // state was opened on and nobody switched the slot or forgot the table
    // since, the state is current, as the table would say.
    const LastHub& last = tLastHub;
    if (last.state && last.name == name && last.store == store) {
      bool present = hubstore::IdentityOf(last.file, &now) == hubstore::kOk;
      if (present && last.state->identity == now &&
          last.slot->switches.load(std::memory_order_acquire) == last.switches &&
          gHubsForgotten.load(std::memory_order_acquire) == last.forgotten) {
        *status = 0;
        return last.state;
      }
    }
  }
  if (hubstore::IsPostgresStore(store)) return AcquirePostgresHub(store, name, status, error);
  std::string file = hubstore::HubFile(store, name);
  std::shared_ptr<HubFileSlot> slot;
  bool present = hubstore::IdentityOf(file, &now) == hubstore::kOk;
  {
    xsp::MutexLock g(&gHubsMutex);
    std::shared_ptr<HubFileSlot>& s = gHubs[file];
    if (!s) s = std::make_shared<HubFileSlot>();
    slot = s;
    if (present && slot->current && slot->current->identity == now) {
      RememberHub(store, name, file, slot);
      *status = 0;
      return slot->current;
    }
  }
  xsp::MutexLock switching(&slot->switching);
  present = hubstore::IdentityOf(file, &now) == hubstore::kOk;
  std::shared_ptr<HubState> current;
  {
    xsp::MutexLock g(&gHubsMutex);
    current = slot->current;
    if (current && (!present || current->identity != now)) {
      slot->retiring.push_back(current);
      slot->SetCurrent(nullptr);
      current = nullptr;
    }
    if (current) RememberHub(store, name, file, slot);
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
  xsp::MutexLock g(&gHubsMutex);
  slot->SetCurrent(hub);
  RememberHub(store, name, file, slot);
  return hub;
}

int CheckHub(const HubState& hub) {
  if (hub.postgres) return hub.lost.load();
  FileIdentity now;
  if (hubstore::IdentityOf(hub.file, &now) != hubstore::kOk) return DSC1_HUB_VANISHED;
  if (now != hub.identity) return DSC1_HUB_REPLACED;
  return 0;
}

void NoteHubStatus(HubState& hub, int status) {
  if (!hub.postgres || (status != DSC1_SERVER_LOST && status != DSC1_SERVER_UNREACHABLE)) return;
  int none = 0;
  hub.lost.compare_exchange_strong(none, status);
}

void CloseAllHubs() {
  ClosePostgresHubs();
  std::map<std::string, std::shared_ptr<HubFileSlot>> slots;
  {
    xsp::MutexLock g(&gHubsMutex);
    slots.swap(gHubs);
    gHubsForgotten.fetch_add(1, std::memory_order_release);
  }
  for (auto& e : slots) {
    xsp::MutexLock switching(&e.second->switching);
    std::shared_ptr<HubState> current;
    {
      xsp::MutexLock g(&gHubsMutex);
      current = e.second->current;
    }
    if (!current) continue;
    std::vector<std::unique_ptr<Connection>> closing;
    std::vector<std::weak_ptr<KeptConnection>> kept;
    {
      xsp::MutexLock h(&current->mutex);
      closing.swap(current->idle);
      kept = current->kept;
    }
    // The threads' kept connections too (no statement runs).
    for (const std::weak_ptr<KeptConnection>& w : kept)
      if (std::shared_ptr<KeptConnection> k = w.lock())
        if (std::unique_ptr<Connection> c = k->Take()) closing.push_back(std::move(c));
    for (std::unique_ptr<Connection>& c : closing) {
      c.reset();
      current->Closed();
    }
  }
}

}  // namespace dsc
