/*
 * Recognises request paths under one prefix and answers them as plain text, headers first and then
 * the body. WSQL_ServeReservedPath needs a path that WSQL_IsReservedPath has accepted, because it
 * skips the prefix without checking it.
 */
#include "http/service/reserved_paths.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "http/service/gateway_metrics.h"
#include "http/service/readiness.h"
#include "platform/trace.h"

namespace {

constexpr char kPrefix[] = "/_xsp";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

int Answer(WSQL_HttpServer* server, HSV1_stc_t status, const std::string& text) {
  unsigned long length = text.size();
  int rc = server->writeHeaders(status, HSV1_MEDIA_TEXT, (unsigned)length, 0, nullptr);
  if (rc != 0) return rc;
  return server->writeClient(text.data(), &length);
}

// With hub A up and hub B failing with status 8, the text is "not ready: B (status 8)", then "A
// up" on its own line. An empty hub list leaves nothing down and so answers ready.
int AnswerReady(WSQL_HttpServer* server) {
  std::string down;
  std::string up;
  for (const WSQL_HubProbe& probe : WSQL_ProbeHubs()) {
    if (probe.up) {
      up += probe.alias + " up\n";
    } else {
      down += (down.empty() ? "" : ", ") + probe.alias + " (" + probe.why + ")";
    }
  }
  if (!down.empty()) {
    return Answer(server, HSV1_STC_UNAVAILABLE, "not ready: " + down + "\n" + up);
  }
  return Answer(server, HSV1_STC_OK, "ready\n" + up);
}

}  // namespace

bool WSQL_IsReservedPath(const char* path) {
  if (!path || strncasecmp(path, kPrefix, kPrefixLength) != 0) return false;
  // The character after the prefix decides: "/_xspx" shares the prefix but is not reserved.
  return path[kPrefixLength] == '\0' || path[kPrefixLength] == '/';
}

int WSQL_ServeReservedPath(WSQL_HttpServer* server) {
  TRC_FUNC();
  const char* path = server->getPathInfo();
  // For a bare "/_xsp" this is empty, matches no name below and ends in the 404.
  const char* rest = path + kPrefixLength;
  if (strcasecmp(rest, "/health") == 0) return Answer(server, HSV1_STC_OK, "ok\n");
  if (strcasecmp(rest, "/ready") == 0) return AnswerReady(server);
  if (strcasecmp(rest, "/metrics") == 0 && WSQL_MetricsEnabled()) {
    WSQL_InstallGatewayGauges();
    return Answer(server, HSV1_STC_OK, xsp_metrics::Exposition());
  }
  TRC_PRINTF(TRC_FLOW, "No such gateway path: %.200s", path);
  return Answer(server, HSV1_STC_NOT_FOUND, "Not found.\n");
}
