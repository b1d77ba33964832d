// Basic operating-system services (OSL1): environment, locks, time, sleep,
// pattern matching and the system information the gateway asks for.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/mutex.h"

// A plain pthread mutex for C callers; C++ code uses xsp::Mutex.
struct CAPABILITY("mutex") OSL1_Lock {
  pthread_mutex_t mutex;
};

extern "C" {
// The variable's value, or the default when it is unset or empty.
const char* OSL1_GetEnv(const char* name, const char* defaultValue);
// The variable as an integer in [min, max] (decimal, or hexadecimal after
// "0x"); the default when it is unset or empty, and also, with an error
// trace, when its text is not such a number.
long OSL1_GetEnvInteger(const char* name, long defaultValue, long min, long max);
// OSL1_GetEnvInteger over the whole range of long.
long OSL1_GetEnvLong(const char* name, long defaultValue);

int OSL1_InitializeLock(OSL1_Lock* lock);
int OSL1_GetLock(OSL1_Lock* lock) ACQUIRE(lock);
int OSL1_ReleaseLock(OSL1_Lock* lock) RELEASE(lock);
int OSL1_DestroyLock(OSL1_Lock* lock);

// Seconds since the epoch.
time_t OSL1_GetTime(void);
// Milliseconds since an arbitrary start (monotonic, for deadlines).
int64_t OSL1_GetMonotonicMillis(void);
void OSL1_Sleep(unsigned milliseconds);

// Shell-style match ("*" and "?"), case-insensitive when asked. 1 on match.
int OSL1_Match(const char* pattern, const char* text, int ignoreCase);

// First part of the service point name: HSV_SERVICEPOINT, else the host
// name. Always NUL-terminated within size.
void OSL1_GetServicePoint(char* out, size_t size);
}
