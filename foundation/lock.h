// WSQL_Lock: the mutual-exclusion lock shared by lists and other objects,
// an xsp::Mutex under the name the lists and hubs use.
#pragma once

#include "platform/mutex.h"

class CAPABILITY("mutex") WSQL_Lock : public xsp::Mutex {
 public:
  WSQL_Lock() = default;
};

// Scoped holder for any lock with Lock()/Unlock(); a null object is no lock
// (a list without a lock is not shared, so the analysis may count it held).
template <class L>
class SCOPED_CAPABILITY WSQL_LockGuard {
 public:
  explicit WSQL_LockGuard(L* l) ACQUIRE(l) : l_(l) {
    if (l_) l_->Lock();
  }
  ~WSQL_LockGuard() RELEASE() {
    if (l_) l_->Unlock();
  }
  WSQL_LockGuard(const WSQL_LockGuard&) = delete;
  WSQL_LockGuard& operator=(const WSQL_LockGuard&) = delete;

 private:
  L* l_;
};
