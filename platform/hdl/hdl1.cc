#include "platform/hdl/hdl1.h"

#include <atomic>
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
//
// The counter and the instance share one atomic word, so a number is drawn
// with a compare-and-swap instead of a lock, and the instance cannot change
// once the counter has moved.
class NumberSequence {
 public:
  NumberSequence() {
    std::random_device source;
    for (uint64_t& k : keys_) k = (uint64_t(source()) << 32) ^ source();
  }
  // The next fresh number, or 0 when the counter is used up.
  uint32_t next() {
    uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t instance = instanceOf(word);
      const uint64_t counter = word & kCounterMask;
      if (counter >= limitFor(instance)) return 0;
      if (!word_.compare_exchange_weak(word, word + 1, std::memory_order_relaxed)) continue;
      word += 1;
      if (instance != 0) {
        uint32_t n = permute(uint32_t(counter), 13);
        if (n < (1u << HDL1_INSTANCE_SHIFT)) return (instance << HDL1_INSTANCE_SHIFT) | n;
      } else {
        uint32_t n = permute(uint32_t(counter), 16);
        if (n >= 1 && n <= HDL1_MAX_ALIAS) return n;
      }
    }
  }
  // 0, or kStatusDuplicate when numbers of another instance were drawn.
  int setInstance(uint32_t instance) {
    uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
      if (instanceOf(word) == instance) return 0;
      if ((word & kCounterMask) != 0) return kStatusDuplicate;
      if (word_.compare_exchange_weak(word, uint64_t(instance) << kInstanceBit, std::memory_order_relaxed)) return 0;
    }
  }
  uint32_t instance() const { return instanceOf(word_.load(std::memory_order_relaxed)); }

 private:
  static constexpr int kRounds = 8;
  static constexpr int kInstanceBit = 40;
  static constexpr uint64_t kCounterMask = (uint64_t(1) << kInstanceBit) - 1;
  static uint32_t instanceOf(uint64_t word) { return uint32_t(word >> kInstanceBit); }
  // Counter values of a permutation: 2^26 with an instance, 2^32 without.
  static uint64_t limitFor(uint32_t instance) { return uint64_t(1) << (instance != 0 ? 26 : 32); }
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
  // The instance above kInstanceBit, the count of counter values drawn below.
  std::atomic<uint64_t> word_{0};
};

// One lock and map per shard; a number's low bits (random, see above) pick
// its shard. Each shard on a cache line of its own.
constexpr uint32_t kShards = 16;

struct alignas(64) HandleShard {
  xsp::Mutex mutex;
  std::unordered_map<uint32_t, void*> objects GUARDED_BY(mutex);
};

struct HandleTable {
  NumberSequence numbers;
  HandleShard shards[kShards];
  HandleShard& shardOf(uint32_t alias) { return shards[alias % kShards]; }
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
  uint32_t number = t.numbers.next();
  if (number == 0) return kStatusNoMemory;
  HandleShard& shard = t.shardOf(number);
  xsp::MutexLock guard(&shard.mutex);
  shard.objects.emplace(number, object);
  *alias = number;
  return 0;
}

extern "C" void* HDL1_ConvertAlias(uint32_t alias) {
  if (alias == 0) return nullptr;
  HandleShard& shard = table().shardOf(alias);
  xsp::MutexLock guard(&shard.mutex);
  auto it = shard.objects.find(alias);
  return it == shard.objects.end() ? nullptr : it->second;
}

extern "C" int HDL1_VisitAlias(uint32_t alias, void (*visit)(void* object, void* context), void* context) {
  if (alias == 0 || !visit) return kStatusNotFound;
  HandleShard& shard = table().shardOf(alias);
  xsp::MutexLock guard(&shard.mutex);
  auto it = shard.objects.find(alias);
  if (it == shard.objects.end()) return kStatusNotFound;
  visit(it->second, context);
  return 0;
}

extern "C" int HDL1_ReleaseAlias(uint32_t alias) {
  HandleShard& shard = table().shardOf(alias);
  xsp::MutexLock guard(&shard.mutex);
  return shard.objects.erase(alias) ? 0 : kStatusNotFound;
}

extern "C" uint32_t HDL1_CountAliases(void) {
  HandleTable& t = table();
  size_t count = 0;
  for (HandleShard& shard : t.shards) {
    xsp::MutexLock guard(&shard.mutex);
    count += shard.objects.size();
  }
  return (uint32_t)count;
}

extern "C" int HDL1_SetInstance(uint32_t instance) {
  if (instance > HDL1_MAX_INSTANCE) return kStatusBadParameter;
  return table().numbers.setInstance(instance);
}

extern "C" uint32_t HDL1_Instance(void) { return table().numbers.instance(); }

extern "C" uint32_t HDL1_InstanceOf(uint32_t alias) { return alias >> HDL1_INSTANCE_SHIFT; }
