// plxEvent: one thread posts a 32-bit value, another waits for it, with or
// without an absolute deadline. There is no queue: a second post before the
// wait overwrites the first, and every wait that returns empties the event.
//
//   plxEvent ev;  plxEventInit(&ev);
//   poster:  plxPostEvent(&ev, status);
//   waiter:  uint32_t v; int rc = plxWaitForEvent(&ev, &v);
//
// The waits return 0 or an error number (ETIMEDOUT once a deadline has
// passed, EINVAL for a failure without a number) and leave the same number
// in errno. An interrupted wait (EINTR) is not returned: it waits on, for
// the same deadline.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "platform/mutex.h"

struct plxEvent {
  pthread_cond_t condition;
  xsp::Mutex mutex;
  uint32_t value GUARDED_BY(mutex);
  int32_t posted GUARDED_BY(mutex);
};

// For an event with static storage, in place of plxEventInit.
#define PLX_EVENT_INITIALIZER {PTHREAD_COND_INITIALIZER, {}, 0, 0}

extern "C" {
// Sets up the condition, with value and posted 0 (the mutex is ready from
// construction). Returns 0 or the condition's error number.
int plxEventInit(plxEvent* event);
void plxEventDestroy(plxEvent* event);

// Lock, store the value, mark it posted, wake one waiter, unlock.
void plxPostEvent(plxEvent* event, uint32_t value) EXCLUDES(event->mutex);
// The same, for a caller that already holds event->mutex.
void plxPostEventLocked(plxEvent* event, uint32_t value) REQUIRES(event->mutex);

// Waits until a value is posted; takes the mutex itself.
int plxWaitForEvent(plxEvent* event, uint32_t* value) EXCLUDES(event->mutex);
// Waits until a value is posted or the absolute deadline (CLOCK_REALTIME)
// passes; takes the mutex itself.
int plxTimedWaitForEvent(plxEvent* event, uint32_t* value, const struct timespec* deadline)
    EXCLUDES(event->mutex);
// As the two above, for a caller that holds event->mutex.
int plxCondWait(plxEvent* event, uint32_t* value) REQUIRES(event->mutex);
int plxCondTimedWait(plxEvent* event, uint32_t* value, const struct timespec* deadline) REQUIRES(event->mutex);

// The absolute deadline that lies the given milliseconds from now.
struct timespec plxDeadlineAfter(unsigned long milliseconds);
}

// The condition wait the event functions use (pthread_cond_wait when the
// deadline is null, pthread_cond_timedwait otherwise). Tests replace it to
// show interrupted and failing waits; null restores the default.
typedef int (*plxCondWaitFn)(pthread_cond_t* condition, pthread_mutex_t* mutex,
                             const struct timespec* deadline);
void plxSetCondWaitForTesting(plxCondWaitFn wait);
