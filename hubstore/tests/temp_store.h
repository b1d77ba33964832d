// Test helpers: a temporary hub store directory (the shared one), and
// demo hubs created from the project's attribute files.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_schema.h"
#include "hubstore/demo.h"
#include "hubstore/hub_copy.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace hubstore_test {

inline std::string SourceDir() {
  const char* s = getenv("XSP_SOURCE_DIR");
  return s && *s ? s : XSP_TEST_SOURCE_DIR;
}

using xsp_test::TempDir;

inline const hubstore::Schema& ProjectSchema() {
  static hubstore::Schema schema = [] {
    hubstore::Schema s;
    std::string error;
    hubstore::SchemaFromAttributeFiles(SourceDir() + "/share/attr", &s, &error);
    return s;
  }();
  return schema;
}

// Creates hub `name` (node `node`) in dir, with the demo enterprise when asked.
inline bool MakeHub(const std::string& dir, const std::string& name, const std::string& node, bool demo,
                    std::string* error) {
  if (hubstore::CreateHub(dir, name, ProjectSchema(), node, error) != hubstore::kOk) return false;
  if (!demo) return true;
  int status = 0;
  auto c = hubstore::Connection::Open(hubstore::HubFile(dir, name), 5000, &status, error);
  if (!c) return false;
  return hubstore::FillDemo(hubstore::DatabaseOf(*c), ProjectSchema(), node, error) == hubstore::kOk;
}

// The two kinds of hub store the hub-level tests run against.
enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The backends this build tests: PostgreSQL only where the build runs the
// tests on a PostgreSQL server.
inline std::vector<Backend> TestedBackends() {
#ifdef XSP_TEST_POSTGRES
  return {Backend::Sqlite, Backend::Postgres};
#else
  return {Backend::Sqlite};
#endif
}

// A hub store of either kind for one test: a temporary directory, or a new
// database of the test program's PostgreSQL server. Hubs are made in the
// directory and, for PostgreSQL, copied into the database, so that both
// hold the same rows.
class TestStore {
 public:
  explicit TestStore(Backend backend) : backend_(backend) {}
  // Empty when the store cannot be had; why() says why (a skip message).
  bool Ready(std::string* why) {
    if (dir_.path().empty()) {
      *why = "cannot make a temporary directory";
      return false;
    }
    if (backend_ == Backend::Sqlite) {
      store_ = dir_.path();
      return true;
    }
    xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
    if (!server.available()) {
      *why = server.why();
      return false;
    }
    store_ = server.NewDatabase("hub", why);
    return !store_.empty();
  }
  bool MakeHub(const std::string& name, const std::string& node, bool demo, std::string* error) {
    if (!hubstore_test::MakeHub(dir_.path(), name, node, demo, error)) return false;
    if (backend_ == Backend::Sqlite) return true;
    int st = hubstore::CopyHub(dir_.path(), store_, name, 5000, error);
    if (st != hubstore::kOk && error->empty()) *error = "copy failed with status " + std::to_string(st);
    return st == hubstore::kOk;
  }
  // A connection as the store's own tools make one.
  std::unique_ptr<hubstore::Connection> Connect(const std::string& hub, std::string* error) {
    int status = 0;
    if (backend_ == Backend::Postgres) return hubstore::Connection::OpenPostgres(store_, hub, &status, error);
    return hubstore::Connection::Open(hubstore::HubFile(store_, hub), 5000, &status, error);
  }
  Backend backend() const { return backend_; }
  const std::string& store() const { return store_; }
  const std::string& directory() const { return dir_.path(); }

 private:
  Backend backend_;
  TempDir dir_{"store"};
  std::string store_;
};

}  // namespace hubstore_test
