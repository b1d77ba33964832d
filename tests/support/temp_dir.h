// A fresh directory for one test, removed with everything in it.
#pragma once

#include <string>

namespace xsp_test {

// Made under /tmp (or $TMPDIR) when constructed; path() is empty when it
// could not be made, which the test should assert on. The destructor
// removes the whole tree, read-only folders included.
class TempDir {
 public:
  // prefix names the directory ("xsp-<prefix>-XXXXXX"), so that one left
  // behind by a killed test says which test made it.
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes path and, when it is a directory, everything below it; symbolic
// links are removed, never followed. True when nothing is left.
bool RemoveTree(const std::string& path);

}  // namespace xsp_test
