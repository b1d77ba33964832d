// Defaults of the settings that the gateway library and its hosts both
// know. The library reads each setting through OSL1_GetEnv with the default
// named here; a host that shows a default in its help, or sets the variable
// for the library, takes it from here too, so that every default is written
// once.
#pragma once

#include <string>

namespace xsp_defaults {

constexpr char kHttpAddress[] = "127.0.0.1";  // XSP_HTTP_ADDRESS
constexpr unsigned kHttpPort = 8480;           // XSP_HTTP_PORT
constexpr char kFileDirectory[] = "HTML";      // XSP_DIRECTORY
constexpr char kHubFile[] = "xspxhubs.xml";    // XSP_HUB_FILE, in the file directory
constexpr unsigned kTraceMask = 0x80;          // XSP_TRACE: errors
constexpr char kTraceMaskText[] = "0x80";
constexpr int kHubBusyMs = 5000;     // XSP_HUB_BUSY_MS: wait on a locked hub database
constexpr int kHubBusyMsMax = 3600000;

// The hub store when XSP_HUB_STORE does not name one: "hubs" beside the
// file directory (its parent's "hubs").
inline std::string HubStoreBeside(const std::string& fileDirectory) {
  std::string files = fileDirectory;
  while (files.size() > 1 && files.back() == '/') files.pop_back();
  size_t slash = files.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : files.substr(0, slash));
  return parent == "/" ? "/hubs" : parent + "/hubs";
}

}  // namespace xsp_defaults
