// The gateway's own paths on the shared socket, under /_xsp/ (no service
// name may begin with "_", so none can take them):
//   /_xsp/health   200 while the process serves
//   /_xsp/ready    200 when every hub of the hub list answers a trivial
//                  query within the deadline, else 503 naming those that
//                  do not
//   /_xsp/metrics  the counters in the Prometheus text format (404 with
//                  XSP_METRICS=off)
// Any other path under /_xsp/ is answered 404.
#pragma once

class WSQL_HttpServer;

// True for "/_xsp" and every path below it (the segment in any case, as
// service names are matched).
bool WSQL_IsReservedPath(const char* path);
// Answers a reserved path; the status of the answer's writes.
int WSQL_ServeReservedPath(WSQL_HttpServer* server);
