/*
 * Copies a hub by pulling rows from one store into another through a common interface, Side, with
 * an SQLite and a PostgreSQL form. CopyHub makes the target hub, begins a transaction on both
 * sides and walks the table list; for each table the target's Replace asks for rows, and the
 * source's Read feeds them one by one into the target's sink. Values travel as text, with an empty
 * optional for NULL. A status other than kOk stops the walk, and the sides' destructors roll back
 * what was not committed.
 */
#include "hubstore/hub_copy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hubstore/postgres_access.h"
#include "hubstore/postgres_store.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"

namespace hubstore {

namespace {

using Row = std::vector<std::optional<std::string>>;
using RowSink = std::function<int(const Row&)>;

// One table's part of the copy: its name, the columns copied, and the
// order its rows came in on each side.
struct CopiedTable {
  std::string name;
  std::vector<std::string> columns;  // as they are written, quoted
  std::string sqliteOrder, postgresOrder;
  // Each is a whole clause, pasted after the table name by Read and by the DELETE in Replace
  // alike, so a row kept out of the copy also survives in the target.
  std::string sqliteWhere, postgresWhere;  // rows left out
};

std::vector<CopiedTable> TablesToCopy(const Schema& schema) {
  std::vector<CopiedTable> out;
  for (const TableDef& t : schema.tables()) {
    if (t.view) continue;
    // rowid and xsphub_row give the order but are not copied; inserting in that order is what
    // carries it over.
    CopiedTable current{PgIdentifier(t.name), {}, "rowid", "xsphub_row", "", ""};
    for (const ColumnDef& c : t.columns) current.columns.push_back(PgIdentifier(c.name));
    CopiedTable history = current;
    history.name = PgIdentifier(t.historyName());
    history.columns.insert(history.columns.begin(), "\"WRITETIME\"");
    out.push_back(current);
    out.push_back(history);
  }
  out.push_back({"xsphub_properties", {"id", "value"}, "id", "id", "", ""});
  // The role belongs to the store the hub lives in.
  out.push_back({"xsphub_settings", {"name", "value"}, "name", "name", " WHERE name <> 'role'", " WHERE name <> 'role'"});
  out.push_back({"xsphub_users", {"name", "hash"}, "name", "name", "", ""});
  // The id sorts the log but is not carried over. The user column is quoted because its name is a
  // reserved word in PostgreSQL.
  out.push_back({"xsphub_commands", {"time", "tablename", "\"user\"", "command", "rc", "message"}, "id", "id", "", ""});
  return out;
}

std::string Joined(const std::vector<std::string>& columns) {
  std::string s;
  for (const std::string& c : columns) s += (s.empty() ? "" : ",") + c;
  return s;
}

// The two sides, each a store of either kind.
class Side {
 public:
  virtual ~Side() = default;
  // Passes rows to sink one at a time and ends at the first status other than kOk, which it
  // returns. The Row is reused for the next one, so a sink must not keep a reference to it.
  virtual int Read(const CopiedTable& t, const RowSink& sink, std::string* error) = 0;
  virtual int Replace(const CopiedTable& t, const std::function<int(const RowSink&)>& rows, std::string* error) = 0;
  virtual int Begin(bool snapshot, std::string* error) = 0;
  virtual int Commit(std::string* error) = 0;
};

class SqliteSide : public Side {
 public:
  // db_ is borrowed from c_, which must stay declared first so that it is set before db_ is read
  // from it.
  explicit SqliteSide(std::unique_ptr<Connection> c) : c_(std::move(c)), db_(DatabaseOf(*c_)) {}
  ~SqliteSide() override {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // A plain BEGIN takes its snapshot at the first SELECT; IMMEDIATE claims the write lock at once,
  // so a competing writer shows up before a row is deleted.
  int Begin(bool snapshot, std::string* error) override { return Exec(snapshot ? "BEGIN" : "BEGIN IMMEDIATE", error); }
  int Commit(std::string* error) override { return Exec("COMMIT", error); }
  int Read(const CopiedTable& t, const RowSink& sink, std::string* error) override {
    sqlite3_stmt* s = nullptr;
    std::string sql = "SELECT " + Joined(t.columns) + " FROM " + t.name + t.sqliteWhere + " ORDER BY " + t.sqliteOrder;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    int st = kOk;
    Row row(t.columns.size());
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    // The loop steps once more after a refused row, but st keeps the sink's status and the check
    // below then leaves its message alone. A failed prepare skips the loop and is reported there
    // too.
    for (; rc == SQLITE_ROW && st == kOk; rc = sqlite3_step(s)) {
      for (size_t i = 0; i < t.columns.size(); ++i) {
        // The text is fetched before its length because the fetch may convert the value: an
        // integer 17 becomes two bytes of decimal text.
        const unsigned char* v = sqlite3_column_text(s, int(i));
        if (v) row[i] = std::string(reinterpret_cast<const char*>(v), size_t(sqlite3_column_bytes(s, int(i))));
        else row[i].reset();
      }
      st = sink(row);
    }
    if (st == kOk && rc != SQLITE_DONE) {
      *error = std::string(sqlite3_errmsg(db_)) + " in: " + sql;
      st = StatusOfSqlite(rc) == kOk ? kSqlError : StatusOfSqlite(rc);
    }
    sqlite3_finalize(s);
    return st;
  }
  int Replace(const CopiedTable& t, const std::function<int(const RowSink&)>& rows, std::string* error) override {
    int st = Exec("DELETE FROM " + t.name + t.sqliteWhere, error);
    if (st != kOk) return st;
    std::string marks;
    for (size_t i = 0; i < t.columns.size(); ++i) marks += i ? ",?" : "?";
    sqlite3_stmt* s = nullptr;
    std::string sql = "INSERT INTO " + t.name + "(" + Joined(t.columns) + ") VALUES(" + marks + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      *error = std::string(sqlite3_errmsg(db_)) + " in: " + sql;
      sqlite3_finalize(s);
      return kSqlError;
    }
    st = rows([&](const Row& row) {
      // SQLite refuses new bindings on a statement that was stepped and not reset. Bindings
      // outlast the reset, hence the explicit NULL below, without which a missing value would
      // repeat the previous row's.
      sqlite3_reset(s);
      // Column affinity turns integer texts into integers.
      for (size_t i = 0; i < row.size(); ++i)
        if (row[i]) sqlite3_bind_text(s, int(i) + 1, row[i]->data(), int(row[i]->size()), SQLITE_TRANSIENT);
        else sqlite3_bind_null(s, int(i) + 1);
      if (sqlite3_step(s) == SQLITE_DONE) return int(kOk);
      *error = std::string(sqlite3_errmsg(db_)) + " in: " + sql;
      return int(kSqlError);
    });
    sqlite3_finalize(s);
    return st;
  }

 private:
  int Exec(const std::string& sql, std::string* error) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return kOk;
    *error = std::string(msg ? msg : sqlite3_errstr(rc)) + " in: " + sql;
    sqlite3_free(msg);
    return StatusOfSqlite(rc) == kOk ? kSqlError : StatusOfSqlite(rc);
  }
  std::unique_ptr<Connection> c_;
  sqlite3* db_;
};

// COPY's text form of one value.
void AppendCopyText(std::string* line, const std::optional<std::string>& v) {
  // An unescaped \N marks NULL. A value that itself reads \N leaves here with its backslash
  // doubled, so the two stay distinct; tab and newline are escaped because they end a column and a
  // row.
  if (!v) {
    *line += "\\N";
    return;
  }
  for (char c : *v) {
    switch (c) {
      case '\\': *line += "\\\\"; break;
      case '\n': *line += "\\n"; break;
      case '\r': *line += "\\r"; break;
      case '\t': *line += "\\t"; break;
      default: *line += c;
    }
  }
}

class PostgresSide : public Side {
 public:
  PostgresSide(PGconn* conn, const std::string& hub) : conn_(conn), hub_(hub) {}
  ~PostgresSide() override {
    // Any state but idle, a failed transaction included, gets a ROLLBACK before the connection is
    // closed.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
    PQfinish(conn_);
  }
  int Begin(bool snapshot, std::string* error) override {
    // REPEATABLE READ keeps one snapshot for the whole transaction, where PostgreSQL's default
    // takes a new one for each statement. SET LOCAL lasts until the transaction ends, so it has to
    // follow BEGIN; it makes the bare table names resolve in the hub's schema.
    int st = Exec(snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN", error);
    if (st == kOk) st = Exec("SET LOCAL search_path TO " + PgIdentifier(hub_), error);
    return st;
  }
  int Commit(std::string* error) override { return Exec("COMMIT", error); }
  int Read(const CopiedTable& t, const RowSink& sink, std::string* error) override {
    std::string sql = "SELECT " + Joined(t.columns) + " FROM " + t.name + t.postgresWhere + " ORDER BY " + t.postgresOrder;
    // The whole table is held in memory before its first row reaches the sink.
    PgResult r(PQexec(conn_, sql.c_str()));
    if (!r.ok()) return Failed(r.get(), sql, error);
    Row row(t.columns.size());
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      for (int j = 0; j < int(t.columns.size()); ++j)
        if (PQgetisnull(r.get(), i, j)) row[j].reset();
        else row[j] = std::string(PQgetvalue(r.get(), i, j), size_t(PQgetlength(r.get(), i, j)));
      if (int st = sink(row)) return st;
    }
    return kOk;
  }
  int Replace(const CopiedTable& t, const std::function<int(const RowSink&)>& rows, std::string* error) override {
    int st = Exec("DELETE FROM " + t.name + t.postgresWhere, error);
    if (st != kOk) return st;
    const std::string sql = "COPY " + t.name + "(" + Joined(t.columns) + ") FROM STDIN";
    PgResult start(PQexec(conn_, sql.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return Failed(start.get(), sql, error);
    std::string line;
    st = rows([&](const Row& row) {
      line.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] && row[i]->find('\0') != std::string::npos) {
          *error = "a value of " + t.name + " holds a NUL character, which PostgreSQL text cannot";
          return int(kBadArgument);
        }
        if (i) line += '\t';
        AppendCopyText(&line, row[i]);
      }
      line += '\n';
      // A result of 1 means that the line was queued; the server's verdict on the rows comes with
      // the result read after the copy ends.
      return PQputCopyData(conn_, line.data(), int(line.size())) == 1 ? int(kOk) : int(kServerLost);
    });
    // The connection stays in copy mode until this call, so refused rows must lead here too. A
    // non-null message makes the server fail the COPY; the results are then read to the last so
    // that the connection can take another command.
    PQputCopyEnd(conn_, st == kOk ? nullptr : "copy abandoned");
    PgResult end(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    // An error from the reader or the sink wins over the server's report of the abandoned copy.
    if (st != kOk) return st;
    if (!end.ok()) return Failed(end.get(), sql, error);
    return kOk;
  }

 private:
  int Exec(const std::string& sql, std::string* error) {
    PgResult r(PQexec(conn_, sql.c_str()));
    return r.ok() ? kOk : Failed(r.get(), sql, error);
  }
  int Failed(const PGresult* r, const std::string& sql, std::string* error) {
    int st = StatusOfPostgres(conn_, r, error);
    *error += " in: " + sql.substr(0, 200);
    return st;
  }
  PGconn* conn_;
  std::string hub_;
};

// The store's own connection (the owner's, not the hub's role).
std::unique_ptr<Side> OpenSide(const std::string& store, const std::string& hub, int busyMs, std::string* error,
                               int* status) {
  if (IsPostgresStore(store)) {
    PGconn* conn = ConnectPostgres(store);
    // A failed connection is still an object to be freed, and its message must be copied out
    // before PQfinish.
    if (PQstatus(conn) != CONNECTION_OK) {
      *error = "cannot connect to " + DescribeStore(store) + ": " + PQerrorMessage(conn);
      PQfinish(conn);
      *status = kServerUnreachable;
      return nullptr;
    }
    return std::unique_ptr<Side>(new PostgresSide(conn, hub));
  }
  std::unique_ptr<Connection> c = Connection::Open(HubFile(store, hub), busyMs, status, error);
  if (!c) return nullptr;
  return std::unique_ptr<Side>(new SqliteSide(std::move(c)));
}

// The source's table descriptions and node, through a hub connection.
int SourceSchema(const std::string& store, const std::string& hub, int busyMs, Schema* schema, std::string* error) {
  int st = kOk;
  std::unique_ptr<Connection> c = IsPostgresStore(store) ? Connection::OpenPostgres(store, hub, &st, error)
                                                         : Connection::Open(HubFile(store, hub), busyMs, &st, error);
  if (!c) return st;
  return LoadSchema(c.get(), schema, error);
}

}  // namespace

int CopyHub(const std::string& fromStore, const std::string& toStore, const std::string& hub, int busyMs,
            std::string* error) {
  Schema schema;
  int st = SourceSchema(fromStore, hub, busyMs, &schema, error);
  if (st != kOk) return st;
  // The hub is made before the copying transaction begins, so a later rollback undoes the copied
  // rows but not this step.
  st = IsPostgresStore(toStore) ? CreatePostgresHub(toStore, hub, schema, schema.hubNode, error)
                                : CreateHub(toStore, hub, schema, schema.hubNode, error);
  if (st != kOk) return st;
  std::unique_ptr<Side> from = OpenSide(fromStore, hub, busyMs, error, &st);
  if (!from) return st;
  std::unique_ptr<Side> to = OpenSide(toStore, hub, busyMs, error, &st);
  if (!to) return st;
  st = from->Begin(true, error);
  if (st == kOk) st = to->Begin(false, error);
  for (const CopiedTable& t : TablesToCopy(schema)) {
    if (st != kOk) break;
    st = to->Replace(t, [&](const RowSink& sink) { return from->Read(t, sink, error); }, error);
  }
  // The source needs no commit: it was just read, and its destructor ends the transaction.
  if (st == kOk) st = to->Commit(error);
  return st;
}

}  // namespace hubstore
