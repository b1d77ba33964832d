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

struct plxEvent {
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  uint32_t value;
  int32_t posted;
};

// For an event with static storage, in place of plxEventInit.
#define PLX_EVENT_INITIALIZER {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0}

extern "C" {
// Sets up the condition and then the mutex, with value and posted 0.
// Returns 0 or the error number of the step that failed.
int plxEventInit(plxEvent* event);
void plxEventDestroy(plxEvent* event);

// Lock, store the value, mark it posted, wake one waiter, unlock.
void plxPostEvent(plxEvent* event, uint32_t value);
// The same, for a caller that already holds event->mutex.
void plxPostEventLocked(plxEvent* event, uint32_t value);

// Waits until a value is posted; takes the mutex itself.
int plxWaitForEvent(plxEvent* event, uint32_t* value);
// Waits until a value is posted or the absolute deadline (CLOCK_REALTIME)
// passes; takes the mutex itself.
int plxTimedWaitForEvent(plxEvent* event, uint32_t* value, const struct timespec* deadline);
// As the two above, for a caller that holds event->mutex.
int plxCondWait(plxEvent* event, uint32_t* value);
int plxCondTimedWait(plxEvent* event, uint32_t* value, const struct timespec* deadline);

// The absolute deadline that lies the given milliseconds from now.
struct timespec plxDeadlineAfter(unsigned long milliseconds);
}

// The condition wait the event functions use (pthread_cond_wait when the
// deadline is null, pthread_cond_timedwait otherwise). Tests replace it to
// show interrupted and failing waits; null restores the default.
typedef int (*plxCondWaitFn)(pthread_cond_t* condition, pthread_mutex_t* mutex,
                             const struct timespec* deadline);
void plxSetCondWaitForTesting(plxCondWaitFn wait);
