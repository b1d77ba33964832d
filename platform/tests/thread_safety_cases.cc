// Code the thread-safety analysis must accept as it stands, and refuse with
// each XSP_FAULT_* defined (platform/tests/CMakeLists.txt compiles it both
// ways in the build made with XSP_THREAD_SAFETY). It shows that the
// annotations of platform/mutex.h reach the analysis and that what it finds
// stops the build.
#include "platform/mutex.h"

namespace {

class Account {
 public:
  void Deposit(int amount) EXCLUDES(mutex_) {
    xsp::MutexLock hold(&mutex_);
    AddLocked(amount);
  }
  int Balance() EXCLUDES(mutex_) {
    xsp::MutexLock hold(&mutex_);
    return balance_;
  }
  void Fault() {
#if defined(XSP_FAULT_UNGUARDED_WRITE)
    balance_ = 0;
#elif defined(XSP_FAULT_CALL_WITHOUT_LOCK)
    AddLocked(1);
#elif defined(XSP_FAULT_LOCK_ORDER)
    xsp::MutexLock later(&ledger_);
    xsp::MutexLock earlier(&mutex_);
#elif defined(XSP_FAULT_UNLOCKED_SCOPE)
    xsp::MutexLock hold(&mutex_);
    xsp::MutexUnlock unlocked(&mutex_);
    ++balance_;
#endif
  }

 private:
  void AddLocked(int amount) REQUIRES(mutex_) { balance_ += amount; }

  xsp::Mutex mutex_;
  xsp::Mutex ledger_ ACQUIRED_AFTER(mutex_);
  int balance_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

int ThreadSafetyCases() {
  Account account;
  account.Deposit(2);
  account.Fault();
  return account.Balance();
}
