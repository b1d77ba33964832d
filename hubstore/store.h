// The hub store: a directory with one SQLite database per hub,
// "<RVN name>.db" in WAL mode, or a PostgreSQL database with one schema per
// hub (hubstore/postgres_store.h). Tables carry their qualified names
// ("Q9SRV.TSITDESC", "XLZ.CPU"); history rows live in "<name>$HIST" with
// WRITETIME first. The hub's own bookkeeping (table descriptions, properties,
// settings, users, the command log) lives in tables named "xsphub_*", which
// the hub's dialect cannot reach.
#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubstore/schema.h"
#include "hubstore/translator.h"
#include "platform/mutex.h"

namespace hubstore {

// Result of store operations.
enum StoreStatus : int {
  kOk = 0,
  kNoHub = 5,         // no database for that hub name (or the name is not a hub name)
  kBadArgument = 6,
  kIoError = 8,
  kVanished = 151,    // the database file is gone
  kUnreadable = 152,  // it cannot be opened or is not a hub database
  kReplaced = 153,    // another file now stands under the hub's name
  kSqlError = 1300,   // SQLite refused or failed the statement
  kRefused = 1301,    // the text is not one statement of the dialect on the hub's tables
  kBadInput = 1302,   // inputs do not match the statement's markers
  kBusy = 1303,       // the database stayed locked past the busy timeout
  kReadOnly = 1304,   // the store can be read but not written (read-only directory or file)
  kLogonRefused = 1305,  // a log-on taken on what was remembered no longer stands, and the store now refuses it
  // A store on a PostgreSQL server:
  kServerLost = 154,         // the connection to the server broke (a restart, a network fault)
  kServerUnreachable = 155,  // no connection to the server could be made
};

// Property ids a hub answers, with their defaults: a national-language
// capable, non-validating hub.
extern const std::vector<std::pair<int, int>> kDefaultProperties;
enum : int { kPropValidation = 112 };

// True for names that may name a hub file: letters, digits and "_-.:@#$",
// not starting with '.', at most 64 characters.
bool ValidHubName(const std::string& name);
std::string HubFile(const std::string& directory, const std::string& hub);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
// kOk with the identity, or kVanished.
int IdentityOf(const std::string& file, FileIdentity* id);

// Writes the tables of the schema, the hub's bookkeeping, the default
// properties and the SYSTEM.SYSTABLES rows into a new database. The file must
// not exist yet. nodeId is the hub's own node name.
int CreateHub(const std::string& directory, const std::string& hub, const Schema& schema, const std::string& nodeId,
              std::string* error);

// One connection to a hub's database with its cache of prepared
// statements: an SQLite connection to the hub's file, or a connection to a
// PostgreSQL server on the hub's schema (hubstore/postgres_store.h). Used
// by one thread at a time.
class Connection {
 public:
  // Connects to hub `hub` of the PostgreSQL store `store` (a connection
  // string): kVanished when the store holds no such hub, kServerUnreachable
  // when the server cannot be reached.
  static std::unique_ptr<Connection> OpenPostgres(const std::string& store, const std::string& hub, int* status,
                                                  std::string* error);
  bool postgres() const { return postgres_ != nullptr; }
  // A connection to a PostgreSQL server that broke (the server restarted,
  // the network failed): it never works again and is not to be pooled.
  bool broken() const;
  // Opens an existing hub database (never creates one). With expected, only
  // that file: kReplaced when another one now stands under the name. The
  // connection is checked to be on the file it was asked for before it reads
  // anything, so that it never opens (and on closing checkpoints) a
  // write-ahead log that belongs to another file.
  //
  // A store that cannot be written is opened read-only: when its directory
  // cannot take the log files, as immutable (it cannot change while nothing
  // can write a log beside it). readOnly() then says so and every write
  // answers kReadOnly.
  static std::unique_ptr<Connection> Open(const std::string& file, int busyMs, int* status, std::string* error,
                                          const FileIdentity* expected = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const FileIdentity& identity() const { return identity_; }
  bool readOnly() const { return readOnly_; }
  // Prepares the SQLite text of a translation into the connection's cache,
  // so that its objections come now: kOk, or kBusy or kSqlError with the
  // message.
  int Prepare(const std::string& sql, std::string* error);
  // Prepares a translation in the connection's own text (SQLite's or
  // PostgreSQL's), so that its objections come now.
  int Prepare(const Translation& translation, std::string* error);
  // Empties the write-ahead log into the database: kOk, or a status with
  // the message.
  int EmptyLog(std::string* error);
  // The hub's properties as this connection last read them, read again
  // only when the database may have changed since: while the mark of its
  // log index stands (hubstore/log_index_mark.h), without a transaction;
  // otherwise when another connection has committed since (SQLite's data
  // version). The gateway's own connections never write the properties or
  // the users (its dialect cannot reach them), so every change of them comes
  // from another connection, in this process or another, and is seen on
  // the next call.
  int Properties(const std::map<int, int>** properties);

 private:
  // The SQLite handle and the prepared statements are the hub store's
  // own (hubstore/sqlite_access.h).
  friend struct ConnectionSqlite;
  friend struct ConnectionPostgres;
  struct Sqlite;
  struct Postgres;
  Connection();
  // Opens the file with the flags and checks that the connection is on the
  // file with the identity; probes it as a hub database. kOk or a status.
  int OpenAs(const std::string& file, const std::string& uri, int flags, int busyMs, int* sqliteRc,
             std::string* error);
  std::unique_ptr<Sqlite> sqlite_;
  std::unique_ptr<Postgres> postgres_;  // set for a hub on a PostgreSQL server
  bool readOnly_ = false;
  FileIdentity identity_;
  // What Properties() read, and the data version it read them at.
  std::map<int, int> properties_;
  long long propertiesVersion_ = -1;
};

// Reads the schema a hub database carries.
int LoadSchema(Connection* c, Schema* schema, std::string* error);
int ReadSetting(Connection* c, const std::string& name, std::string* value);
// The properties, through the connection's kept statement.
int ReadProperties(Connection* c, std::map<int, int>* properties);
// Turns the validation of logons on or off: kOk or a status with the
// message.
int SetValidation(Connection* c, bool on, std::string* error);

// Users: the password is kept only as a salted hash (the system crypt
// library's yescrypt).
int AddUser(Connection* c, const std::string& user, const std::string& password, std::string* error);

// CheckUser with a memory of recent successes, so that a gateway logging on
// for every request does not derive the hash every time. It keeps only
// HMAC-SHA-256 digests of the stored hash, the user and the password, each
// prefixed by its length, under a random key the cache draws when it is
// made and that never leaves this process: a changed password, a changed
// stored hash or a removed user never matches again. Without a key (no
// system randomness) nothing is remembered.
class LogonCache {
 public:
  LogonCache();
  ~LogonCache();
  LogonCache(const LogonCache&) = delete;
  LogonCache& operator=(const LogonCache&) = delete;
  bool Check(Connection* c, const std::string& user, const std::string& password);
  // The same against a stored hash the caller has.
  bool CheckStored(const std::string& stored, const std::string& user, const std::string& password);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Key;
  std::unique_ptr<const Key> key_;  // set once; read without the lock
  xsp::Mutex mutex_;
  std::vector<Digest> remembered_ GUARDED_BY(mutex_);  // most recent last, bounded
};

// A log-on to a hub on a PostgreSQL server decided on what the connection
// remembered of the hub's validation property and the user's stored hash,
// not on a read of them. The first statement run with it asks the server, in
// the same exchange and transaction, whether both still stand, and runs only
// when they do; when they do not, the log-on is decided again on what the
// server holds then (so the password is kept until the log-on is confirmed,
// and wiped then).
class UnconfirmedLogon {
 public:
  UnconfirmedLogon(std::string user, std::string password, bool validating, std::string hash);
  ~UnconfirmedLogon();
  UnconfirmedLogon(const UnconfirmedLogon&) = delete;
  UnconfirmedLogon& operator=(const UnconfirmedLogon&) = delete;
  struct Premise {
    bool validating = false;
    std::string user, hash, password;
  };
  // What the log-on was decided on; false once it is confirmed.
  bool Pending(Premise* premise) const;
  void Confirm();

 private:
  mutable xsp::Mutex mutex_;
  bool confirmed_ GUARDED_BY(mutex_) = false;
  Premise premise_ GUARDED_BY(mutex_);
};

// Decides the log-on of user with password on the hub: *accepted, or a
// status when the store could not be asked. A connection to a PostgreSQL
// server that remembers the hub's validation and the user's hash accepts
// without asking the server when deferring is allowed: *unconfirmed then
// holds the log-on for the first statement to confirm (Execution::Start),
// and nothing but that statement may be concluded from the acceptance. A
// refusal is never taken on what was remembered.
int CheckLogon(Connection* c, LogonCache* cache, const std::string& user, const std::string& password,
               bool mayDefer, bool* accepted, std::shared_ptr<UnconfirmedLogon>* unconfirmed);

// One input value of a statement (a '?' marker), taken from the caller.
struct InputValue {
  enum Kind { Null, Text, Integer, Real, Blob } kind = Null;
  std::string text;  // Text and Blob
  long long integer = 0;
  double real = 0;
};

// The answer of a command table: RC and MESSAGE of the one result row.
struct CommandAnswer {
  int rc = 0;
  std::string message;
};

// Maps an SQLite result code to a store status.
int StatusOfSqlite(int rc);

}  // namespace hubstore
