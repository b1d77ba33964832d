// The hub store's SQLite side: the calls on a hub database's SQLite handle
// that the hub store's own code makes, and that tests and tools which look
// into a hub database with SQLite itself may make. Everyone else goes
// through store.h.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubstore/execution.h"
#include "hubstore/log_index_mark.h"
#include "hubstore/schema.h"
#include "hubstore/store.h"
#include "hubstore/translator.h"

namespace hubstore {

struct Connection::Sqlite {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache;
  std::unordered_map<const char*, sqlite3_stmt*> own;  // by the text's address
  // In WAL mode the log index marks the database's state: what was read at
  // a mark holds while the mark stands (hubstore/log_index_mark.h).
  bool walMode = false;
  const volatile void* logIndex = nullptr;  // MapLogIndex's answer, once it had one
  bool propertiesMarked = false;  // Connection::properties_ were read at propertiesMark
  LogIndexMark propertiesMark{};
  // Users' stored hashes (empty: no such user), read at usersMark.
  bool usersMarked = false;
  LogIndexMark usersMark{};
  std::unordered_map<std::string, std::string> userHashes;
};

struct ConnectionSqlite {
  static Connection::Sqlite& Of(const Connection& c) { return *c.sqlite_; }
};

// Where the connection's log index begins (hubstore/log_index_mark.h),
// looked up once; null while it has none.
const volatile void* LogIndexOf(const Connection& c);
// The connection's database handle.
inline sqlite3* DatabaseOf(const Connection& c) { return ConnectionSqlite::Of(c).db; }
// A prepared statement for the SQLite text, from the connection's cache when
// there is one; reset and unbound. Null with the message on failure.
sqlite3_stmt* CachedStatement(Connection& c, const std::string& sql, std::string* error);
// A prepared statement of the store's own bookkeeping (not held to the
// dialect), kept for the life of the connection; reset and unbound. Null
// with the message on failure.
sqlite3_stmt* OwnStatement(Connection& c, const char* sql, std::string* error);

// An execution's statement is an SQLite statement under another name.
inline sqlite3_stmt* SqliteStatement(PreparedStatement* s) { return reinterpret_cast<sqlite3_stmt*>(s); }
inline PreparedStatement* AsPrepared(sqlite3_stmt* s) { return reinterpret_cast<PreparedStatement*>(s); }
inline sqlite3_stmt* StatementOf(const Execution& e) { return SqliteStatement(e.statement()); }

int LoadSchema(sqlite3* db, Schema* schema, std::string* error);
int ReadSetting(sqlite3* db, const std::string& name, std::string* value);
int WriteSetting(sqlite3* db, const std::string& name, const std::string& value);
int ReadProperties(sqlite3* db, std::map<int, int>* properties);
int SetValidation(sqlite3* db, bool on);
// Sets one property the hub answers (for example a lower level to try a
// gateway against an older hub).
int SetProperty(sqlite3* db, int id, int value);
int AddUser(sqlite3* db, const std::string& user, const std::string& password, std::string* error);
// True when the user exists and the password matches.
bool CheckUser(sqlite3* db, const std::string& user, const std::string& password);
int FillDemo(sqlite3* db, const Schema& schema, const std::string& hubNode, std::string* error);

// Logs the command a translated command SELECT names (ACTSECURE and CLCMD
// values) and says what the answer row holds. The command is only recorded:
// nothing is ever handed to a shell.
int RunCommand(sqlite3* db, const Translation& tr, const std::vector<InputValue>& inputs, CommandAnswer* answer,
               std::string* error);

// Binds every parameter of a translated statement.
int BindStatement(sqlite3_stmt* stmt, const Translation& tr, const std::vector<InputValue>& inputs,
                  const CommandAnswer* answer, std::string* error);

}  // namespace hubstore
