// The lock wrapper's behaviour: timed waits, waking, re-entry of the
// recursive lock, a scoped unlock, readers together.
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;

struct Shared {
  xsp::Mutex mutex;
  xsp::CondVar changed;
  int value GUARDED_BY(mutex) = 0;
};

// Whether a thread other than the caller can take the lock now.
bool AnotherThreadCanTake(xsp::Mutex* mutex) {
  bool took = false;
  std::thread([&] {
    if (mutex->TryLock()) {
      took = true;
      mutex->Unlock();
    }
  }).join();
  return took;
}

// Takes the lock again and lets it go; false when it could not.
bool TakeAgain(xsp::RecursiveMutex* mutex) {
  if (!mutex->TryLock()) return false;
  mutex->Unlock();
  return true;
}

TEST(CondVar, TimedWaitsAnswerWhetherTheyWereWoken) {
  Shared shared;
  xsp::MutexLock hold(&shared.mutex);
  // Nobody signals: the wait runs out (a spurious wake-up only looks again).
  EXPECT_FALSE(shared.changed.WaitFor(&shared.mutex, milliseconds(5), [&] {
    shared.mutex.AssertHeld();
    return shared.value == 1;
  }));
  // A predicate that holds already returns at once, however long the wait.
  shared.value = 1;
  EXPECT_TRUE(shared.changed.WaitFor(&shared.mutex, std::chrono::hours(1), [&] {
    shared.mutex.AssertHeld();
    return shared.value == 1;
  }));
}

TEST(CondVar, ASignalWakesTheWaiterWithTheStateItWaitsFor) {
  Shared shared;
  std::thread poster([&] {
    xsp::MutexLock hold(&shared.mutex);
    shared.value = 42;
    shared.changed.SignalAll();
  });
  {
    xsp::MutexLock hold(&shared.mutex);
    EXPECT_TRUE(shared.changed.WaitFor(&shared.mutex, std::chrono::minutes(1), [&] {
      shared.mutex.AssertHeld();
      return shared.value == 42;
    }));
  }
  poster.join();
}

TEST(Mutex, RecursiveLockIsTakenAgainByItsHolderOnly) {
  xsp::RecursiveMutex mutex;
  {
    xsp::MutexLock hold(&mutex);
    EXPECT_TRUE(TakeAgain(&mutex));
    EXPECT_FALSE(AnotherThreadCanTake(&mutex));
  }
  EXPECT_TRUE(AnotherThreadCanTake(&mutex));
}

TEST(Mutex, ScopedUnlockLetsAnotherThreadInAndTakesTheLockBack) {
  xsp::Mutex mutex;
  xsp::MutexLock hold(&mutex);
  {
    xsp::MutexUnlock unlocked(&mutex);
    EXPECT_TRUE(AnotherThreadCanTake(&mutex));
  }
  EXPECT_FALSE(AnotherThreadCanTake(&mutex));  // held again after the scope
}

TEST(SharedMutex, ReadersHoldItTogether) {
  xsp::SharedMutex mutex;
  xsp::ReaderMutexLock reading(&mutex);
  std::atomic<bool> secondReaderIn{false};
  // Would never finish if a reader excluded another.
  std::thread([&] {
    xsp::ReaderMutexLock alsoReading(&mutex);
    secondReaderIn = true;
  }).join();
  EXPECT_TRUE(secondReaderIn.load());
}

}  // namespace
