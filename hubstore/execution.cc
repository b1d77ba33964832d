/*
 * Runs a translated statement in two phases: Start checks the inputs, opens a transaction for a
 * write and lets Run bind and take the first step, then Next steps on from there. hasRow_ and
 * done_ record where the stepping stands, and Finish clears them and resets the cached statement
 * before its next use. Where result_ is set, calls go to the PostgreSQL counterparts instead. On
 * SQLite a SELECT with rows left stays open until Finish.
 */
#include "hubstore/execution.h"

#include "hubstore/sqlite_access.h"

namespace hubstore {

namespace {

const char kBeginWrite[] = "BEGIN IMMEDIATE";
const char kCommit[] = "COMMIT";
const char kRollback[] = "ROLLBACK";

// Runs one of the connection's own transaction statements; an SQLite code.
int Step(Connection* c, const char* sql) {
  std::string ignored;
  sqlite3_stmt* s = OwnStatement(*c, sql, &ignored);
  if (!s) return sqlite3_errcode(DatabaseOf(*c));
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

int Execution::Start(Connection* connection, std::shared_ptr<const Translation> translation,
                     std::vector<InputValue> inputs, std::string* error, WriteQueue* writers, int waitMs,
                     UnconfirmedLogon* logon) {
  Finish();
  connection_ = connection;
  logon_ = logon;
  translation_ = std::move(translation);
  inputs_ = std::move(inputs);
  const Translation& tr = *translation_;
  // More values than markers are accepted; 2 markers with 1 value are refused here, before any
  // lock is taken.
  if (inputs_.size() < tr.markers.size()) {
    *error = "the statement has " + std::to_string(tr.markers.size()) + " input markers but " +
             std::to_string(inputs_.size()) + " values were given";
    return kBadInput;
  }
  if (connection_->postgres()) return StartPostgres(error);
  if (tr.kind != StatementKind::Select && connection_->readOnly()) {
    *error = "the hub store is read-only";
    return kReadOnly;
  }
  const bool writes = tr.kind != StatementKind::Select;
  // The turn lasts until Start returns, so it covers the commit or rollback below. A command
  // SELECT takes a turn but no explicit transaction, and rows it fetches later through Next come
  // outside the turn.
  WriteTurn turn(writes || tr.command ? writers : nullptr, waitMs);
  if (!turn.entered()) {
    *error = "the hub's earlier writes did not end within the busy timeout";
    return kBusy;
  }
  if (writes) {
    int rc = Step(connection_, kBeginWrite);
    if (rc != SQLITE_OK) {
      *error = sqlite3_errmsg(DatabaseOf(*connection_));
      int st = StatusOfSqlite(rc);
      return st == kOk ? kSqlError : st;
    }
  }
  int st = Run(tr, error);
  if (writes) {
    if (st == kOk && done_) {
      int rc = Step(connection_, kCommit);
      if (rc != SQLITE_OK) {
        *error = sqlite3_errmsg(DatabaseOf(*connection_));
        st = StatusOfSqlite(rc);
        if (st == kOk) st = kSqlError;
        // A failed COMMIT can leave the transaction open, as SQLITE_BUSY does. The statement is
        // reset here, before the check below decides whether there is still something to roll
        // back.
        Finish();
      }
    }
    // A write that did not commit leaves nothing behind.
    if (sqlite3_get_autocommit(DatabaseOf(*connection_)) == 0) Step(connection_, kRollback);
  }
  return st;
}

int Execution::Run(const Translation& tr, std::string* error) {
  CommandAnswer answer;
  if (tr.command) {
    int st = RunCommand(DatabaseOf(*connection_), tr, inputs_, &answer, error);
    if (st != kOk) return st;
  }
  sqlite3_stmt* stmt = CachedStatement(*connection_, tr.sql, error);
  stmt_ = AsPrepared(stmt);
  if (!stmt) return StatusOfSqlite(sqlite3_errcode(DatabaseOf(*connection_))) == kBusy ? kBusy : kSqlError;
  int st = BindStatement(SqliteStatement(stmt_), tr, inputs_, tr.command ? &answer : nullptr, error);
  if (st != kOk) {
    Finish();
    return st;
  }
  int rc = sqlite3_step(SqliteStatement(stmt_));
  if (rc == SQLITE_ROW) {
    hasRow_ = true;
    return kOk;
  }
  if (rc == SQLITE_DONE) {
    done_ = true;
    // sqlite3_changes keeps the count of the connection's last write, so after a DELETE of 3 rows
    // an empty SELECT would report 3 without this case.
    changes_ = tr.kind == StatementKind::Select ? 0 : sqlite3_changes(DatabaseOf(*connection_));
    return kOk;
  }
  *error = sqlite3_errmsg(DatabaseOf(*connection_));
  st = StatusOfSqlite(rc);
  Finish();
  return st == kOk ? kSqlError : st;
}

int Execution::Next(std::string* error) {
  if (result_) return NextPostgres();
  if (!stmt_ || done_) {
    hasRow_ = false;
    return kNoMoreRows;
  }
  int rc = sqlite3_step(SqliteStatement(stmt_));
  if (rc == SQLITE_ROW) {
    hasRow_ = true;
    return kOk;
  }
  hasRow_ = false;
  // Set for errors too: stepping a finished statement again would make SQLite restart it, so later
  // calls stop at the check above with kNoMoreRows.
  done_ = true;
  if (rc == SQLITE_DONE) return kNoMoreRows;
  *error = sqlite3_errmsg(DatabaseOf(*connection_));
  int st = StatusOfSqlite(rc);
  return st == kOk ? kSqlError : st;
}

// Can be called repeatedly, since stmt_ is null after the first call. The reset ends the read a
// SELECT still holds open; the bindings are cleared separately because they outlast a reset and
// would stay with the cached statement.
void Execution::Finish() {
  if (result_) ClearPostgres();
  if (stmt_) {
    sqlite3_reset(SqliteStatement(stmt_));
    sqlite3_clear_bindings(SqliteStatement(stmt_));
  }
  stmt_ = nullptr;
  hasRow_ = false;
  done_ = false;
}

bool Execution::IsNull(int column) const {
  if (result_) return PostgresIsNull(column);
  return sqlite3_column_type(SqliteStatement(stmt_), column) == SQLITE_NULL;
}

long long Execution::Integer(int column) const {
  if (result_) return PostgresInteger(column);
  return sqlite3_column_int64(SqliteStatement(stmt_), column);
}

const char* Execution::Text(int column, size_t* length) const {
  if (result_) return PostgresText(column, length);
  // One look-up of the column for its text and its length. The value is
  // the statement's own (unprotected: safe as the connection is used by one
  // thread at a time); its text is made in place, as sqlite3_column_text
  // makes it.
  sqlite3_value* value = sqlite3_column_value(SqliteStatement(stmt_), column);
  // The pointer belongs to SQLite and goes stale at the next step or at Finish, so a caller that
  // needs the text longer must copy it.
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  *length = text ? size_t(sqlite3_value_bytes(value)) : 0;
  return text;
}

}  // namespace hubstore
