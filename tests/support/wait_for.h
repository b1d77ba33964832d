// Waits on a condition other threads or processes bring about, instead of
// sleeping for a time and hoping it has come.
#pragma once

#include <chrono>
#include <thread>

namespace xsp_test {

// Deadline long enough for a loaded machine or a sanitizer build: a test
// asserts the effect, never how soon it came.
constexpr std::chrono::milliseconds kWaitDeadline{60000};

// Polls condition until it holds or the deadline passes; true when it
// held. The condition is checked once more at the deadline, so a slow
// last step is not lost.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = kWaitDeadline,
             std::chrono::milliseconds pollInterval = std::chrono::milliseconds(2)) {
  const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= giveUpAt) return condition();
    std::this_thread::sleep_for(pollInterval);
  }
  return true;
}

}  // namespace xsp_test
