// The bounds of one meta request call, read from the settings.
#include <cstdint>

#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/trace.h"
#include "subrequest/meta/meta_request.h"

namespace {

long long RangedSetting(const char* name, long long fallback, long long min, long long max) {
  TRC_FUNC();
  const char* text = OSL1_GetEnv(name, nullptr);
  if (!text) return fallback;
  int64_t value = 0;
  if (XSP_ParseInteger(text, min, max, 0, &value) != 0) {
    TRC_PRINTF(TRC_ERROR, "%s=%.64s is not a number from %lld to %lld; using %lld", name, text, min, max, fallback);
    return fallback;
  }
  return value;
}

}  // namespace

int WSQL_MetaMaxRequests() {
  return static_cast<int>(RangedSetting("XSP_META_MAX_REQUESTS", kDefaultMetaMaxRequests, 1, 100000));
}

long long WSQL_MetaMaxOutput() {
  return RangedSetting("XSP_META_MAX_OUTPUT", kDefaultMetaMaxOutput, 4096, 1LL << 30);
}
