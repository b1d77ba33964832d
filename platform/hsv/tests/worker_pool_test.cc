#include "platform/hsv/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/wait_for.h"

namespace {

// A gate that blocked work waits on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

using xsp_test::WaitFor;

TEST(WorkerPool, BlockedWorkDoesNotHoldBackOtherWorkAndThreadsEnd) {
  Gate gate;
  std::atomic<int> blockedDone{0};
  std::atomic<int> quickDone{0};
  {
    hsv::WorkerPool pool(1, 8, std::chrono::milliseconds(10), std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(pool.Submit([&] {
        gate.Wait();
        ++blockedDone;
      }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Submit([&] { ++quickDone; }));
    // The quick work runs although every thread that existed is blocked.
    EXPECT_TRUE(WaitFor([&] { return quickDone == 5; }));
    EXPECT_EQ(0, blockedDone.load());
    EXPECT_GT(pool.ThreadCount(), 1u);
    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return blockedDone == 3; }));
    // Extra threads leave after their idle time; the core stays.
    EXPECT_TRUE(WaitFor([&] { return pool.ThreadCount() == 1; }));
  }
}

TEST(WorkerPool, DestructionRunsQueuedWork) {
  std::atomic<int> done{0};
  {
    hsv::WorkerPool pool(2, 2);
    for (int i = 0; i < 100; ++i)
      pool.Submit([&] {
        // Slow work, so that most of it is still queued when the pool goes.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++done;
      });
  }
  EXPECT_EQ(100, done.load());
}

}  // namespace
