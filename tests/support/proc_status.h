// Reading a process's memory figures from /proc (Linux), for tests that
// show an answer is not held in memory whole.
#pragma once

#include <sys/types.h>

namespace xsp_test {

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"), -1 when unreadable.
long ProcessStatusKiB(pid_t pid, const char* field);

}  // namespace xsp_test
