#include "platform/hdl/hdl1.h"

#include <mutex>
#include <unordered_map>

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, void*> objects;
  uint32_t last = 0;
};

// Never destroyed: requests may release their handles from static
// destructors or late threads while the process ends.
HandleTable& table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

}  // namespace

extern "C" int HDL1_ReserveAlias(void* object, uint32_t* alias) {
  if (!object || !alias) return 6;
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  if (t.last == UINT32_MAX) return 7;
  uint32_t number = ++t.last;
  t.objects.emplace(number, object);
  *alias = number;
  return 0;
}

extern "C" void* HDL1_ConvertAlias(uint32_t alias) {
  if (alias == 0) return nullptr;
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.objects.find(alias);
  return it == t.objects.end() ? nullptr : it->second;
}

extern "C" int HDL1_ReleaseAlias(uint32_t alias) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return t.objects.erase(alias) ? 0 : 5;
}

extern "C" uint32_t HDL1_CountAliases(void) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return (uint32_t)t.objects.size();
}
