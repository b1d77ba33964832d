#include "platform/dsc/handles.h"
#include "platform/mutex.h"

#include <atomic>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace dsc {
namespace {

// The live objects, in shards by head address so that threads working on
// different handles do not queue on one lock (every fetch looks its handle
// up). A head stays in the shard of its address for good.
struct Registry {
  xsp::Mutex mutex;
  std::unordered_map<DSC1_Object*, std::shared_ptr<Obj>> live GUARDED_BY(mutex);
  std::vector<DSC1_Object*> freeHeads GUARDED_BY(mutex);
};
const size_t kRegistryShards = 64;
// Never destroyed: heads must stay valid for stale handles until the very end.
Registry* const gRegistry = new Registry[kRegistryShards];
std::atomic<uint16_t> gNextTag{0};
std::atomic<uint32_t> gNextSerial{0};
std::atomic<unsigned> gNextHome{0};

Registry& ShardOf(const DSC1_Object* head) {
  return gRegistry[(reinterpret_cast<uintptr_t>(head) / sizeof(DSC1_Object)) % kRegistryShards];
}

// A head of the shard, recycled or from a new block of heads (one of each
// shard; the others go to their shards' free lists). Called with the shard
// locked; may unlock it while it allocates.
DSC1_Object* TakeHead(Registry* shard) REQUIRES(shard->mutex) {
  while (shard->freeHeads.empty()) {
    shard->mutex.Unlock();
    DSC1_Object* block = new DSC1_Object[kRegistryShards]();  // heads are recycled, never freed
    for (size_t i = 0; i < kRegistryShards; ++i) {
      Registry& to = ShardOf(&block[i]);
      xsp::MutexLock g(&to.mutex);
      to.freeHeads.push_back(&block[i]);
    }
    shard->mutex.Lock();
  }
  DSC1_Object* head = shard->freeHeads.back();
  shard->freeHeads.pop_back();
  return head;
}

uint32_t NextSerial() {
  uint32_t serial = gNextSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  while (serial == 0) serial = gNextSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

uint16_t NextTag() {
  uint16_t tag = gNextTag.fetch_add(1, std::memory_order_relaxed) + 1;
  while (tag == 0) tag = gNextTag.fetch_add(1, std::memory_order_relaxed) + 1;
  return tag;
}

}  // namespace

void Register(const std::shared_ptr<Obj>& obj, uint16_t kind, const DSC1_Slot* slots, DSC1_Handle* out) {
  // Each thread takes recycled heads from a shard of its own first.
  thread_local const unsigned home = gNextHome.fetch_add(1, std::memory_order_relaxed) % kRegistryShards;
  Registry* shard = &gRegistry[home];
  xsp::MutexLock g(&shard->mutex);
  DSC1_Object* head = TakeHead(shard);
  __atomic_store_n(&head->kind, kind, __ATOMIC_RELEASE);
  __atomic_store_n(&head->slots, slots, __ATOMIC_RELEASE);
  // The serial before the tag: whoever reads the new tag reads the new
  // serial with it.
  __atomic_store_n(&head->reserved, NextSerial(), __ATOMIC_RELEASE);
  __atomic_store_n(&head->tag, NextTag(), __ATOMIC_RELEASE);
  obj->head = head;
  shard->live[head] = obj;
  DSC1_ClearHandle(out);
  out->tag = head->tag;
  out->object = head;
}

namespace {

// The registry's object behind a handle of the kind, or null; the caller
// holds the lock of the head's shard.
const std::shared_ptr<Obj>* LiveEntry(Registry& shard, const DSC1_Handle* h, uint16_t kind) REQUIRES(shard.mutex) {
  DSC1_Object* head = h->object;
  auto it = shard.live.find(head);
  if (it == shard.live.end() || DSC1_TagOf(head) != h->tag || DSC1_KindOf(head) != kind) return nullptr;
  return &it->second;
}

}  // namespace

std::shared_ptr<Obj> FindObject(const DSC1_Handle* h, uint16_t kind) {
  if (!h || !h->object || h->tag == 0) return nullptr;
  Registry& shard = ShardOf(h->object);
  xsp::MutexLock g(&shard.mutex);
  const std::shared_ptr<Obj>* found = LiveEntry(shard, h, kind);
  return found ? *found : nullptr;
}

bool ReachObject(const DSC1_Handle* h, uint16_t kind, void (*reach)(Obj* object, void* context), void* context) {
  if (!h || !h->object || h->tag == 0) return false;
  Registry& shard = ShardOf(h->object);
  xsp::MutexLock g(&shard.mutex);
  const std::shared_ptr<Obj>* found = LiveEntry(shard, h, kind);
  if (!found) return false;
  reach(found->get(), context);
  return true;
}

uint16_t LiveKind(const DSC1_Handle* h) {
  DSC1_Object* head = h->object;
  Registry& shard = ShardOf(head);
  xsp::MutexLock g(&shard.mutex);
  if (h->tag == 0 || DSC1_TagOf(head) != h->tag || !shard.live.count(head)) return DSC1_KIND_NONE;
  return DSC1_KindOf(head);
}

void Unregister(DSC1_Object* head) {
  std::shared_ptr<Obj> keep;  // destroyed outside the lock
  Registry& shard = ShardOf(head);
  xsp::MutexLock g(&shard.mutex);
  auto it = shard.live.find(head);
  if (it == shard.live.end()) return;
  keep = std::move(it->second);
  shard.live.erase(it);
  __atomic_store_n(&head->tag, uint16_t(0), __ATOMIC_RELEASE);
  __atomic_store_n(&head->reserved, uint32_t(0), __ATOMIC_RELEASE);
  __atomic_store_n(&head->kind, uint16_t(DSC1_KIND_NONE), __ATOMIC_RELEASE);
  shard.freeHeads.push_back(head);
}

}  // namespace dsc
