// What the service callback counts of each request, and the gateway's
// gauges in the metrics exposition (open connections, persisted requests
// open, hubs up).
#pragma once

#include <cstdint>

#include "platform/hsv/hsv1.h"

class WSQL_HttpServer;
class WSQL_Hub;

// XSP_METRICS: "on" (default) or "off"; read once. Off, nothing is
// counted and /_xsp/metrics is not served.
bool WSQL_MetricsEnabled();
// Adds the gateway's gauges to the exposition (once).
void WSQL_InstallGatewayGauges();
// Monotonic microseconds, for a request's duration.
int64_t WSQL_MetricsNowMicros();
// Counts one request answered through server on the hub's service, begun
// at startedMicros: method and hub as the request entry noted them, the
// outcome from the recorded error or the HTTP code answered.
void WSQL_CountServedRequest(WSQL_HttpServer* server, HSV1_request_struct* request, WSQL_Hub* hub,
                             int64_t startedMicros);
