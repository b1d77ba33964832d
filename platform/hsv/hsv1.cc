// The HSV1 entry points: services, their listen and delete, and the calls
// a callback makes on its request.

#include "platform/hsv/hsv1.h"

#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/hsv/server_state.h"
#include "platform/trace.h"

using namespace hsv;

namespace hsv {

Server& TheServer() {
  static Server* server = [] {
    Server* s = new Server;  // lives as long as the process
    xsp::MutexLock hold(&s->connectionMutex);
    s->connections.prev = s->connections.next = &s->connections;
    return s;
  }();
  return *server;
}

void EraseServiceLocked(Server& server, const std::shared_ptr<Service>& service) {
  for (auto it = server.services.begin(); it != server.services.end(); ++it)
    if (*it == service) {
      server.services.erase(it);
      return;
    }
}

}  // namespace hsv

namespace {

// Closes the socket once no service is left to serve: none listening and
// none registered that may still listen. Called under the server lock,
// which is let go while the listener stops (never on a daemon's thread).
void CloseSocketWhenIdle(Server& server) REQUIRES(server.mutex) {
  TRC_FUNC();
  bool anyServing = false;
  for (const auto& s : server.services) anyServing |= s->listening || !s->deleted;
  // A callback's thread cannot wait for the listener it runs on; the next
  // delete or listen to end closes the socket instead.
  if (anyServing || !server.listener || server.stopping || tInCallback) return;
  server.stopping = true;
  Listener* l = server.listener.get();
  {
    xsp::MutexUnlock unlocked(&server.mutex);
    StopListener(l);
  }
  server.listener.reset();
  server.port.store(0);
  server.stopping = false;
  server.changed.SignalAll();
  TRC_PRINTF(TRC_FLOW, "Listening socket closed");
}

Activity* ActivityOf(HSV1_activity_t handle) {
  if (handle == 0) return nullptr;
  Activity* a = reinterpret_cast<Activity*>(static_cast<uintptr_t>(handle));
  if (a->magic != kActivityMagic || !a->inCallback) return nullptr;
  return a;
}

std::shared_ptr<Service> FindLocked(Server& server, uint32_t handle) REQUIRES(server.mutex) {
  for (const auto& s : server.services)
    if (s->handle == handle) return s;
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t HSV1_New(uint32_t* handle, const char* serviceName, HSV1_callback_t callback,
                  void* userData, uint32_t, uint32_t) {
  TRC_FUNC();
  if (!handle || !serviceName || !callback) return HSV1_RC_BAD_PARAMETER;
  // Paths under /_xsp/ are the gateway's own; no service may take them.
  if (serviceName[0] == '_') {
    TRC_PRINTF(TRC_ERROR, "Service name %s is refused: names beginning with _ are reserved", serviceName);
    return HSV1_RC_BAD_PARAMETER;
  }
  Server& server = TheServer();
  std::shared_ptr<Service> service;
  try {
    service = std::make_shared<Service>();
    service->name = serviceName;
  } catch (...) {
    return HSV1_RC_NO_MEMORY;
  }
  service->callback = callback;
  service->userData = userData;
  xsp::MutexLock lock(&server.mutex);
  for (const auto& s : server.services)
    if (!s->deleted && strcasecmp(s->name.c_str(), serviceName) == 0) return HSV1_RC_DUPLICATE;
  service->handle = server.nextHandle++;
  if (server.nextHandle == 0) server.nextHandle = 1;
  try {
    server.services.push_back(service);
  } catch (...) {
    return HSV1_RC_NO_MEMORY;
  }
  *handle = service->handle;
  TRC_PRINTF(TRC_FLOW, "Service %s has handle %u", serviceName, *handle);
  return HSV1_RC_OK;
}

uint32_t HSV1_SetInlineFilter(uint32_t handle, HSV1_inline_t mayRunInline) {
  TRC_FUNC();
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  std::shared_ptr<Service> service = FindLocked(server, handle);
  if (!service) return HSV1_RC_BAD_HANDLE;
  service->mayRunInline.store(mayRunInline, std::memory_order_relaxed);
  return HSV1_RC_OK;
}

uint32_t HSV1_PublishService(uint32_t handle, uint32_t, uint32_t, const char* title, uint32_t,
                             const char* servicePoint, uint32_t) {
  TRC_FUNC();
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  std::shared_ptr<Service> service = FindLocked(server, handle);
  if (!service) return HSV1_RC_BAD_HANDLE;
  service->title = title ? title : "";
  service->servicePoint = servicePoint ? servicePoint : "";
  TRC_PRINTF(TRC_FLOW, "Service %s published as %s", service->name.c_str(), service->servicePoint.c_str());
  return HSV1_RC_OK;
}

uint32_t HSV1_Listen(uint32_t handle, uint32_t) {
  TRC_FUNC();
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  while (server.stopping) server.changed.Wait(&server.mutex);
  std::shared_ptr<Service> service = FindLocked(server, handle);
  // A handle given out and gone again: deleted before its listen began,
  // with nothing left running on it. The listen ends as one ended by a
  // delete does.
  if (!service) return handle != 0 && handle < server.nextHandle ? HSV1_RC_OK : HSV1_RC_BAD_HANDLE;
  if (service->deleted) {
    // Deleted before its listen began (it serves from registration on, so
    // a caller may well be done with it first): the listen ends as one
    // ended by a delete does, once requests still running on it are done,
    // so the caller may free what they use once this returns.
    while (service->running != 0) server.changed.Wait(&server.mutex);
    EraseServiceLocked(server, service);
    TRC_PRINTF(TRC_FLOW, "Service %s stopped before it listened", service->name.c_str());
    return HSV1_RC_OK;
  }
  if (service->listening) return HSV1_RC_SEQUENCE;
  if (!server.listener) {
    uint32_t rc = StartDaemonLocked();
    if (rc) return rc;
  }
  service->listening = true;
  while (!(service->deleted && service->running == 0)) server.changed.Wait(&server.mutex);

  EraseServiceLocked(server, service);
  CloseSocketWhenIdle(server);
  TRC_PRINTF(TRC_FLOW, "Service %s stopped", service->name.c_str());
  return HSV1_RC_OK;
}

uint32_t HSV1_Delete(uint32_t handle) {
  TRC_FUNC();
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  std::shared_ptr<Service> service = FindLocked(server, handle);
  if (!service || service->deleted) return HSV1_RC_BAD_HANDLE;
  service->deleted = true;
  server.changed.SignalAll();
  TRC_PRINTF(TRC_FLOW, "Service %s deleted", service->name.c_str());
  if (!service->listening) {
    // A server never listened on goes at once, unless requests routed to
    // it still run (the last of them takes it off the list); its listen
    // will not close the socket, so this may be the last use of it.
    if (service->running == 0) EraseServiceLocked(server, service);
    CloseSocketWhenIdle(server);
  }
  return HSV1_RC_OK;
}

uint32_t HSV1_ActivityOptions(HSV1_activity_t activity, uint32_t option, const uint32_t* newValue,
                              uint32_t* oldValue) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (option != 4 || (!newValue && !oldValue)) return HSV1_RC_BAD_PARAMETER;
  if (oldValue) *oldValue = a->option4;
  if (newValue) a->option4 = *newValue;
  return HSV1_RC_OK;
}

uint32_t HSV1_OpenEntity(HSV1_activity_t activity, uint32_t* entity, uint32_t* length) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (!entity || !length) return HSV1_RC_BAD_PARAMETER;
  a->entityOpen = true;
  a->readPosition = 0;
  *entity = 1;
  *length = static_cast<uint32_t>(a->body.length);
  return HSV1_RC_OK;
}

uint32_t HSV1_Get(HSV1_activity_t activity, void* buffer, uint32_t* length) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (!length || (*length && !buffer)) return HSV1_RC_BAD_PARAMETER;
  if (!a->entityOpen) return HSV1_RC_NO_ENTITY;
  size_t left = a->body.length - a->readPosition;
  size_t n = *length < left ? *length : left;
  if (n) memcpy(buffer, a->body.data + a->readPosition, n);
  a->readPosition += n;
  *length = static_cast<uint32_t>(n);
  return HSV1_RC_OK;
}

uint32_t HSV1_Response(HSV1_activity_t activity, HSV1_stc_t status, uint32_t headerCount,
                       const HSV1_sendhdr_struct* headers) {
  TRC_FUNC();
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (headerCount && !headers) return HSV1_RC_BAD_PARAMETER;
  // A later call replaces the status and headers of an earlier one.
  a->sendHeaders.clear();
  a->status = status;
  a->started = true;
  try {
    a->sendHeaders.reserve(headerCount);
  } catch (const std::bad_alloc&) {
    return HSV1_RC_NO_MEMORY;
  }
  for (uint32_t i = 0; i < headerCount; ++i) {
    const HSV1_sendhdr_struct& h = headers[i];
    if (h.id == HSV1_HDR_CACHE) {
      a->sendHeaders.emplace_back(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    } else if (h.id == HSV1_HDR_LAST_MODIFIED || h.id == HSV1_HDR_WWW_AUTHENTICATE ||
               h.id == HSV1_HDR_RETRY_AFTER || h.id == HSV1_HDR_REQUEST_ID || h.id == HSV1_HDR_SET_COOKIE ||
               h.id == HSV1_HDR_CONTENT_SECURITY || h.id == HSV1_HDR_VARY) {
      if (h.length && !h.value) return HSV1_RC_BAD_PARAMETER;
      std::string value(h.value ? h.value : "", h.length);
      value.resize(strnlen(value.c_str(), value.size()));
      // A value that could end the header line early is never sent.
      if (value.find_first_of("\r\n") != std::string::npos) {
        TRC_PRINTF(TRC_ERROR, "Header %u dropped: line break in its value", h.id);
        continue;
      }
      const char* name = h.id == HSV1_HDR_LAST_MODIFIED       ? MHD_HTTP_HEADER_LAST_MODIFIED
                         : h.id == HSV1_HDR_WWW_AUTHENTICATE   ? MHD_HTTP_HEADER_WWW_AUTHENTICATE
                         : h.id == HSV1_HDR_REQUEST_ID         ? "X-Request-Id"
                         : h.id == HSV1_HDR_RETRY_AFTER        ? MHD_HTTP_HEADER_RETRY_AFTER
                         : h.id == HSV1_HDR_SET_COOKIE         ? MHD_HTTP_HEADER_SET_COOKIE
                         : h.id == HSV1_HDR_VARY               ? MHD_HTTP_HEADER_VARY
                                                               : "Content-Security-Policy";
      a->sendHeaders.emplace_back(name, std::move(value));
    } else {
      TRC_PRINTF(TRC_DETAIL, "Header %u is not sent", h.id);
    }
  }
  return HSV1_RC_OK;
}

uint32_t HSV1_CreateEntity(HSV1_activity_t activity, HSV1_media_t media, uint32_t) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (!a->started) return HSV1_RC_SEQUENCE;
  a->media = media;
  a->entityCreated = true;
  return HSV1_RC_OK;
}

uint32_t HSV1_Put(HSV1_activity_t activity, const void* buffer, uint32_t length) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (length && !buffer) return HSV1_RC_BAD_PARAMETER;
  if (!a->entityCreated || a->fileFd >= 0) return HSV1_RC_SEQUENCE;
  if (length == 0) return a->outFailed ? HSV1_RC_NO_MEMORY : HSV1_RC_OK;
  return AppendAnswer(a, buffer, length) ? HSV1_RC_OK : HSV1_RC_NO_MEMORY;
}

uint32_t HSV1_PutBlock(HSV1_activity_t activity, void* block, uint32_t length) {
  Activity* a = ActivityOf(activity);
  uint32_t rc = !a                                   ? HSV1_RC_BAD_ACTIVITY
                : length && !block                   ? HSV1_RC_BAD_PARAMETER
                : !a->entityCreated || a->fileFd >= 0 ? HSV1_RC_SEQUENCE
                                                     : HSV1_RC_OK;
  if (rc != HSV1_RC_OK || length == 0) {
    free(block);
    return rc != HSV1_RC_OK ? rc : a->outFailed ? HSV1_RC_NO_MEMORY : HSV1_RC_OK;
  }
  return AdoptAnswer(a, static_cast<char*>(block), length) ? HSV1_RC_OK : HSV1_RC_NO_MEMORY;
}

uint32_t HSV1_PutFile(HSV1_activity_t activity, int fd, uint64_t offset, uint64_t length) {
  TRC_FUNC();
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (fd < 0 || offset > (uint64_t)INT64_MAX || length > (uint64_t)INT64_MAX - offset) return HSV1_RC_BAD_PARAMETER;
  if (!a->entityCreated || a->fileFd >= 0 || HeldLength(a) || a->spoolFd >= 0 || a->outFailed)
    return HSV1_RC_SEQUENCE;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    TRC_PRINTF(TRC_ERROR, "File descriptor %d not duplicated: errno %d", fd, errno);
    return HSV1_RC_NO_MEMORY;
  }
  a->fileFd = own;
  a->fileOffset = offset;
  a->fileLength = length;
  return HSV1_RC_OK;
}

uint32_t HSV1_GetPort(void) { return TheServer().port.load(); }

uint32_t HSV1_GetOpenConnections(void) {
  Server& server = TheServer();
  xsp::MutexLock lock(&server.connectionMutex);
  return server.openConnections;
}

uint32_t HSV1_GetAnswerSummary(HSV1_activity_t activity, uint32_t* httpCode, uint64_t* bodyBytes) {
  Activity* a = ActivityOf(activity);
  if (!a) return HSV1_RC_BAD_ACTIVITY;
  if (httpCode) *httpCode = a->started ? HttpStatus(a->status) : 0;
  if (bodyBytes)
    *bodyBytes = a->fileFd >= 0 ? a->fileLength : a->spoolFd >= 0 ? a->spoolLength : HeldLength(a);
  return HSV1_RC_OK;
}

int HSV1_ServesTls(void) {
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  return server.listener && server.listener->secure ? 1 : 0;
}

int HSV1_ServesPlain(void) {
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  return server.listener && server.listener->plain ? 1 : 0;
}

uint32_t HSV1_CheckSettings(char* message, uint32_t size) {
  if (!message || size == 0) return HSV1_RC_BAD_PARAMETER;
  message[0] = '\0';
  return CheckSettings(message, size);
}

const char* HSV1_GetHeader(const HSV1_request_struct* request, HSV1_hdr_t id) {
  if (!request || !request->headers || id >= HSV1_HDR_TABLE_SIZE) return "";
  const char* value = request->headers[id];
  return value ? value : "";
}

}  // extern "C"

