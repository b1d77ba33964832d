// A demo hub store in a temporary directory, with the hubs the request
// entry tests run against:
//   hubx  - the demo enterprise, users not validated
//   hubv  - validating users (alice / secret12)
//   ghost - on the hub list, but without a database
//   hubold - without national-language support
// With XSP_TEST_STORE=postgres the hubs, made as files, are copied into a
// database of the test program's PostgreSQL server, and the gateway serves
// them from there: the same tests, on the other kind of store.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_schema.h"
#include "engine/request.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "hubstore/demo.h"
#include "hubstore/hub_copy.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "request/tests/request_test_util.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

class HubStoreEnvironment : public ::testing::Environment {
 public:
  static std::string dir;    // where the hubs were made as files
  static inline std::string store;  // the store the gateway serves them from: dir, or a PostgreSQL database
  static inline bool postgres = false;
  static WSQL_Hub* hubx;
  static WSQL_Hub* hubv;
  static WSQL_Hub* ghost;
  static WSQL_Hub* hubold;

  void SetUp() override {
    temp_ = std::make_unique<xsp_test::TempDir>("request");
    ASSERT_FALSE(temp_->path().empty());
    dir = temp_->path();
    hubstore::Schema schema;
    hubstore::SchemaFromCatalog(testCatalog(), &schema);
    std::string error;
    ASSERT_EQ(hubstore::kOk, hubstore::CreateHub(dir, "HUBX", schema, "HUBNODE", &error)) << error;
    ASSERT_EQ(hubstore::kOk, hubstore::CreateHub(dir, "HUBV", schema, "HUBVNODE", &error)) << error;
    ASSERT_EQ(hubstore::kOk, hubstore::CreateHub(dir, "HUBOLD", schema, "HUBOLDNODE", &error)) << error;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(hubstore::HubFile(dir, "HUBOLD").c_str(), &db));
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE xsphub_properties SET value = 0 WHERE id = 11", nullptr, nullptr,
                                        nullptr));
      sqlite3_close(db);
    }
    {
      int status = 0;
      auto c = hubstore::Connection::Open(hubstore::HubFile(dir, "HUBX"), 5000, &status, &error);
      ASSERT_TRUE(c) << error;
      ASSERT_EQ(hubstore::kOk, hubstore::FillDemo(hubstore::DatabaseOf(*c), schema, "HUBNODE", &error)) << error;
    }
    {
      int status = 0;
      auto c = hubstore::Connection::Open(hubstore::HubFile(dir, "HUBV"), 5000, &status, &error);
      ASSERT_TRUE(c) << error;
      ASSERT_EQ(hubstore::kOk, hubstore::SetValidation(hubstore::DatabaseOf(*c), true));
      ASSERT_EQ(hubstore::kOk, hubstore::AddUser(hubstore::DatabaseOf(*c), "alice", "secret12", &error)) << error;
    }
    store = dir;
    const char* kind = getenv("XSP_TEST_STORE");
    postgres = kind && std::string(kind) == "postgres";
    if (postgres) {
      xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
      if (!server.available()) GTEST_SKIP() << server.why();
      store = server.NewDatabase("request", &error);
      ASSERT_FALSE(store.empty()) << error;
      for (const char* hub : {"HUBX", "HUBV", "HUBOLD"})
        ASSERT_EQ(hubstore::kOk, hubstore::CopyHub(dir, store, hub, 5000, &error)) << error;
    }
    DSC1_SetHubStore(store.c_str());
    hubx = new WSQL_Hub("HUBX", "soap", "hubx", nullptr);
    hubv = new WSQL_Hub("HUBV", "soapv", "hubv", nullptr);
    ghost = new WSQL_Hub("GHOST", "ghost", "ghost", nullptr);
    hubold = new WSQL_Hub("HUBOLD", "old", "hubold", nullptr);
    WSQL_AppendHub(hubx);
    WSQL_AppendHub(hubv);
    WSQL_AppendHub(ghost);
    WSQL_AppendHub(hubold);
    WSQL_InstallHubCacheLogic();
    WSQL_Request::initialize();
  }

  void TearDown() override {
    WSQL_Request::terminate();
    // Asynchronous opens end on workers of their own; let them finish before
    // the program's statics go.
    DSC1_Quiesce();
    temp_.reset();
  }

  // Rows of a query on a hub database, each row's columns joined by '|'.
  // A hub of the PostgreSQL store is copied back into a file for the look,
  // so that the query reads the same rows in the same order either way.
  static std::vector<std::string> rows(const std::string& hub, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    std::string file = hubstore::HubFile(dir, hub);
    std::unique_ptr<xsp_test::TempDir> copy;
    if (postgres) {
      copy = std::make_unique<xsp_test::TempDir>("request-look");
      std::string error;
      if (hubstore::CopyHub(store, copy->path(), hub, 5000, &error) != hubstore::kOk)
        return {"copy failed: " + error};
      file = hubstore::HubFile(copy->path(), hub);
    }
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) row += "|";
          const unsigned char* t = sqlite3_column_text(st, i);
          row += t ? reinterpret_cast<const char*>(t) : "";
        }
        out.push_back(row);
      }
    } else {
      out.push_back(std::string("SQL error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 private:
  std::unique_ptr<xsp_test::TempDir> temp_;
};

// One POST through the request entry.
struct Posted {
  WSQL_CaptureServer server;
  int rc = -1;
  explicit Posted(const std::string& envelope, WSQL_Hub* hub = HubStoreEnvironment::hubx,
                  const std::vector<std::pair<HSV1_hdr_t, std::string>>& headers = {}) {
    server.setBody(envelope);
    server.setRequestHeader(HSV1_HDR_CONTENT_TYPE, "text/xml; charset=utf-8");
    for (const auto& h : headers) server.setRequestHeader(h.first, h.second);
    server.setRequestClient("10.1.2.3:4567");
    server.setPathInfo("/soap");
    rc = WSQL_ParsePostRequest(&server, hub);
  }
  const std::string& sent() const { return server.sent(); }
  bool isFault() const { return sent().find("<SOAP-ENV:Fault>") != std::string::npos; }
  std::string faultString() const {
    size_t a = sent().find("<faultstring>"), b = sent().find("</faultstring>");
    if (a == std::string::npos || b == std::string::npos) return "";
    a += 13;
    return sent().substr(a, b - a);
  }
};
