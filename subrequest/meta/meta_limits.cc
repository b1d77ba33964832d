// The bounds of one meta request call, read from the settings.
#include <cstdint>

#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/trace.h"
#include "platform/setting_ranges.h"
#include "subrequest/meta/meta_request.h"

namespace {

// An absent setting gives the fallback silently. A malformed or out-of-range one is traced and
// also gives the fallback; it is not moved to the nearest limit. Nothing is kept, so each call
// reads the setting again.
long long RangedSetting(const XSP_SettingRange& range, long long fallback) {
  TRC_FUNC();
  const char* name = range.name;
  const long long min = range.low, max = range.high;
  const char* text = OSL1_GetEnv(name, nullptr);
  if (!text) return fallback;
  int64_t value = 0;
  if (XSP_ParseInteger(text, min, max, range.hexOk, &value) != 0) {
    TRC_PRINTF(TRC_ERROR, "%s=%.64s is not a number from %lld to %lld; using %lld", name, text, min, max, fallback);
    return fallback;
  }
  return value;
}

}  // namespace

int WSQL_MetaMaxRequests() {
  // The cast relies on the range's upper limit and the default fitting an int.
  return static_cast<int>(RangedSetting(xsp_ranges::kMetaMaxRequests, kDefaultMetaMaxRequests));
}

long long WSQL_MetaMaxOutput() {
  return RangedSetting(xsp_ranges::kMetaMaxOutput, kDefaultMetaMaxOutput);
}
