/*
 * Starts demo servers and keeps one in a lazily filled slot, which a googletest environment stops
 * and empties after the last test.
 */
#include "tests/e2e/demo_server.h"

#include <gtest/gtest.h>

namespace e2e {

namespace {

std::unique_ptr<DemoInstance>& SharedSlot() {
  static std::unique_ptr<DemoInstance> shared;
  return shared;
}

// Stops the shared server when the program's tests are over.
class SharedDemoEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    auto& shared = SharedSlot();
    if (shared && shared->up) {
      int rc = shared->server.Stop();
      EXPECT_EQ(0, rc) << "the shared demo server did not stop cleanly:\n" << shared->server.errors();
    }
    shared.reset();
  }
};

// Runs during static initialization, ahead of RUN_ALL_TESTS; googletest takes ownership of the
// environment and deletes it.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new SharedDemoEnvironment);
  return true;
}();

}  // namespace

std::unique_ptr<DemoInstance> StartDemo(const std::vector<std::string>& env) {
  auto d = std::make_unique<DemoInstance>();
  d->up = d->server.Start(d->dir.path(), {"--demo"}, env);
  return d;
}

DemoInstance& SharedDemo() {
  auto& shared = SharedSlot();
  // A failed start stays in the slot too, so later callers see up false instead of a retry.
  if (!shared) shared = StartDemo({"XSP_MAX_BODY=65536"});
  return *shared;
}

}  // namespace e2e
