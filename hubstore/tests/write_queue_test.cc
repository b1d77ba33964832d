// The writers' queue of a hub: turns in the order writers came, one at a
// time, and a writer whose time runs out leaves without blocking the rest.
#include "hubstore/write_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait_for.h"

namespace hubstore {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const auto kLong = milliseconds(60000);

TEST(WriteQueue, TurnsGoInTheOrderWritersCameAndOneAtATime) {
  WriteQueue queue;
  ASSERT_TRUE(queue.Enter(steady_clock::now() + kLong));
  std::mutex m;
  std::vector<int> order;
  int inside = 0, most = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < 5; ++i) {
    writers.emplace_back([&, i] {
      ASSERT_TRUE(queue.Enter(steady_clock::now() + kLong));
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
        most = std::max(most, ++inside);
      }
      std::this_thread::yield();
      {
        std::lock_guard<std::mutex> g(m);
        --inside;
      }
      queue.Leave();
    });
    // The next writer comes only once this one waits.
    ASSERT_TRUE(xsp_test::WaitFor([&] { return queue.Waiting() == size_t(i + 1); }));
  }
  queue.Leave();
  for (auto& w : writers) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(WriteQueue, AWriterWhoseTimeRunsOutLeavesTheQueueToTheOthers) {
  WriteQueue queue;
  ASSERT_TRUE(queue.Enter(steady_clock::now() + kLong));
  // A writer behind a long one gives up at its deadline.
  EXPECT_FALSE(queue.Enter(steady_clock::now() + milliseconds(20)));
  EXPECT_EQ(queue.Waiting(), 0u);
  // One that waits with it, first in line, gives up; the one behind it
  // gets the turn when the holder leaves.
  bool secondEntered = false;
  std::thread first([&] { EXPECT_FALSE(queue.Enter(steady_clock::now() + milliseconds(1000))); });
  ASSERT_TRUE(xsp_test::WaitFor([&] { return queue.Waiting() == 1; }));
  std::thread second([&] {
    secondEntered = queue.Enter(steady_clock::now() + kLong);
    if (secondEntered) queue.Leave();
  });
  first.join();
  ASSERT_TRUE(xsp_test::WaitFor([&] { return queue.Waiting() == 1; }));
  queue.Leave();
  second.join();
  EXPECT_TRUE(secondEntered);
  // With nobody inside, a writer with no time to wait still gets its turn.
  EXPECT_TRUE(queue.Enter(steady_clock::now()));
  queue.Leave();
}

}  // namespace
}  // namespace hubstore
