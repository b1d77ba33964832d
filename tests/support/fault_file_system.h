// A file system for tests that passes every call on to the real one, except
// the calls a test has told it to fail: an open, an access check, an fsync
// of a file, a rename or link onto a name, a write that stops short after so
// many bytes, a directory that cannot be listed. Faults are found by the end of a path, so that a
// test names a file without knowing the directory it lives in.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace xsp_test {

class FaultFileSystem : public xsp_fs::FileSystem {
 public:
  // Opening a file whose path ends in suffix fails with error.
  void FailOpenOf(const std::string& suffix, int error);
  // An access check of a path ending in suffix fails with error.
  void FailAccessOf(const std::string& suffix, int error);
  // fsync of a file whose path ends in suffix fails with error.
  void FailFsyncOf(const std::string& suffix, int error);
  // A rename whose target ends in suffix fails with error.
  void FailRenameTo(const std::string& suffix, int error);
  // A link whose new name ends in suffix fails with error.
  void FailLinkTo(const std::string& suffix, int error);
  // Writes to a file whose path ends in suffix take bytes in all: the write
  // that reaches the limit is cut short there, later ones fail with error.
  void ShortWriteTo(const std::string& suffix, size_t bytes, int error);
  // Listing a directory whose path ends in suffix fails with error.
  void FailListingOf(const std::string& suffix, int error);

  // How many calls of a kind ("open", "write", "fsync", "rename", "link",
  // "list", "access", ...) came through.
  int Calls(const std::string& kind) const;

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* data, size_t size) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat* st) override;
  int Stat(const char* path, struct stat* st) override;
  int Access(const char* path, int mode) override;
  int Rename(const char* from, const char* to) override;
  int Link(const char* existing, const char* name) override;
  int Unlink(const char* path) override;
  int Mkdir(const char* path, mode_t mode) override;
  char* Realpath(const char* path, char* resolved) override;
  int ListDirectory(const char* path, std::vector<std::string>* names) override;

 private:
  struct Fault {
    std::string suffix;
    int error;
    size_t bytes;  // short writes only
  };
  // The fault of kind whose suffix ends path, or null.
  const Fault* FaultFor(const std::string& kind, const std::string& path) const;
  void Count(const std::string& kind);
  // Counts one call of kind, taking the lock.
  void Note(const std::string& kind);
  // Counts one call of kind; true, with errno set, when a fault fails it.
  bool Refuses(const std::string& kind, const std::string& path);
  std::string PathOf(int fd) const;

  mutable std::mutex mutex_;
  std::multimap<std::string, Fault> faults_;
  std::map<std::string, int> calls_;
  std::map<int, std::string> paths_;  // open descriptors
  std::map<int, size_t> written_;     // bytes written per open descriptor
};

}  // namespace xsp_test
