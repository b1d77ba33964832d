#include "hubstore/execution.h"

#include "hubstore/sqlite_access.h"

namespace hubstore {

int Execution::Start(Connection* connection, std::shared_ptr<const Translation> translation,
                     std::vector<InputValue> inputs, std::string* error) {
  Finish();
  connection_ = connection;
  translation_ = std::move(translation);
  inputs_ = std::move(inputs);
  const Translation& tr = *translation_;
  if (inputs_.size() < tr.markers.size()) {
    *error = "the statement has " + std::to_string(tr.markers.size()) + " input markers but " +
             std::to_string(inputs_.size()) + " values were given";
    return kBadInput;
  }
  if (tr.kind != StatementKind::Select && connection_->readOnly()) {
    *error = "the hub store is read-only";
    return kReadOnly;
  }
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
    changes_ = tr.kind == StatementKind::Select ? 0 : sqlite3_changes(DatabaseOf(*connection_));
    return kOk;
  }
  *error = sqlite3_errmsg(DatabaseOf(*connection_));
  st = StatusOfSqlite(rc);
  Finish();
  return st == kOk ? kSqlError : st;
}

int Execution::Next(std::string* error) {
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
  done_ = true;
  if (rc == SQLITE_DONE) return kNoMoreRows;
  *error = sqlite3_errmsg(DatabaseOf(*connection_));
  int st = StatusOfSqlite(rc);
  return st == kOk ? kSqlError : st;
}

void Execution::Finish() {
  if (stmt_) {
    sqlite3_reset(SqliteStatement(stmt_));
    sqlite3_clear_bindings(SqliteStatement(stmt_));
  }
  stmt_ = nullptr;
  hasRow_ = false;
  done_ = false;
}

bool Execution::IsNull(int column) const { return sqlite3_column_type(SqliteStatement(stmt_), column) == SQLITE_NULL; }

long long Execution::Integer(int column) const { return sqlite3_column_int64(SqliteStatement(stmt_), column); }

const char* Execution::Text(int column, size_t* length) const {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(SqliteStatement(stmt_), column));
  *length = text ? size_t(sqlite3_column_bytes(SqliteStatement(stmt_), column)) : 0;
  return text;
}

}  // namespace hubstore
