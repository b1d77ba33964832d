/*
 * Turns what the gateway knows of itself and of its requests into metrics, from two sides. One
 * function is handed to the metrics module as a gauge writer and reads the current figures when it
 * runs, keeping nothing between runs. Another counts a request that has its answer, so it needs a
 * start time taken earlier from the same monotonic clock and the notes left by the request entry.
 */
#include "http/service/gateway_metrics.h"


#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/request.h"
#include "foundation/linked_list.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "http/service/readiness.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "platform/osl.h"

namespace {

void WriteGatewayGauges(std::string* out) {
  using namespace xsp_metrics;
  WriteFamilyHead(out, "xsp_open_connections", "gauge", "Client connections open now.");
  WriteSample(out, "xsp_open_connections", nullptr, 0, HSV1_GetOpenConnections());
  WriteFamilyHead(out, "xsp_persisted_requests_open", "gauge",
                  "Persisted requests held for their clients to fetch more rows.");
  WriteSample(out, "xsp_persisted_requests_open", nullptr, 0, WSQL_Request::registeredRequests());
  WriteFamilyHead(out, "xsp_cache_entries", "gauge", "Entries held in a hub's caches, by hub and cache.");
  // Two families below need these figures, and the samples of a family must stand together under
  // its head, so they are gathered once beforehand. Both families then show the same reading.
  std::vector<std::pair<std::string, WSQL_HubCacheFigures>> caches;
  if (LinkedList* hubs = WSQL_HubList()) {
    LinkedListIter it(hubs);
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(it.Next()))
      caches.emplace_back(hub->getAliasName(), WSQL_GetHubCacheFigures(hub));
  }
  for (const auto& [alias, figures] : caches) {
    const std::pair<const char*, int> held[] = {
        {"nodes", figures.nodes}, {"situations", figures.situations}, {"templates", figures.templates}};
    for (const auto& [cache, count] : held) {
      const char* labels[] = {"hub", alias.c_str(), "cache", cache};
      WriteSample(out, "xsp_cache_entries", labels, 2, count);
    }
  }
  WriteFamilyHead(out, "xsp_cache_status_age_seconds", "gauge",
                  "Seconds since the least recently refreshed node list of a hub had its online status refreshed.");
  const time_t now = OSL1_GetTime();
  for (const auto& [alias, figures] : caches) {
    // Zero means there is no refresh time to report: the hub gets no sample, as an age counted
    // from 1970 would mislead.
    if (!figures.oldestStatusRefresh) continue;
    const char* labels[] = {"hub", alias.c_str()};
    // At 1000, a refresh time of 940 gives 60; one of 1005, as after a clock set back, gives 0 and
    // not -5.
    WriteSample(out, "xsp_cache_status_age_seconds", labels, 1,
                now > figures.oldestStatusRefresh ? double(now - figures.oldestStatusRefresh) : 0);
  }
  WriteFamilyHead(out, "xsp_hub_up", "gauge",
                  "1 when the hub answered a trivial query within the readiness deadline, else 0.");
  for (const WSQL_HubProbe& probe : WSQL_ProbeHubs()) {
    const char* labels[] = {"hub", probe.alias.c_str()};
    WriteSample(out, "xsp_hub_up", labels, 1, probe.up ? 1 : 0);
  }
}

}  // namespace

bool WSQL_MetricsEnabled() {
  // Only the exact text "off" disables metrics; "OFF" leaves them on.
  static const bool enabled = strcmp(OSL1_GetEnv("XSP_METRICS", "on"), "off") != 0;
  return enabled;
}

void WSQL_InstallGatewayGauges() { xsp_metrics::AddGaugeWriter(WriteGatewayGauges); }

int64_t WSQL_MetricsNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WSQL_CountServedRequest(WSQL_HttpServer* server, HSV1_request_struct* request, WSQL_Hub* hub,
                             int64_t startedMicros) {
  uint32_t code = 0;
  uint64_t bytes = 0;
  HSV1_GetAnswerSummary(request->activity, &code, &bytes);
  xsp_metrics::Outcome outcome = xsp_metrics::Outcome::kSuccess;
  uint32_t errors = server->getErrorFlags();
  // A recorded error outranks the HTTP code, and a server error outranks a client one: a client
  // error answered with 500 is a client fault. With no error recorded, 404 is a client fault and
  // code 0, which is no HTTP status, a server fault.
  if (errors & WSQL_SERVER_ERROR)
    outcome = xsp_metrics::Outcome::kServerFault;
  else if (errors & WSQL_CLIENT_ERROR)
    outcome = xsp_metrics::Outcome::kClientFault;
  else if (code >= 500 || code == 0)
    outcome = xsp_metrics::Outcome::kServerFault;
  else if (code >= 400)
    outcome = xsp_metrics::Outcome::kClientFault;
  const char* method = xsp_metrics::NotedRequestMethod();
  if (!method) method = strcmp(server->getRequestMethod(), "POST") == 0 ? "soap" : "file";
  const char* hubName = xsp_metrics::NotedRequestHub();
  if (!hubName) hubName = hub ? hub->getAliasName() : "";
  int64_t micros = WSQL_MetricsNowMicros() - startedMicros;
  xsp_metrics::CountRequest(method, hub ? hub->getServiceName() : "", hubName, outcome,
                            micros > 0 ? (uint64_t)micros : 0, bytes);
  // Must come last, since the names used above may lie in the notes. Left standing, they could be
  // taken for a later request's.
  xsp_metrics::ClearRequestNotes();
}
