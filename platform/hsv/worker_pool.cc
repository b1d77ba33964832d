/*
 * Runs queued work on a list of threads that grows when workers block and shrinks again when they
 * have nothing to do. Submit puts work on the queue, Run takes it off in each worker, and
 * Supervise wakes at intervals while there is work, to join ended threads and add new ones. The
 * queue, the counters and the workers' fields share mutex_, which is let go around the slow parts:
 * the work itself, the sampling of threads and the joins.
 */
#include "platform/hsv/worker_pool.h"

#include <malloc.h>

#include "platform/osl.h"

namespace hsv {

WorkerPool::WorkerPool(unsigned coreThreads, unsigned maxThreads,
                       std::chrono::milliseconds stallTime,
                       std::chrono::milliseconds extraIdleTime)
    : coreThreads_(coreThreads ? coreThreads : 1),
      maxThreads_(maxThreads < coreThreads_ ? coreThreads_ : maxThreads),
      stallTime_(stallTime),
      extraIdleTime_(extraIdleTime) {
  xsp::MutexLock lock(&mutex_);
  // The new threads block on mutex_ at the top of Run until the constructor lets it go. A failed
  // start is not reported here; Submit tries again if no worker is running.
  for (unsigned i = 0; i < coreThreads_; ++i) StartWorkerLocked(true);
  supervisor_ = std::thread([this] { Supervise(); });
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> all;
  {
    xsp::MutexLock lock(&mutex_);
    stopping_ = true;
    ready_.SignalAll();
    supervise_.SignalAll();
  }
  // The supervisor goes first, since it also removes workers from the list and joins them. The
  // workers are then joined without the lock, which they need to empty the queue, and their list
  // entries stay until the end because Run still writes to them.
  supervisor_.join();
  {
    xsp::MutexLock lock(&mutex_);
    for (auto& w : workers_) all.push_back(std::move(w.thread));
  }
  for (auto& t : all)
    if (t.joinable()) t.join();
  workers_.clear();
}

bool WorkerPool::StartWorkerLocked(bool core) {
  try {
    auto self = workers_.emplace(workers_.end());
    self->core = core;
    try {
      // The pointer stays good while other workers come and go, because std::list does not move
      // its elements.
      Worker* w = &*self;
      self->thread = std::thread([this, w] { Run(w); });
    } catch (...) {
      workers_.erase(self);
      return false;
    }
    ++running_;
    return true;
  } catch (...) {
    return false;
  }
}

void WorkerPool::CollectFinishedLocked(std::vector<std::thread>* out) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      out->push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

unsigned WorkerPool::ThreadCount() {
  xsp::MutexLock lock(&mutex_);
  return running_;
}

bool WorkerPool::Submit(std::function<void()> work) {
  xsp::MutexLock lock(&mutex_);
  if (running_ == 0 && !StartWorkerLocked(false)) return false;
  queue_.push_back(std::move(work));
  if (idle_) ready_.Signal();
  // The supervisor is told even when a worker looked idle: that worker may
  // not have woken yet when more work arrives, and a supervisor left asleep
  // would never add threads for work stuck behind blocked ones.
  if (supervisorAsleep_) supervise_.Signal();
  return true;
}

void WorkerPool::Run(Worker* self) {
  xsp::MutexLock lock(&mutex_);
  self->tid = CurrentThreadId();
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool timedOut = false;
      if (self->core)
        ready_.Wait(&mutex_);
      else
        timedOut = !ready_.WaitFor(&mutex_, extraIdleTime_);
      --idle_;
      // Work may have arrived between the timeout and getting the lock back, so the queue is
      // looked at once more before the thread leaves.
      if (timedOut && queue_.empty() && !stopping_) break;
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    self->busySince = OSL1_GetMonotonicMillis();
    ++self->workSerial;
    self->sampled = false;
    {
      xsp::MutexUnlock unlocked(&mutex_);
      work();
      // Destroys what the work captured while the lock is still released, so those destructors may
      // call Submit.
      work = nullptr;
    }
    self->busySince = 0;
  }
  --running_;
  self->finished = true;  // the supervisor or the destructor joins us
}

void WorkerPool::Supervise() {
  std::vector<std::thread> finished;
  xsp::MutexLock lock(&mutex_);
  while (!stopping_) {
    bool anyBusy = false;
    for (const auto& w : workers_) anyBusy |= w.busySince != 0;
    if (queue_.empty() && !anyBusy) {
      supervisorAsleep_ = true;
      supervise_.Wait(&mutex_);
      supervisorAsleep_ = false;
    } else
      supervise_.WaitFor(&mutex_, stallTime_ / 2);
    if (stopping_) break;
    CollectFinishedLocked(&finished);
    if (!queue_.empty() && idle_ == 0) {
      unsigned stuck = CountStuckWorkers();
      // The lock was released while counting, so the conditions are checked again; stuck <=
      // running_ keeps the unsigned subtraction from wrapping.
      if (!stopping_ && !queue_.empty() && idle_ == 0 && stuck <= running_) {
        unsigned unstuck = running_ - stuck;
        size_t want = queue_.size();
        // With a core size of 1 and one worker, stuck, unstuck is 0 and one thread is started. If
        // that one blocks too, a later round finds 2 - 2 = 0 and starts another, up to
        // maxThreads_.
        while (unstuck < coreThreads_ && want > 0 && running_ < maxThreads_ &&
               StartWorkerLocked(false)) {
          ++unstuck;
          --want;
        }
      }
    }
    if (!finished.empty()) {
      xsp::MutexUnlock unlocked(&mutex_);
      for (auto& t : finished) t.join();
      finished.clear();
      // The ended threads' stacks are unmapped at join; the free memory
      // left in their heap arenas is kept until it is trimmed.
      malloc_trim(0);
    }
  }
}

unsigned WorkerPool::CountStuckWorkers() {
  struct Candidate {
    Worker* worker;
    pthread_t handle;
    pid_t tid;
    uint64_t serial;
    WorkerActivity sample;
  };
  std::vector<Candidate> candidates;
  int64_t now = OSL1_GetMonotonicMillis();
  for (auto& w : workers_)
    if (!w.finished && w.busySince && now - w.busySince >= stallTime_.count())
      candidates.push_back({&w, w.thread.native_handle(), w.tid, w.workSerial, {}});
  if (candidates.empty()) return 0;
  {
    // Workers are dropped from the list and joined only by this thread (or
    // by the destructor after it), so the handles stay valid meanwhile.
    xsp::MutexUnlock unlocked(&mutex_);
    for (auto& c : candidates) c.sample = SampleWorkerActivity(c.handle, c.tid);
  }
  now = OSL1_GetMonotonicMillis();
  unsigned stuck = 0;
  for (auto& c : candidates) {
    Worker& w = *c.worker;
    // The serial catches a worker that finished its work and began another during the sampling: it
    // is busy again, but the sample says nothing about the new work.
    if (w.finished || !w.busySince || w.workSerial != c.serial) continue;  // moved on
    const WorkerActivity* previous = w.sampled ? &w.lastSample : nullptr;
    if (WorkerLooksStuck(now - w.busySince, stallTime_.count(), previous, c.sample)) ++stuck;
    w.lastSample = c.sample;
    w.sampled = true;
  }
  return stuck;
}

}  // namespace hsv
