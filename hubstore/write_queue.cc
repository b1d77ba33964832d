/*
 * Grants turns in arrival order: each caller queues a waiter from its own stack, and whoever ends
 * a turn or gives up the front place signals the next in line.
 */
#include "hubstore/write_queue.h"

#include <algorithm>

namespace hubstore {

bool WriteQueue::Enter(std::chrono::steady_clock::time_point deadline) {
  xsp::MutexLock hold(&mutex_);
  Waiter me;
  waiting_.push_back(&me);
  bool timedOut = false;
  while (busy_ || waiting_.front() != &me) {
    // Checked only after the loop condition, so a waiter whose turn came right at the deadline
    // still takes it.
    if (timedOut) {
      const bool wasFirst = waiting_.front() == &me;
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      // The one behind may now be first.
      if (wasFirst) WakeFirst();
      return false;
    }
    timedOut = !me.turn.WaitUntil(&mutex_, deadline);
  }
  waiting_.pop_front();
  busy_ = true;
  return true;
}

void WriteQueue::Leave() {
  xsp::MutexLock hold(&mutex_);
  busy_ = false;
  WakeFirst();
}

void WriteQueue::WakeFirst() {
  if (!busy_ && !waiting_.empty()) waiting_.front()->turn.Signal();
}

size_t WriteQueue::Waiting() {
  xsp::MutexLock hold(&mutex_);
  return waiting_.size();
}

}  // namespace hubstore
