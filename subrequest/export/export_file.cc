/*
 * Writes through a hidden temporary file and renames it onto the wanted name at the end. The order
 * is open, any number of writes, then commit; a failed write or commit discards the temporary, and
 * further writes are refused until open runs again. fd_ and temporary_ hold the state, and discard
 * clears both.
 */
#include "subrequest/export/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace {
std::atomic<unsigned> gTemporaryCount{0};

// Maps "/a/b" to "/a", "/b" to "/" and "b" to ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}
}  // namespace

WSQL_ExportFile::WSQL_ExportFile(std::string path) : path_(std::move(path)) {}

WSQL_ExportFile::~WSQL_ExportFile() { discard(); }

void WSQL_ExportFile::discard() {
  if (fd_ >= 0) xsp_fs::Current().Close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) xsp_fs::Current().Unlink(temporary_.c_str());
  temporary_.clear();
}

bool WSQL_ExportFile::open(std::string* why) {
  discard();
  size_t slash = path_.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  // Hidden, unique among the gateway's threads and processes, and short
  // whatever the length of the name it stands for.
  std::string name = directory + ".xsp-export-" + std::to_string(getpid()) + "-" +
                     std::to_string(gTemporaryCount.fetch_add(1)) + ".part";
  int fd = xsp_fs::Current().Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  fd_ = fd;
  temporary_ = name;
  return true;
}

bool WSQL_ExportFile::write(const void* data, size_t size, std::string* why) {
  if (fd_ < 0) {
    *why = "the file is not open";
    return false;
  }
  if (!xsp_fs::WriteAll(fd_, data, size)) {
    *why = std::strerror(errno);
    // errno is read first because closing and unlinking may change it.
    discard();
    return false;
  }
  return true;
}

bool WSQL_ExportFile::commit(std::string* why) {
  if (fd_ < 0) {
    *why = "the file is not open";
    return false;
  }
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  // The sync comes before the rename so that a crash does not leave the final name on incomplete
  // data.
  bool ok = fs.Fsync(fd_) == 0;
  if (ok) {
    ok = fs.Close(fd_) == 0;
    // Cleared even if Close fails, so discard does not close the same number again.
    fd_ = -1;
  }
  if (ok) ok = fs.Rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    *why = std::strerror(errno);
    discard();
    return false;
  }
  // The rename used up the temporary name; clearing it keeps the destructor from unlinking it.
  temporary_.clear();
  xsp_fs::SyncDirectory(DirectoryOf(path_).c_str());
  return true;
}
