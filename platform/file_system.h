// The one table of file and directory calls the gateway makes. Every call
// keeps the POSIX contract it is named after (a negative result with errno
// set on failure), so code moved onto it behaves as before; what changes is
// that a test can put a file system of its own behind every caller, one
// that fails an fsync, a rename or a write half way, and see what the caller
// leaves on disk and answers.
//
// The file system in use is process-wide. Production code never installs
// one: the POSIX file system answers until a ScopedFileSystem in a test puts
// another in place for its lifetime. Reading the current one is safe from
// any thread; installing one is for a test's set-up, before the threads that
// use it start or while they are known to be idle.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace xsp_fs {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* data, size_t size) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;

  virtual int Stat(const char* path, struct stat* st) = 0;
  // As access(2): F_OK, or R_OK, W_OK and X_OK together.
  virtual int Access(const char* path, int mode) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Link(const char* existing, const char* name) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual int Mkdir(const char* path, mode_t mode) = 0;
  // As realpath(3) with a buffer of PATH_MAX bytes.
  virtual char* Realpath(const char* path, char* resolved) = 0;
  // The names in a directory, "." and ".." left out, in the order the
  // system gives them; -1 with errno when the directory cannot be read.
  virtual int ListDirectory(const char* path, std::vector<std::string>* names) = 0;
};

// The file system every caller goes through.
FileSystem& Current();
// The real one, for a test file system to pass calls on to.
FileSystem& Posix();

// Puts a file system in place of the current one until it goes out of
// scope. Scopes nest; each restores the one it replaced.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Calls built on the table.

// A stdio stream over a file opened through the current file system, for
// code that reads or writes with stdio; mode is "r", "w" or "a" (a "b" is
// accepted and means nothing), with fopen's meaning. Null with errno set
// when the file cannot be opened.
FILE* OpenStream(const char* path, const char* mode);
// Writes all of size bytes, going on after short writes; false with errno
// set when the file system refuses the rest.
bool WriteAll(int fd, const void* data, size_t size);
// Reads the whole file into *text; false with errno set when it cannot be
// opened or read.
bool ReadWholeFile(const char* path, std::string* text);
// True when path names anything at all.
bool Exists(const char* path);
// True when path is a file this process may run; false with errno set
// when it is not.
bool CanRun(const char* path);
// Syncs a directory ("." when empty), so that renames inside it survive a
// crash; false with errno set when that fails.
bool SyncDirectory(const char* directory);
// True when file, links followed, lies strictly inside directory, links
// followed: a name that looks contained may still lead out through a
// symbolic link. False when either cannot be resolved.
bool ResolvesInside(const char* directory, const char* file);

}  // namespace xsp_fs
