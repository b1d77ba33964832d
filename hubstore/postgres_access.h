// The hub store's PostgreSQL side: the server connection of a hub's
// Connection, and the calls that the hub store's own code makes on it.
// Everyone else goes through store.h.
#pragma once

#include <libpq-fe.h>

#include <charconv>
#include <functional>
#include <cstring>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubstore/schema.h"
#include "hubstore/store.h"
#include "hubstore/translator.h"

namespace hubstore {

struct Connection::Postgres {
  PGconn* conn = nullptr;
  std::string hub;
  std::string store;  // as DescribeStore shows it
  // Statements prepared on the server, by their text: the server's name of each.
  std::unordered_map<std::string, std::string> prepared;
  int preparedCount = 0;
  // Whether the hub's schema has the function that confirms a log-on taken
  // on what this connection remembers (hubs made before it have not: their
  // log-ons read every time).
  bool confirmsLogons = false;
  // What the connection last read of the hub's validation and of users'
  // hashes (a user it found; bounded), for log-ons that the statement after
  // them confirms.
  bool validationRead = false;
  bool validating = false;
  std::unordered_map<std::string, std::string> userHashes;
};

// The server's answer when what a log-on was taken on no longer stands.
extern const char kLogonMovedState[];

// Asks the server whether the log-on still stands before the statement of
// execute runs, in the same exchange and transaction: execute sends the
// statement (in pipeline mode) and *result takes its result. When the log-on
// no longer stands the statement never ran: it is decided again on what the
// server holds now, and when it is accepted, the statement runs then.
// kLogonRefused when it is not; other statuses as the statement's.
int RunConfirmingLogon(Connection* c, UnconfirmedLogon* logon, const std::function<int()>& send,
                       PGresult** result, std::string* error);

struct ConnectionPostgres {
  static Connection::Postgres* Of(const Connection& c) { return c.postgres_.get(); }
};

// A result that frees itself.
class PgResult {
 public:
  explicit PgResult(PGresult* r = nullptr) : r_(r) {}
  ~PgResult() { PQclear(r_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PGresult* get() const { return r_; }
  PGresult* release() {
    PGresult* r = r_;
    r_ = nullptr;
    return r;
  }
  bool ok() const {
    ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }

 private:
  PGresult* r_;
};

// A whole integer of the server's text in [min, max]; false (out left as
// it was) for anything else.
template <class T>
bool ParseStoredInteger(const char* text, T min, T max, T* out) {
  long long v = 0;
  const char* end = text + strlen(text);
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < (long long)min || v > (long long)max) return false;
  *out = T(v);
  return true;
}

// The store status of a failed result on a connection: kServerLost when the
// connection broke, kBusy for a lock or serialisation conflict, kRefused
// when the role lacks the right, kReadOnly for a read-only server, else
// kSqlError. The message goes to *error.
int StatusOfPostgres(PGconn* conn, const PGresult* result, std::string* error);

// Connects to a PostgreSQL store. A gateway must not wait without end on
// a server it cannot reach or that stopped answering: unless the
// connection string says otherwise, a connection is given 10 seconds, a
// silent peer is noticed by TCP keepalives within about a minute, and data
// the server does not acknowledge for 30 seconds breaks the connection.
PGconn* ConnectPostgres(const std::string& store);

// Runs one statement with text parameters (a null pointer for NULL).
PGresult* ExecPostgres(PGconn* conn, const std::string& sql, const std::vector<const char*>& values);

// The quoted identifier of a name.
std::string PgIdentifier(const std::string& name);

// The column types of a hub table on PostgreSQL.
std::string PgColumnType(const ColumnDef& c);

// The hub's bookkeeping and tables without any row, with the role and its
// rights, in the current transaction of conn.
int CreatePostgresHubTables(PGconn* conn, const std::string& hub, const Schema& schema, std::string* error);

// Adds what confirms log-ons taken on what a connection remembered to a hub
// made before it had it, in a transaction of its own on conn (as the
// store's owner): kOk when the hub has it now.
int AddPostgresLogonConfirmation(PGconn* conn, const std::string& hub, const std::string& role, std::string* error);

// Logs the command a translated command SELECT names (as the SQLite side
// does) through the connection.
int RunPostgresCommand(Connection* c, const Translation& tr, const std::vector<InputValue>& inputs,
                       CommandAnswer* answer, std::string* error);

// The texts of the parameters of a translated statement: values[i] is null
// for NULL, else points into texts.
void PostgresParameters(const Translation& tr, const std::vector<InputValue>& inputs, const CommandAnswer* answer,
                        std::vector<std::string>* texts, std::vector<const char*>* values);

// The server's name of the prepared statement for a translation's text,
// prepared now when it is new.
int PreparePostgres(Connection* c, const Translation& tr, std::string* name, std::string* error);

}  // namespace hubstore
