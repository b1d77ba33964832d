// The temporary directory is fresh and leaves nothing behind, whatever a
// test did to its permissions.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(TempDir, IsFreshAndRemovedWithEverythingInIt) {
  std::string kept;
  {
    xsp_test::TempDir a("support"), b("support");
    ASSERT_FALSE(a.path().empty());
    ASSERT_NE(a.path(), b.path());
    EXPECT_NE(a.path().find("xsp-support-"), std::string::npos);
    kept = a.path();
    ASSERT_EQ(0, mkdir(a.File("sub").c_str(), 0755));
    std::ofstream(a.File("sub/file")) << "x";
    ASSERT_EQ(0, mkdir(a.File("locked").c_str(), 0755));
    std::ofstream(a.File("locked/inside")) << "y";
    ASSERT_EQ(0, chmod(a.File("locked").c_str(), 0));  // a test left it unreadable
  }
  EXPECT_FALSE(Exists(kept));
}

TEST(TempDir, RemoveTreeRemovesLinksNotWhatTheyPointAt) {
  xsp_test::TempDir outside("support"), inside("support");
  std::ofstream(outside.File("precious")) << "keep";
  ASSERT_EQ(0, symlink(outside.path().c_str(), inside.File("link").c_str()));
  EXPECT_TRUE(xsp_test::RemoveTree(inside.path()));
  EXPECT_FALSE(Exists(inside.path()));
  EXPECT_TRUE(Exists(outside.File("precious")));
  EXPECT_TRUE(xsp_test::RemoveTree(inside.path()));  // nothing there is fine
}

}  // namespace
