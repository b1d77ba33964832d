// The client's objects behind tagged heads. A caller holds a handle (a tag
// and a head's address); the object is live while the head carries the same
// tag. Heads are recycled, never freed, so a stale handle is always
// detected (status 2) and a recycled head carries a new tag.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dsc/dsc1.h"
#include "platform/mutex.h"

namespace dsc {

struct Obj {
  virtual ~Obj() = default;
  DSC1_Object* head = nullptr;
  xsp::Mutex mutex;
};

// Puts the object behind a new head with the kind's operations; the
// handle out names it.
void Register(const std::shared_ptr<Obj>& obj, uint16_t kind, const DSC1_Slot* slots, DSC1_Handle* out);
// The live object behind a handle of the kind, or null.
std::shared_ptr<Obj> FindObject(const DSC1_Handle* h, uint16_t kind);
template <class T>
std::shared_ptr<T> Find(const DSC1_Handle* h, uint16_t kind) {
  return std::static_pointer_cast<T>(FindObject(h, kind));
}
// Calls reach(object, context) with the live object behind a handle of the
// kind while the registry's lock holds it in place, so that no count need
// be taken on the object itself; false, without the call, when there is
// none. reach must be short and must not use the registry.
bool ReachObject(const DSC1_Handle* h, uint16_t kind, void (*reach)(Obj* object, void* context), void* context);
// Which registration of its head the live object behind a handle is: no
// two registrations of one head share it (while fewer than 2^32 come
// between), so that a caller that remembered an object by its head can
// tell, without the registry's lock, that the head still holds the same
// one. 0 when the head is free. Read with acquire after the head's tag.
inline uint32_t SerialOf(const DSC1_Object* head) { return __atomic_load_n(&head->reserved, __ATOMIC_ACQUIRE); }
// The kind of the live object behind a handle, or DSC1_KIND_NONE.
uint16_t LiveKind(const DSC1_Handle* h);
// Kills the head: every handle on it is dead from now on.
void Unregister(DSC1_Object* head);

}  // namespace dsc
