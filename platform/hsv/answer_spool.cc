// Where an answer's body is held until it is sent: in memory up to the
// spool threshold, past it in an unlinked temporary file, so that a large
// answer costs disk, not memory, and is sent from the descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hsv/server_state.h"
#include "platform/trace.h"

namespace hsv {
namespace {

// A file that has no name from the start, so nothing is left behind
// whatever happens to the process.
int OpenSpoolFile(const std::string& directory) {
  TRC_FUNC();
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: make one and remove its name.
  std::string pattern = directory + "/xsp-answer-XXXXXX";
  fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd >= 0) {
    unlink(pattern.c_str());
    return fd;
  }
  TRC_PRINTF(TRC_ERROR, "No spool file for a large answer in %s: %s", directory.c_str(), strerror(errno));
  return -1;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

Activity::~Activity() {
  if (spoolFd >= 0) close(spoolFd);
  if (fileFd >= 0) close(fileFd);
}

bool AppendAnswer(Activity* a, const void* data, size_t n) {
  TRC_FUNC();
  if (a->outFailed) return false;
  const size_t threshold = TheServer().settings.spoolThreshold;
  if (a->spoolFd < 0 && a->out.length + n >= a->out.length && a->out.length + n <= threshold) {
    if (a->out.Append(data, n)) return true;
    a->outFailed = true;
    free(a->out.Release());
    return false;
  }
  if (a->spoolFd < 0) {
    a->spoolFd = OpenSpoolFile(TheServer().settings.spoolDirectory);
    bool moved = a->spoolFd >= 0 && WriteAll(a->spoolFd, a->out.data, a->out.length);
    a->spoolLength = moved ? a->out.length : 0;
    free(a->out.Release());
    if (!moved) {
      a->outFailed = true;
      return false;
    }
  }
  if (!WriteAll(a->spoolFd, data, n)) {
    TRC_PRINTF(TRC_ERROR, "Spool file for a large answer not written: %s", strerror(errno));
    a->outFailed = true;
    return false;
  }
  a->spoolLength += n;
  return true;
}

}  // namespace hsv
