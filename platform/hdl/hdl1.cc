#include "platform/hdl/hdl1.h"

#include <random>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/status.h"

namespace {

// Numbers come from a keyed permutation of a counter: the counter never
// repeats, so neither does a number, and without the key (drawn from the
// system's random source at start) a number does not reveal its
// neighbours. The permutation is a balanced Feistel network over 32 bits;
// results outside [1, HDL1_MAX_ALIAS] are skipped (about half of them).
//
// With an instance, the permutation runs over 26 bits and keeps results
// below 2^25, which the instance's range offset then places.
class NumberSequence {
 public:
  NumberSequence() {
    std::random_device source;
    for (uint64_t& k : keys_) k = (uint64_t(source()) << 32) ^ source();
  }
  // The next fresh number, or 0 when the counter is used up.
  uint32_t next() {
    if (instance_ != 0) {
      while (counter_ < (uint64_t(1) << 26)) {
        uint32_t n = permute(uint32_t(counter_++), 13);
        if (n < (1u << HDL1_INSTANCE_SHIFT)) return (instance_ << HDL1_INSTANCE_SHIFT) | n;
      }
      return 0;
    }
    while (counter_ <= UINT32_MAX) {
      uint32_t n = permute(uint32_t(counter_++), 16);
      if (n >= 1 && n <= HDL1_MAX_ALIAS) return n;
    }
    return 0;
  }
  bool used() const { return counter_ != 0; }
  void setInstance(uint32_t instance) { instance_ = instance; }
  uint32_t instance() const { return instance_; }

 private:
  static constexpr int kRounds = 8;
  static uint32_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return uint32_t(x);
  }
  // A permutation of the numbers of 2 * half bits.
  uint32_t permute(uint32_t v, int half) const {
    const uint32_t mask = (1u << half) - 1;
    uint32_t left = (v >> half) & mask, right = v & mask;
    for (int r = 0; r < kRounds; ++r) {
      uint32_t f = mix(keys_[r] ^ right) & mask;
      uint32_t newRight = left ^ f;
      left = right;
      right = newRight;
    }
    return (left << half) | right;
  }
  uint64_t keys_[kRounds];
  uint64_t counter_ = 0;
  uint32_t instance_ = 0;
};

struct HandleTable {
  xsp::Mutex mutex;
  std::unordered_map<uint32_t, void*> objects GUARDED_BY(mutex);
  NumberSequence numbers GUARDED_BY(mutex);
};

// Never destroyed: requests may release their handles from static
// destructors or late threads while the process ends.
HandleTable& table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

}  // namespace

extern "C" int HDL1_ReserveAlias(void* object, uint32_t* alias) {
  if (!object || !alias) return kStatusBadParameter;
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  uint32_t number = t.numbers.next();
  if (number == 0) return kStatusNoMemory;
  t.objects.emplace(number, object);
  *alias = number;
  return 0;
}

extern "C" void* HDL1_ConvertAlias(uint32_t alias) {
  if (alias == 0) return nullptr;
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  auto it = t.objects.find(alias);
  return it == t.objects.end() ? nullptr : it->second;
}

extern "C" int HDL1_ReleaseAlias(uint32_t alias) {
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  return t.objects.erase(alias) ? 0 : 5;
}

extern "C" uint32_t HDL1_CountAliases(void) {
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  return (uint32_t)t.objects.size();
}

extern "C" int HDL1_SetInstance(uint32_t instance) {
  if (instance > HDL1_MAX_INSTANCE) return kStatusBadParameter;
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  if (t.numbers.instance() == instance) return 0;
  if (t.numbers.used()) return kStatusDuplicate;
  t.numbers.setInstance(instance);
  return 0;
}

extern "C" uint32_t HDL1_Instance(void) {
  HandleTable& t = table();
  xsp::MutexLock guard(&t.mutex);
  return t.numbers.instance();
}

extern "C" uint32_t HDL1_InstanceOf(uint32_t alias) { return alias >> HDL1_INSTANCE_SHIFT; }
