// The SQLite side both load-benchmark baselines share: one client
// connection's database connection and its statements, each prepared once
// (SQLITE_PREPARE_PERSISTENT), then reset and cleared for the next use.
#ifndef XSP_BENCH_BASELINE_QUERY_STORE_H_
#define XSP_BENCH_BASELINE_QUERY_STORE_H_

#include <sqlite3.h>

#include <cstdio>

#include "bench/baseline/demo_queries.h"

namespace demo_queries {

// One client connection's SQLite connection and its prepared statements.
class Store {
 public:
  Store(const char* file, int busyMs) {
    if (sqlite3_open_v2(file, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      fprintf(stderr, "cannot open %s: %s\n", file, db_ ? sqlite3_errmsg(db_) : "out of memory");
      return;
    }
    sqlite3_busy_timeout(db_, busyMs);
  }
  ~Store() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Query q's statement, ready to bind; null on failure (see Error).
  sqlite3_stmt* Statement(int q) {
    sqlite3_stmt*& stmt = statements_[q];
    if (!stmt) {
      if (sqlite3_prepare_v3(db_, kQueries[q].sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    } else {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
    return stmt;
  }
  const char* Error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[kQueryCount] = {};
};

}  // namespace demo_queries

#endif  // XSP_BENCH_BASELINE_QUERY_STORE_H_
