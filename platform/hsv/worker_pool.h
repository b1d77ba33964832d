// The threads that run request callbacks. A fixed core of threads stays up;
// when every thread is busy and work is waiting, an extra thread starts (up
// to a ceiling), so a callback that blocks never holds back the others.
// Extra threads end after a short idle spell.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace hsv {

class WorkerPool {
 public:
  WorkerPool(unsigned coreThreads, unsigned maxThreads);
  // Finishes the work queued so far, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False only when no thread could run the work (none could be started).
  bool Submit(std::function<void()> work);

 private:
  void Run(bool core, std::list<std::thread>::iterator self);
  void JoinFinishedLocked(std::vector<std::thread>* out);
  bool StartThreadLocked(bool core);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;   // core threads, joined at the end
  std::list<std::thread> extra_;        // extra threads still running
  std::vector<std::thread> finished_;   // extra threads that left Run
  unsigned coreThreads_;
  unsigned maxThreads_;
  unsigned running_ = 0;               // threads alive
  unsigned idle_ = 0;                  // threads waiting for work
  bool stopping_ = false;
};

}  // namespace hsv
