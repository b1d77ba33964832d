#include "platform/try.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// A work whose own result equals the fault result must still be told apart
// from a fault: callers trace and record a server error only for the fault.
TEST(FaultFrame, AFaultIsToldApartFromTheSameResultReturned) {
  struct Case {
    const char* what;
    int (*work)();
    int result;
    bool faulted;
  };
  const Case cases[] = {
      {"success", [] { return 0; }, kStatusOk, false},
      {"an I/O failure returned", [] { return int(kStatusIoError); }, kStatusIoError, false},
      {"the value a fault folds into", [] { return -8; }, -8, false},
      {"a thrown error", []() -> int { throw std::runtime_error("boom"); }, kStatusFault, true},
      {"no memory", []() -> int { throw std::bad_alloc(); }, kStatusFault, true},
      {"something not an exception", []() -> int { throw 42; }, kStatusFault, true},
  };
  for (const Case& c : cases) {
    TRY1_Outcome outcome = TRY1_Frame("try_test", c.work);
    EXPECT_EQ(c.result, outcome.result) << c.what;
    EXPECT_EQ(c.faulted, outcome.faulted) << c.what;
  }
}

TEST(FaultFrame, ThreadFoldsOnlyAFaultIntoTheFaultResult) {
  EXPECT_EQ(8, TRY1_Thread("try_test", -8, [] { return 8; }));
  EXPECT_EQ(-8, TRY1_Thread("try_test", -8, []() -> int { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(TRY1_Run("try_test", [] {}));
  EXPECT_FALSE(TRY1_Run("try_test", [] { throw std::runtime_error("boom"); }));
}

}  // namespace
