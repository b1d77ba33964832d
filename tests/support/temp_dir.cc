#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace xsp_test {

namespace {

std::string TemporaryRoot() {
  const char* root = getenv("TMPDIR");
  return root && *root ? root : "/tmp";
}

// A test may leave a folder without write or search permission (to make a
// write fail); its owner can still give them back before removing it.
int OpenUpFolder(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = TemporaryRoot() + "/xsp-" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    nftw(path.c_str(), OpenUpFolder, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  } else {
    remove(path.c_str());
  }
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace xsp_test
