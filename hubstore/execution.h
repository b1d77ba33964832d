// Running one translated statement on one connection: command logging,
// binding, stepping. The SQL client and the xsphub tool share it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hubstore/store.h"
#include "hubstore/translator.h"
#include "hubstore/write_queue.h"

// A result of a statement on a PostgreSQL store (libpq's).
struct pg_result;

namespace hubstore {

// A prepared SQLite statement; only the hub store's own code looks inside
// (hubstore/sqlite_access.h).
struct PreparedStatement;

enum : int { kNoMoreRows = 514 };

class Execution {
 public:
  Execution() = default;
  ~Execution() { Finish(); }
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  // Binds the inputs and runs the first step: a SELECT then holds its first
  // row (or none), any other statement has run to its end. The connection
  // and the translation must outlive the execution.
  //
  // A statement that writes (and a command SELECT, which logs its command)
  // waits for its turn of writers when given their queue, at most waitMs
  // (then kBusy); an INSERT, UPDATE or DELETE runs in a transaction begun
  // IMMEDIATE, so that it holds the write lock from its first step.
  //
  // With a log-on not yet confirmed (CheckLogon), the statement runs only
  // once the server confirmed it, in the same exchange: kLogonRefused when
  // the store no longer accepts it.
  int Start(Connection* connection, std::shared_ptr<const Translation> translation, std::vector<InputValue> inputs,
            std::string* error, WriteQueue* writers = nullptr, int waitMs = 0,
            UnconfirmedLogon* logon = nullptr);
  // The current row of a SELECT, if any.
  bool HasRow() const { return hasRow_; }
  // Moves to the next row: kOk with a row, kNoMoreRows after the last.
  int Next(std::string* error);
  // The values of the current row: a NULL reads as 0 or as no text.
  bool IsNull(int column) const;
  long long Integer(int column) const;
  // The text of a value and its length in bytes; null for a NULL.
  const char* Text(int column, size_t* length) const;
  PreparedStatement* statement() const { return stmt_; }
  int changes() const { return changes_; }
  // Resets the statement (it stays in the connection's cache).
  void Finish();

 private:
  // Command logging, binding and the first step.
  int Run(const Translation& tr, std::string* error);
  // The same on a PostgreSQL store (postgres_execution.cc): the statement
  // runs whole, its rows are read from the result.
  int StartPostgres(std::string* error);
  int NextPostgres();
  void ClearPostgres();
  bool PostgresIsNull(int column) const;
  long long PostgresInteger(int column) const;
  const char* PostgresText(int column, size_t* length) const;
  pg_result* result_ = nullptr;
  UnconfirmedLogon* logon_ = nullptr;
  int row_ = 0;
  Connection* connection_ = nullptr;
  std::shared_ptr<const Translation> translation_;
  std::vector<InputValue> inputs_;
  PreparedStatement* stmt_ = nullptr;
  bool hasRow_ = false;
  bool done_ = false;
  int changes_ = 0;
};

}  // namespace hubstore
