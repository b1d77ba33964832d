// What the worker pool can see of a worker thread from outside it, and the
// rule that calls a busy worker stuck.
//
// Wall time alone cannot tell a worker that waits on a slow peer from one
// the scheduler has not run for a while: on a machine short of CPU every
// worker looks stuck, and adding threads then only adds memory and more
// contention. So a worker counts as stuck only when it is asleep (neither
// running nor waiting to run) and its CPU clock has not moved since the
// previous look.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace hsv {

struct WorkerActivity {
  bool cpuKnown = false;
  int64_t cpuNanos = 0;    // the thread's CPU clock
  bool stateKnown = false;
  bool runnable = false;   // running, or ready and waiting for a CPU
};

// Samples a live (not yet joined) thread; tid is its kernel thread id.
WorkerActivity SampleWorkerActivity(pthread_t thread, pid_t tid);

// The calling thread's kernel thread id.
pid_t CurrentThreadId();

// Whether a worker busy for busyMillis counts as stuck. previous is the
// sample taken at the last look during the same piece of work (or none),
// now the sample just taken. With nothing known of the thread, wall time
// decides as the last resort.
bool WorkerLooksStuck(int64_t busyMillis, int64_t stallMillis, const WorkerActivity* previous,
                      const WorkerActivity& now);

}  // namespace hsv
