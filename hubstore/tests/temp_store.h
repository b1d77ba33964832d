// Test helpers: a temporary hub store directory, removed at the end, and
// demo hubs created from the project's attribute files.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "catalog/catalog_schema.h"
#include "hubstore/demo.h"
#include "hubstore/store.h"

namespace hubstore_test {

inline std::string SourceDir() {
  const char* s = getenv("XSP_SOURCE_DIR");
  return s && *s ? s : XSP_TEST_SOURCE_DIR;
}

class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xsphub-test-XXXXXX";
    path_ = pattern;
    if (!mkdtemp(&path_[0])) path_.clear();
  }
  ~TempDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  return hubstore::FillDemo(c->db(), ProjectSchema(), node, error) == hubstore::kOk;
}

}  // namespace hubstore_test
