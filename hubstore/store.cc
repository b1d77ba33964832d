#include "hubstore/store.h"

#include <crypt.h>
#include <nettle/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "hubstore/sqlite_access.h"
#include "hubstore/postgres_access.h"
#include "hubstore/store_shared.h"
#include "platform/file_system.h"

namespace hubstore {

const std::vector<std::pair<int, int>> kDefaultProperties = {
    {100, 630},  // version
    {110, 2026}, // build
    {103, 600},  // level
    {111, 1},
    {112, 0},    // user validation off
    {108, 1},
    {11, 1},     // national-language capacity
    {12, 1},
};

namespace {

// Passwords are hashed with the system's crypt library (yescrypt, its
// strongest default method, salted with fresh random bytes per user).
const char kHashMethod[] = "$y$";
const size_t kStatementCacheLimit = 128;
const char kReadPropertiesSql[] = "SELECT id, value FROM xsphub_properties";

// SQLite's allocation statistics take one process-wide mutex on every
// allocation, which serialises all connections of all threads; nothing here
// reads them. Set before SQLite initialises (it ignores the call after).
const int kSqliteStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

std::string QuoteIdent(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

std::string ColumnDdl(const ColumnDef& c) {
  std::string d = QuoteIdent(c.name) + " ";
  switch (c.sqlType) {
    case kTypeInteger: return d + "INTEGER";
    case kTypeNChar: return d + "NCHAR(" + std::to_string(NormalisedLength(c.sqlType, c.length)) + ") COLLATE RTRIM";
    case kTypeChar: return d + "CHAR(" + std::to_string(NormalisedLength(c.sqlType, c.length)) + ") COLLATE RTRIM";
    default: return d + "TEXT";
  }
}

int Exec(sqlite3* db, const std::string& sql, std::string* error) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = std::string(msg ? msg : sqlite3_errstr(rc)) + " in: " + sql.substr(0, 200);
    sqlite3_free(msg);
    return StatusOfSqlite(rc);
  }
  return kOk;
}

}  // namespace

std::string HubTimestamp() {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char buf[32];
  snprintf(buf, sizeof buf, "%1d%02d%02d%02d%02d%02d%02d000", (tmv.tm_year / 100) % 10, tmv.tm_year % 100,
           tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

namespace {

const char kBookkeeping[] =
    "CREATE TABLE xsphub_tables(name TEXT PRIMARY KEY, application TEXT NOT NULL, object TEXT NOT NULL,"
    " view INTEGER NOT NULL, position INTEGER NOT NULL);"
    "CREATE TABLE xsphub_columns(tablename TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, length INTEGER NOT NULL, scale INTEGER NOT NULL, PRIMARY KEY(tablename, position));"
    "CREATE TABLE xsphub_properties(id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE xsphub_settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE xsphub_users(name TEXT PRIMARY KEY, hash TEXT NOT NULL);"
    "CREATE TABLE xsphub_commands(id INTEGER PRIMARY KEY, time TEXT NOT NULL, tablename TEXT NOT NULL,"
    " user TEXT NOT NULL, command TEXT NOT NULL, rc INTEGER NOT NULL, message TEXT NOT NULL);";

// crypt_r of phrase with setting; empty when the library refuses.
std::string Crypt(const std::string& phrase, const std::string& setting) {
  std::unique_ptr<struct crypt_data> data(new struct crypt_data());
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  std::string result = out && out[0] != '*' ? out : "";
  explicit_bzero(data.get(), sizeof *data);
  return result;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string ResolveText(const Translation& tr, int index, const std::vector<InputValue>& inputs) {
  if (index < 0 || index >= int(tr.params.size())) return std::string();
  const BoundValue& v = tr.params[index];
  if (v.kind == BoundValue::Marker) {
    if (v.marker < 0 || v.marker >= int(inputs.size())) return std::string();
    const InputValue& in = inputs[v.marker];
    switch (in.kind) {
      case InputValue::Text:
      case InputValue::Blob: return in.text;
      case InputValue::Integer: return std::to_string(in.integer);
      case InputValue::Real: return std::to_string(in.real);
      default: return std::string();
    }
  }
  return v.text;
}

namespace {

bool HubTableName(const char* name) {
  return name && strncmp(name, "sqlite_", 7) != 0 && strncmp(name, "xsphub_", 7) != 0 && strchr(name, '.') != nullptr;
}

int DialectAuthorizer(void*, int action, const char* a, const char* b, const char* database, const char*) {
  static const char* const kFunctions[] = {"count", "min",  "max",   "sum",   "avg",    "upper", "lower",
                                           "length", "trim", "rtrim", "ltrim", "substr", "abs",   "coalesce", "like"};
  if (database && strcmp(database, "main") != 0) return SQLITE_DENY;
  switch (action) {
    case SQLITE_SELECT: return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: return HubTableName(a) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      for (const char* f : kFunctions)
        if (b && strcasecmp(b, f) == 0) return SQLITE_OK;
      return SQLITE_DENY;
    default: return SQLITE_DENY;
  }
}

}  // namespace

bool ValidHubName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name)
    if (!(isalnum((unsigned char)c) || strchr("_-.:@#$", c))) return false;
  return true;
}

std::string HubFile(const std::string& directory, const std::string& hub) {
  // Made for every log-on: one allocation.
  std::string file;
  file.reserve(directory.size() + hub.size() + 5);
  file.append(directory.empty() ? "." : directory).append("/").append(hub).append(".db");
  return file;
}

int IdentityOf(const std::string& file, FileIdentity* id) {
  struct stat st;
  if (xsp_fs::Current().Stat(file.c_str(), &st) != 0) return kVanished;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return kOk;
}

int StatusOfSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kBusy;
    case SQLITE_READONLY: return kReadOnly;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: return kUnreadable;
    default: return kSqlError;
  }
}

namespace {

// The directory exists (made when missing) and holds no hub of the name.
int CheckNewHubPlace(const std::string& directory, const std::string& hub, const std::string& file,
                     std::string* error) {
  struct stat st;
  if (xsp_fs::Current().Stat(directory.c_str(), &st) != 0) {
    if (xsp_fs::Current().Mkdir(directory.c_str(), 0755) != 0) {
      *error = "cannot create directory " + directory + ": " + strerror(errno);
      return kIoError;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    *error = directory + " is not a directory";
    return kIoError;
  }
  if (xsp_fs::Current().Stat(file.c_str(), &st) == 0) {
    *error = "hub " + hub + " already exists in " + directory;
    return kBadArgument;
  }
  return kOk;
}

// The status view: the latest row per situation, origin node and atom of
// the status table (created once every table exists).
std::string StatusViewDdl(const TableDef& view, const TableDef& statusTable) {
  std::string cols;
  for (const ColumnDef& c : view.columns) {
    if (!cols.empty()) cols += ",";
    cols += statusTable.columnIndex(c.name) >= 0 ? QuoteIdent(c.name) : "NULL AS " + QuoteIdent(c.name);
  }
  return "CREATE VIEW " + QuoteIdent(view.name) + " AS SELECT " + cols +
         " FROM \"Q9SRV.TSITSTSH\" WHERE rowid IN (SELECT max(rowid) FROM \"Q9SRV.TSITSTSH\""
         " GROUP BY \"SITNAME\",\"ORIGINNODE\",\"ATOMIZE\")";
}

// A table's row in xsphub_tables and its columns' rows in xsphub_columns.
int RecordTableDefinition(sqlite3* db, sqlite3_stmt* insTable, sqlite3_stmt* insColumn, const TableDef& t,
                          bool view, int position, std::string* error) {
  sqlite3_reset(insTable);
  sqlite3_bind_text(insTable, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insTable, 2, t.application.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insTable, 3, t.object.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insTable, 4, view ? 1 : 0);
  sqlite3_bind_int(insTable, 5, position);
  if (sqlite3_step(insTable) != SQLITE_DONE) {
    *error = std::string("cannot record table ") + t.name + ": " + sqlite3_errmsg(db);
    return kSqlError;
  }
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColumnDef& c = t.columns[i];
    sqlite3_reset(insColumn);
    sqlite3_bind_text(insColumn, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insColumn, 2, int(i));
    sqlite3_bind_text(insColumn, 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insColumn, 4, c.sqlType);
    sqlite3_bind_int(insColumn, 5, NormalisedLength(c.sqlType, c.length));
    sqlite3_bind_int(insColumn, 6, c.scale);
    if (sqlite3_step(insColumn) != SQLITE_DONE) {
      *error = std::string("cannot record column ") + t.name + "." + c.name + ": " + sqlite3_errmsg(db);
      return kSqlError;
    }
  }
  return kOk;
}

// A table, its history table and, for rows of agents, their node indexes.
int CreateTableWithHistory(sqlite3* db, const TableDef& t, std::string* error) {
  std::string cols;
  for (const ColumnDef& c : t.columns) cols += (cols.empty() ? "" : ",") + ColumnDdl(c);
  int status = Exec(db, "CREATE TABLE " + QuoteIdent(t.name) + "(" + cols + ")", error);
  if (status == kOk)
    status = Exec(db, "CREATE TABLE " + QuoteIdent(t.historyName()) + "(\"WRITETIME\" CHAR(16) COLLATE RTRIM," +
                          cols + ")",
                  error);
  if (status == kOk && t.nodeScoped()) {
    status = Exec(db, "CREATE INDEX " + QuoteIdent(t.name + "@ORIGINNODE") + " ON " + QuoteIdent(t.name) +
                          "(\"ORIGINNODE\")",
                  error);
    if (status == kOk)
      status = Exec(db, "CREATE INDEX " + QuoteIdent(t.historyName() + "@ORIGINNODE") + " ON " +
                            QuoteIdent(t.historyName()) + "(\"ORIGINNODE\",\"WRITETIME\")",
                    error);
  }
  return status;
}

// Every table of the schema, recorded and created; the status views last.
int CreateTables(sqlite3* db, const Schema& schema, std::string* error) {
  const TableDef* statusTable = schema.find("Q9SRV.TSITSTSH");
  std::vector<std::string> views;
  sqlite3_stmt* insTable = nullptr;
  sqlite3_stmt* insColumn = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO xsphub_tables VALUES(?,?,?,?,?)", -1, &insTable, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO xsphub_columns VALUES(?,?,?,?,?,?)", -1, &insColumn, nullptr);
  int status = kOk;
  int position = 0;
  for (const TableDef& t : schema.tables()) {
    ++position;
    bool view = t.view || (statusTable && Upper(t.name) == "Q9SRV.ISITSTSH");
    status = RecordTableDefinition(db, insTable, insColumn, t, view, position, error);
    if (status != kOk) break;
    if (view) {
      views.push_back(StatusViewDdl(t, *statusTable));
      continue;
    }
    status = CreateTableWithHistory(db, t, error);
    if (status != kOk) break;
  }
  sqlite3_finalize(insTable);
  sqlite3_finalize(insColumn);
  for (const std::string& v : views)
    if (status == kOk) status = Exec(db, v, error);
  return status;
}

// The default properties and the hub's name and node.
int WriteHubDefaults(sqlite3* db, const std::string& hub, const std::string& nodeId, std::string* error) {
  int status = kOk;
  for (const auto& p : kDefaultProperties)
    if (status == kOk)
      status = Exec(db, "INSERT INTO xsphub_properties VALUES(" + std::to_string(p.first) + "," +
                            std::to_string(p.second) + ")",
                    error);
  if (status == kOk) status = WriteSetting(db, "name", hub);
  if (status == kOk) status = WriteSetting(db, "node", nodeId.empty() ? hub : nodeId);
  return status;
}

// The hub's catalog of tables, as SYSTEM.SYSTABLES shows it (when the schema
// has that table with its name columns).
int FillSystemTables(sqlite3* db, const Schema& schema, std::string* error) {
  const TableDef* systables = schema.find("SYSTEM.SYSTABLES");
  if (!systables || systables->columnIndex("APPL_NAME") < 0 || systables->columnIndex("TABL_NAME") < 0) return kOk;
  bool withObject = systables->columnIndex("OBJ_NAME") >= 0;
  sqlite3_stmt* ins = nullptr;
  std::string sql = std::string("INSERT INTO \"SYSTEM.SYSTABLES\"(\"APPL_NAME\",\"TABL_NAME\"") +
                    (withObject ? ",\"OBJ_NAME\") VALUES(?,?,?)" : ") VALUES(?,?)");
  sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr);
  int status = kOk;
  for (const TableDef& t : schema.tables()) {
    sqlite3_reset(ins);
    std::string unq = t.unqualifiedName();
    sqlite3_bind_text(ins, 1, t.application.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, unq.c_str(), -1, SQLITE_TRANSIENT);
    if (withObject) sqlite3_bind_text(ins, 3, t.object.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) {
      *error = std::string("cannot fill SYSTEM.SYSTABLES: ") + sqlite3_errmsg(db);
      status = kSqlError;
      break;
    }
  }
  sqlite3_finalize(ins);
  return status;
}

// Writes the whole hub into an open, empty database in one transaction.
int BuildHub(sqlite3* db, const std::string& hub, const Schema& schema, const std::string& nodeId,
             std::string* error) {
  int status = Exec(db, "PRAGMA journal_mode=WAL", error);
  if (status == kOk) status = Exec(db, "BEGIN", error);
  if (status == kOk) status = Exec(db, kBookkeeping, error);
  if (status == kOk) status = CreateTables(db, schema, error);
  if (status == kOk) status = WriteHubDefaults(db, hub, nodeId, error);
  if (status == kOk) status = FillSystemTables(db, schema, error);
  if (status == kOk) status = Exec(db, "COMMIT", error);
  return status;
}

}  // namespace

int CreateHub(const std::string& directory, const std::string& hub, const Schema& schema, const std::string& nodeId,
              std::string* error) {
  if (!ValidHubName(hub)) {
    *error = "not a valid hub name: " + hub;
    return kBadArgument;
  }
  if (schema.empty()) {
    *error = "no tables to create (no attribute files read)";
    return kBadArgument;
  }
  std::string file = HubFile(directory, hub);
  if (int placed = CheckNewHubPlace(directory, hub, file, error)) return placed;
  // Built under a temporary name and linked into place, so that a half-made
  // hub is never visible under the hub's name.
  std::string temp = file + ".new" + std::to_string(getpid());
  xsp_fs::Current().Unlink(temp.c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot create " + temp + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return kIoError;
  }
  int status = BuildHub(db, hub, schema, nodeId, error);
  sqlite3_close(db);
  if (status == kOk && xsp_fs::Current().Link(temp.c_str(), file.c_str()) != 0) {
    *error = "cannot create " + file + ": " + strerror(errno);
    status = kIoError;
  }
  xsp_fs::Current().Unlink(temp.c_str());
  xsp_fs::Current().Unlink((temp + "-wal").c_str());
  xsp_fs::Current().Unlink((temp + "-shm").c_str());
  return status;
}

namespace {

// A file name as an SQLite URI, with the characters that URIs give a
// meaning escaped.
std::string FileUri(const std::string& file, const char* query) {
  std::string uri = "file:";
  for (char c : file) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + query;
}

// Whether the write-ahead log beside a database holds anything.
bool LogHoldsFrames(const std::string& file) {
  struct stat st;
  return xsp_fs::Current().Stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

int Connection::OpenAs(const std::string& file, const std::string& uri, int flags, int busyMs, int* sqliteRc,
                       std::string* error) {
  if (sqlite_->db) sqlite3_close_v2(sqlite_->db);
  sqlite_->db = nullptr;
  *sqliteRc = sqlite3_open_v2(uri.c_str(), &sqlite_->db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  if (*sqliteRc != SQLITE_OK) {
    *error = "cannot open " + file + ": " + (sqlite_->db ? sqlite3_errmsg(sqlite_->db) : sqlite3_errstr(*sqliteRc));
    return kUnreadable;
  }
  // SQLite holds the file open but has read nothing yet (and opened no
  // log): make sure it is the file asked for.
  int moved = 0;
  if (sqlite3_file_control(sqlite_->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) moved = 0;
  FileIdentity now;
  if (moved || IdentityOf(file, &now) != kOk || now != identity_) {
    *error = file + " was replaced while it was being opened";
    return kReplaced;
  }
  sqlite3_busy_timeout(sqlite_->db, busyMs);
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(sqlite_->db, "SELECT value FROM xsphub_settings WHERE name='name'", -1, &probe, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe);
  sqlite3_finalize(probe);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *sqliteRc = sqlite3_extended_errcode(sqlite_->db);
    *error = file + " is not a hub database: " + sqlite3_errmsg(sqlite_->db);
    return StatusOfSqlite(rc) == kBusy ? kBusy : kUnreadable;
  }
  readOnly_ = sqlite3_db_readonly(sqlite_->db, "main") == 1;
  return kOk;
}

std::unique_ptr<Connection> Connection::Open(const std::string& file, int busyMs, int* status, std::string* error,
                                             const FileIdentity* expected) {
  std::unique_ptr<Connection> c(new Connection());
  if (IdentityOf(file, &c->identity_) != kOk) {
    *status = kVanished;
    *error = "no hub database " + file;
    return nullptr;
  }
  if (expected && *expected != c->identity_) {
    *status = kReplaced;
    *error = "hub database " + file + " was replaced";
    return nullptr;
  }
  int rc = SQLITE_OK;
  *status = c->OpenAs(file, FileUri(file, ""), SQLITE_OPEN_READWRITE, busyMs, &rc, error);
  // A store that cannot be written: a read-only file (SQLite opens it
  // read-only by itself) or a directory that cannot take the log and its
  // index. Read-only mode shares an index that exists; immutable mode needs
  // none and is exact while no log holds frames (nothing can write one).
  const int primary = rc & 0xff;
  bool immutable = false;
  if (*status == kUnreadable && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)) {
    std::string why;
    *status = c->OpenAs(file, FileUri(file, "?mode=ro"), SQLITE_OPEN_READONLY, busyMs, &rc, &why);
    if (*status == kUnreadable && !LogHoldsFrames(file)) {
      immutable = true;
      *status = c->OpenAs(file, FileUri(file, "?immutable=1"), SQLITE_OPEN_READONLY, busyMs, &rc, &why);
    }
    if (*status != kOk) *error += "; read-only: " + why;
  }
  if (*status != kOk) return nullptr;
  // An immutable database has no log index (and never changes).
  c->sqlite_->walMode = !immutable && InWalMode(c->sqlite_->db);
  return c;
}

Connection::Connection() : sqlite_(new Sqlite()) {}

Connection::~Connection() {
  if (postgres_) ClosePostgres(this);
  for (auto& e : sqlite_->cache) sqlite3_finalize(e.second);
  for (auto& e : sqlite_->own) sqlite3_finalize(e.second);
  if (sqlite_->db) sqlite3_close_v2(sqlite_->db);
}

sqlite3_stmt* CachedStatement(Connection& c, const std::string& sql, std::string* error) {
  auto& s = ConnectionSqlite::Of(c);
  auto it = s.cache.find(sql);
  if (it != s.cache.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  if (s.cache.size() >= kStatementCacheLimit) {
    for (auto& e : s.cache) sqlite3_finalize(e.second);
    s.cache.clear();
  }
  sqlite3_stmt* stmt = nullptr;
  // Translated statements may only read and write the hub's own tables:
  // the authorizer refuses everything else while they are prepared.
  sqlite3_set_authorizer(s.db, DialectAuthorizer, nullptr);
  int rc = sqlite3_prepare_v3(s.db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  sqlite3_set_authorizer(s.db, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = sqlite3_errmsg(s.db);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  s.cache[sql] = stmt;
  return stmt;
}

sqlite3_stmt* OwnStatement(Connection& c, const char* sql, std::string* error) {
  auto& s = ConnectionSqlite::Of(c);
  auto it = s.own.find(sql);
  if (it != s.own.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(s.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    *error = sqlite3_errmsg(s.db);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  s.own[sql] = stmt;
  return stmt;
}

int LoadSchema(sqlite3* db, Schema* schema, std::string* error) {
  *schema = Schema();
  sqlite3_stmt* tables = nullptr;
  sqlite3_stmt* columns = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name, application, object, view FROM xsphub_tables ORDER BY position", -1,
                              &tables, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db,
                            "SELECT name, type, length, scale FROM xsphub_columns WHERE tablename = ? "
                            "ORDER BY position",
                            -1, &columns, nullptr);
  if (rc != SQLITE_OK) {
    *error = std::string("not a hub database: ") + sqlite3_errmsg(db);
    sqlite3_finalize(tables);
    sqlite3_finalize(columns);
    return StatusOfSqlite(rc) == kBusy ? kBusy : kUnreadable;
  }
  while ((rc = sqlite3_step(tables)) == SQLITE_ROW) {
    TableDef t;
    t.name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    t.application = reinterpret_cast<const char*>(sqlite3_column_text(tables, 1));
    t.object = reinterpret_cast<const char*>(sqlite3_column_text(tables, 2));
    t.view = sqlite3_column_int(tables, 3) != 0;
    sqlite3_reset(columns);
    sqlite3_bind_text(columns, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(columns) == SQLITE_ROW) {
      ColumnDef c;
      c.name = reinterpret_cast<const char*>(sqlite3_column_text(columns, 0));
      c.sqlType = sqlite3_column_int(columns, 1);
      c.length = sqlite3_column_int(columns, 2);
      c.scale = sqlite3_column_int(columns, 3);
      t.columns.push_back(c);
    }
    schema->add(std::move(t));
  }
  int status = rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
  if (status != kOk) *error = sqlite3_errmsg(db);
  sqlite3_finalize(tables);
  sqlite3_finalize(columns);
  if (status == kOk && ReadSetting(db, "node", &schema->hubNode) != kOk) schema->hubNode.clear();
  return status;
}

int ReadSetting(sqlite3* db, const std::string& name, std::string* value) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT value FROM xsphub_settings WHERE name = ?", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
  }
  int status = kNoHub;
  if (rc == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(s, 0);
    *value = v ? reinterpret_cast<const char*>(v) : "";
    status = kOk;
  } else if (rc != SQLITE_DONE) {
    status = StatusOfSqlite(rc);
  }
  sqlite3_finalize(s);
  return status;
}

int WriteSetting(sqlite3* db, const std::string& name, const std::string& value) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO xsphub_settings VALUES(?, ?)", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
}

int ReadProperties(sqlite3* db, std::map<int, int>* properties) {
  properties->clear();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, kReadPropertiesSql, -1, &s, nullptr);
  if (rc == SQLITE_OK)
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) (*properties)[sqlite3_column_int(s, 0)] = sqlite3_column_int(s, 1);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
}

int ReadProperties(Connection* c, std::map<int, int>* properties) {
  if (c->postgres()) return PostgresProperties(c, properties);
  properties->clear();
  std::string error;
  sqlite3_stmt* s = OwnStatement(*c, kReadPropertiesSql, &error);
  if (!s) return StatusOfSqlite(sqlite3_errcode(DatabaseOf(*c)));
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) (*properties)[sqlite3_column_int(s, 0)] = sqlite3_column_int(s, 1);
  // Ends the read at once rather than when the statement is next used.
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
}

const volatile void* LogIndexOf(const Connection& c) {
  auto& s = ConnectionSqlite::Of(c);
  if (!s.logIndex && s.walMode) s.logIndex = MapLogIndex(s.db);
  return s.logIndex;
}

int Connection::Properties(const std::map<int, int>** properties) {
  if (postgres_) {
    // The server holds no version of its own to ask: read every time
    // (a log-on may go by what was read last: CheckLogon).
    int st = PostgresProperties(this, &properties_);
    if (st == kOk) *properties = &properties_;
    return st;
  }
  // Nothing was committed while the log index's mark stands: no
  // transaction (and no system call) needed to know it.
  Sqlite& own = *sqlite_;
  LogIndexMark now;
  const bool marked = ReadLogIndexMark(LogIndexOf(*this), &now);
  if (marked && own.propertiesMarked && now == own.propertiesMark) {
    *properties = &properties_;
    return kOk;
  }
  own.propertiesMarked = false;
  if (marked) {
    // Read at a state no older than the mark (taken before the read).
    propertiesVersion_ = -1;
    int st = ReadProperties(this, &properties_);
    if (st != kOk) return st;
    own.propertiesMark = now;
    own.propertiesMarked = true;
    *properties = &properties_;
    return kOk;
  }
  std::string error;
  sqlite3_stmt* s = OwnStatement(*this, "PRAGMA data_version", &error);
  if (!s) return StatusOfSqlite(sqlite3_errcode(sqlite_->db));
  int rc = sqlite3_step(s);
  const long long version = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_reset(s);
  if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
  if (version != propertiesVersion_) {
    propertiesVersion_ = -1;
    int st = ReadProperties(this, &properties_);
    if (st != kOk) return st;
    propertiesVersion_ = version;
  }
  *properties = &properties_;
  return kOk;
}

int SetValidation(sqlite3* db, bool on) {
  return Exec(db, std::string("INSERT OR REPLACE INTO xsphub_properties VALUES(112,") + (on ? "1" : "0") + ")",
              nullptr);
}

int SetProperty(sqlite3* db, int id, int value) {
  return Exec(db, "INSERT OR REPLACE INTO xsphub_properties VALUES(" + std::to_string(id) + "," +
                      std::to_string(value) + ")",
              nullptr);
}

int HashForNewUser(const std::string& user, const std::string& password, std::string* hash, std::string* error) {
  if (user.empty() || user.size() > 16) {
    *error = "a user id has 1 to 16 characters";
    return kBadArgument;
  }
  for (char c : user)
    if ((unsigned char)c <= ' ' || c == 0x7f) {
      *error = "a user id holds no blanks or control characters";
      return kBadArgument;
    }
  if (password.size() > 16) {
    *error = "a password has at most 16 characters";
    return kBadArgument;
  }
  if (password.find('\0') != std::string::npos) {
    *error = "a password holds no NUL character";
    return kBadArgument;
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  hash->clear();
  if (crypt_gensalt_rn(kHashMethod, 0, nullptr, 0, setting, sizeof setting)) *hash = Crypt(password, setting);
  if (hash->empty()) {
    *error = "cannot derive the password hash";
    return kIoError;
  }
  return kOk;
}

int AddUser(sqlite3* db, const std::string& user, const std::string& password, std::string* error) {
  std::string hash;
  if (int st = HashForNewUser(user, password, &hash, error)) return st;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO xsphub_users VALUES(?, ?)", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
}

namespace {

// The stored hash of a user, or false. With answered, whether the database
// answered (a user it does not hold, or one it does), rather than failing.
bool ReadUser(sqlite3* db, const std::string& user, std::string* hash, bool* answered = nullptr) {
  sqlite3_stmt* s = nullptr;
  bool found = false;
  int rc = sqlite3_prepare_v2(db, "SELECT hash FROM xsphub_users WHERE name = ?", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW && sqlite3_column_text(s, 0)) {
      *hash = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      found = !hash->empty();
    }
  }
  if (answered) *answered = rc == SQLITE_ROW || rc == SQLITE_DONE;
  sqlite3_finalize(s);
  return found;
}

const size_t kRememberedUserHashes = 64;

bool Matches(const std::string& stored, const std::string& password) {
  if (password.find('\0') != std::string::npos) return false;
  std::string hash = Crypt(password, stored);
  return !hash.empty() && SameText(hash, stored);
}

const size_t kRememberedLogons = 256;

}  // namespace

bool ReadUserHash(Connection* c, const std::string& user, std::string* hash) {
  if (c->postgres()) return ReadPostgresUserHash(c, user, hash);
  // Remembered while the log index's mark stands, as the properties are.
  auto& own = ConnectionSqlite::Of(*c);
  LogIndexMark now;
  if (!ReadLogIndexMark(LogIndexOf(*c), &now)) {
    own.usersMarked = false;
    own.userHashes.clear();
    return ReadUser(own.db, user, hash);
  }
  if (!own.usersMarked || now != own.usersMark) {
    own.userHashes.clear();
    own.usersMark = now;
    own.usersMarked = true;
  }
  auto known = own.userHashes.find(user);
  if (known != own.userHashes.end()) {
    *hash = known->second;
    return !hash->empty();
  }
  std::string read;
  bool answered = false;
  const bool found = ReadUser(own.db, user, &read, &answered);
  if (answered) {
    if (own.userHashes.size() >= kRememberedUserHashes) own.userHashes.clear();
    own.userHashes[user] = found ? read : std::string();
  }
  if (found) *hash = read;
  return found;
}

bool CheckUser(sqlite3* db, const std::string& user, const std::string& password) {
  std::string stored;
  return ReadUser(db, user, &stored) && Matches(stored, password);
}

// The HMAC state after the key: each log-on starts from a copy, so the key
// itself is kept in no other form.
struct LogonCache::Key {
  hmac_sha256_ctx keyed;
  ~Key() { explicit_bzero(&keyed, sizeof keyed); }
};

namespace {

bool DrawRandom(unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= size_t(n);
  }
  return true;
}

void UpdateWithLength(hmac_sha256_ctx* ctx, const std::string& part) {
  unsigned char length[8];
  uint64_t n = part.size();
  for (unsigned char& b : length) {
    b = (unsigned char)(n & 0xff);
    n >>= 8;
  }
  hmac_sha256_update(ctx, sizeof length, length);
  hmac_sha256_update(ctx, part.size(), reinterpret_cast<const uint8_t*>(part.data()));
}

// Compares in time that does not depend on where the digests differ.
bool SameDigest(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

LogonCache::LogonCache() {
  unsigned char secret[32];
  if (DrawRandom(secret, sizeof secret)) {
    auto key = std::make_unique<Key>();
    hmac_sha256_set_key(&key->keyed, sizeof secret, secret);
    key_ = std::move(key);
  }
  explicit_bzero(secret, sizeof secret);
}

LogonCache::~LogonCache() {
  xsp::MutexLock g(&mutex_);
  // An empty cache has no data to clear (and no address to pass).
  if (!remembered_.empty()) explicit_bzero(remembered_.data(), remembered_.size() * sizeof(Digest));
}

bool LogonCache::Check(Connection* c, const std::string& user, const std::string& password) {
  std::string stored;
  return ReadUserHash(c, user, &stored) && CheckStored(stored, user, password);
}

bool LogonCache::CheckStored(const std::string& stored, const std::string& user, const std::string& password) {
  if (stored.empty() || password.find('\0') != std::string::npos) return false;
  Digest entry{};
  if (key_) {
    hmac_sha256_ctx ctx = key_->keyed;
    UpdateWithLength(&ctx, stored);
    UpdateWithLength(&ctx, user);
    UpdateWithLength(&ctx, password);
    hmac_sha256_digest(&ctx, entry.size(), entry.data());
    explicit_bzero(&ctx, sizeof ctx);
    xsp::MutexLock g(&mutex_);
    for (const Digest& r : remembered_)
      if (SameDigest(r, entry)) return true;
  }
  if (!Matches(stored, password)) return false;
  if (key_) {
    xsp::MutexLock g(&mutex_);
    if (remembered_.size() >= kRememberedLogons) remembered_.erase(remembered_.begin());
    remembered_.push_back(entry);
  }
  return true;
}

bool PasswordMatches(const std::string& stored, const std::string& password) { return Matches(stored, password); }

UnconfirmedLogon::UnconfirmedLogon(std::string user, std::string password, bool validating, std::string hash) {
  xsp::MutexLock g(&mutex_);
  premise_.user = std::move(user);
  premise_.password = std::move(password);
  premise_.validating = validating;
  premise_.hash = std::move(hash);
}

UnconfirmedLogon::~UnconfirmedLogon() { Confirm(); }

bool UnconfirmedLogon::Pending(Premise* premise) const {
  xsp::MutexLock g(&mutex_);
  if (confirmed_) return false;
  *premise = premise_;
  return true;
}

void UnconfirmedLogon::Confirm() {
  xsp::MutexLock g(&mutex_);
  confirmed_ = true;
  explicit_bzero(&premise_.password[0], premise_.password.size());
  premise_.password.clear();
}

int CheckLogon(Connection* c, LogonCache* cache, const std::string& user, const std::string& password,
               bool mayDefer, bool* accepted, std::shared_ptr<UnconfirmedLogon>* unconfirmed) {
  unconfirmed->reset();
  *accepted = false;
  bool validating = false;
  std::string stored;
  if (mayDefer && c->postgres() && RememberedPostgresLogon(c, user, &validating, &stored) &&
      (!validating || cache->CheckStored(stored, user, password))) {
    *unconfirmed = std::make_shared<UnconfirmedLogon>(user, password, validating, stored);
    *accepted = true;
    return kOk;
  }
  if (c->postgres()) {
    int st = ReadPostgresLogon(c, user, &validating, &stored);
    if (st != kOk) return st;
    *accepted = !validating || cache->CheckStored(stored, user, password);
    return kOk;
  }
  const std::map<int, int>* properties = nullptr;
  int st = c->Properties(&properties);
  if (st != kOk) return st;
  auto it = properties->find(kPropValidation);
  validating = it != properties->end() && it->second == 1;
  *accepted = !validating || cache->Check(c, user, password);
  return kOk;
}

void DecideCommand(const Translation& tr, const std::vector<InputValue>& inputs, std::string* user,
                   std::string* command, CommandAnswer* answer) {
  *user = ResolveText(tr, tr.commandUser, inputs);
  *command = ResolveText(tr, tr.commandText, inputs);
  while (!user->empty() && user->back() == ' ') user->pop_back();
  while (!command->empty() && command->back() == ' ') command->pop_back();
  answer->rc = 0;
  if (command->compare(0, 7, "thresh:") == 0) answer->message = "Threshold overrides accepted";
  else if (command->compare(0, 8, "message:") == 0) answer->message = "Operator message logged";
  else answer->message = "Command logged";
}

int RunCommand(sqlite3* db, const Translation& tr, const std::vector<InputValue>& inputs, CommandAnswer* answer,
               std::string* error) {
  std::string user, command;
  DecideCommand(tr, inputs, &user, &command, answer);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT INTO xsphub_commands(time, tablename, user, command, rc, message)"
                                  " VALUES(?, ?, ?, ?, ?, ?)",
                              -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    std::string ts = HubTimestamp();
    sqlite3_bind_text(s, 1, ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, tr.table->name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, command.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 5, answer->rc);
    sqlite3_bind_text(s, 6, answer->message.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? kOk : StatusOfSqlite(rc);
}

int BindStatement(sqlite3_stmt* stmt, const Translation& tr, const std::vector<InputValue>& inputs,
                  const CommandAnswer* answer, std::string* error) {
  if (inputs.size() < tr.markers.size()) {
    *error = "the statement has " + std::to_string(tr.markers.size()) + " input markers but " +
             std::to_string(inputs.size()) + " values were given";
    return kBadInput;
  }
  for (size_t i = 0; i < tr.params.size(); ++i) {
    const BoundValue& v = tr.params[i];
    int n = int(i) + 1, rc = SQLITE_OK;
    switch (v.kind) {
      case BoundValue::Text: rc = sqlite3_bind_text(stmt, n, v.text.data(), int(v.text.size()), SQLITE_STATIC); break;
      case BoundValue::Integer: rc = sqlite3_bind_int64(stmt, n, v.integer); break;
      case BoundValue::Real: rc = sqlite3_bind_double(stmt, n, v.real); break;
      case BoundValue::Null: rc = sqlite3_bind_null(stmt, n); break;
      case BoundValue::Marker: {
        const InputValue& in = inputs[v.marker];
        switch (in.kind) {
          case InputValue::Null: rc = sqlite3_bind_null(stmt, n); break;
          case InputValue::Text:
            rc = sqlite3_bind_text(stmt, n, in.text.data(), int(in.text.size()), SQLITE_TRANSIENT);
            break;
          case InputValue::Blob:
            rc = sqlite3_bind_blob(stmt, n, in.text.data(), int(in.text.size()), SQLITE_TRANSIENT);
            break;
          case InputValue::Integer: rc = sqlite3_bind_int64(stmt, n, in.integer); break;
          case InputValue::Real: rc = sqlite3_bind_double(stmt, n, in.real); break;
        }
        break;
      }
      case BoundValue::CommandUser:
      case BoundValue::CommandText: {
        std::string text = ResolveText(tr, v.kind == BoundValue::CommandUser ? tr.commandUser : tr.commandText, inputs);
        rc = sqlite3_bind_text(stmt, n, text.data(), int(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case BoundValue::CommandRc: rc = sqlite3_bind_int(stmt, n, answer ? answer->rc : 0); break;
      case BoundValue::CommandMessage:
        rc = answer ? sqlite3_bind_text(stmt, n, answer->message.c_str(), -1, SQLITE_TRANSIENT)
                    : sqlite3_bind_null(stmt, n);
        break;
    }
    if (rc != SQLITE_OK) {
      *error = std::string("cannot bind parameter ") + std::to_string(n) + ": " + sqlite3_errstr(rc);
      return kSqlError;
    }
  }
  return kOk;
}

int Connection::Prepare(const std::string& sql, std::string* error) {
  if (postgres_) return kOk;  // prepared with its translation (PreparePostgres)
  if (CachedStatement(*this, sql, error)) return kOk;
  return StatusOfSqlite(sqlite3_errcode(sqlite_->db)) == kBusy ? kBusy : kSqlError;
}

int Connection::Prepare(const Translation& translation, std::string* error) {
  if (!postgres_) return Prepare(translation.sql, error);
  std::string name;
  return PreparePostgres(this, translation, &name, error);
}

int Connection::EmptyLog(std::string* error) {
  if (postgres_) return kOk;  // the server keeps its own log
  int rc = sqlite3_wal_checkpoint_v2(sqlite_->db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc == SQLITE_OK) return kOk;
  *error = sqlite3_errmsg(sqlite_->db);
  return StatusOfSqlite(rc);
}

int LoadSchema(Connection* c, Schema* schema, std::string* error) {
  if (c->postgres()) return LoadPostgresSchema(c, schema, error);
  return LoadSchema(DatabaseOf(*c), schema, error);
}

int ReadSetting(Connection* c, const std::string& name, std::string* value) {
  if (c->postgres()) return ReadPostgresSetting(c, name, value);
  return ReadSetting(DatabaseOf(*c), name, value);
}

int SetValidation(Connection* c, bool on, std::string* error) {
  if (c->postgres()) return SetPostgresValidation(c, on, error);
  int status = SetValidation(DatabaseOf(*c), on);
  if (status != kOk) *error = sqlite3_errmsg(DatabaseOf(*c));
  return status;
}

int AddUser(Connection* c, const std::string& user, const std::string& password, std::string* error) {
  if (c->postgres()) {
    std::string hash;
    if (int st = HashForNewUser(user, password, &hash, error)) return st;
    return AddPostgresUser(c, user, hash, error);
  }
  return AddUser(DatabaseOf(*c), user, password, error);
}


}  // namespace hubstore
