#include "foundation/linked_list.h"

#include <new>

#include "platform/status.h"
#include "platform/trace.h"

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
    : mark_(0), iterators(0), ownsLock(0), count(0), head(nullptr), lock(nullptr), destroy(d) {
  lock = new (std::nothrow) WSQL_Lock();
  ownsLock = lock ? 1 : 0;
}

LinkedList::LinkedList(WSQL_Lock* l, LinkedListDestroy d)
    : mark_(0), iterators(0), ownsLock(0), count(0), head(nullptr), lock(l), destroy(d) {}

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
  if (ownsLock) delete lock;
}

int LinkedList::insert(void* value, bool atFront) {
  // Marked elements are still linked and counted in mark_, so both counters
  // stay within 16 bits as long as their sum does.
  if (int(count) + int(mark_) >= kMaxEntries) return kFull;
  LinkedListElem* e = new (std::nothrow) LinkedListElem(value, head);
  if (!e) return kStatusNoListRoom;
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

LinkedListElem* LinkedList::findEntry(void* value) {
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
  delete element;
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
  WSQL_LockGuard<LinkedList> g(this);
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
