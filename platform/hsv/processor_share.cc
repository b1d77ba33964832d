#include "platform/hsv/processor_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/parse_number.h"

namespace hsv {
namespace {

constexpr int64_t kSpellMillis = 100;
// How long a thread found waiting hands its requests over before it looks
// again. While it hands over, the callback threads compete with it for the
// same processors, so only a spell in which it runs the requests itself
// tells whether other work still crowds it.
constexpr int64_t kHandOverMillis = 1000;
// Less running than this in a spell says nothing about the competition.
constexpr uint64_t kLeastRunNanos = 5'000'000;

// The thread's figures in /proc/thread-self/schedstat: nanoseconds run,
// nanoseconds waited while ready, and the count of spells on a processor.
class ThreadAccount {
 public:
  ~ThreadAccount() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool WaitsForProcessor(int64_t nowMillis) {
    if (nowMillis < nextLook_) return waits_;
    uint64_t run = 0, wait = 0;
    known_ = known_ && !waits_;  // a spell of handing over is no measure
    const bool read = Read(&run, &wait);
    waits_ = read && known_ && run >= run_ && wait >= wait_ && WaitedForProcessor(run - run_, wait - wait_);
    run_ = run;
    wait_ = wait;
    known_ = read;
    nextLook_ = nowMillis + (waits_ ? kHandOverMillis : kSpellMillis);
    return waits_;
  }

 private:
  bool Read(uint64_t* run, uint64_t* wait) {
    if (fd_ == -2) fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    char text[128];
    ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    char* second = std::strchr(text, ' ');
    if (!second) return false;
    *second++ = '\0';
    char* third = std::strchr(second, ' ');
    if (third) *third = '\0';
    int64_t ran = 0, waited = 0;
    if (XSP_ParseInteger(text, 0, INT64_MAX, 0, &ran) != 0 || XSP_ParseInteger(second, 0, INT64_MAX, 0, &waited) != 0)
      return false;
    *run = static_cast<uint64_t>(ran);
    *wait = static_cast<uint64_t>(waited);
    return true;
  }

  int fd_ = -2;  // -2: not opened yet; -1: cannot be read here
  int64_t nextLook_ = 0;
  uint64_t run_ = 0;
  uint64_t wait_ = 0;
  bool known_ = false;
  bool waits_ = false;
};

thread_local ThreadAccount tAccount;

}  // namespace

bool WaitedForProcessor(uint64_t runNanos, uint64_t waitNanos) {
  if (runNanos < kLeastRunNanos) return false;
  return waitNanos > runNanos / 4;
}

bool ThreadWaitsForProcessor(int64_t nowMillis) { return tAccount.WaitsForProcessor(nowMillis); }

}  // namespace hsv
