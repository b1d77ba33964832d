// Hub stores on PostgreSQL: making a hub's schema, its tables, its role.
#include "hubstore/postgres_store.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hubstore/postgres_access.h"
#include "hubstore/store.h"
#include "hubstore/store_shared.h"

namespace hubstore {

bool IsPostgresStore(const std::string& store) {
  return store.compare(0, 13, "postgresql://") == 0 || store.compare(0, 11, "postgres://") == 0;
}

bool ValidPostgresHubName(const std::string& hub) { return ValidHubName(hub) && hub.size() <= 63; }

std::string DescribeStore(const std::string& store) {
  if (!IsPostgresStore(store)) return store;
  // scheme://user:password@host... : the password goes.
  const size_t begin = store.find("://") + 3;
  const size_t at = store.find('@', begin);
  const size_t colon = store.find(':', begin);
  std::string shown = store;
  if (at != std::string::npos && colon != std::string::npos && colon < at) shown.replace(colon, at - colon, ":***");
  // A password given as a parameter.
  const size_t p = shown.find("password=");
  if (p != std::string::npos) {
    size_t end = shown.find_first_of("& ", p);
    shown.replace(p + 9, end == std::string::npos ? std::string::npos : end - p - 9, "***");
  }
  return shown;
}

std::string PgColumnType(const ColumnDef& c) {
  // bpchar without a length: any length, trailing blanks never compared.
  if (c.sqlType == kTypeInteger) return "BIGINT";
  return "BPCHAR COLLATE \"C\"";
}

namespace {

int Exec(PGconn* conn, const std::string& sql, std::string* error) {
  PgResult r(PQexec(conn, sql.c_str()));
  if (r.ok()) return kOk;
  int st = StatusOfPostgres(conn, r.get(), error);
  *error += " in: " + sql.substr(0, 200);
  return st;
}

int ExecParams(PGconn* conn, const std::string& sql, const std::vector<const char*>& values, std::string* error) {
  PgResult r(ExecPostgres(conn, sql, values));
  if (r.ok()) return kOk;
  int st = StatusOfPostgres(conn, r.get(), error);
  *error += " in: " + sql.substr(0, 200);
  return st;
}

const char kBookkeeping[] =
    "CREATE TABLE xsphub_tables(name TEXT PRIMARY KEY, application TEXT NOT NULL, object TEXT NOT NULL,"
    " view INTEGER NOT NULL, position INTEGER NOT NULL);"
    "CREATE TABLE xsphub_columns(tablename TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, length INTEGER NOT NULL, scale INTEGER NOT NULL, PRIMARY KEY(tablename, position));"
    "CREATE TABLE xsphub_properties(id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE xsphub_settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE xsphub_users(name TEXT PRIMARY KEY, hash TEXT NOT NULL);"
    "CREATE TABLE xsphub_commands(id BIGSERIAL PRIMARY KEY, time TEXT NOT NULL, tablename TEXT NOT NULL,"
    " \"user\" TEXT NOT NULL, command TEXT NOT NULL, rc INTEGER NOT NULL, message TEXT NOT NULL);"
    // The hash of one user, for the hub's role, which cannot read the users.
    "CREATE FUNCTION xsphub_user_hash(user_name TEXT) RETURNS TEXT LANGUAGE sql STABLE SECURITY DEFINER"
    " AS $xsp$ SELECT hash FROM xsphub_users WHERE name = user_name $xsp$;";

// Whether a log-on taken on the hub's validation and a user's hash as a
// connection last read them still stands: it raises when it does not, so
// that a statement sent after it in the same transaction never runs.
const char kLogonConfirmation[] =
    "CREATE FUNCTION xsphub_logon_stands(validating BOOLEAN, user_name TEXT, user_hash TEXT) RETURNS BOOLEAN"
    " LANGUAGE plpgsql STABLE SECURITY DEFINER AS $xsp$ BEGIN"
    " IF coalesce((SELECT value = 1 FROM xsphub_properties WHERE id = 112), false) IS DISTINCT FROM validating"
    " OR (validating AND (SELECT hash FROM xsphub_users WHERE name = user_name) IS DISTINCT FROM user_hash) THEN"
    " RAISE EXCEPTION 'the log-on no longer stands' USING ERRCODE = 'XSP01';"
    " END IF; RETURN true; END $xsp$";

// The confirmation function in the hub's schema s (the search path of the
// current transaction), for the hub's role r only.
int AddLogonConfirmation(PGconn* conn, const std::string& s, const std::string& r, std::string* error) {
  int st = Exec(conn, kLogonConfirmation, error);
  if (st == kOk) st = Exec(conn, "REVOKE ALL ON FUNCTION xsphub_logon_stands(BOOLEAN, TEXT, TEXT) FROM PUBLIC", error);
  if (st == kOk) st = Exec(conn, "GRANT EXECUTE ON FUNCTION xsphub_logon_stands(BOOLEAN, TEXT, TEXT) TO " + r, error);
  // It reads the users of its own hub, whatever the caller's path.
  if (st == kOk)
    st = Exec(conn, "ALTER FUNCTION xsphub_logon_stands(BOOLEAN, TEXT, TEXT) SET search_path = " + s, error);
  return st;
}

// A role name of at most 63 bytes, the same for one hub of one database,
// and another for every other.
std::string RoleName(const std::string& database, const std::string& hub) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : database + "/" + hub) h = (h ^ (unsigned char)c) * 1099511628211ULL;
  char buf[64];
  snprintf(buf, sizeof buf, "xsphub_%016llx", (unsigned long long)h);
  return buf;
}

std::string ColumnList(const TableDef& t) {
  std::string cols;
  for (const ColumnDef& c : t.columns) cols += (cols.empty() ? "" : ",") + PgIdentifier(c.name) + " " + PgColumnType(c);
  return cols;
}

int CreateTable(PGconn* conn, const TableDef& t, std::string* error) {
  const std::string cols = ColumnList(t);
  int st = Exec(conn, "CREATE TABLE " + PgIdentifier(t.name) + "(" + cols + ", xsphub_row BIGSERIAL)", error);
  if (st == kOk)
    st = Exec(conn,
              "CREATE TABLE " + PgIdentifier(t.historyName()) + "(\"WRITETIME\" BPCHAR COLLATE \"C\"," + cols +
                  ", xsphub_row BIGSERIAL)",
              error);
  if (st == kOk && t.nodeScoped()) {
    st = Exec(conn, "CREATE INDEX ON " + PgIdentifier(t.name) + "(\"ORIGINNODE\")", error);
    if (st == kOk) st = Exec(conn, "CREATE INDEX ON " + PgIdentifier(t.historyName()) + "(\"ORIGINNODE\",\"WRITETIME\")", error);
  }
  return st;
}

// The latest status row per situation, origin node and atom.
std::string StatusViewDdl(const TableDef& view, const TableDef& statusTable) {
  std::string cols;
  for (const ColumnDef& c : view.columns) {
    if (!cols.empty()) cols += ",";
    cols += statusTable.columnIndex(c.name) >= 0 ? PgIdentifier(c.name)
                                                 : "CAST(NULL AS " + PgColumnType(c) + ") AS " + PgIdentifier(c.name);
  }
  return "CREATE VIEW " + PgIdentifier(view.name) + " AS SELECT " + cols +
         " FROM \"Q9SRV.TSITSTSH\" WHERE xsphub_row IN (SELECT max(xsphub_row) FROM \"Q9SRV.TSITSTSH\""
         " GROUP BY \"SITNAME\",\"ORIGINNODE\",\"ATOMIZE\")";
}

}  // namespace

int CreatePostgresHubTables(PGconn* conn, const std::string& hub, const Schema& schema, std::string* error) {
  const std::string s = PgIdentifier(hub);
  int st = Exec(conn, "CREATE SCHEMA " + s, error);
  if (st != kOk) {
    *error = "hub " + hub + " cannot be made (does it exist already?): " + *error;
    return kBadArgument;
  }
  st = Exec(conn, "SET LOCAL search_path TO " + s, error);
  if (st == kOk) st = Exec(conn, kBookkeeping, error);
  const TableDef* statusTable = schema.find("Q9SRV.TSITSTSH");
  std::vector<std::string> views;
  int position = 0;
  for (const TableDef& t : schema.tables()) {
    if (st != kOk) break;
    ++position;
    const bool view = t.view || (statusTable && Upper(t.name) == "Q9SRV.ISITSTSH");
    const std::string viewText = view ? "1" : "0", positionText = std::to_string(position);
    st = ExecParams(conn, "INSERT INTO xsphub_tables VALUES($1, $2, $3, $4, $5)",
                    {t.name.c_str(), t.application.c_str(), t.object.c_str(), viewText.c_str(), positionText.c_str()},
                    error);
    for (size_t i = 0; st == kOk && i < t.columns.size(); ++i) {
      const ColumnDef& c = t.columns[i];
      const std::string pos = std::to_string(i), type = std::to_string(c.sqlType),
                        length = std::to_string(NormalisedLength(c.sqlType, c.length)),
                        scale = std::to_string(c.scale);
      st = ExecParams(conn, "INSERT INTO xsphub_columns VALUES($1, $2, $3, $4, $5, $6)",
                      {t.name.c_str(), pos.c_str(), c.name.c_str(), type.c_str(), length.c_str(), scale.c_str()},
                      error);
    }
    if (st != kOk) break;
    if (view) {
      if (statusTable) views.push_back(StatusViewDdl(t, *statusTable));
      continue;
    }
    st = CreateTable(conn, t, error);
  }
  for (const std::string& v : views)
    if (st == kOk) st = Exec(conn, v, error);
  // The hub's role: its tables, the descriptions and settings to read,
  // the command log to write, one user's hash through the function.
  PgResult db(PQexec(conn, "SELECT current_database()"));
  if (st == kOk && !db.ok()) st = StatusOfPostgres(conn, db.get(), error);
  if (st != kOk) return st;
  const std::string role = RoleName(PQgetvalue(db.get(), 0, 0), hub), r = PgIdentifier(role);
  PgResult exists(ExecPostgres(conn, "SELECT 1 FROM pg_roles WHERE rolname = $1", {role.c_str()}));
  if (!exists.ok()) return StatusOfPostgres(conn, exists.get(), error);
  if (PQntuples(exists.get()) == 0) st = Exec(conn, "CREATE ROLE " + r + " NOLOGIN", error);
  if (st == kOk) st = Exec(conn, "GRANT " + r + " TO CURRENT_USER", error);
  if (st == kOk) st = Exec(conn, "GRANT USAGE ON SCHEMA " + s + " TO " + r, error);
  if (st == kOk) st = Exec(conn, "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + s + " TO " + r, error);
  if (st == kOk) st = Exec(conn, "GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + s + " TO " + r, error);
  if (st == kOk)
    st = Exec(conn,
              "REVOKE ALL ON xsphub_tables, xsphub_columns, xsphub_properties, xsphub_settings, xsphub_users,"
              " xsphub_commands FROM " + r,
              error);
  if (st == kOk)
    st = Exec(conn, "GRANT SELECT ON xsphub_tables, xsphub_columns, xsphub_properties, xsphub_settings TO " + r, error);
  if (st == kOk) st = Exec(conn, "GRANT INSERT ON xsphub_commands TO " + r, error);
  if (st == kOk) st = Exec(conn, "REVOKE ALL ON FUNCTION xsphub_user_hash(TEXT) FROM PUBLIC", error);
  if (st == kOk) st = Exec(conn, "GRANT EXECUTE ON FUNCTION xsphub_user_hash(TEXT) TO " + r, error);
  // The function reads the users of its own hub, whatever the caller's path.
  if (st == kOk) st = Exec(conn, "ALTER FUNCTION xsphub_user_hash(TEXT) SET search_path = " + s, error);
  if (st == kOk) st = AddLogonConfirmation(conn, s, r, error);
  if (st == kOk) st = ExecParams(conn, "INSERT INTO xsphub_settings VALUES('role', $1)", {role.c_str()}, error);
  return st;
}

int AddPostgresLogonConfirmation(PGconn* conn, const std::string& hub, const std::string& role, std::string* error) {
  const std::string s = PgIdentifier(hub), lock = "xsphub " + hub,
                    function = s + ".xsphub_logon_stands(boolean,text,text)";
  int st = Exec(conn, "BEGIN", error);
  // Gateways opening the hub at once: one adds it, the others find it.
  if (st == kOk) st = ExecParams(conn, "SELECT pg_advisory_xact_lock(hashtext($1))", {lock.c_str()}, error);
  PgResult there(ExecPostgres(conn, "SELECT to_regprocedure($1) IS NOT NULL", {function.c_str()}));
  if (st == kOk && !there.ok()) st = StatusOfPostgres(conn, there.get(), error);
  const bool missing = st == kOk && strcmp(PQgetvalue(there.get(), 0, 0), "t") != 0;
  if (missing) st = Exec(conn, "SET LOCAL search_path TO " + s, error);
  if (missing && st == kOk) st = AddLogonConfirmation(conn, s, PgIdentifier(role), error);
  if (st == kOk) return Exec(conn, "COMMIT", error);
  PgResult back(PQexec(conn, "ROLLBACK"));
  return st;
}

int CreatePostgresHub(const std::string& store, const std::string& hub, const Schema& schema,
                      const std::string& nodeId, std::string* error) {
  if (!ValidPostgresHubName(hub)) {
    *error = "not a valid hub name: " + hub;
    return kBadArgument;
  }
  if (schema.empty()) {
    *error = "no tables to create (no attribute files read)";
    return kBadArgument;
  }
  PGconn* conn = ConnectPostgres(store);
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = "cannot connect to " + DescribeStore(store) + ": " + PQerrorMessage(conn);
    PQfinish(conn);
    return kServerUnreachable;
  }
  int st = Exec(conn, "BEGIN", error);
  if (st == kOk) st = CreatePostgresHubTables(conn, hub, schema, error);
  for (const auto& p : kDefaultProperties) {
    if (st != kOk) break;
    const std::string id = std::to_string(p.first), value = std::to_string(p.second);
    st = ExecParams(conn, "INSERT INTO xsphub_properties VALUES($1, $2)", {id.c_str(), value.c_str()}, error);
  }
  const std::string node = nodeId.empty() ? hub : nodeId;
  if (st == kOk) st = ExecParams(conn, "INSERT INTO xsphub_settings VALUES('name', $1)", {hub.c_str()}, error);
  if (st == kOk) st = ExecParams(conn, "INSERT INTO xsphub_settings VALUES('node', $1)", {node.c_str()}, error);
  const TableDef* systables = schema.find("SYSTEM.SYSTABLES");
  if (st == kOk && systables && systables->columnIndex("APPL_NAME") >= 0 && systables->columnIndex("TABL_NAME") >= 0) {
    const bool withObject = systables->columnIndex("OBJ_NAME") >= 0;
    const std::string sql = std::string("INSERT INTO \"SYSTEM.SYSTABLES\"(\"APPL_NAME\",\"TABL_NAME\"") +
                            (withObject ? ",\"OBJ_NAME\") VALUES($1, $2, $3)" : ") VALUES($1, $2)");
    for (const TableDef& t : schema.tables()) {
      if (st != kOk) break;
      const std::string unq = t.unqualifiedName();
      std::vector<const char*> values = {t.application.c_str(), unq.c_str()};
      if (withObject) values.push_back(t.object.c_str());
      st = ExecParams(conn, sql, values, error);
    }
  }
  if (st == kOk) st = Exec(conn, "COMMIT", error);
  PQfinish(conn);
  return st;
}

int ListPostgresHubs(const std::string& store, std::vector<std::string>* hubs, std::string* error) {
  hubs->clear();
  PGconn* conn = ConnectPostgres(store);
  if (PQstatus(conn) != CONNECTION_OK) {
    *error = "cannot connect to " + DescribeStore(store) + ": " + PQerrorMessage(conn);
    PQfinish(conn);
    return kServerUnreachable;
  }
  // A hub's schema is the one that holds its settings.
  PgResult r(PQexec(conn,
                    "SELECT table_schema FROM information_schema.tables WHERE table_name = 'xsphub_settings'"
                    " ORDER BY table_schema"));
  int st = r.ok() ? kOk : StatusOfPostgres(conn, r.get(), error);
  if (st == kOk)
    for (int i = 0; i < PQntuples(r.get()); ++i)
      if (ValidHubName(PQgetvalue(r.get(), i, 0))) hubs->push_back(PQgetvalue(r.get(), i, 0));
  PQfinish(conn);
  return st;
}

}  // namespace hubstore
