// Fuzzes the hub dialect translator. Whatever the text, the translator must
// not crash, and what it accepts must be exactly one SELECT, INSERT, UPDATE
// or DELETE that touches only the hub's own tables and a few functions:
// every translation is prepared against a database of those tables under an
// authorizer that aborts on anything else.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hubstore/translator.h"

namespace {

hubstore::Schema MakeSchema() {
  using hubstore::ColumnDef;
  using hubstore::TableDef;
  hubstore::Schema s;
  TableDef cpu{"XLZ.CPU", "XLZ", "OS_CPU",
               {{"ORIGINNODE", 452, 32, 0}, {"CPUID", 496, 4, 0}, {"NAME", 1022, 64, 0}, {"STATE", 452, 1, 0}}, false};
  TableDef sit{"Q9SRV.TSITDESC", "Q9SRV", "Situation", {{"SITNAME", 452, 32, 0}, {"TEXT", 1022, 64, 0}}, false};
  TableDef lst{"Q9SRV.TNODELST", "Q9SRV", "Node_List", {{"NODELIST", 452, 32, 0}, {"NODE", 452, 32, 0}}, false};
  TableDef cmd{"Q9SRV.CLACTRMT", "Q9SRV", "Command",
               {{"ACTSECURE", 452, 10, 0}, {"CLCMD", 452, 400, 0}, {"RC", 496, 4, 0}, {"MESSAGE", 1022, 64, 0}}, false};
  s.add(cpu);
  s.add(sit);
  s.add(lst);
  s.add(cmd);
  s.hubNode = "HUB";
  return s;
}

const char* const kFunctions[] = {"count", "min",  "max",   "sum",   "avg",    "upper", "lower",   "length",
                                  "trim",  "rtrim", "ltrim", "substr", "abs", "coalesce", "like"};

int gWrites = 0;

int Authorize(void*, int action, const char* a, const char* b, const char* db, const char*) {
  if (db && strcmp(db, "main") != 0) abort();
  switch (action) {
    case SQLITE_SELECT: return SQLITE_OK;
    case SQLITE_READ:
      if (!a || strchr(a, '.') == nullptr) abort();  // only qualified hub tables
      return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (!a || strchr(a, '.') == nullptr) abort();
      ++gWrites;
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      for (const char* f : kFunctions)
        if (b && strcasecmp(b, f) == 0) return SQLITE_OK;
      abort();
    default: abort();
  }
}

sqlite3* OpenDb() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  const char* ddl =
      "CREATE TABLE \"XLZ.CPU\"(ORIGINNODE, CPUID INTEGER, NAME, STATE);"
      "CREATE TABLE \"XLZ.CPU$HIST\"(WRITETIME, ORIGINNODE, CPUID INTEGER, NAME, STATE);"
      "CREATE TABLE \"Q9SRV.TSITDESC\"(SITNAME, TEXT);"
      "CREATE TABLE \"Q9SRV.TSITDESC$HIST\"(WRITETIME, SITNAME, TEXT);"
      "CREATE TABLE \"Q9SRV.TNODELST\"(NODELIST, NODE);"
      "CREATE TABLE \"Q9SRV.TNODELST$HIST\"(WRITETIME, NODELIST, NODE);"
      "CREATE TABLE \"Q9SRV.CLACTRMT\"(ACTSECURE, CLCMD, RC INTEGER, MESSAGE);"
      "CREATE TABLE \"Q9SRV.CLACTRMT$HIST\"(WRITETIME, ACTSECURE, CLCMD, RC INTEGER, MESSAGE);"
      "INSERT INTO \"XLZ.CPU\" VALUES('N1', 1, 'x', 'A');";
  sqlite3_exec(db, ddl, nullptr, nullptr, nullptr);
  sqlite3_set_authorizer(db, Authorize, nullptr);
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hubstore::Schema schema = MakeSchema();
  static sqlite3* db = OpenDb();
  std::string text(reinterpret_cast<const char*>(data), size);
  hubstore::Translation tr;
  std::string error;
  if (!hubstore::Translate(schema, text, &tr, &error)) {
    if (error.empty() || !tr.sql.empty()) abort();
    return 0;
  }
  static const char* const kStarts[] = {"SELECT ", "INSERT INTO ", "UPDATE ", "DELETE FROM "};
  if (tr.sql.compare(0, strlen(kStarts[int(tr.kind)]), kStarts[int(tr.kind)]) != 0) abort();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  gWrites = 0;
  if (sqlite3_prepare_v2(db, tr.sql.c_str(), int(tr.sql.size()), &stmt, &tail) == SQLITE_OK && stmt) {
    if (tail && *tail) abort();  // a second statement
    if (sqlite3_bind_parameter_count(stmt) != int(tr.params.size())) abort();
    bool readonly = sqlite3_stmt_readonly(stmt) != 0;
    if ((tr.kind == hubstore::StatementKind::Select) != readonly) abort();
    if (tr.kind == hubstore::StatementKind::Select && gWrites) abort();
    // Run it with every parameter bound to a text: nothing may escape the
    // tables above (the authorizer is consulted while preparing).
    for (size_t i = 0; i < tr.params.size(); ++i) sqlite3_bind_text(stmt, int(i) + 1, "v", 1, SQLITE_STATIC);
    for (int steps = 0; steps < 100 && sqlite3_step(stmt) == SQLITE_ROW; ++steps) {
    }
  }
  sqlite3_finalize(stmt);
  if (tr.kind != hubstore::StatementKind::Select) sqlite3_exec(db, "DELETE FROM \"XLZ.CPU\" WHERE rowid > 50", nullptr, nullptr, nullptr);
  return 0;
}
