#include "platform/dsc/client_settings.h"

#include <cstring>
#include <string>

#include "hubstore/postgres_store.h"
#include "platform/dsc/dsc1.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/try.h"
#include "platform/setting_ranges.h"

namespace {

xsp::Mutex gSettingsMutex;
std::string gStoreOverride GUARDED_BY(gSettingsMutex);
bool gStoreOverridden GUARDED_BY(gSettingsMutex) = false;
int gBusyMs GUARDED_BY(gSettingsMutex) = -1;

}  // namespace

namespace dsc {

std::string StoreDirectory() {
  xsp::MutexLock g(&gSettingsMutex);
  if (gStoreOverridden) return gStoreOverride;
  const char* env = OSL1_GetEnv("XSP_HUB_STORE", nullptr);
  if (env && *env) return env;
  return xsp_defaults::HubStoreBeside(OSL1_GetEnv("XSP_DIRECTORY", xsp_defaults::kFileDirectory));
}

int BusyMs() {
  xsp::MutexLock g(&gSettingsMutex);
  if (gBusyMs < 0) gBusyMs = int(xsp_ranges::GetInRange(xsp_ranges::kHubBusyMs, xsp_defaults::kHubBusyMs));
  return gBusyMs;
}

}  // namespace dsc

using dsc::StoreDirectory;

extern "C" {

void DSC1_SetHubStore(const char* directory) {
  TRY1_Run("DSC1_SetHubStore", [&] {
    xsp::MutexLock g(&gSettingsMutex);
    gStoreOverridden = directory != nullptr;
    gStoreOverride = directory ? directory : "";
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

void DSC1_SetBusyTimeout(int milliseconds) {
  xsp::MutexLock g(&gSettingsMutex);
  gBusyMs = milliseconds < 0 ? 0 : milliseconds;
}

}  // extern "C"
