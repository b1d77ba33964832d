// The server path the gateway gives the SQL client for a hub.
#pragma once

#include <cstdio>
#include <string>

#include "platform/dsc/dsc1.h"

namespace dsc_test {

inline std::string RemotePath(const std::string& hub) {
  char buf[512];
  snprintf(buf, sizeof buf, DSC1_REMOTE_PATH_FORMAT, hub.c_str());
  return buf;
}

}  // namespace dsc_test
