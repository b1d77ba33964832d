// A demo hub store in a temporary directory, and a hub object for it, for
// tests and benchmarks of the request engine. With XSP_TEST_STORE=postgres
// the hub, made as a file, is copied into a database of the test program's
// PostgreSQL server and served from there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_schema.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/hub.h"
#include "hubstore/demo.h"
#include "hubstore/hub_copy.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

#ifndef XSP_TEST_SOURCE_DIR
#define XSP_TEST_SOURCE_DIR "."
#endif

namespace engine_test {

// The gateway's own attribute files back the catalog (set before the
// catalog is first used).
inline void useShippedAttributes() {
  std::string dir = std::string(XSP_TEST_SOURCE_DIR) + "/share/attr";
  setenv("QX_ATTRLIB", dir.c_str(), 1);
}

class DemoHub {
 public:
  static constexpr const char* kHub = "HUB1";
  static constexpr const char* kNode = "HUBNODE";

  // Empty error means the store is ready.
  DemoHub() {
    useShippedAttributes();
    WSQL_InstallHubCacheLogic();
    if (temp_.path().empty()) {
      error = "cannot make a temporary directory";
      return;
    }
    dir = temp_.path();
    hubstore::Schema schema;
    hubstore::SchemaFromCatalog(WSQL_GetCatalog(), &schema);
    if (hubstore::CreateHub(dir, kHub, schema, kNode, &error) != hubstore::kOk) return;
    int status = 0;
    auto c = hubstore::Connection::Open(hubstore::HubFile(dir, kHub), 5000, &status, &error);
    if (!c) return;
    if (hubstore::FillDemo(hubstore::DatabaseOf(*c), schema, kNode, &error) != hubstore::kOk) return;
    c.reset();
    store = dir;
    const char* kind = getenv("XSP_TEST_STORE");
    if (kind && std::string(kind) == "postgres") {
      xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
      if (!server.available()) {
        error = server.why();
        return;
      }
      store = server.NewDatabase("engine", &error);
      if (store.empty() || hubstore::CopyHub(dir, store, kHub, 5000, &error) != hubstore::kOk) return;
      postgres = true;
    }
    DSC1_SetHubStore(store.c_str());
    hub.reset(new WSQL_Hub(kHub, "soap", kHub, nullptr));
    error.clear();
  }
  ~DemoHub() {
    hub.reset();
    DSC1_Quiesce();
    DSC1_SetHubStore(nullptr);
  }
  // Runs SQL text on the hub database directly (fixtures only; names
  // quoted, as PostgreSQL keeps the case only of quoted names).
  bool exec(const std::string& sql) {
    if (postgres)
      return xsp_test::PostgresServer::Shared().Execute(store, "SET search_path TO \"" + std::string(kHub) + "\"; " + sql,
                                                        &error);
    int status = 0;
    auto c = hubstore::Connection::Open(hubstore::HubFile(dir, kHub), 5000, &status, &error);
    if (!c) return false;
    char* message = nullptr;
    bool ok = sqlite3_exec(hubstore::DatabaseOf(*c), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (message) {
      error = message;
      sqlite3_free(message);
    }
    return ok;
  }
  // Removed last, once nothing has the store open.
  xsp_test::TempDir temp_{"engine"};
  std::string dir;
  std::string store;  // dir, or the PostgreSQL store the hub was copied into
  bool postgres = false;
  std::string error = "not set up";
  std::unique_ptr<WSQL_Hub> hub;
};

}  // namespace engine_test
