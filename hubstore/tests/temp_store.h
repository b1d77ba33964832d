// Test helpers: a temporary hub store directory (the shared one), and
// demo hubs created from the project's attribute files.
#pragma once

#include <cstdlib>
#include <string>

#include "catalog/catalog_schema.h"
#include "hubstore/demo.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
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

}  // namespace hubstore_test
