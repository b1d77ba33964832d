#include "foundation/linked_list.h"

#include <cstdint>
#include <new>

#include "platform/status.h"
#include "platform/trace.h"

namespace {

// Each thread keeps the elements its lists gave up for the next ones it
// makes: a request builds and drops dozens of short lists (document trees,
// column sets), and an element from the spare stack costs a few
// instructions where the allocator costs a hundred. An element freed on
// another thread than the one that made it simply joins that thread's
// spares. The stack is bounded, and a thread's spares go back to the
// allocator when it ends; after that (lists destroyed by later thread-exit
// clean-ups) elements are freed at once. Under AddressSanitizer elements
// are never reused, so a use after removal is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define XSP_LIST_SPARES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XSP_LIST_SPARES 0
#endif
#endif
#ifndef XSP_LIST_SPARES
#define XSP_LIST_SPARES 1
#endif

struct SpareSlot {
  SpareSlot* next;
};
static_assert(sizeof(LinkedListElem) >= sizeof(SpareSlot), "an element must hold a spare slot");

#if XSP_LIST_SPARES
constexpr uint32_t kMaxSpares = 256;
#endif

enum class SpareState : uint8_t { kUnused, kOpen, kClosed };

// Trivially destructible, so it stays usable during the thread's exit
// clean-ups; SpareRelease empties it.
struct Spares {
  SpareSlot* first;
  uint32_t count;
  SpareState state;
};
thread_local Spares tSpares;

struct SpareRelease {
  bool armed = false;
  ~SpareRelease() {
    while (SpareSlot* s = tSpares.first) {
      tSpares.first = s->next;
      ::operator delete(static_cast<void*>(s));
    }
    tSpares.count = 0;
    tSpares.state = SpareState::kClosed;
  }
};
thread_local SpareRelease tSpareRelease;

void* takeElementMemory() {
#if XSP_LIST_SPARES
  if (SpareSlot* s = tSpares.first) {
    tSpares.first = s->next;
    --tSpares.count;
    return s;
  }
#endif
  return ::operator new(sizeof(LinkedListElem), std::nothrow);
}

void giveElementMemory(LinkedListElem* e) {
  e->~LinkedListElem();
#if XSP_LIST_SPARES
  if (tSpares.state == SpareState::kUnused) {
    // The first spare of this thread: have it released at thread exit.
    tSpareRelease.armed = true;
    tSpares.state = SpareState::kOpen;
  }
  if (tSpares.state == SpareState::kOpen && tSpares.count < kMaxSpares) {
    SpareSlot* s = reinterpret_cast<SpareSlot*>(e);
    s->next = tSpares.first;
    tSpares.first = s;
    ++tSpares.count;
    return;
  }
#endif
  ::operator delete(static_cast<void*>(e));
}

}  // namespace

LinkedListElem::LinkedListElem(void* v, LinkedListElem* before) : value(v), removed(0) {
  if (before) {
    next = before;
    prev = before->prev;
    next->prev = this;
    prev->next = this;
  } else {
    next = this;
    prev = this;
  }
}

LinkedList::LinkedList(LinkedListDestroy d)
    : mark_(0), iterators(0), count(0), head(nullptr), ownLock(nullptr), lock(nullptr), destroy(d) {
  ownLock = new (std::nothrow) xsp::SharedMutex(xsp::SharedMutex::WritersFirst{});
}

LinkedList::LinkedList(WSQL_Lock* l, LinkedListDestroy d)
    : mark_(0), iterators(0), count(0), head(nullptr), ownLock(nullptr), lock(l), destroy(d) {}

LinkedList::~LinkedList() {
  TRC_FUNC();
  Lock();
  if (iterators != 0) {
    if (TRC_ALL(TRC_FLOW | TRC_DETAIL))
      TRC1_Printf(&trc1_point_, __LINE__, "Deleting linked list %p with %d iterators still using it.",
                  (void*)this, (int)iterators);
    iterators = 0;
  }
  // With the iterators forgotten, this unlinks and destroys marked
  // elements as well.
  clearLocked();
  mark_ = 0;
  Unlock();
  delete ownLock;
}

int LinkedList::insert(void* value, bool atFront) {
  // Marked elements are still linked and counted in mark_, so both counters
  // stay within 16 bits as long as their sum does.
  if (int(count) + int(mark_) >= kMaxEntries) return kFull;
  void* memory = takeElementMemory();
  if (!memory) return kStatusNoListRoom;
  LinkedListElem* e = new (memory) LinkedListElem(value, head);
  if (atFront || !head) head = e;
  ++count;
  return 0;
}

int LinkedList::AddEntry(void* value) {
  WSQL_LockGuard<LinkedList> g(this);
  return insert(value, true);
}

int LinkedList::AppendEntry(void* value) {
  WSQL_LockGuard<LinkedList> g(this);
  return insert(value, false);
}

LinkedListElem* LinkedList::findEntry(void* value) const {
  LinkedListElem* e = head;
  if (!e) return nullptr;
  do {
    if (e->Value() == value && !e->Removed()) return e;
    e = e->Next();
  } while (e != head);
  return nullptr;
}

void LinkedList::removeEntry(LinkedListElem* element) {
  if (iterators != 0) {
    if (element->Removed()) return;
    --count;
    element->Remove();
    ++mark_;
    return;
  }
  if (!element->Removed()) --count;
  if (element->Next() == element) {
    head = nullptr;
  } else if (element == head) {
    head = element->Next();
  }
  if (destroy) destroy(element->Value());
  element->Prev()->Next(element->Next());
  element->Next()->Prev(element->Prev());
  giveElementMemory(element);
}

int LinkedList::RemoveEntry(void* value) {
  WSQL_LockGuard<LinkedList> g(this);
  LinkedListElem* e = findEntry(value);
  if (!e) return kStatusNotFound;
  removeEntry(e);
  return 0;
}

void LinkedList::ChangeValue(void* oldValue, void* newValue) {
  WSQL_LockGuard<LinkedList> g(this);
  LinkedListElem* e = findEntry(oldValue);
  if (e) e->SetValue(newValue);
}

void* LinkedList::RemoveFirst() {
  WSQL_LockGuard<LinkedList> g(this);
  // Marked elements are skipped: their value already left the list.
  LinkedListElem* e = head;
  if (!e) return nullptr;
  while (e->Removed()) {
    e = e->Next();
    if (e == head) return nullptr;
  }
  void* value = e->Value();
  removeEntry(e);
  return value;
}

bool LinkedList::OnList(void* value) {
  ReadGuard g(this);
  return findEntry(value) != nullptr;
}

void LinkedList::clearLocked() {
  if (!head) return;
  if (iterators == 0) {
    // Each removal unlinks the head; the ring is empty when head is null.
    while (head) removeEntry(head);
    return;
  }
  // A live walk: every element is only marked, so visit the ring once.
  LinkedListElem* first = head;
  LinkedListElem* e = first;
  do {
    LinkedListElem* next = e->Next();
    removeEntry(e);
    e = next;
  } while (e != first);
}

void LinkedList::Clear() {
  WSQL_LockGuard<LinkedList> g(this);
  clearLocked();
}

void LinkedList::iteratorFinished() {
  --iterators;
  if (iterators != 0 || mark_ == 0 || !head) return;
  LinkedListElem* e = head;
  while (mark_ != 0) {
    LinkedListElem* next = e->Next();
    bool last = (next == e);
    if (e->Removed()) {
      --mark_;
      removeEntry(e);
      if (last) {
        mark_ = 0;
        break;
      }
    }
    e = next;
  }
}

LinkedListIter::LinkedListIter(LinkedList* l) : current(nullptr), start(nullptr), list(l) {
  WSQL_LockGuard<LinkedList> g(list);
  list->newIterator();
}

LinkedListIter::~LinkedListIter() {
  WSQL_LockGuard<LinkedList> g(list);
  list->iteratorFinished();
}

void* LinkedListIter::Next() {
  WSQL_LockGuard<LinkedList> g(list);
  if (current) {
    current = current->Next();
    if (current == start) current = nullptr;
  } else {
    start = list->getHead();
    current = start;
  }
  while (current && current->Removed()) {
    current = current->Next();
    if (current == start) current = nullptr;
  }
  return current ? current->Value() : nullptr;
}

int LinkedListIter::Remove() {
  WSQL_LockGuard<LinkedList> g(list);
  if (!current) return kStatusNotFound;
  list->removeEntry(current);
  return 0;
}
