// WSQL_Lock: the mutual-exclusion lock shared by lists and other objects.
#pragma once

#include "platform/osl.h"

class WSQL_Lock {
 public:
  WSQL_Lock() { OSL1_InitializeLock(&lock_); }
  ~WSQL_Lock() { OSL1_DestroyLock(&lock_); }
  WSQL_Lock(const WSQL_Lock&) = delete;
  WSQL_Lock& operator=(const WSQL_Lock&) = delete;

  void Lock() { OSL1_GetLock(&lock_); }
  void Unlock() { OSL1_ReleaseLock(&lock_); }

 private:
  OSL1_Lock lock_;
};

// Scoped holder for any object with Lock()/Unlock(); a null object is no lock.
template <class L>
class WSQL_LockGuard {
 public:
  explicit WSQL_LockGuard(L* l) : l_(l) {
    if (l_) l_->Lock();
  }
  ~WSQL_LockGuard() {
    if (l_) l_->Unlock();
  }
  WSQL_LockGuard(const WSQL_LockGuard&) = delete;
  WSQL_LockGuard& operator=(const WSQL_LockGuard&) = delete;

 private:
  L* l_;
};
