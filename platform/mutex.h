// The one mutual-exclusion lock of the code base, its scoped holder and its
// condition variable, with the annotations Clang's thread-safety analysis
// checks (-Wthread-safety; the build option XSP_THREAD_SAFETY turns it on).
//
//   xsp::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);
//   void bump() { xsp::MutexLock hold(&mutex_); ++count_; }
//   void bumpLocked() REQUIRES(mutex_) { ++count_; }
//
// The lock order is declared on the later lock: a lock that may be taken
// while holding another names it with ACQUIRED_AFTER (or the earlier lock
// names the later one with ACQUIRED_BEFORE). With compilers other than
// Clang the annotations are empty.
//
// Every lock here is a pthread mutex, so a lock can also be handed to code
// that waits on a pthread condition (native()).
#pragma once

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#if defined(__clang__)
#define XSP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define XSP_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) XSP_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY XSP_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) XSP_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) XSP_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) XSP_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) XSP_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) XSP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) XSP_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) XSP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) XSP_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) XSP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) XSP_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) XSP_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) XSP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) XSP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) XSP_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) XSP_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS XSP_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace xsp {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  // Constant-initialised, so a lock with static storage is ready before any
  // constructor of another file runs. Destruction does nothing (as with a
  // glibc mutex it has nothing to free), so a lock with static storage still
  // works for a thread that outlives the end of main.
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void Unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }
  bool TryLock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&mutex_) == 0; }
  // Tells the analysis the caller holds the lock where it cannot see it
  // (a callback run by code that took the lock).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // For code that waits on a pthread condition with this lock.
  pthread_mutex_t* native() { return &mutex_; }

 protected:
  struct Recursive {};
  explicit Mutex(Recursive) noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// A lock the thread holding it may take again (each Lock has its Unlock).
// The analysis sees a nested take inside one function as a double lock;
// a nested take in a called function is not seen, which is how the
// recursive locks here are used.
class CAPABILITY("mutex") RecursiveMutex : public Mutex {
 public:
  RecursiveMutex() noexcept : Mutex(Recursive{}) {}
};

// Holds a lock for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// Releases a held lock for its scope and takes it again at the end (a
// call out that must not run under the lock).
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex* mutex) RELEASE(mutex) : mutex_(mutex) { mutex_->Unlock(); }
  ~MutexUnlock() RELEASE() { mutex_->Lock(); }  // the analysis's form for a scoped unlock
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex* const mutex_;
};

// A lock many readers may hold together, or one writer alone.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  constexpr SharedMutex() noexcept = default;
  // One that lets no new reader in while a writer waits, so that readers
  // whose holds keep overlapping cannot keep a writer out for ever. A
  // thread must not take it for reading while it reads it already: a
  // writer waiting in between would stop it.
  struct WritersFirst {};
  explicit SharedMutex(WritersFirst) noexcept : lock_(PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP) {}
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { pthread_rwlock_wrlock(&lock_); }
  void Unlock() RELEASE() { pthread_rwlock_unlock(&lock_); }
  void ReaderLock() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&lock_); }
  void ReaderUnlock() RELEASE_SHARED() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_INITIALIZER;
};

// Holds a SharedMutex for writing, or for reading, for its scope.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~WriterMutexLock() RELEASE() { mutex_->Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex* mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_->ReaderLock(); }
  ~ReaderMutexLock() RELEASE() { mutex_->ReaderUnlock(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

// A condition variable for a Mutex. Timed waits measure on the monotonic
// clock, so a change of the wall clock does not stretch or cut them.
class CondVar {
 public:
  CondVar() noexcept {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~CondVar() { pthread_cond_destroy(&cond_); }
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex* mutex) REQUIRES(mutex) { pthread_cond_wait(&cond_, mutex->native()); }
  // Waits until done() holds.
  template <class Predicate>
  void Wait(Mutex* mutex, Predicate done) REQUIRES(mutex) {
    while (!done()) Wait(mutex);
  }
  // Waits until signalled or the deadline passes; false once it has passed.
  bool WaitUntil(Mutex* mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    auto since = deadline.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec ts;
    ts.tv_sec = time_t(seconds.count());
    ts.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return pthread_cond_timedwait(&cond_, mutex->native(), &ts) != ETIMEDOUT;
  }
  // Waits until done() holds or the deadline passes; done() at the end.
  template <class Predicate>
  bool WaitUntil(Mutex* mutex, std::chrono::steady_clock::time_point deadline, Predicate done) REQUIRES(mutex) {
    while (!done()) {
      if (!WaitUntil(mutex, deadline)) return done();
    }
    return true;
  }
  template <class Rep, class Period>
  bool WaitFor(Mutex* mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }
  template <class Rep, class Period, class Predicate>
  bool WaitFor(Mutex* mutex, std::chrono::duration<Rep, Period> timeout, Predicate done) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout, done);
  }

  void Signal() { pthread_cond_signal(&cond_); }
  void SignalAll() { pthread_cond_broadcast(&cond_); }

 private:
  pthread_cond_t cond_;
};

}  // namespace xsp
