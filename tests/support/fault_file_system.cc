/*
 * Counts each file system call by kind, then either fails it with a chosen errno or hands it to
 * xsp_fs::Posix(). The setters register faults by kind and path suffix, and the operations look
 * them up when called, so a fault must be set before the call it is meant for. Open remembers the
 * path and a byte count for each descriptor, because Write and Fsync receive only the descriptor;
 * Close forgets them. One mutex guards this state and is not held during the real call.
 */
#include "tests/support/fault_file_system.h"

#include <cerrno>

namespace xsp_test {
namespace {

// The size test comes first because the subtraction would wrap for a path shorter than the suffix.
// The match ignores path separators: "a.db" also matches "data.db".
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Faults add up and are never removed, so one stays in force as long as this object lives.
void FaultFileSystem::FailOpenOf(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("open", Fault{suffix, error, 0});
}

void FaultFileSystem::FailAccessOf(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("access", Fault{suffix, error, 0});
}

void FaultFileSystem::FailFsyncOf(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("fsync", Fault{suffix, error, 0});
}

void FaultFileSystem::FailRenameTo(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("rename", Fault{suffix, error, 0});
}

void FaultFileSystem::FailLinkTo(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("link", Fault{suffix, error, 0});
}

// The limit applies to each open descriptor, counted from its Open, not to a single call.
void FaultFileSystem::ShortWriteTo(const std::string& suffix, size_t bytes, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("write", Fault{suffix, error, bytes});
}

void FaultFileSystem::FailListingOf(const std::string& suffix, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.emplace("list", Fault{suffix, error, 0});
}

int FaultFileSystem::Calls(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(kind);
  return it == calls_.end() ? 0 : it->second;
}

// The caller must hold mutex_. Entries of one kind keep the order they were added in, so the first
// matching fault wins over later ones.
const FaultFileSystem::Fault* FaultFileSystem::FaultFor(const std::string& kind, const std::string& path) const {
  auto range = faults_.equal_range(kind);
  for (auto it = range.first; it != range.second; ++it)
    if (EndsWith(path, it->second.suffix)) return &it->second;
  return nullptr;
}

// Takes no lock itself: its callers already hold mutex_, which cannot be locked twice by one
// thread.
void FaultFileSystem::Count(const std::string& kind) { ++calls_[kind]; }

void FaultFileSystem::Note(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  Count(kind);
}

bool FaultFileSystem::Refuses(const std::string& kind, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Count(kind);
  const Fault* fault = FaultFor(kind, path);
  if (fault) errno = fault->error;
  return fault != nullptr;
}

// A descriptor not opened through this object has no path here and gives an empty string.
std::string FaultFileSystem::PathOf(int fd) const {
  auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

int FaultFileSystem::Open(const char* path, int flags, mode_t mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the real open, so a refused call creates or truncates nothing.
    if (const Fault* fault = FaultFor("open", path)) {
      Count("open");
      errno = fault->error;
      return -1;
    }
  }
  int fd = xsp_fs::Posix().Open(path, flags, mode);
  std::lock_guard<std::mutex> lock(mutex_);
  Count("open");
  if (fd >= 0) {
    paths_[fd] = path;
    written_[fd] = 0;
  }
  return fd;
}

ssize_t FaultFileSystem::Read(int fd, void* data, size_t size) {
  Note("read");
  return xsp_fs::Posix().Read(fd, data, size);
}

ssize_t FaultFileSystem::Write(int fd, const void* data, size_t size) {
  size_t allowed = size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("write");
    if (const Fault* fault = FaultFor("write", PathOf(fd))) {
      size_t done = written_[fd];
      if (done >= fault->bytes) {
        errno = fault->error;
        return -1;
      }
      // With a limit of 10 and 6 bytes written, a write of 8 is cut to 4 and returns 4; the next
      // one finds 10 written and fails. A limit of 0 fails the first write.
      if (fault->bytes - done < allowed) allowed = fault->bytes - done;
    }
  }
  ssize_t n = xsp_fs::Posix().Write(fd, data, allowed);
  // Counts what the real write took, which may be less than allowed. A result of -1 must stay out,
  // as the cast would turn it into a huge number.
  if (n > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_[fd] += (size_t)n;
  }
  return n;
}

int FaultFileSystem::Fsync(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("fsync");
    if (const Fault* fault = FaultFor("fsync", PathOf(fd))) {
      errno = fault->error;
      return -1;
    }
  }
  return xsp_fs::Posix().Fsync(fd);
}

int FaultFileSystem::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("close");
    // Forgotten before the real close: afterwards another thread's Open could get the same number,
    // and its fresh entries would be erased.
    paths_.erase(fd);
    written_.erase(fd);
  }
  return xsp_fs::Posix().Close(fd);
}

int FaultFileSystem::Fstat(int fd, struct stat* st) {
  Note("fstat");
  return xsp_fs::Posix().Fstat(fd, st);
}

int FaultFileSystem::Stat(const char* path, struct stat* st) {
  Note("stat");
  return xsp_fs::Posix().Stat(path, st);
}

int FaultFileSystem::Access(const char* path, int mode) {
  if (Refuses("access", path)) return -1;
  return xsp_fs::Posix().Access(path, mode);
}

int FaultFileSystem::Rename(const char* from, const char* to) {
  // The target is matched, not the source, and a refused rename leaves both names as they were.
  if (Refuses("rename", to)) return -1;
  return xsp_fs::Posix().Rename(from, to);
}

int FaultFileSystem::Link(const char* existing, const char* name) {
  if (Refuses("link", name)) return -1;
  return xsp_fs::Posix().Link(existing, name);
}

int FaultFileSystem::Unlink(const char* path) {
  Note("unlink");
  return xsp_fs::Posix().Unlink(path);
}

int FaultFileSystem::Mkdir(const char* path, mode_t mode) {
  Note("mkdir");
  return xsp_fs::Posix().Mkdir(path, mode);
}

char* FaultFileSystem::Realpath(const char* path, char* resolved) {
  Note("realpath");
  return xsp_fs::Posix().Realpath(path, resolved);
}

int FaultFileSystem::ListDirectory(const char* path, std::vector<std::string>* names) {
  // On a refusal names is left untouched.
  if (Refuses("list", path)) return -1;
  return xsp_fs::Posix().ListDirectory(path, names);
}

}  // namespace xsp_test
