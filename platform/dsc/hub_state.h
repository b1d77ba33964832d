// The hub databases the client has open: one state per hub database file as
// it is now, with its pool of SQLite connections, its schema, its cache of
// translated statements and of checked logons. A file replaced under the
// same name gets a new state; paths on the old one see the change.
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
// Each thread keeps one connection of the hub state it used last between
// its statements (KeptConnection), so that the requests of the service
// threads do not take turns on the state's pool. The state counts it among
// its holders: a retirement takes it back, and CloseAllHubs closes it.
//
// Locks, in order: a file slot's switching mutex, then a request's mutex
// or a kept connection's, then a hub state's mutex, then the mutex of the
// table of hubs. None is held while waiting for a later one's owner,
// except as listed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubstore/store.h"
#include "hubstore/translator.h"
#include "hubstore/write_queue.h"
#include "platform/mutex.h"

namespace dsc {

using hubstore::Connection;
using hubstore::FileIdentity;
using hubstore::Schema;
using hubstore::Translation;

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

// The layout of a request's input or output descriptor: each entry's name,
// type and length.
using DescriptorLayout = std::vector<std::pair<std::string, std::pair<int, int>>>;

// A statement text as translated for the hub, with the layouts of the
// descriptors of its requests: both made once per text.
struct TranslatedText {
  Translation translation;
  DescriptorLayout input, output;
};

struct KeptConnection;

struct HubState : std::enable_shared_from_this<HubState> {
  std::string name;
  std::string file;  // the database file; for a PostgreSQL store, the store's connection string
  // A hub on a PostgreSQL server (platform/dsc/postgres/): no file to look
  // at; once a connection to the server broke, the state is lost, and the
  // next lookup connects anew.
  bool postgres = false;
  std::atomic<int> lost{0};
  FileIdentity identity;
  Schema schema;
  std::string nodeId;
  xsp::Mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle GUARDED_BY(mutex);
  // Apart from the pool's lock: every request translates its text.
  xsp::Mutex translationsMutex;
  std::unordered_map<std::string, std::shared_ptr<const TranslatedText>> translations GUARDED_BY(translationsMutex);
  hubstore::LogonCache logons;
  // Writes through this process take turns here, first come first served.
  hubstore::WriteQueue writers;
  // Guarded by mutex: connections of this state not yet closed (idle or
  // lent out), whether the state is retired, and who holds one.
  int open GUARDED_BY(mutex) = 0;
  bool retired GUARDED_BY(mutex) = false;
  std::vector<std::weak_ptr<ConnectionHolder>> holders GUARDED_BY(mutex);
  size_t pruneHoldersAt GUARDED_BY(mutex) = 64;
  // The threads' kept connections of this state, and retired as read
  // without the lock (set under it, before the holders are asked).
  std::vector<std::weak_ptr<KeptConnection>> kept GUARDED_BY(mutex);
  size_t pruneKeptAt GUARDED_BY(mutex) = 64;
  std::atomic<bool> retiredNow{false};
  xsp::CondVar allClosed;
  // Serialises the closes of a retired state, so that the last one knows it
  // is the last. Guarded by it: whether the state had connections when it
  // was retired, and whether the last one emptied the log.
  xsp::Mutex closing ACQUIRED_BEFORE(mutex);
  bool hadConnections GUARDED_BY(closing) = false;
  bool logEmptied GUARDED_BY(closing) = false;

  // A connection of this database: the one the thread keeps, one from the
  // pool or one newly opened on the state's own file; none once the state
  // is retired.
  std::unique_ptr<Connection> Acquire(int* status, std::string* error);
  // Kept by the thread for its next statement, else back to the pool, or
  // closed when the pool is full or the state retired.
  void Release(std::unique_ptr<Connection> c);
  // The same, never kept by the thread.
  void ReleaseToPool(std::unique_ptr<Connection> c);
  void CloseRetired(std::unique_ptr<Connection> c);
  void Closed();
  // Records a holder of a lent connection, to be asked for it at retirement.
  // False when the state is retired already.
  bool Hold(const std::shared_ptr<ConnectionHolder>& holder);
  // Closes every connection of the state: the idle ones now, the lent ones
  // as their holders give them up. True when none is left open in time.
  bool Retire(int status);
  // Whether the old file's log may still hold frames: its last connection
  // could not empty it, or was not the one that closed last (one still
  // opening when the state was retired).
  bool LeftItsLog();
  std::shared_ptr<const TranslatedText> Translate(const std::string& text, std::string* error);

 private:
  // The connection the thread keeps for this state, or null.
  std::unique_ptr<Connection> TakeKept();
  // Whether the thread now keeps c for this state (c is moved then).
  bool Keep(std::unique_ptr<Connection>* c);
};

// The connection a thread keeps for its next statement on one hub state.
// Its mutex is uncontended but for a retirement or CloseAllHubs taking the
// connection away.
struct KeptConnection : ConnectionHolder {
  explicit KeptConnection(std::shared_ptr<HubState> state) : hub(std::move(state)) {}
  // The connection goes back to the state's pool.
  ~KeptConnection() override;
  // The state is retired: the connection is closed as one of its own.
  void GiveUpConnection(int status) override;
  std::unique_ptr<Connection> Take() {
    xsp::MutexLock g(&mutex);
    return std::move(connection);
  }

  const std::shared_ptr<HubState> hub;
  xsp::Mutex mutex;
  std::unique_ptr<Connection> connection GUARDED_BY(mutex);
};


// The current state of a hub database, (re)opened when the file is new.
std::shared_ptr<HubState> AcquireHub(const std::string& name, int* status, std::string* error);
// kOk while the hub's file is the one the state was opened on (for a
// PostgreSQL store: while no connection to its server broke).
int CheckHub(const HubState& hub);
// A connection of a hub on a PostgreSQL store broke with the status: the
// hub's state is lost.
void NoteHubStatus(HubState& hub, int status);
// The state of a hub of a PostgreSQL store (postgres/postgres_hubs.cc).
std::shared_ptr<HubState> AcquirePostgresHub(const std::string& store, const std::string& name, int* status,
                                             std::string* error);
void ClosePostgresHubs();
// Closes the idle connections of every hub and forgets the hubs (the
// client is quiet: no statement runs).
void CloseAllHubs();

}  // namespace dsc
