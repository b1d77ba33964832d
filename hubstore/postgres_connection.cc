// A hub's connection to a PostgreSQL store: connecting on the hub's schema
// under the hub's role, its statements prepared on the server, and the
// store's own reads and writes of the bookkeeping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hubstore/postgres_access.h"
#include "hubstore/postgres_store.h"
#include "hubstore/store_shared.h"

namespace hubstore {

namespace {

// SQLSTATE classes and codes the store answers with statuses of their own.
bool StateIs(const char* state, const char* code) { return state && strcmp(state, code) == 0; }
bool StateClass(const char* state, const char* cls) { return state && strncmp(state, cls, 2) == 0; }

const size_t kPreparedLimit = 256;
const size_t kRememberedUserHashes = 64;

}  // namespace

std::string PgIdentifier(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

int StatusOfPostgres(PGconn* conn, const PGresult* result, std::string* error) {
  const char* message = result ? PQresultErrorMessage(result) : nullptr;
  if (!message || !*message) message = PQerrorMessage(conn);
  if (error) {
    *error = message ? message : "";
    while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
  }
  if (PQstatus(conn) == CONNECTION_BAD) return kServerLost;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Connection exceptions, an administrator's shutdown, a crashed server.
  if (StateClass(state, "08") || StateIs(state, "57P01") || StateIs(state, "57P02") || StateIs(state, "57P03"))
    return kServerLost;
  if (StateIs(state, "40001") || StateIs(state, "40P01") || StateIs(state, "55P03") || StateIs(state, "57014"))
    return kBusy;
  if (StateIs(state, "42501")) return kRefused;
  if (StateIs(state, "25006")) return kReadOnly;
  if (!result && !state) return kServerLost;
  return kSqlError;
}

PGconn* ConnectPostgres(const std::string& store) {
  // The defaults come first: the connection string (expanded from dbname)
  // overrides them.
  const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                  "tcp_user_timeout", "dbname", nullptr};
  const char* const values[] = {"10", "30", "10", "3", "30000", store.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, 1);
}

PGresult* ExecPostgres(PGconn* conn, const std::string& sql, const std::vector<const char*>& values) {
  return PQexecParams(conn, sql.c_str(), int(values.size()), nullptr, values.empty() ? nullptr : values.data(),
                      nullptr, nullptr, 0);
}

std::unique_ptr<Connection> Connection::OpenPostgres(const std::string& store, const std::string& hub, int* status,
                                                     std::string* error) {
  if (!ValidPostgresHubName(hub)) {
    *status = kNoHub;
    *error = "not a valid hub name: " + hub;
    return nullptr;
  }
  std::unique_ptr<Connection> c(new Connection());
  c->postgres_.reset(new Postgres());
  Postgres& pg = *c->postgres_;
  pg.hub = hub;
  pg.store = DescribeStore(store);
  pg.conn = ConnectPostgres(store);
  if (!pg.conn || PQstatus(pg.conn) != CONNECTION_OK) {
    *status = kServerUnreachable;
    std::string why = pg.conn ? PQerrorMessage(pg.conn) : "out of memory";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    *error = "cannot connect to " + pg.store + ": " + why;
    return nullptr;
  }
  // The hub's role, from its settings; a store without the hub's schema
  // holds no such hub.
  const std::string schema = PgIdentifier(hub);
  const std::string confirming = schema + ".xsphub_logon_stands(boolean,text,text)";
  PgResult role(ExecPostgres(pg.conn,
                             "SELECT value, to_regprocedure($1) IS NOT NULL FROM " + schema +
                                 ".xsphub_settings WHERE name = 'role'",
                             {confirming.c_str()}));
  if (!role.ok()) {
    const char* state = PQresultErrorField(role.get(), PG_DIAG_SQLSTATE);
    *status = StateIs(state, "42P01") || StateIs(state, "3F000") ? kVanished : StatusOfPostgres(pg.conn, role.get(), error);
    if (*status == kVanished) *error = "no hub " + hub + " in " + pg.store;
    return nullptr;
  }
  pg.confirmsLogons = PQntuples(role.get()) == 1 && strcmp(PQgetvalue(role.get(), 0, 1), "t") == 0;
  // A hub made before log-ons were confirmed gets what confirms them; where
  // the login may not add it, its log-ons read every time.
  if (!pg.confirmsLogons && PQntuples(role.get()) == 1) {
    std::string why;
    pg.confirmsLogons = AddPostgresLogonConfirmation(pg.conn, hub, PQgetvalue(role.get(), 0, 0), &why) == kOk;
  }
  std::string setup = "SET search_path TO " + schema;
  if (PQntuples(role.get()) == 1) setup += "; SET ROLE " + PgIdentifier(PQgetvalue(role.get(), 0, 0));
  PgResult set(PQexec(pg.conn, setup.c_str()));
  if (!set.ok()) {
    *status = StatusOfPostgres(pg.conn, set.get(), error);
    *error = "hub " + hub + " in " + pg.store + ": " + *error;
    return nullptr;
  }
  *status = kOk;
  return c;
}

bool Connection::broken() const {
  return postgres_ && (!postgres_->conn || PQstatus(postgres_->conn) == CONNECTION_BAD);
}

void ClosePostgres(Connection* c) {
  auto* pg = ConnectionPostgres::Of(*c);
  if (pg && pg->conn) PQfinish(pg->conn);
  if (pg) pg->conn = nullptr;
}

int PreparePostgres(Connection* c, const Translation& tr, std::string* name, std::string* error) {
  auto& pg = *ConnectionPostgres::Of(*c);
  auto it = pg.prepared.find(tr.postgresSql);
  if (it != pg.prepared.end()) {
    *name = it->second;
    return kOk;
  }
  if (pg.prepared.size() >= kPreparedLimit) {
    PgResult gone(PQexec(pg.conn, "DEALLOCATE ALL"));
    if (!gone.ok()) return StatusOfPostgres(pg.conn, gone.get(), error);
    pg.prepared.clear();
  }
  *name = "xsp" + std::to_string(++pg.preparedCount);
  // Parameter types are left to the server: a parameter is what a quoted
  // literal would be in its place.
  PgResult r(PQprepare(pg.conn, name->c_str(), tr.postgresSql.c_str(), int(tr.params.size()), nullptr));
  if (!r.ok()) return StatusOfPostgres(pg.conn, r.get(), error);
  pg.prepared[tr.postgresSql] = *name;
  return kOk;
}

int PostgresProperties(Connection* c, std::map<int, int>* properties) {
  auto& pg = *ConnectionPostgres::Of(*c);
  properties->clear();
  PgResult r(ExecPostgres(pg.conn, "SELECT id, value FROM xsphub_properties", {}));
  if (!r.ok()) return StatusOfPostgres(pg.conn, r.get(), nullptr);
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    int id = 0, value = 0;
    ParseStoredInteger(PQgetvalue(r.get(), i, 0), INT32_MIN, INT32_MAX, &id);
    ParseStoredInteger(PQgetvalue(r.get(), i, 1), INT32_MIN, INT32_MAX, &value);
    (*properties)[id] = value;
  }
  auto validation = properties->find(kPropValidation);
  pg.validating = validation != properties->end() && validation->second == 1;
  pg.validationRead = true;
  return kOk;
}

int LoadPostgresSchema(Connection* c, Schema* schema, std::string* error) {
  auto& pg = *ConnectionPostgres::Of(*c);
  *schema = Schema();
  PgResult tables(ExecPostgres(pg.conn, "SELECT name, application, object, view FROM xsphub_tables ORDER BY position", {}));
  PgResult columns(ExecPostgres(pg.conn,
                                "SELECT tablename, name, type, length, scale FROM xsphub_columns "
                                "ORDER BY tablename, position",
                                {}));
  if (!tables.ok() || !columns.ok()) {
    int st = StatusOfPostgres(pg.conn, tables.ok() ? columns.get() : tables.get(), error);
    *error = "not a hub schema: " + *error;
    return st == kSqlError ? kUnreadable : st;
  }
  std::map<std::string, std::vector<ColumnDef>> byTable;
  for (int i = 0; i < PQntuples(columns.get()); ++i) {
    ColumnDef col;
    col.name = PQgetvalue(columns.get(), i, 1);
    ParseStoredInteger(PQgetvalue(columns.get(), i, 2), 0, 100000, &col.sqlType);
    ParseStoredInteger(PQgetvalue(columns.get(), i, 3), 0, 100000, &col.length);
    ParseStoredInteger(PQgetvalue(columns.get(), i, 4), 0, 100000, &col.scale);
    byTable[PQgetvalue(columns.get(), i, 0)].push_back(col);
  }
  for (int i = 0; i < PQntuples(tables.get()); ++i) {
    TableDef t;
    t.name = PQgetvalue(tables.get(), i, 0);
    t.application = PQgetvalue(tables.get(), i, 1);
    t.object = PQgetvalue(tables.get(), i, 2);
    t.view = strcmp(PQgetvalue(tables.get(), i, 3), "0") != 0;
    t.columns = byTable[t.name];
    schema->add(std::move(t));
  }
  if (ReadPostgresSetting(c, "node", &schema->hubNode) != kOk) schema->hubNode.clear();
  return kOk;
}

int ReadPostgresSetting(Connection* c, const std::string& name, std::string* value) {
  auto& pg = *ConnectionPostgres::Of(*c);
  PgResult r(ExecPostgres(pg.conn, "SELECT value FROM xsphub_settings WHERE name = $1", {name.c_str()}));
  if (!r.ok()) return StatusOfPostgres(pg.conn, r.get(), nullptr);
  if (PQntuples(r.get()) != 1) return kNoHub;
  *value = PQgetvalue(r.get(), 0, 0);
  return kOk;
}

bool ReadPostgresUserHash(Connection* c, const std::string& user, std::string* hash) {
  auto& pg = *ConnectionPostgres::Of(*c);
  if (user.find('\0') != std::string::npos) return false;
  PgResult r(ExecPostgres(pg.conn, "SELECT xsphub_user_hash($1)", {user.c_str()}));
  if (!r.ok() || PQntuples(r.get()) != 1) return false;
  const bool found = !PQgetisnull(r.get(), 0, 0) && *PQgetvalue(r.get(), 0, 0);
  // Only users found are remembered: a refusal is never taken on memory.
  if (!found) {
    pg.userHashes.erase(user);
    return false;
  }
  *hash = PQgetvalue(r.get(), 0, 0);
  if (pg.userHashes.size() >= kRememberedUserHashes && !pg.userHashes.count(user)) pg.userHashes.clear();
  pg.userHashes[user] = *hash;
  return true;
}

int ReadPostgresLogon(Connection* c, const std::string& user, bool* validating, std::string* hash) {
  auto& pg = *ConnectionPostgres::Of(*c);
  hash->clear();
  if (user.find('\0') != std::string::npos) return ReadPostgresLogon(c, std::string(), validating, hash);
  // Both in one exchange.
  PgResult r(ExecPostgres(pg.conn,
                          "SELECT coalesce((SELECT value = 1 FROM xsphub_properties WHERE id = 112), false),"
                          " xsphub_user_hash($1)",
                          {user.c_str()}));
  if (!r.ok() || PQntuples(r.get()) != 1) return StatusOfPostgres(pg.conn, r.get(), nullptr);
  pg.validating = strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  pg.validationRead = true;
  *validating = pg.validating;
  if (PQgetisnull(r.get(), 0, 1) || !*PQgetvalue(r.get(), 0, 1)) {
    pg.userHashes.erase(user);
    return kOk;
  }
  *hash = PQgetvalue(r.get(), 0, 1);
  if (pg.userHashes.size() >= kRememberedUserHashes && !pg.userHashes.count(user)) pg.userHashes.clear();
  pg.userHashes[user] = *hash;
  return kOk;
}

bool RememberedPostgresLogon(Connection* c, const std::string& user, bool* validating, std::string* hash) {
  auto& pg = *ConnectionPostgres::Of(*c);
  if (!pg.confirmsLogons || !pg.validationRead) return false;
  *validating = pg.validating;
  hash->clear();
  if (!pg.validating) return true;
  auto known = pg.userHashes.find(user);
  if (known == pg.userHashes.end()) return false;
  *hash = known->second;
  return true;
}

namespace {

// The store's own writes (users, validation) are the owner's: they run
// outside the hub's role, which cannot make them.
int AsOwner(Connection* c, const std::string& sql, const std::vector<const char*>& values, std::string* error) {
  auto& pg = *ConnectionPostgres::Of(*c);
  PgResult reset(PQexec(pg.conn, "SELECT current_user, current_setting('role')"));
  if (!reset.ok()) return StatusOfPostgres(pg.conn, reset.get(), error);
  const std::string role = PQgetvalue(reset.get(), 0, 1);
  PgResult off(PQexec(pg.conn, "RESET ROLE"));
  if (!off.ok()) return StatusOfPostgres(pg.conn, off.get(), error);
  PgResult r(ExecPostgres(pg.conn, sql, values));
  int st = r.ok() ? kOk : StatusOfPostgres(pg.conn, r.get(), error);
  if (!role.empty() && role != "none") {
    PgResult back(PQexec(pg.conn, ("SET ROLE " + PgIdentifier(role)).c_str()));
    if (!back.ok() && st == kOk) st = StatusOfPostgres(pg.conn, back.get(), error);
  }
  return st;
}

// What the connection remembered for log-ons is read again after its own
// writes of them.
void ForgetRemembered(Connection* c) {
  auto& pg = *ConnectionPostgres::Of(*c);
  pg.validationRead = false;
  pg.userHashes.clear();
}

}  // namespace

int SetPostgresValidation(Connection* c, bool on, std::string* error) {
  ForgetRemembered(c);
  return AsOwner(c,
                 "INSERT INTO xsphub_properties VALUES(112, $1) ON CONFLICT (id) DO UPDATE SET value = "
                 "EXCLUDED.value",
                 {on ? "1" : "0"}, error);
}

int AddPostgresUser(Connection* c, const std::string& user, const std::string& hash, std::string* error) {
  ForgetRemembered(c);
  return AsOwner(c,
                 "INSERT INTO xsphub_users VALUES($1, $2) ON CONFLICT (name) DO UPDATE SET hash = EXCLUDED.hash",
                 {user.c_str(), hash.c_str()}, error);
}

}  // namespace hubstore
