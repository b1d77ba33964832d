#include "platform/dsc/client_settings.h"

#include <atomic>
#include <cstring>
#include <string>

#include "hubstore/postgres_store.h"
#include "platform/dsc/dsc1.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/setting_ranges.h"
#include "platform/try.h"

namespace {

xsp::Mutex gSettingsMutex;
std::string gStore GUARDED_BY(gSettingsMutex);
bool gStoreKnown GUARDED_BY(gSettingsMutex) = false;  // false: read the environment at the next use
// Counts the changes of gStore; a thread's copy made at another count is
// taken again. Written under the lock, read without it.
std::atomic<unsigned> gStoreVersion{1};
// -1 until the environment was read.
std::atomic<int> gBusyMs{-1};

std::string StoreFromEnvironment() {
  const char* env = OSL1_GetEnv("XSP_HUB_STORE", nullptr);
  if (env && *env) return env;
  return xsp_defaults::HubStoreBeside(OSL1_GetEnv("XSP_DIRECTORY", xsp_defaults::kFileDirectory));
}

}  // namespace

namespace dsc {

const std::string& StoreDirectory() {
  struct Copy {
    unsigned version = 0;
    std::string store;
  };
  thread_local Copy copy;
  if (copy.version == gStoreVersion.load(std::memory_order_acquire)) return copy.store;
  xsp::MutexLock g(&gSettingsMutex);
  if (!gStoreKnown) {
    gStore = StoreFromEnvironment();
    gStoreKnown = true;
  }
  copy.store = gStore;
  copy.version = gStoreVersion.load(std::memory_order_relaxed);
  return copy.store;
}

int BusyMs() {
  int ms = gBusyMs.load(std::memory_order_relaxed);
  if (ms >= 0) return ms;
  int fromEnvironment = int(xsp_ranges::GetInRange(xsp_ranges::kHubBusyMs, xsp_defaults::kHubBusyMs));
  // A host's DSC1_SetBusyTimeout in the meantime wins.
  gBusyMs.compare_exchange_strong(ms, fromEnvironment, std::memory_order_relaxed);
  return gBusyMs.load(std::memory_order_relaxed);
}

}  // namespace dsc

using dsc::StoreDirectory;

extern "C" {

void DSC1_SetHubStore(const char* directory) {
  TRY1_Run("DSC1_SetHubStore", [&] {
    xsp::MutexLock g(&gSettingsMutex);
    gStoreKnown = directory != nullptr;
    gStore = directory ? directory : "";
    gStoreVersion.fetch_add(1, std::memory_order_release);
  });
}

size_t DSC1_GetHubStore(char* out, size_t size) {
  size_t length = 0;
  if (out && size) out[0] = '\0';
  TRY1_Run("DSC1_GetHubStore", [&] {
    // For messages: a PostgreSQL store's password stays out of them.
    std::string dir = hubstore::DescribeStore(StoreDirectory());
    if (out && size) {
      size_t n = dir.size() < size - 1 ? dir.size() : size - 1;
      memcpy(out, dir.data(), n);
      out[n] = '\0';
    }
    length = dir.size();
  });
  return length;
}

void DSC1_SetBusyTimeout(int milliseconds) { gBusyMs.store(milliseconds < 0 ? 0 : milliseconds); }

}  // extern "C"
