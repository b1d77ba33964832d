#include "platform/hsv/worker_pool.h"

#include <chrono>

namespace hsv {

WorkerPool::WorkerPool(unsigned coreThreads, unsigned maxThreads)
    : coreThreads_(coreThreads ? coreThreads : 1),
      maxThreads_(maxThreads < coreThreads_ ? coreThreads_ : maxThreads) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned i = 0; i < coreThreads_; ++i) StartThreadLocked(true);
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> all;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    all.swap(threads_);
    for (auto& t : extra_) all.push_back(std::move(t));
    extra_.clear();
    JoinFinishedLocked(&all);
  }
  for (auto& t : all) t.join();
}

void WorkerPool::JoinFinishedLocked(std::vector<std::thread>* out) {
  for (auto& t : finished_) out->push_back(std::move(t));
  finished_.clear();
}

bool WorkerPool::StartThreadLocked(bool core) {
  try {
    if (core) {
      threads_.emplace_back([this] { Run(true, {}); });
    } else {
      auto self = extra_.emplace(extra_.end());
      try {
        *self = std::thread([this, self] { Run(false, self); });
      } catch (...) {
        extra_.erase(self);
        throw;
      }
    }
    ++running_;
    return true;
  } catch (...) {
    return false;
  }
}

bool WorkerPool::Submit(std::function<void()> work) {
  std::vector<std::thread> done;
  bool accepted = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    JoinFinishedLocked(&done);
    queue_.push_back(std::move(work));
    if (idle_ < queue_.size() && running_ < maxThreads_) StartThreadLocked(false);
    if (running_ == 0) {
      queue_.pop_back();
      accepted = false;
    } else {
      ready_.notify_one();
    }
  }
  for (auto& t : done) t.join();
  return accepted;
}

void WorkerPool::Run(bool core, std::list<std::thread>::iterator self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool timedOut = false;
      if (core)
        ready_.wait(lock);
      else
        timedOut = ready_.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout;
      --idle_;
      if (timedOut && queue_.empty() && !stopping_) {
        // Hand our own handle to the finished list; whoever takes the lock
        // next joins it.
        finished_.push_back(std::move(*self));
        extra_.erase(self);
        --running_;
        return;
      }
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
  --running_;
}

}  // namespace hsv
