// The request path: what the daemons call for each connection and request.
// A request's headers and whole body are gathered first, then it is routed
// to a service and its callback runs; the answer is sent when it returns.

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <new>
#include <string_view>

#include "platform/hsv/head_room.h"
#include "platform/hsv/processor_share.h"
#include "platform/hsv/server_state.h"
#include "platform/osl.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace hsv {

thread_local bool tInCallback = false;

unsigned HttpStatus(HSV1_stc_t status) {
  switch (status) {
    case HSV1_STC_OK: return MHD_HTTP_OK;
    case HSV1_STC_REJECTED: return MHD_HTTP_BAD_REQUEST;
    case HSV1_STC_UNAUTHORIZED: return MHD_HTTP_UNAUTHORIZED;
    case HSV1_STC_FORBIDDEN: return MHD_HTTP_FORBIDDEN;
    case HSV1_STC_UNSUPPORTED_MEDIA: return MHD_HTTP_UNSUPPORTED_MEDIA_TYPE;
    case HSV1_STC_TOO_MANY: return MHD_HTTP_TOO_MANY_REQUESTS;
    case HSV1_STC_NOT_FOUND: return MHD_HTTP_NOT_FOUND;
    case HSV1_STC_UNAVAILABLE: return MHD_HTTP_SERVICE_UNAVAILABLE;
    case HSV1_STC_NOT_STARTED: return MHD_HTTP_INTERNAL_SERVER_ERROR;
    case HSV1_STC_NO_MEMORY: return MHD_HTTP_SERVICE_UNAVAILABLE;
    default: return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
}

namespace {

const char* ContentType(HSV1_media_t media) {
  switch (media) {
    case HSV1_MEDIA_TEXT: return "text/plain; charset=UTF-8";
    case HSV1_MEDIA_HTML: return "text/html; charset=UTF-8";
    case HSV1_MEDIA_CSS: return "text/css";
    case HSV1_MEDIA_XML: return "text/xml; charset=UTF-8";
    case HSV1_MEDIA_PDF: return "application/pdf";
    case HSV1_MEDIA_JSON: return "application/json";
    default: return "application/octet-stream";
  }
}

uint32_t RequestCode(const char* method) {
  if (!strcmp(method, "GET")) return HSV1_REQ_GET;
  if (!strcmp(method, "POST")) return HSV1_REQ_POST;
  if (!strcmp(method, "HEAD")) return HSV1_REQ_HEAD;
  if (!strcmp(method, "PUT")) return HSV1_REQ_PUT;
  if (!strcmp(method, "DELETE")) return HSV1_REQ_DELETE;
  return HSV1_REQ_OTHER;
}

Connection* ConnectionOf(MHD_Connection* mhd) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// The service for a path: the one named by its first segment, else the
// first one registered. Counts the request as running there. A service
// serves from its registration on, whether or not its thread has reached
// HSV1_Listen yet, so where a path goes depends only on the order in
// which services were registered, never on which thread ran first.
std::shared_ptr<Service> Route(const char* path) {
  const char* segment = path;
  while (*segment == '/') ++segment;
  size_t length = strcspn(segment, "/");
  Server& server = TheServer();
  xsp::MutexLock lock(&server.mutex);
  std::shared_ptr<Service> chosen;
  for (const auto& s : server.services) {
    if (s->deleted) continue;
    if (!chosen) chosen = s;
    if (s->name.size() == length && strncasecmp(s->name.c_str(), segment, length) == 0) {
      chosen = s;
      break;
    }
  }
  if (chosen) ++chosen->running;
  return chosen;
}

MHD_Result QueueResponse(MHD_Connection* mhd, unsigned httpStatus, MHD_Response* response,
                         const char* contentType,
                         const std::vector<std::pair<const char*, std::string>>* extra, bool close) {
  if (!response) return MHD_NO;
  if (contentType) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (extra)
    for (const auto& [name, value] : *extra) MHD_add_response_header(response, name, value.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(mhd, httpStatus, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Response* BufferResponse(Buffer* body) {
  size_t length = body ? body->length : 0;
  MHD_Response* response =
      length ? MHD_create_response_from_buffer_with_free_callback(length, body->data, free)
             : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (response && length) body->Release();
  return response;
}

// A response sent from the blocks handed over and what was copied in
// after them, which it takes over: one block goes out with the head as a
// buffer would, several as pieces of one body.
struct HandedBlocks {
  std::vector<std::pair<char*, size_t>> blocks;
  ~HandedBlocks() {
    for (auto& block : blocks) free(block.first);
  }
};

void FreeHandedBlocks(void* blocks) { delete static_cast<HandedBlocks*>(blocks); }

MHD_Response* BlocksResponse(Activity* a) {
  if (a->out.length > 0) {
    try {
      a->blocks.emplace_back(a->out.data, a->out.length);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    a->blocksLength += a->out.length;
    a->out.Release();
  }
  if (a->blocks.size() == 1) {
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback(a->blocks[0].second, a->blocks[0].first, free);
    if (response) {
      a->blocks.clear();
      a->blocksLength = 0;
    }
    return response;
  }
  HandedBlocks* handed = new (std::nothrow) HandedBlocks;
  std::vector<MHD_IoVec> pieces;
  try {
    if (handed) pieces.reserve(a->blocks.size());
  } catch (const std::bad_alloc&) {
    delete handed;
    handed = nullptr;
  }
  if (!handed) return nullptr;
  for (const auto& block : a->blocks) pieces.push_back({block.first, block.second});
  MHD_Response* response =
      MHD_create_response_from_iovec(pieces.data(), (unsigned)pieces.size(), FreeHandedBlocks, handed);
  if (!response) {
    delete handed;
    return nullptr;
  }
  handed->blocks.swap(a->blocks);
  a->blocksLength = 0;
  return response;
}

// A response sent from a descriptor, which it takes over.
MHD_Response* FileResponse(int* fd, uint64_t offset, uint64_t length) {
  if (length == 0) return BufferResponse(nullptr);  // the descriptor is closed with the request
  MHD_Response* response = MHD_create_response_from_fd_at_offset64(length, *fd, offset);
  if (response) *fd = -1;
  return response;
}

MHD_Result QueueBuffer(MHD_Connection* mhd, unsigned httpStatus, Buffer* body,
                       const char* contentType,
                       const std::vector<std::pair<const char*, std::string>>* extra,
                       bool close) {
  return QueueResponse(mhd, httpStatus, BufferResponse(body), contentType, extra, close);
}

using HeaderPairs = std::vector<std::pair<const char*, std::string>>;

std::atomic<HSV1_refusal_t> gRefusalObserver{nullptr};

// Tells the observer of a request answered here, before any callback ran,
// and adds the request id it chose to headers. With reason, the refusal is
// traced under that id.
void NoteRefusal(Activity* a, const char* method, const char* path, unsigned httpStatus, size_t bodyBytes,
                 HeaderPairs* headers, const char* reason = nullptr) {
  TRC_FUNC();
  const char* client = a->connection ? a->connection->client : "?";
  HSV1_refusal_t observer = gRefusalObserver.load(std::memory_order_acquire);
  char id[80] = "";
  if (observer) {
    HSV1_refusal_struct r{};
    r.client = a->connection ? a->connection->client : "";
    r.method = method ? method : "";
    r.path = path ? path : "";
    r.service = a->service ? a->service->name.c_str() : "";
    r.requestId = MHD_lookup_connection_value(a->mhd, MHD_HEADER_KIND, "X-Request-Id");
    r.httpCode = httpStatus;
    r.bodyBytes = bodyBytes;
    int64_t elapsed = a->headAt ? OSL1_GetMonotonicMillis() - a->headAt : 0;
    r.durationMicros = elapsed > 0 ? uint64_t(elapsed) * 1000u : 0;
    observer(&r, id, sizeof id);
    id[sizeof id - 1] = '\0';
    if (id[0] && !strpbrk(id, "\r\n")) headers->emplace_back("X-Request-Id", id);
  }
  if (reason) {
    TRC1_SetRequestId(id[0] ? id : nullptr);
    TRC_PRINTF(TRC_ERROR, "Request from %s refused: %s", client, reason);
    TRC1_SetRequestId(nullptr);
  }
}

MHD_Result Refuse(MHD_Connection* mhd, unsigned httpStatus, const char* text, const HeaderPairs* headers = nullptr) {
  Buffer body;
  body.Append(text, strlen(text));
  body.Append("\n", 1);
  return QueueBuffer(mhd, httpStatus, &body, "text/plain; charset=UTF-8", headers, true);
}

// Refuses a request that no callback has seen, telling the observer.
MHD_Result RefuseRequest(Activity* a, const char* method, const char* path, unsigned httpStatus, const char* text,
                         const char* reason = nullptr) {
  HeaderPairs headers;
  NoteRefusal(a, method, path, httpStatus, strlen(text) + 1, &headers, reason);
  return Refuse(a->mhd, httpStatus, text, &headers);
}

// Refuses a request before its body has been read: the connection then
// closes, lingering so that body bytes still arriving cannot reset it
// before the client has read the refusal.
MHD_Result RefuseEarly(Activity* a, const char* method, const char* path, unsigned httpStatus, const char* text,
                       const char* reason = nullptr) {
  Server& server = TheServer();
  a->phase = Phase::kAnswered;
  if (a->connection && a->connection->fd >= 0 && server.listener && server.listener->lingerer)
    a->connection->lingering = server.listener->lingerer->Take(a->connection->fd);
  return RefuseRequest(a, method, path, httpStatus, text, reason);
}

// Refuses a head that leaves its answer too little room in the
// connection's buffer (head_room.h), where even this refusal might not
// fit: on a plain socket the refusal is written straight to it (nothing
// else is being sent there while a request head is read) and the daemon
// closes the connection. Under TLS only the daemon can write.
MHD_Result RefuseHead(Activity* a, const char* method, const char* path) {
  static constexpr char kText[] = "Request head too large.";
  static constexpr char kReason[] = "its head is larger than XSP_HTTP_MAX_HEAD allows";
  const MHD_ConnectionInfo* tls = MHD_get_connection_info(a->mhd, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if ((tls && tls->tls_session) || !a->connection || a->connection->fd < 0)
    return RefuseEarly(a, method, path, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, kText, kReason);
  HeaderPairs headers;
  NoteRefusal(a, method, path, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, sizeof kText, &headers, kReason);
  char answer[512];
  int length = snprintf(answer, sizeof answer,
                        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                        "Content-Length: %zu\r\nConnection: close\r\n",
                        sizeof kText);
  // The request id the observer chose (it holds no line break).
  for (const auto& [name, value] : headers)
    if (length > 0 && size_t(length) < sizeof answer)
      length += snprintf(answer + length, sizeof answer - size_t(length), "%s: %.100s\r\n", name, value.c_str());
  if (length > 0 && size_t(length) < sizeof answer)
    length += snprintf(answer + length, sizeof answer - size_t(length), "\r\n%s\n", kText);
  if (length <= 0 || size_t(length) >= sizeof answer) return MHD_NO;  // cannot happen: the parts are bounded
  Server& server = TheServer();
  a->phase = Phase::kAnswered;
  if (server.listener && server.listener->lingerer)
    a->connection->lingering = server.listener->lingerer->Take(a->connection->fd);
  ssize_t sent = send(a->connection->fd, answer, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)sent;  // a client that is gone needs no answer
  return MHD_NO;
}

// True when bytes other than blanks lie between the end of the target's C
// string and the version that follows it in the daemon's buffer: the
// target held a NUL byte.
bool TargetCutShort(const char* target, size_t length, const char* version) {
  if (!target || !version || version <= target + length || version - target > 65536) return false;
  for (const char* p = target + length; p < version; ++p)
    if (*p != '\0' && *p != ' ' && *p != '\t') return true;
  return false;
}

MHD_Result CollectHeader(void* list, MHD_ValueKind, const char* name, const char* value) {
  static_cast<hsv::HeaderList*>(list)->emplace_back(name ? name : "", value ? value : "");
  return MHD_YES;
}

// The request headers the services read, by the slot they fill.
struct KnownHeader {
  std::string_view name;
  HSV1_hdr_t slot;
};
constexpr KnownHeader kKnownHeaders[] = {
    {MHD_HTTP_HEADER_CONTENT_TYPE, HSV1_HDR_CONTENT_TYPE},
    {MHD_HTTP_HEADER_HOST, HSV1_HDR_HOST},
    {MHD_HTTP_HEADER_USER_AGENT, HSV1_HDR_USER_AGENT},
    {MHD_HTTP_HEADER_AUTHORIZATION, HSV1_HDR_AUTHORIZATION},
    {MHD_HTTP_HEADER_CONTENT_LENGTH, HSV1_HDR_CONTENT_LENGTH},
    {"SOAPAction", HSV1_HDR_SOAP_ACTION},
    {"Origin", HSV1_HDR_ORIGIN},
    {"Sec-Fetch-Site", HSV1_HDR_SEC_FETCH_SITE},
    {"X-Request-Id", HSV1_HDR_REQUEST_ID},
    {"X-XSP-Hops", HSV1_HDR_XSP_HOPS},
    {MHD_HTTP_HEADER_COOKIE, HSV1_HDR_COOKIE},
    {"Accept", HSV1_HDR_ACCEPT},
};
constexpr std::string_view kForwardedFor = "X-Forwarded-For";

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Fills the header slots from the request's headers in one walk over them:
// each slot takes the first header of its name (names compared without
// regard to case), as a look-up by name would. The values are the daemon's
// own texts. Each proxy may add its own X-Forwarded-For line: the lines
// read as one list, in order, so that the last proxy's entry stays the
// right-most.
void FillHeaders(Activity* a, const HeaderList& headers) {
  const char* firstForwarded = nullptr;
  unsigned forwardedLines = 0;
  for (const auto& [name, value] : headers) {
    if (SameName(name, kForwardedFor)) {
      if (forwardedLines++ == 0) firstForwarded = value.data();
      continue;
    }
    for (const KnownHeader& known : kKnownHeaders) {
      if (!SameName(name, known.name)) continue;
      if (!a->headers[known.slot]) a->headers[known.slot] = value.data();
      break;
    }
  }
  a->headers[HSV1_HDR_FORWARDED_FOR] = firstForwarded;
  if (forwardedLines > 1) {
    a->forwardedFor.clear();
    for (const auto& [name, value] : headers) {
      if (!SameName(name, kForwardedFor)) continue;
      if (!a->forwardedFor.empty()) a->forwardedFor += ", ";
      a->forwardedFor.append(value.data(), value.size());
    }
    a->headers[HSV1_HDR_FORWARDED_FOR] = a->forwardedFor.c_str();
  }
}

void FillRequest(Activity* a, const HeaderList& headers, const char* url, const char* method, const char* version) {
  a->headers[HSV1_HDR_PATH_INFO] = url;
  a->headers[HSV1_HDR_QUERY_STRING] = a->query.c_str();
  a->headers[HSV1_HDR_REQUEST_METHOD] = method;
  a->headers[HSV1_HDR_REQUEST_CLIENT] = a->connection ? a->connection->client : "";
  FillHeaders(a, headers);
  a->request.activity = static_cast<HSV1_activity_t>(reinterpret_cast<uintptr_t>(a));
  a->request.headers = a->headers;
  a->request.requestCode = RequestCode(method);
  a->request.version = strcmp(version, MHD_HTTP_VERSION_1_0) == 0 ? 0x10 : 0x11;
  a->request.path = url;
  a->request.pathLength = static_cast<uint32_t>(strlen(url));
  a->request.entityType = (a->framing.chunked || a->framing.length) ? 1 : 0;
}

void RunCallback(Activity* a) {
  TRC_FUNC();
  a->request.userData = a->service->userData;
  a->inCallback = true;
  tInCallback = true;
  HSV1_callback_t callback = a->service->callback;
  int rc = TRY1_Thread("HSV1 request callback", kStatusFault, [&] { return callback(&a->request); });
  tInCallback = false;
  a->inCallback = false;
  if (rc != 0) TRC_PRINTF(TRC_FLOW, "Callback for %s ended with %d", a->service->name.c_str(), rc);
}

MHD_Result QueueAnswer(Activity* a) {
  TRC_FUNC();
  Server& server = TheServer();
  // A callback that outlived the idle time-out would otherwise have its
  // connection closed before the answer goes out.
  if (OSL1_GetMonotonicMillis() - a->dispatchedAt > int64_t(server.settings.timeoutSeconds) * 500)
    MHD_set_connection_option(a->mhd, MHD_CONNECTION_OPTION_TIMEOUT, server.settings.timeoutSeconds);
  if (!a->started) {
    TRC_PRINTF(TRC_ERROR, "No answer was given for %s", a->headers[HSV1_HDR_PATH_INFO]);
    return QueueBuffer(a->mhd, MHD_HTTP_INTERNAL_SERVER_ERROR, nullptr, nullptr, nullptr, false);
  }
  // A dedicated connection hands over once many are open: its client
  // reconnects and is then served by the pool.
  bool handOver = a->connection && a->connection->dedicated && server.listener &&
                  server.listener->total.load(std::memory_order_relaxed) > server.settings.dedicated;
  // Its client comes back at once, usually before this socket is seen to
  // close: it must not count twice against the limits meanwhile.
  if (handOver) ForgetConnection(server.listener.get(), a->connection);
  // A server that cannot serve now (stopping, out of memory) closes the
  // connection with its answer: a keep-alive client would otherwise send
  // its next request straight back into the same refusal.
  if (a->outFailed) {
    TRC_PRINTF(TRC_ERROR, "The answer for %s could not be held", a->headers[HSV1_HDR_PATH_INFO]);
    return Refuse(a->mhd, MHD_HTTP_SERVICE_UNAVAILABLE, "The answer could not be held.");
  }
  const unsigned httpStatus = HttpStatus(a->status);
  const bool close = handOver || httpStatus == MHD_HTTP_SERVICE_UNAVAILABLE;
  MHD_Response* response = a->fileFd >= 0    ? FileResponse(&a->fileFd, a->fileOffset, a->fileLength)
                           : a->spoolFd >= 0 ? FileResponse(&a->spoolFd, 0, a->spoolLength)
                           : !a->blocks.empty() ? BlocksResponse(a)
                                                : BufferResponse(&a->out);
  return QueueResponse(a->mhd, httpStatus, response, ContentType(a->media), &a->sendHeaders, close);
}

// The service's own verdict on running this request on the socket thread,
// kept only while that thread gets a processor when it asks for one
// (processor_share.h): otherwise the callback threads add their share.
bool MayRunInline(Activity* a) {
  HSV1_inline_t filter = a->service->mayRunInline.load(std::memory_order_relaxed);
  if (!filter || a->body.length > UINT32_MAX) return false;
  a->request.userData = a->service->userData;
  if (filter(&a->request, a->body.data, static_cast<uint32_t>(a->body.length)) == 0) return false;
  return !ThreadWaitsForProcessor(a->dispatchedAt);
}

MHD_Result Dispatch(Activity* a) {
  TRC_FUNC();
  Server& server = TheServer();
  if (a->connection) a->connection->deadline.store(0);
  if (!a->service) {
    a->phase = Phase::kAnswered;
    return RefuseRequest(a, a->headers[HSV1_HDR_REQUEST_METHOD], a->headers[HSV1_HDR_PATH_INFO],
                         MHD_HTTP_SERVICE_UNAVAILABLE, "No service is available.");
  }
  a->dispatchedAt = OSL1_GetMonotonicMillis();
  if (!server.listener->pool || (a->connection && a->connection->inlineCalls) || MayRunInline(a)) {
    RunCallback(a);
    a->phase = Phase::kAnswered;
    return QueueAnswer(a);
  }
  a->phase = Phase::kDispatched;
  MHD_suspend_connection(a->mhd);
  bool submitted = server.listener->pool->Submit([a] {
    RunCallback(a);
    a->phase = Phase::kAnswered;
    MHD_resume_connection(a->mhd);
  });
  if (!submitted) {
    TRC_PRINTF(TRC_ERROR, "No thread could take the request for %s", a->headers[HSV1_HDR_PATH_INFO]);
    a->phase = Phase::kAnswered;
    a->started = true;
    a->status = HSV1_STC_NO_MEMORY;
    a->media = HSV1_MEDIA_TEXT;
    NoteRefusal(a, a->headers[HSV1_HDR_REQUEST_METHOD], a->headers[HSV1_HDR_PATH_INFO], HttpStatus(a->status), 0,
                &a->sendHeaders);
    MHD_resume_connection(a->mhd);
  }
  return MHD_YES;
}

}  // namespace

int64_t DeadlineFromNow() {
  return OSL1_GetMonotonicMillis() + int64_t(TheServer().settings.timeoutSeconds) * 1000;
}

MHD_Result OnRequest(void*, MHD_Connection* mhd, const char* url, const char* method,
                     const char* version, const char* upload, size_t* uploadSize, void** context) {
  TRC_FUNC();
  Server& server = TheServer();
  Activity* a = static_cast<Activity*>(*context);
  if (!a) {
    // Headers are complete; the body has not been read yet.
    a = new (std::nothrow) Activity;
    if (!a) return MHD_NO;
    *context = a;
    a->mhd = mhd;
    a->headAt = OSL1_GetMonotonicMillis();
    a->connection = ConnectionOf(mhd);
    if (a->connection) {
      a->query.swap(a->connection->rawQuery);
      a->connection->headDeadline.store(0);
      a->connection->idleSince.store(0);
    }
    if (!HeadFits(HeadCost(mhd), server.settings.maxHead)) return RefuseHead(a, method, url);
    const bool http10 = strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
    hsv::HeaderList headers;
    // Room for the headers of an ordinary request in one allocation.
    try {
      headers.reserve(16);
    } catch (const std::bad_alloc&) {
      return MHD_NO;
    }
    MHD_get_connection_values(mhd, MHD_HEADER_KIND, CollectHeader, &headers);
    RequestHead head;
    head.method = method;
    head.http10 = http10;
    for (const auto& header : headers)
      if (SameName(header.first, MHD_HTTP_HEADER_HOST)) head.hasHost = true;
    std::string target;
    if (a->connection) {
      target = a->connection->rawTarget;
      // The daemon hands the target on as a C string: a NUL byte sent in
      // it shows as text left between that string's end and the version.
      if (TargetCutShort(a->connection->rawTargetAt, target.size(), version)) target.push_back('\0');
    }
    head.rawTarget = target;
    const char* refusal = hsv::CheckRequestHead(head);
    if (!refusal) refusal = hsv::CheckFraming(headers, http10, &a->framing);
    if (refusal) return RefuseEarly(a, method, url, MHD_HTTP_BAD_REQUEST, refusal, refusal);
    if (a->framing.hasLength && a->framing.length > server.settings.maxBody) {
      // Refused at once, before any of the body is read: a client need not
      // send it (nor wait for it to time out) to learn the answer.
      return RefuseEarly(a, method, url, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large.");
    }
    // Room for the announced body, up to a first step: memory grows with
    // what actually arrives, not with what a client claims.
    size_t announced = a->framing.hasLength ? static_cast<size_t>(a->framing.length) : 0;
    if (announced > kFirstBodyReservation) announced = kFirstBodyReservation;
    if (announced && !a->body.Reserve(announced, true)) {
      a->phase = Phase::kAnswered;
      return RefuseRequest(a, method, url, MHD_HTTP_SERVICE_UNAVAILABLE, "Out of memory.");
    }
    FillRequest(a, headers, url, method, version);
    // Routed as soon as its head is complete: the request counts as
    // running from here, so a service being deleted waits for a body that
    // is still arriving and the request gets its answer.
    a->service = Route(a->headers[HSV1_HDR_PATH_INFO]);
    return MHD_YES;
  }
  if (a->phase == Phase::kReceiving) {
    if (*uploadSize) {
      if (!a->tooLarge) {
        if (a->body.length + *uploadSize > server.settings.maxBody || !a->body.Append(upload, *uploadSize))
          a->tooLarge = true;
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    if (a->tooLarge) {
      a->phase = Phase::kAnswered;
      return RefuseRequest(a, a->headers[HSV1_HDR_REQUEST_METHOD], a->headers[HSV1_HDR_PATH_INFO],
                           MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large.");
    }
    return Dispatch(a);
  }
  if (a->phase == Phase::kDispatched) return MHD_YES;  // still running
  if (*uploadSize) {  // body bytes after an early refusal: drop them
    *uploadSize = 0;
    return MHD_YES;
  }
  return a->started || a->service ? QueueAnswer(a) : MHD_NO;
}

void OnCompleted(void*, MHD_Connection* mhd, void** context, MHD_RequestTerminationCode) {
  TRC_FUNC();
  Server& server = TheServer();
  server.completed.fetch_add(1, std::memory_order_relaxed);
  if (Connection* c = ConnectionOf(mhd)) {
    c->deadline.store(DeadlineFromNow());
    c->idleSince.store(OSL1_GetMonotonicMillis());
  }
  Activity* a = static_cast<Activity*>(*context);
  if (!a) return;
  *context = nullptr;
  if (a->phase == Phase::kDispatched) {
    // A worker still holds it; leaking is better than a use after free.
    TRC_PRINTF(TRC_ERROR, "Request ended while its callback runs");
    return;
  }
  if (a->service) {
    xsp::MutexLock lock(&server.mutex);
    // Only a deleted service has anyone waiting for its last request to
    // end; a live one would wake its listening thread after every request.
    if (--a->service->running == 0 && a->service->deleted) {
      // A service deleted before it listened waits for nobody: the last
      // of its requests takes it off the list.
      if (!a->service->listening) EraseServiceLocked(server, a->service);
      server.changed.SignalAll();
    }
  }
  a->magic = 0;
  delete a;
}

void OnConnection(void*, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code) {
  Server& server = TheServer();
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    Connection* c = new (std::nothrow) Connection;
    *socketContext = c;
    if (!c) return;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD))
      c->fd = info->connect_fd;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
      ClientText(info->client_addr, c->client, sizeof c->client);
    Listener* l = server.listener.get();
    if (l) ++l->started;
    if (server.settings.mode == Settings::Mode::kThread) {
      c->inlineCalls = true;
    } else if (server.settings.mode == Settings::Mode::kHybrid && l) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_DAEMON);
      c->dedicated = c->inlineCalls =
          info && ((l->dedicated && info->daemon == l->dedicated) ||
                   (l->tls.dedicated && info->daemon == l->tls.dedicated));
    }
    int64_t now = OSL1_GetMonotonicMillis();
    c->deadline.store(DeadlineFromNow());
    c->headDeadline.store(now + int64_t(server.settings.headerTimeoutSeconds) * 1000);
    c->idleSince.store(now);
    xsp::MutexLock lock(&server.connectionMutex);
    c->next = &server.connections;
    c->prev = server.connections.prev;
    c->prev->next = c;
    server.connections.prev = c;
    AdmitConnectionLocked(server, c);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    Connection* c = static_cast<Connection*>(*socketContext);
    *socketContext = nullptr;
    if (!c) return;
    // The refusal has gone out: end the sending side now, so that the
    // client sees the end while its last bytes are still being drained.
    if (c->lingering && c->fd >= 0) shutdown(c->fd, SHUT_WR);
    {
      xsp::MutexLock lock(&server.connectionMutex);
      c->prev->next = c->next;
      c->next->prev = c->prev;
      --server.openConnections;
      if (c->evicted) --server.evictionsPending;
    }
    if (server.settings.mode == Settings::Mode::kHybrid && server.listener)
      ForgetConnection(server.listener.get(), c);
    delete c;
  }
}

void* OnUri(void*, const char* uri, MHD_Connection* mhd) {
  if (Connection* c = ConnectionOf(mhd)) {
    c->rawTarget.assign(uri);
    c->rawTargetAt = uri;
    const char* mark = strchr(uri, '?');
    if (mark)
      c->rawQuery.assign(mark + 1);
    else
      c->rawQuery.clear();
  }
  return nullptr;
}

}  // namespace hsv

extern "C" uint32_t HSV1_HttpCodeOf(HSV1_stc_t status) { return hsv::HttpStatus(status); }

extern "C" void HSV1_SetRefusalObserver(HSV1_refusal_t observer) {
  hsv::gRefusalObserver.store(observer, std::memory_order_release);
}
