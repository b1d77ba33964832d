/*
 * Wraps the system calls for environment settings, locks, time, sleeping, pattern matching and the
 * host's name behind C functions. The integer readers build on OSL1_GetEnv, so an empty variable
 * counts as unset for them too. The lock calls hand back the pthread result, 0 for success.
 */
#include "platform/osl.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/parse_number.h"
#include "platform/trace.h"

extern "C" const char* OSL1_GetEnv(const char* name, const char* defaultValue) {
  const char* v = name ? getenv(name) : nullptr;
  return (v && *v) ? v : defaultValue;
}

extern "C" long OSL1_GetEnvInteger(const char* name, long defaultValue, long min, long max) {
  TRC_FUNC();
  const char* v = OSL1_GetEnv(name, nullptr);
  if (!v) return defaultValue;
  int64_t n = 0;
  // A bad value is not moved to the nearest limit: with a range of 1 to 300, "900" gives the
  // default, not 300.
  if (XSP_ParseInteger(v, min, max, 1, &n) != 0) {
    TRC_PRINTF(TRC_ERROR, "%s=%s is not a number from %ld to %ld; using %ld", name, v, min, max, defaultValue);
    return defaultValue;
  }
  return long(n);
}

extern "C" long OSL1_GetEnvLong(const char* name, long defaultValue) {
  return OSL1_GetEnvInteger(name, defaultValue, LONG_MIN, LONG_MAX);
}

extern "C" int OSL1_InitializeLock(OSL1_Lock* lock) { return pthread_mutex_init(&lock->mutex, nullptr); }
// The lock primitive itself: the analysis cannot see a pthread call take it.
extern "C" int OSL1_GetLock(OSL1_Lock* lock) NO_THREAD_SAFETY_ANALYSIS { return pthread_mutex_lock(&lock->mutex); }
extern "C" int OSL1_ReleaseLock(OSL1_Lock* lock) NO_THREAD_SAFETY_ANALYSIS {
  return pthread_mutex_unlock(&lock->mutex);
}
extern "C" int OSL1_DestroyLock(OSL1_Lock* lock) { return pthread_mutex_destroy(&lock->mutex); }

extern "C" time_t OSL1_GetTime(void) { return time(nullptr); }

extern "C" int64_t OSL1_GetMonotonicMillis(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345; the rest of a millisecond is dropped.
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

extern "C" void OSL1_Sleep(unsigned milliseconds) {
  struct timespec ts{(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into ts, so the loop sleeps just the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

extern "C" int OSL1_Match(const char* pattern, const char* text, int ignoreCase) {
  if (!pattern || !text) return 0;
  return fnmatch(pattern, text, ignoreCase ? FNM_CASEFOLD : 0) == 0;
}

extern "C" void OSL1_GetServicePoint(char* out, size_t size) {
  if (!out || size == 0) return;
  const char* sp = OSL1_GetEnv("HSV_SERVICEPOINT", nullptr);
  if (sp) {
    strncpy(out, sp, size - 1);
    // strncpy adds no terminator when the name fills the buffer.
    out[size - 1] = '\0';
    return;
  }
  if (gethostname(out, size) != 0) out[0] = '\0';
  out[size - 1] = '\0';
}
