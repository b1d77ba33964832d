/*
 * Sends file operations through a FileSystem object that can be swapped at run time, with one that
 * calls POSIX directly as the default. The helpers look up the installed object through Current()
 * and work on its descriptors, reporting failure by their return value, mostly with errno set.
 * Helpers that make several calls look it up once, because a descriptor means something only to
 * the file system that opened it. Streams carry that pairing in a cookie, so a file system must
 * outlive the streams opened through it.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace xsp_fs {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  // O_CLOEXEC is added whatever the caller passes, so a program started by exec does not inherit
  // the descriptor.
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags | O_CLOEXEC, mode); }
  ssize_t Read(int fd, void* data, size_t size) override {
    ssize_t n;
    // A signal that arrives before any data has moved gives EINTR; the call is repeated, so
    // callers don't see that as an error.
    do n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    ssize_t n;
    do n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
  }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int Access(const char* path, int mode) override { return ::access(path, mode); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Link(const char* existing, const char* name) override { return ::link(existing, name); }
  int Unlink(const char* path) override { return ::unlink(path); }
  int Mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  char* Realpath(const char* path, char* resolved) override { return ::realpath(path, resolved); }
  // Names are appended in the order readdir gives them, unsorted, and what the vector held before
  // stays. On running out of memory, the names added so far stay too.
  int ListDirectory(const char* path, std::vector<std::string>* names) override {
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    try {
      while (struct dirent* e = ::readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names->emplace_back(e->d_name);
      }
    } catch (const std::bad_alloc&) {
      ::closedir(dir);
      // Set after closedir, which could itself change errno.
      errno = ENOMEM;
      return -1;
    }
    ::closedir(dir);
    return 0;
  }
};

PosixFileSystem& PosixInstance() {
  // Never destroyed: streams and threads may still use it while the
  // process exits. It lives in static storage rather than on the heap, so
  // that a module unloaded with it (the command module under its host)
  // leaves nothing behind that a leak check could count.
  alignas(PosixFileSystem) static unsigned char storage[sizeof(PosixFileSystem)];
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static PosixFileSystem* posix = new (storage) PosixFileSystem();
  return *posix;
}

// Null means that nothing is installed and the POSIX object serves.
std::atomic<FileSystem*> g_installed{nullptr};

// A stdio stream's descriptor, with the file system it was opened through,
// so that a stream keeps using that one to its end.
struct StreamCookie {
  FileSystem* fs;
  int fd;
};

ssize_t StreamRead(void* cookie, char* data, size_t size) {
  auto* c = static_cast<StreamCookie*>(cookie);
  return c->fs->Read(c->fd, data, size);
}

// Repeats short writes: for a size of 10, a Write that takes 6 is followed by one for the other 4,
// and 10 is returned.
ssize_t StreamWrite(void* cookie, const char* data, size_t size) {
  auto* c = static_cast<StreamCookie*>(cookie);
  // stdio takes any count short of size as a failure of the stream.
  size_t done = 0;
  while (done < size) {
    ssize_t n = c->fs->Write(c->fd, data + done, size - done);
    if (n <= 0) return done > 0 ? (ssize_t)done : -1;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

int StreamClose(void* cookie) {
  auto* c = static_cast<StreamCookie*>(cookie);
  int rc = c->fs->Close(c->fd);
  // The cookie goes even when Close fails, since stdio does not call back into a closed stream.
  delete c;
  return rc;
}

}  // namespace

FileSystem& Posix() { return PosixInstance(); }

FileSystem& Current() {
  // Acquire pairs with the release in ScopedFileSystem, so a thread that sees the pointer also
  // sees the object built behind it.
  FileSystem* fs = g_installed.load(std::memory_order_acquire);
  return fs ? *fs : PosixInstance();
}

// The replacement is not owned and must outlive its use. Nested scopes have to end in reverse
// order, as each puts back the pointer it found.
ScopedFileSystem::ScopedFileSystem(FileSystem* replacement)
    : previous_(g_installed.exchange(replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_installed.store(previous_, std::memory_order_release); }

// Only the first letter of mode chooses the flags. The stream owns the descriptor and cookie once
// fopencookie succeeds; until then each failure path must release them here.
FILE* OpenStream(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  int flags;
  const char* cookieMode;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; cookieMode = "r"; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; cookieMode = "w"; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; cookieMode = "a"; break;
    default: errno = EINVAL; return nullptr;
  }
  FileSystem& fs = Current();
  int fd = fs.Open(path, flags, 0666);
  if (fd < 0) return nullptr;
  auto* cookie = new (std::nothrow) StreamCookie{&fs, fd};
  if (!cookie) {
    fs.Close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  // With no seek function, the stream cannot be repositioned.
  cookie_io_functions_t io{StreamRead, StreamWrite, nullptr, StreamClose};
  FILE* stream = fopencookie(cookie, cookieMode, io);
  if (!stream) {
    // Saved because Close and delete may change errno.
    int error = errno ? errno : ENOMEM;
    fs.Close(fd);
    delete cookie;
    errno = error;
  }
  return stream;
}

bool WriteAll(int fd, const void* data, size_t size) {
  FileSystem& fs = Current();
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = fs.Write(fd, at, size);
    if (n < 0) return false;
    // A write that takes nothing would otherwise repeat forever, so it is reported as a full
    // device.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    at += n;
    size -= (size_t)n;
  }
  return true;
}

// Appends to text without clearing it; after a failure, text keeps the pieces already read.
bool ReadWholeFile(const char* path, std::string* text) {
  FileSystem& fs = Current();
  int fd = fs.Open(path, O_RDONLY, 0);
  if (fd < 0) return false;
  char piece[8192];
  for (;;) {
    ssize_t n = fs.Read(fd, piece, sizeof piece);
    if (n == 0) break;
    if (n < 0) {
      int error = errno;
      fs.Close(fd);
      errno = error;
      return false;
    }
    try {
      text->append(piece, (size_t)n);
    } catch (const std::bad_alloc&) {
      fs.Close(fd);
      errno = ENOMEM;
      return false;
    }
  }
  fs.Close(fd);
  return true;
}

bool Exists(const char* path) {
  struct stat st;
  return Current().Stat(path, &st) == 0;
}

bool CanRun(const char* path) { return Current().Access(path, X_OK) == 0; }

bool SyncDirectory(const char* directory) {
  FileSystem& fs = Current();
  // A null or empty directory means the current one.
  int fd = fs.Open(directory && *directory ? directory : ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  bool synced = fs.Fsync(fd) == 0;
  int error = errno;
  fs.Close(fd);
  if (!synced) errno = error;
  return synced;
}

// Both paths must exist, since they are compared with links resolved. The character after the
// prefix must be a slash: for directory /a/b, /a/b/c is inside, while /a/bc and /a/b itself are
// not.
bool ResolvesInside(const char* directory, const char* file) {
  char dir[PATH_MAX];
  char real[PATH_MAX];
  FileSystem& fs = Current();
  if (!fs.Realpath(directory, dir) || !fs.Realpath(file, real)) return false;
  size_t n = std::strlen(dir);
  if (std::strncmp(dir, real, n) != 0) return false;
  // Resolved paths are absolute; only the root itself ends in a slash.
  return n == 1 ? real[1] != '\0' : real[n] == '/';
}

}  // namespace xsp_fs
