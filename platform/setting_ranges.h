// The numeric settings the gateway library reads from the environment
// where it needs them, each with the range it takes. The readers take
// their range from here, and a host checks every one before it starts
// (XSP_CheckSettingRanges), so that a value out of range stops the host
// with the setting named instead of quietly giving way to the default at
// first use. The HTTP server's own settings are checked by
// HSV1_CheckSettings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/osl.h"

struct XSP_SettingRange {
  const char* name;
  int64_t low, high;
  int hexOk;  // also taken in hex after "0x"
};

namespace xsp_ranges {

constexpr XSP_SettingRange kRequestExpiry{"XSP_REQUEST_EXPIRY", 1, INT32_MAX, 0};  // seconds
// The registry list holds every live request of every hub, so one hub may
// not claim all of it.
constexpr XSP_SettingRange kMaxPersisted{"XSP_MAX_PERSISTED", 1, 16384, 0};
constexpr XSP_SettingRange kHubBusyMs{"XSP_HUB_BUSY_MS", 0, 3600000, 1};
constexpr XSP_SettingRange kMaxUnknownNames{"XSP_MAX_UNKNOWN_NAMES", 0, 1000000, 1};
constexpr XSP_SettingRange kXmlMaxDepth{"XSP_XML_MAX_DEPTH", 1, INT64_MAX, 1};
constexpr XSP_SettingRange kXmlMaxAttributes{"XSP_XML_MAX_ATTRIBUTES", 1, INT64_MAX, 1};
constexpr XSP_SettingRange kXmlMaxNodes{"XSP_XML_MAX_NODES", 1, 65000, 1};
constexpr XSP_SettingRange kMetaMaxRequests{"XSP_META_MAX_REQUESTS", 1, 100000, 0};
constexpr XSP_SettingRange kMetaMaxOutput{"XSP_META_MAX_OUTPUT", 4096, int64_t(1) << 30, 0};  // bytes
// Outbound calls: routes to other gateways and mail (seconds, bytes).
constexpr XSP_SettingRange kRouteConnectTimeout{"XSP_ROUTE_CONNECT_TIMEOUT", 1, 600, 0};
constexpr XSP_SettingRange kRouteTimeout{"XSP_ROUTE_TIMEOUT", 1, 3600, 0};
constexpr XSP_SettingRange kRouteMaxAnswer{"XSP_ROUTE_MAX_ANSWER", 1, int64_t(1) << 30, 1};
constexpr XSP_SettingRange kMailConnectTimeout{"XSP_MAIL_CONNECT_TIMEOUT", 1, 600, 0};
constexpr XSP_SettingRange kMailTimeout{"XSP_MAIL_TIMEOUT", 1, 3600, 0};
// Milliseconds every hub has to answer the readiness query.
constexpr XSP_SettingRange kReadyDeadlineMs{"XSP_READY_DEADLINE_MS", 10, 60000, 0};

// OSL1_GetEnvInteger with the range: the fallback when unset, or (traced)
// when out of range.
inline long GetInRange(const XSP_SettingRange& range, long fallback) {
  return OSL1_GetEnvInteger(range.name, fallback, long(range.low), long(range.high));
}

// The entries of a list setting (an allow list, say): separated by blanks,
// commas or line breaks, empty entries dropped.
std::vector<std::string> SplitList(const std::string& list);

}  // namespace xsp_ranges

extern "C" {
// 0 when every setting above that is set holds a number in its range (and
// XSP_HTTP_INLINE and XSP_METRICS are on or off); else 6 with the first that does not,
// named with the values it takes, in message.
int XSP_CheckSettingRanges(char* message, size_t size);
}
