/*
 * Checks environment settings against a table of ranges, then two on/off switches, and stops at
 * the first bad one. The table's order therefore decides which of several bad settings is named.
 * The list splitter at the end is independent of these checks.
 */
#include "platform/setting_ranges.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/status.h"

namespace {

const XSP_SettingRange kAll[] = {
    xsp_ranges::kRequestExpiry,   xsp_ranges::kMaxPersisted,    xsp_ranges::kHubBusyMs,
    xsp_ranges::kMaxUnknownNames, xsp_ranges::kXmlMaxDepth,     xsp_ranges::kXmlMaxAttributes,
    xsp_ranges::kXmlMaxNodes,     xsp_ranges::kMetaMaxRequests, xsp_ranges::kMetaMaxOutput,
    xsp_ranges::kRouteConnectTimeout, xsp_ranges::kRouteTimeout, xsp_ranges::kRouteMaxAnswer,
    xsp_ranges::kMailConnectTimeout,  xsp_ranges::kMailTimeout,  xsp_ranges::kReadyDeadlineMs,
};

}  // namespace

extern "C" int XSP_CheckSettingRanges(char* message, size_t size) {
  for (const XSP_SettingRange& range : kAll) {
    const char* text = OSL1_GetEnv(range.name, nullptr);
    int64_t value = 0;
    // An unset or empty variable passes, as its reader will use the default. The parsed value is
    // dropped: only whether it parses within the range counts here.
    if (!text || !*text || XSP_ParseInteger(text, range.low, range.high, range.hexOk, &value) == 0) continue;
    if (message && size)
      snprintf(message, size, "%s=%.64s is not a whole number from %lld to %lld", range.name, text,
               (long long)range.low, (long long)range.high);
    return kStatusBadParameter;
  }
  for (const char* name : {"XSP_HTTP_INLINE", "XSP_METRICS"}) {
    const char* value = OSL1_GetEnv(name, nullptr);
    // The comparison is exact, so "ON" or "1" is refused.
    if (value && *value && strcmp(value, "on") != 0 && strcmp(value, "off") != 0) {
      if (message && size) snprintf(message, size, "%s=%.64s is neither on nor off", name, value);
      return kStatusBadParameter;
    }
  }
  return kStatusOk;
}

namespace xsp_ranges {

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::string item;
  for (char c : list) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
      // A separator ends an item only if one has begun, so "a, b" gives two items although a comma
      // and a blank stand between them.
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no separator after it to push it.
  if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace xsp_ranges
