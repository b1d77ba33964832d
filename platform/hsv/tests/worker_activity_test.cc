#include "platform/hsv/worker_activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/wait_for.h"

namespace {

hsv::WorkerActivity Sample(bool cpuKnown, int64_t cpu, bool stateKnown, bool runnable) {
  hsv::WorkerActivity a;
  a.cpuKnown = cpuKnown;
  a.cpuNanos = cpu;
  a.stateKnown = stateKnown;
  a.runnable = runnable;
  return a;
}

// The rule on made-up samples: the scheduler's view of the thread, not the
// wall time it has spent, decides.
TEST(WorkerActivity, StuckOnlyWhenAsleepWithoutUsingCpu) {
  const hsv::WorkerActivity asleepAt5 = Sample(true, 5, true, false);
  const hsv::WorkerActivity runnableAt5 = Sample(true, 5, true, true);
  const hsv::WorkerActivity asleepAt9 = Sample(true, 9, true, false);
  const hsv::WorkerActivity nothing = Sample(false, 0, false, false);
  const hsv::WorkerActivity cpuOnlyAt5 = Sample(true, 5, false, false);
  const hsv::WorkerActivity stateOnlyAsleep = Sample(false, 0, true, false);
  struct Case {
    const char* what;
    int64_t busyMillis;
    const hsv::WorkerActivity* previous;
    hsv::WorkerActivity now;
    bool stuck;
  } cases[] = {
      {"busy for less than the stall time", 9, &asleepAt5, asleepAt5, false},
      {"preempted: waiting for a CPU, clock still", 50, &runnableAt5, runnableAt5, false},
      {"preempted for a long time", 100000, &asleepAt5, runnableAt5, false},
      {"asleep and the clock has not moved", 50, &asleepAt5, asleepAt5, true},
      {"asleep now, but it ran since the last look", 50, &asleepAt5, asleepAt9, false},
      {"asleep at the first look", 50, nullptr, asleepAt5, false},
      {"state unreadable, clock still", 50, &cpuOnlyAt5, cpuOnlyAt5, true},
      {"state unreadable, clock moved", 50, &cpuOnlyAt5, Sample(true, 6, false, false), false},
      {"no clock, asleep", 50, nullptr, stateOnlyAsleep, true},
      {"nothing known: wall time decides", 50, nullptr, nothing, true},
      {"nothing known, not yet past the stall time", 5, nullptr, nothing, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.stuck, hsv::WorkerLooksStuck(c.busyMillis, 10, c.previous, c.now)) << c.what;
}

// The probe on real threads: one spinning is seen running with its clock
// moving, one blocked on a condition variable is seen asleep with a still
// clock, which is what lets the pool add a thread for the second only.
TEST(WorkerActivity, ProbeTellsASpinningThreadFromABlockedOne) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> spinnerTid{0};
  std::thread spinner([&] {
    spinnerTid = hsv::CurrentThreadId();
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<pid_t> blockedTid{0};
  std::atomic<bool> aboutToWait{false};
  std::thread blocked([&] {
    blockedTid = hsv::CurrentThreadId();
    std::unique_lock<std::mutex> l(m);
    aboutToWait = true;
    cv.wait(l, [&] { return open; });
  });
  ASSERT_TRUE(xsp_test::WaitFor([&] { return spinnerTid != 0 && aboutToWait; }));

  hsv::WorkerActivity first = hsv::SampleWorkerActivity(spinner.native_handle(), spinnerTid);
  ASSERT_TRUE(first.cpuKnown);
  EXPECT_TRUE(xsp_test::WaitFor([&] {
    hsv::WorkerActivity now = hsv::SampleWorkerActivity(spinner.native_handle(), spinnerTid);
    return now.cpuNanos > first.cpuNanos;
  }));
  // A spinning thread is running or, on a busy machine, waiting to run.
  EXPECT_TRUE(xsp_test::WaitFor([&] {
    hsv::WorkerActivity now = hsv::SampleWorkerActivity(spinner.native_handle(), spinnerTid);
    return now.stateKnown && now.runnable;
  }));

  // The blocked thread is asleep once it has gone into its wait, and stays
  // so with its clock still between two looks.
  hsv::WorkerActivity before, after;
  EXPECT_TRUE(xsp_test::WaitFor([&] {
    before = hsv::SampleWorkerActivity(blocked.native_handle(), blockedTid);
    after = hsv::SampleWorkerActivity(blocked.native_handle(), blockedTid);
    return before.stateKnown && !before.runnable && !after.runnable &&
           before.cpuNanos == after.cpuNanos;
  }));
  EXPECT_TRUE(hsv::WorkerLooksStuck(50, 10, &before, after));

  stop = true;
  {
    std::lock_guard<std::mutex> l(m);
    open = true;
  }
  cv.notify_all();
  spinner.join();
  blocked.join();
}

}  // namespace
