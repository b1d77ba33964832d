/*
 * An event that hands a 32-bit value from a poster to a waiter through a mutex and a condition
 * variable. A post stores the value, sets posted and signals; a wait sleeps until posted is set,
 * then takes the value and clears both. Posts do not queue: a second one before the wait replaces
 * the first value. plxPostEventLocked, plxCondWait and plxCondTimedWait need the mutex already
 * held, while plxPostEvent and the two WaitForEvent calls take it themselves.
 */
#include "foundation/time/event.h"

#include <atomic>
#include <cerrno>


namespace {

int defaultCondWait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline) {
  return deadline ? pthread_cond_timedwait(condition, mutex, deadline) : pthread_cond_wait(condition, mutex);
}

std::atomic<plxCondWaitFn> gCondWait{nullptr};

// A wait result of -1 means the number is in errno; -1 without one is
// reported as EINVAL.
int waitResult(int rc) {
  if (rc == -1) {
    rc = errno;
    if (rc == 0) rc = EINVAL;
  }
  return rc;
}

// The common loop: the caller holds the mutex.
int waitLocked(plxEvent* event, uint32_t* value, const struct timespec* deadline) REQUIRES(event->mutex) {
  plxCondWaitFn wait = gCondWait.load(std::memory_order_acquire);
  if (!wait) wait = defaultCondWait;
  int rc = 0;
  // posted is tested again after each wake-up, because a condition variable may wake without a
  // signal and another waiter may have taken the post. The value cannot serve as the test, since 0
  // can be posted too.
  while (event->posted == 0 && rc == 0) {
    rc = waitResult(wait(&event->condition, event->mutex.native(), deadline));
    if (rc == EINTR) {
      // The deadline is a fixed point in time, so waiting again after an interruption does not
      // lengthen the wait.
      rc = 0;
    } else if (deadline && (rc == EAGAIN || rc == ETIMEDOUT || rc == ETIME)) {
      rc = ETIMEDOUT;
    }
  }
  if (value) *value = event->value;
  event->value = 0;
  event->posted = 0;
  errno = rc;
  return rc;
}

}  // namespace

extern "C" int plxEventInit(plxEvent* event) {
  {
    xsp::MutexLock hold(&event->mutex);
    event->value = 0;
    event->posted = 0;
  }
  return pthread_cond_init(&event->condition, nullptr);
}

extern "C" void plxEventDestroy(plxEvent* event) {
  pthread_cond_destroy(&event->condition);
}

extern "C" void plxPostEventLocked(plxEvent* event, uint32_t value) {
  event->value = value;
  event->posted = 1;
  pthread_cond_signal(&event->condition);
}

extern "C" void plxPostEvent(plxEvent* event, uint32_t value) {
  xsp::MutexLock hold(&event->mutex);
  plxPostEventLocked(event, value);
}

extern "C" int plxCondWait(plxEvent* event, uint32_t* value) { return waitLocked(event, value, nullptr); }

extern "C" int plxCondTimedWait(plxEvent* event, uint32_t* value, const struct timespec* deadline) {
  if (!deadline) {
    if (value) *value = 0;
    errno = EINVAL;
    return EINVAL;
  }
  return waitLocked(event, value, deadline);
}

extern "C" int plxWaitForEvent(plxEvent* event, uint32_t* value) {
  int rc;
  {
    xsp::MutexLock hold(&event->mutex);
    rc = plxCondWait(event, value);
  }
  // Set again after the mutex is released, so that errno matches the result whatever the unlocking
  // did to it.
  errno = rc;
  return rc;
}

extern "C" int plxTimedWaitForEvent(plxEvent* event, uint32_t* value, const struct timespec* deadline) {
  int rc;
  {
    xsp::MutexLock hold(&event->mutex);
    rc = plxCondTimedWait(event, value, deadline);
  }
  errno = rc;
  return rc;
}

extern "C" struct timespec plxDeadlineAfter(unsigned long milliseconds) {
  struct timespec ts;
  // A condition variable initialised without attributes measures its deadlines on CLOCK_REALTIME,
  // so the deadline must come from the same clock.
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += (time_t)(milliseconds / 1000);
  ts.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  // Both parts are below one second, so one carry is enough: 1500 ms from 10.7 s gives 11 s and
  // 1200000000 ns, which becomes 12.2 s.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// A null wait brings defaultCondWait back.
void plxSetCondWaitForTesting(plxCondWaitFn wait) { gCondWait.store(wait, std::memory_order_release); }
