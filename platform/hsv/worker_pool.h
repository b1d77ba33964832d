// The threads that run request callbacks.
//
// A small core of threads (about one per core) runs the work: few threads
// mean that a busy thread usually finds the next piece of work waiting and
// no thread has to be woken for it. A callback may block for a long time
// (a slow hub or peer), so a supervisor counts a thread that has been in
// one piece of work for longer than the stall time, and is asleep there
// without using CPU, as stuck (worker_activity.h), and starts an extra
// thread while waiting work finds fewer unstuck threads than the core size.
// A thread that is only waiting for a CPU is not stuck: on a loaded machine
// more threads would add memory, not speed. Extra threads end after a short
// idle spell; every thread is joined, and the memory the ended threads' heap
// arenas held goes back to the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "platform/hsv/worker_activity.h"
#include "platform/mutex.h"

namespace hsv {

class WorkerPool {
 public:
  WorkerPool(unsigned coreThreads, unsigned maxThreads,
             std::chrono::milliseconds stallTime = std::chrono::milliseconds(10),
             std::chrono::milliseconds extraIdleTime = std::chrono::seconds(2));
  // Finishes the work queued so far, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False only when no thread exists that could run the work.
  bool Submit(std::function<void()> work);

  // Threads alive now (core and extra).
  unsigned ThreadCount();

 private:
  struct Worker {
    std::thread thread;
    bool core = false;
    bool finished = false;    // left its loop; join and drop it
    int64_t busySince = 0;    // monotonic ms the current work began, 0 idle
    pid_t tid = 0;            // kernel thread id, set once the thread runs
    uint64_t workSerial = 0;  // counts the pieces of work begun
    bool sampled = false;     // lastSample belongs to the current work
    WorkerActivity lastSample;
  };
  // Samples the workers busy past the stall time without holding mutex_
  // (reading a thread's state is a few system calls; the lock is let go
  // meanwhile) and returns how many
  // of them are stuck.
  unsigned CountStuckWorkers() REQUIRES(mutex_);
  void Run(Worker* self) EXCLUDES(mutex_);
  void Supervise() EXCLUDES(mutex_);
  bool StartWorkerLocked(bool core) REQUIRES(mutex_);
  void CollectFinishedLocked(std::vector<std::thread>* out) REQUIRES(mutex_);

  xsp::Mutex mutex_;
  xsp::CondVar ready_;       // work queued, or stopping
  xsp::CondVar supervise_;   // work queued with no idle thread
  std::deque<std::function<void()>> queue_ GUARDED_BY(mutex_);
  // The workers' fields too are read and written under mutex_.
  std::list<Worker> workers_ GUARDED_BY(mutex_);
  std::thread supervisor_;
  unsigned coreThreads_;
  unsigned maxThreads_;
  std::chrono::milliseconds stallTime_;
  std::chrono::milliseconds extraIdleTime_;
  unsigned running_ GUARDED_BY(mutex_) = 0;  // workers not finished
  unsigned idle_ GUARDED_BY(mutex_) = 0;     // workers waiting for work
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool supervisorAsleep_ GUARDED_BY(mutex_) = false;  // in its untimed wait
};

}  // namespace hsv
