#include "platform/hsv/worker_activity.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace hsv {

namespace {

// The state letter of /proc/self/task/<tid>/stat: the field after the
// command name, which is in parentheses and may itself hold ')'.
bool ReadThreadState(pid_t tid, char* state) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ' || close[2] == '\0') return false;
  *state = close[2];
  return true;
}

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

WorkerActivity SampleWorkerActivity(pthread_t thread, pid_t tid) {
  WorkerActivity a;
  clockid_t clock;
  timespec ts;
  if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    a.cpuKnown = true;
    a.cpuNanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  char state;
  if (tid > 0 && ReadThreadState(tid, &state)) {
    a.stateKnown = true;
    a.runnable = state == 'R';
  }
  return a;
}

bool WorkerLooksStuck(int64_t busyMillis, int64_t stallMillis, const WorkerActivity* previous,
                      const WorkerActivity& now) {
  if (busyMillis < stallMillis) return false;
  // Running or queued for a CPU: more threads would not make it go faster.
  if (now.stateKnown && now.runnable) return false;
  bool cpuComparable = now.cpuKnown && previous && previous->cpuKnown;
  // Asleep now but it ran since the last look: a short wait between spells
  // of work, not a stall. The next look decides.
  if (cpuComparable && now.cpuNanos != previous->cpuNanos) return false;
  if (cpuComparable || now.stateKnown) {
    // Without an earlier sample an asleep thread needs one more look before
    // it counts, so a thread caught in a short wait is not taken for stuck.
    return cpuComparable || !now.cpuKnown;
  }
  return true;  // nothing known of the thread: wall time decides
}

}  // namespace hsv
