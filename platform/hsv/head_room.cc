/*
 * Adds up a head's cost from what the daemon reports: header size, a fixed charge per record, and
 * the cookie values.
 */
#include "platform/hsv/head_room.h"

#include <strings.h>

#include <cstring>

namespace hsv {
namespace {

// MHD_YES keeps the iteration going, so repeated Cookie fields all add up.
MHD_Result AddCookieBytes(void* total, MHD_ValueKind, const char* name, const char* value) {
  if (name && value && strcasecmp(name, MHD_HTTP_HEADER_COOKIE) == 0) *static_cast<size_t*>(total) += strlen(value);
  return MHD_YES;
}

}  // namespace

size_t HeadCost(MHD_Connection* connection) {
  size_t cost = 0;
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
    cost = info->header_size;
  // A null iterator makes the call only count: 10 records add 640 bytes.
  int records = MHD_get_connection_values(
      connection, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_COOKIE_KIND | MHD_GET_ARGUMENT_KIND), nullptr,
      nullptr);
  if (records > 0) cost += static_cast<size_t>(records) * kHeadRecordBytes;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, AddCookieBytes, &cost);
  return cost;
}

}  // namespace hsv
