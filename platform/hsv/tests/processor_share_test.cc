/*
 * Tests the judgement whether a thread is kept waiting for a processor, first as plain arithmetic
 * on given times, then live with two threads forced onto one processor. The live test skips itself
 * where the kernel keeps no account or pinning fails.
 */
#include "platform/hsv/processor_share.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/osl.h"

namespace {

// The bound is strict: for 80 ms of running, 20 ms of waiting is exactly a quarter and does not
// count, 21 ms does. With only 4 ms of running even 40 ms of waiting is ignored.
TEST(ProcessorShare, WaitedOnlyWhenReadyForMoreThanAQuarterOfItsRunning) {
  constexpr uint64_t kMs = 1'000'000;
  struct Case {
    const char* what;
    uint64_t run, wait;
    bool waited;
  } cases[] = {
      {"ran alone", 80 * kMs, 0, false},
      {"waited a little", 80 * kMs, 10 * kMs, false},
      {"waited a quarter", 80 * kMs, 20 * kMs, false},
      {"waited more than a quarter", 80 * kMs, 21 * kMs, true},
      {"shared its processor with one busy thread", 50 * kMs, 50 * kMs, true},
      {"mostly idle: too little running to tell", 4 * kMs, 40 * kMs, false},
      {"idle", 0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(hsv::WaitedForProcessor(c.run, c.wait), c.waited) << c.what;
}

// Two threads busy on one processor: the one asking waits about half of
// its time and is told so within a few spells.
TEST(ProcessorShare, ThreadSharingItsProcessorWithABusyOneIsToldItWaits) {
  if (access("/proc/thread-self/schedstat", R_OK) != 0) GTEST_SKIP() << "the kernel keeps no schedstat account";
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Takes the first processor this process may use, since a restricted set need not include number
  // 0.
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);

  std::atomic<bool> stop{false};
  std::atomic<bool> told{false};
  std::atomic<int> pinned{0};
  std::thread busy([&] {
    if (sched_setaffinity(0, sizeof one, &one) == 0) ++pinned;
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  std::thread asking([&] {
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    ++pinned;
    const int64_t giveUp = OSL1_GetMonotonicMillis() + 10'000;
    // Asking without a pause is also what keeps this thread busy enough to compete for the
    // processor.
    for (int64_t now = OSL1_GetMonotonicMillis(); now < giveUp && !told; now = OSL1_GetMonotonicMillis())
      told = hsv::ThreadWaitsForProcessor(now);
  });
  // The spinning thread must outlast the asking one, so it is stopped only after this join.
  asking.join();
  stop = true;
  busy.join();
  if (pinned != 2) GTEST_SKIP() << "threads cannot be kept to one processor here";
  EXPECT_TRUE(told);
}

}  // namespace
