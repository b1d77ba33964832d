// Where an answer's body is held until it is sent: in memory up to the
// spool threshold, past it in an unlinked temporary file, so that a large
// answer costs disk, not memory, and is sent from the descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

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

void FreeBlocks(Activity* a) {
  for (auto& block : a->blocks) free(block.first);
  a->blocks.clear();
  a->blocksLength = 0;
}

// Moves what is held in memory into a new spool file, in answer order.
bool MoveToSpool(Activity* a) {
  a->spoolFd = OpenSpoolFile(TheServer().settings.spoolDirectory);
  bool moved = a->spoolFd >= 0;
  for (const auto& block : a->blocks) moved = moved && WriteAll(a->spoolFd, block.first, block.second);
  moved = moved && WriteAll(a->spoolFd, a->out.data, a->out.length);
  a->spoolLength = moved ? HeldLength(a) : 0;
  FreeBlocks(a);
  free(a->out.Release());
  if (!moved) a->outFailed = true;
  return moved;
}

// Whether n more bytes stay in memory: only while nothing has been spooled
// and the answer stays within the threshold.
bool StaysInMemory(const Activity* a, size_t n) {
  const uint64_t held = HeldLength(a);
  return a->spoolFd < 0 && held + n >= held && held + n <= TheServer().settings.spoolThreshold;
}

bool WriteToSpool(Activity* a, const void* data, size_t n) {
  TRC_FUNC();
  if (a->spoolFd < 0 && !MoveToSpool(a)) return false;
  if (!WriteAll(a->spoolFd, data, n)) {
    TRC_PRINTF(TRC_ERROR, "Spool file for a large answer not written: %s", strerror(errno));
    a->outFailed = true;
    return false;
  }
  a->spoolLength += n;
  return true;
}

}  // namespace

Activity::~Activity() {
  FreeBlocks(this);
  if (spoolFd >= 0) close(spoolFd);
  if (fileFd >= 0) close(fileFd);
}

bool AppendAnswer(Activity* a, const void* data, size_t n) {
  TRC_FUNC();
  if (a->outFailed) return false;
  if (StaysInMemory(a, n)) {
    if (a->out.Append(data, n)) return true;
    a->outFailed = true;
    FreeBlocks(a);
    free(a->out.Release());
    return false;
  }
  return WriteToSpool(a, data, n);
}

bool AdoptAnswer(Activity* a, char* block, size_t n) {
  TRC_FUNC();
  if (a->outFailed || !StaysInMemory(a, n)) {
    bool written = !a->outFailed && WriteToSpool(a, block, n);
    free(block);
    return written;
  }
  // The bytes copied in so far go before the block: out becomes a block
  // of its own and starts anew after it.
  try {
    a->blocks.reserve(a->blocks.size() + 2);
  } catch (const std::bad_alloc&) {
    free(block);
    a->outFailed = true;
    FreeBlocks(a);
    free(a->out.Release());
    return false;
  }
  if (a->out.length > 0) {
    a->blocks.emplace_back(a->out.data, a->out.length);
    a->blocksLength += a->out.length;
    a->out.Release();
  }
  a->blocks.emplace_back(block, n);
  a->blocksLength += n;
  return true;
}

}  // namespace hsv
