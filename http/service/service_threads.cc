#include "http/service/service_threads.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "foundation/string_util.h"
#include "http/adapter/hsv_server.h"
#include "http/files/file_server.h"
#include "http/metrics/metrics.h"
#include "http/service/access_log.h"
#include "http/service/client_address.h"
#include "http/service/gateway_metrics.h"
#include "http/service/inline_requests.h"
#include "http/service/query_answer.h"
#include "http/service/refusal_log.h"
#include "http/service/request_id.h"
#include "http/service/reserved_paths.h"
#include "http/service/wsdl_service.h"
#include "hub/hub_registry.h"
#include "platform/osl.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/request_entry.h"

namespace {

// The host's per-thread error scope has nothing to record for us; the
// pair marks where one would open and close.
void ErrorScopeBegin() {}
void ErrorScopeEnd() {}

std::atomic<WSQL_ServiceThreadHook> g_threadHook{nullptr};

void AtPoint(WSQL_Hub* hub, WSQL_ServiceThreadPoint point) {
  if (WSQL_ServiceThreadHook hook = g_threadHook.load()) hook(hub, point);
}

uint64_t MonotonicMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

// What the access log needs of the adapter, kept when the adapter ends.
struct Served {
  WSQL_AccessFacts facts;
  uint32_t errorFlags = 0;
};

std::atomic<WSQL_StoppingPredicate> g_stoppingPredicate{nullptr};

bool GatewayStopping() {
  WSQL_StoppingPredicate stopping = g_stoppingPredicate.load();
  return stopping && stopping();
}

// Reads are answered on the socket thread unless XSP_HTTP_INLINE=off. The
// HTTP layer still hands them over while its socket thread waits for a
// processor behind other work (there the callback threads add their share).
bool InlineReadsWanted() { return strcmp(OSL1_GetEnv("XSP_HTTP_INLINE", "on"), "off") != 0; }

}  // namespace

void WSQL_SetServiceThreadHook(WSQL_ServiceThreadHook hook) { g_threadHook.store(hook); }

void WSQL_SetServiceStoppingPredicate(WSQL_StoppingPredicate stopping) { g_stoppingPredicate.store(stopping); }

void WSQL_BuildServicePointName(char* out, unsigned size) {
  const char* serviceId = OSL1_GetEnv("XSP_SERVICEID", "rvn");
  size_t idLength = strlen(serviceId);
  out[0] = '\0';
  if (size < 2 || idLength + 2 > size) return;
  size_t room = idLength < 253 ? 253 - idLength : 0;
  if (room > size - idLength - 2) room = size - idLength - 2;
  const char* servicePoint = OSL1_GetEnv("HSV_SERVICEPOINT", nullptr);
  if (servicePoint && strlen(servicePoint) < room) {
    strcpy(out, servicePoint);
  } else if (!servicePoint) {
    OSL1_GetServicePoint(out, room + 1);
  }
  char* last = strrchr(out, '_');
  if (last && strcmp(last, "_ms") == 0) *last = '\0';
  if (out[0] != '\0') strcat(out, "_");
  strcat(out, serviceId);
}

// Services are registered here, on the start-up thread, one hub after the
// other in list order, before any hub thread runs: a path that names no
// service reaches the first hub of the list, whatever order the threads
// come up in. Each thread then publishes and listens.
extern "C" int WSQL_HSV_StartServers(void) {
  TRC_FUNC();
  LinkedList* hubs = WSQL_HubList();
  if (!hubs) return 0;
  WSQL_InstallRefusalLog();
  LinkedListIter it(hubs);
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(it.Next())) {
    uint32_t handle = 0;
    uint32_t status = HSV1_New(&handle, hub->getServiceName(), default_service, hub, 0, 0);
    if (status == 0 && InlineReadsWanted()) HSV1_SetInlineFilter(handle, WSQL_RequestRunsInline);
    if (status == 0)
      __atomic_store_n(hub->getHSVServer(), handle, __ATOMIC_SEQ_CST);
    else
      TRC_PRINTF(TRC_ERROR, "Service \"%s\" of hub %s could not be registered: %x", hub->getServiceName(),
                 hub->getAliasName(), status);
    int rc = pthread_create(hub->getThreadID(), nullptr, WSQL_HSV_StartServer, hub);
    if (rc != 0) {
      TRC_PRINTF(TRC_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
      hub->setHasThread(false);
      if (status == 0) {
        HSV1_Delete(handle);
        __atomic_store_n(hub->getHSVServer(), 0u, __ATOMIC_SEQ_CST);
      }
    } else {
      hub->setHasThread(true);
    }
  }
  return 0;
}

extern "C" void cleanupServer(void* hub) {
  __atomic_store_n(static_cast<WSQL_Hub*>(hub)->getHSVServer(), 0u, __ATOMIC_SEQ_CST);
}

extern "C" void* WSQL_HSV_StartServer(void* arg) {
  TRC_FUNC();
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(arg);
  ErrorScopeBegin();
  int rc = 0;
  pthread_cleanup_push(cleanupServer, hub);
  rc = TRY1_Thread("WSQL_HSV_StartServer", kStatusFault, [&]() -> int {
    AtPoint(hub, WSQL_ServiceThreadPoint::kBeforeRegister);
    // Hubs of the start-up list come registered; a hub added at run time
    // registers here. Either way the hub is on the hub list before this
    // thread starts, so a stop walk that begins later meets it.
    uint32_t handle = __atomic_load_n(hub->getHSVServer(), __ATOMIC_SEQ_CST);
    if (handle == 0) {
      uint32_t status = HSV1_New(&handle, hub->getServiceName(), default_service, hub, 0, 0);
      if (status != 0) return (int)status;
      if (InlineReadsWanted()) HSV1_SetInlineFilter(handle, WSQL_RequestRunsInline);
      // The stop thread reads the handle while this thread runs.
      __atomic_store_n(hub->getHSVServer(), handle, __ATOMIC_SEQ_CST);
    }
    // A stop that began before the server existed could not delete it:
    // the thread does so itself rather than listen for ever. The handle
    // and the stopping flag are sequentially consistent atomics: this
    // thread stores the handle and then reads the flag, the stop sets the
    // flag and then reads the handle, so one side always sees the other.
    // When both do, the second delete finds no server and does nothing.
    if (GatewayStopping()) {
      HSV1_Delete(handle);
      return 0;
    }
    AtPoint(hub, WSQL_ServiceThreadPoint::kBeforeListen);
    char servicePoint[256];
    WSQL_BuildServicePointName(servicePoint, sizeof servicePoint);
    const char* title = OSL1_GetEnv("XSP_SERVICETITLE", "Orvanta Web Services");
    if (strcmp(title, "*") == 0) title = nullptr;
    HSV1_PublishService(handle, 0, 0, title, 0, servicePoint, 0);
    TRC_PRINTF(TRC_FLOW, "Listening for requests for %s", hub->getAliasName());
    return (int)HSV1_Listen(handle, 0);
  });
  if (gAnchor)
    TRC_PRINTF(TRC_DETAIL, "anchor = %p anchor->parm[0] = %s", (void*)gAnchor,
               gAnchor->parmCount > 0 && gAnchor->parm && gAnchor->parm[0] ? gAnchor->parm[0] : "");
  // A clean end during a stop is no error; any other end is.
  if (rc == 0 && GatewayStopping())
    TRC_PRINTF(TRC_FLOW, "Thread for hub %s is exiting with status %x", hub->getAliasName(), rc);
  else
    TRC_PRINTF(TRC_ERROR, "Thread for hub %s is exiting with status %x", hub->getAliasName(), rc);
  ErrorScopeEnd();
  pthread_cleanup_pop(1);
  return nullptr;
}

extern "C" int WSQL_HSV_StopServer(void) {
  TRC_FUNC();
  int result = kStatusNothingToDo;  // until a hub is seen
  LinkedList* hubs = WSQL_HubList();
  if (!hubs) return result;
  WSQL_Hub* current = nullptr;
  TRY1_Run("WSQL_HSV_StopServer", [&] {
    LinkedListIter it(hubs);
    while ((current = static_cast<WSQL_Hub*>(it.Next()))) {
      result = kStatusOk;
      uint32_t handle = __atomic_load_n(current->getHSVServer(), __ATOMIC_SEQ_CST);
      if (handle != 0) result = (int)HSV1_Delete(handle);
    }
  });
  return result;
}

extern "C" int default_service(HSV1_request_struct* request) {
  TRC_FUNC();
  ErrorScopeBegin();
  WSQL_Hub* hub = static_cast<WSQL_Hub*>(request->userData);
  const char* alias = hub ? hub->getAliasName() : "";
  char pathInfo[256] = "";
  const uint64_t began = MonotonicMicros();
  Served seen;
  WSQL_ChooseRequestId(HSV1_GetHeader(request, HSV1_HDR_REQUEST_ID), seen.facts.requestId,
                       sizeof seen.facts.requestId);
  TRC1_SetRequestId(seen.facts.requestId);
  const char* peer = HSV1_GetHeader(request, HSV1_HDR_REQUEST_CLIENT);
  const WSQL_ClientAddress client =
      WSQL_EffectiveClient(WSQL_GatewayTrustedProxies(), peer, HSV1_GetHeader(request, HSV1_HDR_FORWARDED_FOR));
  if (strcmp(client.text, peer) != 0) TRC_PRINTF(TRC_FLOW, "Request from %s through %s", client.text, peer);
  TRY1_Outcome served = TRY1_Frame("default_service", [&]() -> int {
    TRC_PRINTF(TRC_FLOW, "Processing request for %s", alias);
    WSQL_HSVServer server(request);
    server.setClientAddress(client.text, client.forwardedTrusted);
    server.accessFacts() = seen.facts;
    server.accessFacts().setHub(alias);
    // Whatever way the handler leaves, the log learns what it did.
    struct Keep {
      WSQL_HSVServer& server;
      Served& seen;
      ~Keep() {
        seen.facts = server.accessFacts();
        seen.errorFlags = server.getErrorFlags();
      }
    } keep{server, seen};
    WSQL_CopyBounded(pathInfo, sizeof pathInfo, server.getPathInfo());
    if (GatewayStopping()) {
      // Requests arriving during a stop are refused at once, so that the
      // stop's wait for running requests is not fed by new ones.
      static const char kStopping[] = "The gateway is stopping.\n";
      unsigned long length = sizeof kStopping - 1;
      server.writeHeaders(HSV1_STC_NO_MEMORY, HSV1_MEDIA_TEXT, (unsigned)length, 0, nullptr);
      return server.writeClient(kStopping, &length);
    }
    if (WSQL_IsReservedPath(server.getPathInfo())) return WSQL_ServeReservedPath(&server);
    const bool counted = WSQL_MetricsEnabled();
    const int64_t started = counted ? WSQL_MetricsNowMicros() : 0;
    if (counted) xsp_metrics::ClearRequestNotes();
    const char* method = server.getRequestMethod();
    const char* query = server.getQueryString();
    int rc;
    if (strcmp(method, "POST") == 0)
      rc = WSQL_ParsePostRequest(&server, hub);
    else if (query && strncmp(query, "action", 6) == 0)
      rc = WSQL_AnswerQueryRequest(&server, hub);
    else if (strcmp(method, "GET") == 0 && WSQL_IsWsdlQuery(query))
      rc = WSQL_ServeWsdl(&server, hub ? hub->getServiceName() : "");
    else
      rc = WSQL_FileServer::serveFile(&server, hub);
    if (counted) WSQL_CountServedRequest(&server, request, hub, started);
    return rc;
  });
  // Only a fault is a system error: a handler may answer 8 of its own.
  if (served.faulted) TRC_PRINTF(TRC_ERROR, "System Error Request %s for %s", pathInfo, alias);
  WSQL_AccessRecord record{&seen.facts,
                           client.text,
                           hub ? hub->getServiceName() : "",
                           HSV1_GetHeader(request, HSV1_HDR_REQUEST_METHOD),
                           pathInfo,
                           seen.errorFlags,
                           served.faulted,
                           MonotonicMicros() - began};
  WSQL_AccessLogRequest(record);
  TRC1_SetRequestId(nullptr);
  WSQL_InlineRequestEnded(request);
  ErrorScopeEnd();
  return served.result;
}
