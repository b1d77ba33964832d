// LinkedList: the one collection type. A circular, doubly linked list of
// untyped pointers with an optional lock and an optional destroy callback.
//
// While any iterator of a list is alive, a removal only marks the element;
// marked elements are unlinked and destroyed when the last iterator ends.
// That lets a walk remove its current element, or any other, also from
// another thread sharing the list's lock.
//
// The list is itself the capability its lock stands for: the analysis sees
// LinkedList::Lock/Unlock (and WSQL_LockGuard<LinkedList>) take and drop it,
// and the fields below are guarded by it. A list made without a lock is
// never shared, so taking "no lock" counts as holding it.
//
// A list made with a lock of its own (LinkedList(destroy)) has a
// reader/writer lock: the calls that only read it (ForEach, FindValue,
// OnList, NumEntries) share it, so threads that walk one read-mostly list
// at once (a table's columns, a hub's nodes) do not wait for each other.
// Every change, and every iterator step, holds it alone; a change waiting
// for it goes before readers that come after it. A list given a
// lock it shares with other objects holds that lock for reads as well.
#pragma once

#include <cstdint>

#include "foundation/lock.h"

class LinkedListElem {
 public:
  explicit LinkedListElem(void* value, LinkedListElem* before = nullptr);

  void* Value() const { return value; }
  void SetValue(void* v) { value = v; }
  LinkedListElem* Next() const { return next; }
  void Next(LinkedListElem* e) { next = e; }
  LinkedListElem* Prev() const { return prev; }
  void Prev(LinkedListElem* e) { prev = e; }
  void Remove() { removed = 1; }
  int32_t Removed() const { return removed; }

 private:
  LinkedListElem* prev;
  LinkedListElem* next;
  void* value;
  int32_t removed;
};

typedef void (*LinkedListDestroy)(void* value);

class CAPABILITY("mutex") LinkedList {
 public:
  // The counters are 16-bit: a list links at most this many elements (live
  // ones and ones marked removed during a walk). Adding past it fails.
  static constexpr int kMaxEntries = 65535;
  // The status of an addition past kMaxEntries (2 stays "no memory").
  static constexpr int kFull = 7;

  explicit LinkedList(LinkedListDestroy destroy);
  LinkedList(WSQL_Lock* lock, LinkedListDestroy destroy);
  virtual ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // 0, 2 when the element cannot be allocated, kFull when the list already
  // links kMaxEntries elements; the list is unchanged on failure.
  int AddEntry(void* value);
  int AppendEntry(void* value);
  int RemoveEntry(void* value);
  void ChangeValue(void* oldValue, void* newValue);
  void* RemoveFirst();
  bool OnList(void* value);
  void Clear();
  int NumEntries() const {
    ReadGuard g(this);
    return count;
  }
  // The first value on the list for which match(value) is true, or null.
  // The whole search holds the lock once (an iterator takes it for every
  // step), shared with other readers, so match must not use the list nor
  // change what it reads.
  template <class Match>
  void* FindValue(Match match) {
    ReadGuard g(this);
    LinkedListElem* e = head;
    if (!e) return nullptr;
    do {
      if (!e->Removed() && match(e->Value())) return e->Value();
      e = e->Next();
    } while (e != head);
    return nullptr;
  }

  // Visits each live value in order, holding the lock once for the whole
  // walk (an iterator takes it at its start, at every step and at its
  // end), shared with other readers; visit(value) returns false to stop.
  // Elements marked removed by a live iterator are skipped and stay for
  // that iterator to reclaim. visit must not use the list, nor wait for
  // anything: other threads' changes of the list wait for the walk.
  template <class Visit>
  void ForEach(Visit visit) {
    ReadGuard g(this);
    LinkedListElem* e = head;
    if (!e) return;
    do {
      if (!e->Removed() && !visit(e->Value())) return;
      e = e->Next();
    } while (e != head);
  }

  // Internals used by the operations above and by the iterator; they take
  // no lock.
  LinkedListElem* getHead() const REQUIRES(this) { return head; }
  // The head of a list that one thread owns (a document tree), read
  // without the lock.
  LinkedListElem* getHeadUnshared() const NO_THREAD_SAFETY_ANALYSIS { return head; }
  // The list's lock, when it has one. The analysis cannot follow the
  // optional lock, so these two are its primitives.
  void Lock() const ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    if (ownLock) ownLock->Lock();
    else if (lock) lock->Lock();
  }
  void Unlock() const RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (ownLock) ownLock->Unlock();
    else if (lock) lock->Unlock();
  }
  // The lock for a call that only reads: shared where the list has a lock
  // of its own.
  void ReaderLock() const ACQUIRE_SHARED() NO_THREAD_SAFETY_ANALYSIS {
    if (ownLock) ownLock->ReaderLock();
    else if (lock) lock->Lock();
  }
  void ReaderUnlock() const RELEASE_SHARED() NO_THREAD_SAFETY_ANALYSIS {
    if (ownLock) ownLock->ReaderUnlock();
    else if (lock) lock->Unlock();
  }
  void newIterator() REQUIRES(this) { ++iterators; }
  void iteratorFinished() REQUIRES(this);
  uint16_t mark() const REQUIRES(this) { return mark_; }
  void incrMark() REQUIRES(this) { ++mark_; }
  void decrMark() REQUIRES(this) { --mark_; }
  LinkedListElem* findEntry(void* value) const REQUIRES_SHARED(this);
  void removeEntry(LinkedListElem* element) REQUIRES(this);

 private:
  // Holds a list's lock shared for a scope.
  class SCOPED_CAPABILITY ReadGuard {
   public:
    explicit ReadGuard(const LinkedList* list) ACQUIRE_SHARED(list) : list_(list) { list_->ReaderLock(); }
    ~ReadGuard() RELEASE() { list_->ReaderUnlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    const LinkedList* list_;
  };

  int insert(void* value, bool atFront) REQUIRES(this);
  void clearLocked() REQUIRES(this);

  uint16_t mark_ GUARDED_BY(this);
  uint16_t iterators GUARDED_BY(this);
  uint16_t count GUARDED_BY(this);
  LinkedListElem* head GUARDED_BY(this);
  xsp::SharedMutex* ownLock;  // the list's own lock, or null
  WSQL_Lock* lock;            // a lock shared with other objects, or null
  LinkedListDestroy destroy;
};

class LinkedListIter {
 public:
  explicit LinkedListIter(LinkedList* list);
  virtual ~LinkedListIter();
  LinkedListIter(const LinkedListIter&) = delete;
  LinkedListIter& operator=(const LinkedListIter&) = delete;

  void* Next();
  int Remove();
  void Reset() {
    current = nullptr;
    start = nullptr;
  }

 private:
  LinkedListElem* current;
  LinkedListElem* start;
  LinkedList* list;
};
