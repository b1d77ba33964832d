// Test helper: makes a file or directory impossible to write, also for
// root (who is not stopped by permission bits): the immutable attribute as
// root, the permission bits otherwise. Undone when the mark goes.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hubstore_test {

class ReadOnlyMark {
 public:
  explicit ReadOnlyMark(const std::string& path) : path_(path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      why_ = path + ": " + strerror(errno);
      return;
    }
    if (geteuid() != 0) {
      mode_ = st.st_mode & 07777;
      viaMode_ = chmod(path.c_str(), mode_ & ~mode_t(0222)) == 0;
      if (!viaMode_) why_ = "chmod " + path + ": " + strerror(errno);
      return;
    }
    viaFlag_ = SetImmutable(true);
  }
  ~ReadOnlyMark() {
    if (viaMode_) chmod(path_.c_str(), mode_);
    if (viaFlag_) SetImmutable(false);
  }
  ReadOnlyMark(const ReadOnlyMark&) = delete;
  ReadOnlyMark& operator=(const ReadOnlyMark&) = delete;

  bool ok() const { return viaMode_ || viaFlag_; }
  // Why the mark could not be set (a reason to skip the test).
  const std::string& why() const { return why_; }

 private:
  bool SetImmutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      why_ = "open " + path_ + ": " + strerror(errno);
      return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done)
      why_ = "running as root, and the immutable attribute cannot be set on " + path_ + " (" + strerror(errno) +
             "): nothing else stops root from writing";
    close(fd);
    return done;
  }

  std::string path_;
  std::string why_;
  mode_t mode_ = 0;
  bool viaMode_ = false;
  bool viaFlag_ = false;
};

}  // namespace hubstore_test
