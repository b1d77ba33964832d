// The writers of one hub database, one at a time, in the order they came.
// Writers wait here rather than in SQLite's busy handler, whose retries
// after growing sleeps favour whoever happens to retry at the right moment
// and can leave a writer waiting past its time-out under many readers.
// Readers never take a turn: in WAL mode they do not block the writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "platform/mutex.h"

namespace hubstore {

class WriteQueue {
 public:
  WriteQueue() = default;
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Waits for the caller's turn; false when the deadline passed first (the
  // caller then has no turn and leaves the queue).
  bool Enter(std::chrono::steady_clock::time_point deadline);
  // Ends the turn of the caller that entered.
  void Leave();
  // How many callers wait for a turn.
  size_t Waiting();

 private:
  // A waiting writer: only the first in line is woken, so that a turn
  // ending wakes one thread, not every waiting one.
  struct Waiter {
    xsp::CondVar turn;
  };
  void WakeFirst() REQUIRES(mutex_);
  xsp::Mutex mutex_;
  std::deque<Waiter*> waiting_ GUARDED_BY(mutex_);  // first come first
  bool busy_ GUARDED_BY(mutex_) = false;
};

// A turn of a queue for a scope; with no queue, no turn is needed.
class WriteTurn {
 public:
  WriteTurn(WriteQueue* queue, int waitMs)
      : queue_(queue),
        entered_(!queue || queue->Enter(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs))) {}
  ~WriteTurn() {
    if (queue_ && entered_) queue_->Leave();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  bool entered() const { return entered_; }

 private:
  WriteQueue* const queue_;
  const bool entered_;
};

}  // namespace hubstore
