// What the SQLite and the PostgreSQL sides of the hub store share: the
// command log's decisions, the checks and hashes of users, the hub's time
// stamps.
#pragma once

#include <string>
#include <vector>

#include "hubstore/store.h"
#include "hubstore/translator.h"

namespace hubstore {

// The hub's time stamp of now (16 characters).
std::string HubTimestamp();
// The text a parameter of the translation carries (ACTSECURE, CLCMD).
std::string ResolveText(const Translation& tr, int index, const std::vector<InputValue>& inputs);
// The user and command a command SELECT names, and the answer it gets.
void DecideCommand(const Translation& tr, const std::vector<InputValue>& inputs, std::string* user,
                   std::string* command, CommandAnswer* answer);
// Checks a new user's id and password and derives the stored hash.
int HashForNewUser(const std::string& user, const std::string& password, std::string* hash, std::string* error);
// The stored hash of a user; false when there is none. On a hub file the
// hashes are remembered while the log index's mark stands.
bool ReadUserHash(Connection* c, const std::string& user, std::string* hash);
bool ReadPostgresUserHash(Connection* c, const std::string& user, std::string* hash);
// Whether the password is the one of the stored hash.
bool PasswordMatches(const std::string& stored, const std::string& password);
// What a PostgreSQL connection remembers for a log-on of user: the hub's
// validation and, when it validates, the user's hash (as last read on the
// connection). False when it does not remember them, or the hub's schema
// cannot confirm a log-on taken on them.
// The hub's validation and the stored hash of user (empty when there is
// none), read in one exchange and remembered on the connection.
int ReadPostgresLogon(Connection* c, const std::string& user, bool* validating, std::string* hash);
bool RememberedPostgresLogon(Connection* c, const std::string& user, bool* validating, std::string* hash);

// The PostgreSQL side of the connection's calls (postgres_connection.cc).
int PostgresProperties(Connection* c, std::map<int, int>* properties);
int LoadPostgresSchema(Connection* c, Schema* schema, std::string* error);
int ReadPostgresSetting(Connection* c, const std::string& name, std::string* value);
int SetPostgresValidation(Connection* c, bool on, std::string* error);
int AddPostgresUser(Connection* c, const std::string& user, const std::string& hash, std::string* error);
void ClosePostgres(Connection* c);

}  // namespace hubstore
