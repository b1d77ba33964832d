/*
 * Checks the event from both sides: real threads post and wait, and a scripted condition wait
 * stands in where interruptions and errors must come on cue. The script lives in globals (gScript,
 * gCalls, gDeadlines), because the hook is a plain function pointer without a context argument. A
 * test therefore sets gScript and zeroes gCalls before it installs the hook and waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "foundation/time/event.h"

namespace {

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, plxEventInit(&event)); }
  void TearDown() override {
    // The hook is global and would otherwise carry over into the next test.
    plxSetCondWaitForTesting(nullptr);
    plxEventDestroy(&event);
  }
  plxEvent event;
};

TEST_F(EventTest, PostBeforeWaitIsTakenAtOnceAndEmptiesTheEvent) {
  plxPostEvent(&event, 17);
  plxPostEvent(&event, 42);  // no queue: the last value wins
  uint32_t value = 0;
  EXPECT_EQ(0, plxWaitForEvent(&event, &value));
  EXPECT_EQ(42u, value);
  {
    xsp::MutexLock hold(&event.mutex);
    EXPECT_EQ(0, event.posted);
    EXPECT_EQ(0u, event.value);
  }

  plxPostEvent(&event, 9);
  // Zero milliseconds: the deadline has passed by the time of the wait, yet a value already posted
  // still wins over the timeout.
  struct timespec deadline = plxDeadlineAfter(0);
  EXPECT_EQ(0, plxTimedWaitForEvent(&event, &value, &deadline));
  EXPECT_EQ(9u, value);

  // Empty again: the next timed wait runs to its (past) deadline.
  value = 5;
  EXPECT_EQ(ETIMEDOUT, plxTimedWaitForEvent(&event, &value, &deadline));
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_EQ(0u, value);
}

TEST_F(EventTest, WaitReturnsValuePostedByAnotherThread) {
  std::atomic<bool> waiting{false};
  uint32_t got = 0;
  int rc = -1;
  // The waiter takes the mutex before it raises the flag and gives it up only inside the condition
  // wait. The post below needs that mutex, so it cannot land before the waiter is waiting.
  std::thread waiter([&] {
    xsp::MutexLock hold(&event.mutex);
    waiting = true;
    rc = plxCondWait(&event, &got);
  });
  while (!waiting) std::this_thread::yield();
  plxPostEvent(&event, 1009);
  waiter.join();
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1009u, got);

  // Here the post may come before or during the wait; both must deliver 4.
  std::thread poster([&] { plxPostEvent(&event, 4); });
  struct timespec deadline = plxDeadlineAfter(60000);
  uint32_t value = 0;
  EXPECT_EQ(0, plxTimedWaitForEvent(&event, &value, &deadline));
  EXPECT_EQ(4u, value);
  poster.join();
}

// Scripted condition waits: each call returns the next result of the
// script, setting errno for -1 results; the deadline seen is recorded.
struct Step {
  int result;
  int error;
};
const Step* gScript = nullptr;
int gCalls = 0;
const struct timespec* gDeadlines[8];

int scriptedWait(pthread_cond_t*, pthread_mutex_t*, const struct timespec* deadline) {
  gDeadlines[gCalls] = deadline;
  // Nothing checks for the script's end, so its last step must be one that ends the wait.
  const Step& s = gScript[gCalls++];
  errno = s.error;
  return s.result;
}

TEST_F(EventTest, WaitResultsAreMapped) {
  struct Case {
    const char* name;
    bool timed;
    // Unused steps are zero and would act as spurious wake-ups; the call count shows whether one
    // was consumed.
    Step script[4];
    int calls;
    int expected;
  } cases[] = {
      {"EINTR and spurious wake-ups repeat", false, {{EINTR, 0}, {-1, EINTR}, {0, 0}, {EPERM, 0}}, 4, EPERM},
      {"EINTR repeats, timed", true, {{EINTR, 0}, {-1, EINTR}, {ETIMEDOUT, 0}}, 3, ETIMEDOUT},
      {"-1 with errno 0", false, {{-1, 0}}, 1, EINVAL},
      {"-1 with errno 0, timed", true, {{-1, 0}}, 1, EINVAL},
      {"-1 with errno", true, {{-1, EPERM}}, 1, EPERM},
      {"EAGAIN times out", true, {{EAGAIN, 0}}, 1, ETIMEDOUT},
      {"ETIME times out", true, {{-1, ETIME}}, 1, ETIMEDOUT},
      {"other error ends", false, {{EPERM, 0}}, 1, EPERM},
      {"other error ends, timed", true, {{EDEADLK, 0}}, 1, EDEADLK},
  };
  struct timespec deadline = plxDeadlineAfter(60000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gScript = c.script;
    gCalls = 0;
    plxSetCondWaitForTesting(scriptedWait);
    // A nonzero start value proves that a failed wait stores 0.
    uint32_t value = 77;
    int rc = c.timed ? plxTimedWaitForEvent(&event, &value, &deadline) : plxWaitForEvent(&event, &value);
    EXPECT_EQ(c.expected, rc);
    EXPECT_EQ(c.expected, errno);
    EXPECT_EQ(c.calls, gCalls);
    EXPECT_EQ(0u, value);
    // The same pointer on repeated calls shows that an interruption does not extend the deadline.
    for (int i = 0; i < gCalls; ++i) EXPECT_EQ(c.timed ? &deadline : nullptr, gDeadlines[i]);
  }
}

TEST_F(EventTest, ValueSetDuringInterruptedWaitIsTaken) {
  // A wait that is interrupted after the value arrived takes it without
  // waiting again.
  static plxEvent* target;
  target = &event;
  static const Step script[] = {{EINTR, 0}};
  gScript = script;
  gCalls = 0;
  plxSetCondWaitForTesting([](pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* d) {
    target->mutex.AssertHeld();  // the wait hook runs under the event's mutex
    // The mutex is already held here, so plxPostEvent, which locks it itself, cannot be used.
    plxPostEventLocked(target, 31);
    return scriptedWait(c, m, d);
  });
  uint32_t value = 0;
  EXPECT_EQ(0, plxWaitForEvent(&event, &value));
  EXPECT_EQ(31u, value);
  EXPECT_EQ(1, gCalls);
}

plxEvent gStaticEvent = PLX_EVENT_INITIALIZER;

TEST(StaticEvent, WorksWithoutInit) {
  std::thread poster([] { plxPostEvent(&gStaticEvent, 1); });
  uint32_t value = 0;
  EXPECT_EQ(0, plxWaitForEvent(&gStaticEvent, &value));
  EXPECT_EQ(1u, value);
  poster.join();
}

}  // namespace
