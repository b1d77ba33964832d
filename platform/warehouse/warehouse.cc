/*
 * Appends one snapshot, described by a header file and a data file, as a row of a SQLite table,
 * and reads such rows back. An export checks the table name, reads both files, parses the header
 * into columns and checks them against the record before the database is opened; the row then goes
 * in with its table in one transaction. Writer and reader share nothing but the database file, and
 * either works on a connection of its own. Export failures are traced and answered by status,
 * while the reader hands its reason back to the caller.
 */
#include "platform/warehouse/warehouse.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dsc/client_settings.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace xsp_warehouse {
namespace {

constexpr int kBusyMs = 5000;
// A header's columns may describe a record of at most this size.
constexpr int64_t kMaxRecord = 1 << 20;

struct Column {
  std::string name;
  size_t offset = 0;
  size_t length = 0;
};

// Trailing slashes are dropped first: "/a/b/" gives "/a", "/a" gives "/" and a bare "b" gives ".".
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The root already ends in its slash, so joining it plainly would give "//name".
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The name becomes both a file name and an SQL table name, so slashes, dots and quotes are refused
// here, as are null, an empty name and more than 64 characters.
bool PlainTableName(const char* table) {
  if (!table || !*table || std::strlen(table) > 64) return false;
  for (const char* p = table; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

// "NAME(char,OFFSET,LENGTH)" separated by tabs.
bool ParseHeader(const std::string& text, std::vector<Column>* columns, std::string* why) {
  size_t at = 0;
  // Also runs when at equals the size: an empty header or a trailing tab yields an empty item,
  // which is refused below.
  while (at <= text.size()) {
    size_t tab = text.find('\t', at);
    std::string item = text.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    size_t open = item.find('(');
    Column c;
    // An empty item has no '(' and stops at that test, so back() is not reached on an empty
    // string.
    if (open == 0 || open == std::string::npos || item.back() != ')' ||
        item.compare(open, 6, "(char,") != 0) {
      *why = "the header's column \"" + item.substr(0, 64) + "\" is not name(char,offset,length)";
      return false;
    }
    c.name = item.substr(0, open);
    // Takes what lies between "(char," (6 characters) and the closing ")": "A(char,0,4)" has 11
    // characters and open is 1, so 11 - 1 - 7 = 3 characters remain, "0,4".
    std::string numbers = item.substr(open + 6, item.size() - open - 7);
    size_t comma = numbers.find(',');
    int64_t offset = 0, length = 0;
    // The sum is checked too, as both numbers can pass alone: offset 1048000 with length 1000 ends
    // at 1049000, beyond 1048576.
    if (comma == std::string::npos || XSP_ParseInteger(numbers.substr(0, comma).c_str(), 0, kMaxRecord, 0, &offset) != 0 ||
        XSP_ParseInteger(numbers.substr(comma + 1).c_str(), 1, kMaxRecord, 0, &length) != 0 ||
        offset + length > kMaxRecord) {
      *why = "the header's column " + c.name + " has no offset and length in range";
      return false;
    }
    for (char ch : c.name)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == '"') {
        *why = "the header names a column with a control character or a quote";
        return false;
      }
    c.offset = size_t(offset);
    c.length = size_t(length);
    columns->push_back(c);
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return !columns->empty();
}

// A column's bytes as text: up to the first zero byte, trailing blanks
// (the record's fill) removed.
std::string ColumnText(const std::string& record, const Column& c) {
  // substr throws when the offset lies beyond the record, so the caller must have checked the
  // column against the record's size.
  std::string value = record.substr(c.offset, c.length);
  size_t zero = value.find('\0');
  if (zero != std::string::npos) value.resize(zero);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Makes one SQL identifier of the name: without quotes, SNAPSHOT.USERID would be read as column
// USERID of a table SNAPSHOT.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// "HUB1", zero, "HUB2", zero, zero becomes "HUB1,HUB2"; n + 1 steps over a name's zero byte, and
// another zero there ends the list.
std::string HubNames(const char* list) {
  std::string names;
  if (!list) return names;
  // A list longer than this is not a list of hub names.
  for (int i = 0; *list && i < 1024; ++i) {
    size_t n = strnlen(list, 256);
    names += (names.empty() ? "" : ",") + std::string(list, n);
    list += n + 1;
  }
  return names;
}

// Local time as 16 digits, the year counted from 1900 and the milliseconds fixed at 000: 24
// December 2026, 05:16:58 gives 1261224051658000.
std::string CurrentStamp() {
  time_t now = OSL1_GetTime();
  struct tm f;
  localtime_r(&now, &f);
  char text[32];
  std::snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", f.tm_year % 1000, f.tm_mon + 1, f.tm_mday,
                f.tm_hour, f.tm_min, f.tm_sec, 0);
  return text;
}

// Hands the status back so that a caller can trace and return in one statement.
int Fail(int status, const std::string& why) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "Warehouse export failed: %s", why.c_str());
  return status;
}

bool Exec(sqlite3* db, const std::string& sql, std::string* why) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *why = message ? message : sqlite3_errmsg(db);
  // SQLite allocated the text, so it is freed once copied into *why; freeing null does nothing.
  sqlite3_free(message);
  return false;
}

// Appends one row; the caller holds nothing, the database's own lock
// serialises writers of every process.
int AppendRow(const std::string& table, const std::vector<Column>& columns, const std::string& record,
              const std::string& originNode, const std::string& hubs) {
  TRC_FUNC();
  sqlite3* db = nullptr;
  const std::string path = DatabasePath();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle: its message must be read before the close that
    // releases it.
    std::string why = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return Fail(kStatusIoError, why);
  }
  // A lock held by another writer is waited for up to 5 seconds before a statement fails as busy.
  sqlite3_busy_timeout(db, kBusyMs);
  std::string writeTime;
  std::string create = "CREATE TABLE IF NOT EXISTS " + Quoted(table) +
                       " (SNAPSHOT_ID INTEGER PRIMARY KEY, WRITETIME TEXT NOT NULL, ORIGINNODE TEXT NOT NULL, "
                       "HUBS TEXT NOT NULL";
  std::string insert = "INSERT INTO " + Quoted(table) + " (WRITETIME, ORIGINNODE, HUBS";
  std::string markers = "?, ?, ?";
  std::vector<std::string> values;
  // Column list, markers and values grow together and must stay in step. WRITETIME is taken out
  // because the table already has that fixed column; naming it twice would break the CREATE.
  for (const Column& c : columns) {
    if (c.name == "WRITETIME") {
      writeTime = ColumnText(record, c);
      continue;
    }
    create += ", " + Quoted(c.name) + " TEXT";
    insert += ", " + Quoted(c.name);
    markers += ", ?";
    values.push_back(ColumnText(record, c));
  }
  // Covers a record without the column as well as one where it is blank.
  if (writeTime.empty()) writeTime = CurrentStamp();
  create += ")";
  insert += ") VALUES (" + markers + ")";

  std::string why;
  sqlite3_stmt* statement = nullptr;
  // IMMEDIATE takes the write lock at once, so waiting for other writers happens here and not
  // halfway through. The CREATE is inside the transaction, so a failed insert also undoes a table
  // made for it.
  bool ok = Exec(db, "BEGIN IMMEDIATE", &why) && Exec(db, create, &why);
  // Preparing needs the table to exist. A table from an earlier export keeps its columns, so a
  // header naming a new one fails here.
  if (ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
    ok = false;
  }
  if (ok) {
    sqlite3_bind_text(statement, 1, writeTime.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, originNode.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, hubs.c_str(), -1, SQLITE_TRANSIENT);
    // Parameters count from 1 and the first three are fixed, so values[0] binds to parameter 4.
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(statement, int(i) + 4, values[i].data(), int(values[i].size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_DONE) {
      why = sqlite3_errmsg(db);
      ok = false;
    }
  }
  // Finalized on success and failure alike, since sqlite3_close refuses a connection that still
  // has a statement; null is accepted.
  sqlite3_finalize(statement);
  ok = ok && Exec(db, "COMMIT", &why);
  // The rollback fails when BEGIN itself did, so its message goes to a separate string and why
  // keeps the first cause.
  if (!ok) {
    std::string ignored;
    Exec(db, "ROLLBACK", &ignored);
  }
  sqlite3_close(db);
  return ok ? kStatusOk : Fail(kStatusIoError, "cannot append to " + path + ": " + why);
}

}  // namespace

std::string DatabasePath() {
  const char* configured = OSL1_GetEnv("XSP_WAREHOUSE", nullptr);
  // A variable set to the empty string counts as not set.
  if (configured && *configured) return configured;
  return DatabaseBeside(dsc::StoreDirectory());
}

// A store "/var/hub/store" gives "/var/hub/warehouse.db".
std::string DatabaseBeside(const std::string& hubStore) { return Join(ParentOf(hubStore), "warehouse.db"); }

std::string Directory() { return ParentOf(DatabasePath()); }

int ListSnapshots(const std::string& database, const std::string& table, std::vector<Snapshot>* snapshots,
                  std::string* why) {
  snapshots->clear();
  if (!PlainTableName(table.c_str())) {
    *why = "not a snapshot table name: " + table;
    return kStatusBadParameter;
  }
  sqlite3* db = nullptr;
  // Opened read-only, so a missing database file is an error here and is not created.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = "cannot open " + database + ": " + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return kStatusIoError;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  sqlite3_stmt* statement = nullptr;
  int rc = kStatusOk;
  const std::string sql = "SELECT SNAPSHOT_ID, WRITETIME, ORIGINNODE, HUBS, \"SNAPSHOT.USERID\", \"SNAPSHOT.XMLDATA\" FROM " +
                          Quoted(table) + " ORDER BY SNAPSHOT_ID";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // A warehouse without the table holds no snapshots yet.
    if (!std::strstr(sqlite3_errmsg(db), "no such table")) {
      *why = sqlite3_errmsg(db);
      rc = kStatusIoError;
    }
  } else {
    auto text = [&](int i) {
      // The text is fetched before its byte count, because the fetch may convert the value and
      // change its length. SQL NULL becomes an empty string.
      const unsigned char* t = sqlite3_column_text(statement, i);
      return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(statement, i)))
               : std::string();
    };
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      Snapshot s;
      s.id = sqlite3_column_int64(statement, 0);
      s.writeTime = text(1);
      s.originNode = text(2);
      s.hubs = text(3);
      s.userId = text(4);
      s.data = text(5);
      snapshots->push_back(std::move(s));
    }
    // The loop ends on any result but a row, so an error is told from the end here; rows read
    // before it stay in *snapshots.
    if (step != SQLITE_DONE) {
      *why = sqlite3_errmsg(db);
      rc = kStatusIoError;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rc;
}

}  // namespace xsp_warehouse

int WHX_ExportHistory(uint32_t, const char* table, const void*, const void*, const void*, const void*, const void*,
                      const void*, const char* originNode, const void*, const void*, const void*,
                      const char* nameList, const void*, const void*) {
  using namespace xsp_warehouse;
  TRC_FUNC();
  // Must come before the paths are built, since the name goes into both.
  if (!PlainTableName(table)) return Fail(kStatusBadParameter, "not a snapshot table name");
  const std::string directory = Directory();
  const std::string headerFile = Join(directory, std::string(table) + ".hdr");
  const std::string dataFile = Join(directory, table);
  std::string header, record;
  if (!xsp_fs::ReadWholeFile(headerFile.c_str(), &header))
    return Fail(kStatusIoError, "cannot read " + headerFile + ": " + std::strerror(errno));
  if (!xsp_fs::ReadWholeFile(dataFile.c_str(), &record))
    return Fail(kStatusIoError, "cannot read " + dataFile + ": " + std::strerror(errno));
  std::vector<Column> columns;
  std::string why;
  if (!ParseHeader(header, &columns, &why)) return Fail(kStatusBadParameter, headerFile + ": " + why);
  // Lets ColumnText cut without a range check: a column at offset 96 with length 8 needs 104 bytes
  // and is refused for a record of 100.
  for (const Column& c : columns)
    if (c.offset + c.length > record.size())
      return Fail(kStatusBadParameter, dataFile + " is shorter than its header's column " + c.name);
  return AppendRow(table, columns, record, originNode ? std::string(originNode, strnlen(originNode, 256)) : "",
                   HubNames(nameList));
}
