// Embedded HTTP server (HSV1).
//
// One listening socket serves every service of the process. Each HSV1_New
// registers a service by name; a request goes to the service named by the
// first segment of its path (case-insensitive), otherwise to the first
// service registered (an empty service name matches a path whose first
// segment is empty, such as "/"). A service takes requests from its
// registration on, so routing follows the order of the HSV1_New calls
// alone. The socket opens with the first service listening and closes when
// the last one is deleted.
//
// The callback runs on a server thread, several at once, and may block. The
// whole request body has been read before it runs; what it puts is sent
// once, with an exact Content-Length, when it returns. What it puts is held
// in memory up to a threshold (XSP_HTTP_SPOOL_THRESHOLD, default 1 MiB);
// beyond that the answer goes to an unlinked temporary file (in
// XSP_HTTP_SPOOL_DIR, else TMPDIR, else /tmp) and is sent from there, so
// that memory per connection stays bounded whatever the answer's size. A
// file (HSV1_PutFile) is sent from its descriptor and never read into
// memory.
//
// A request is routed as soon as its head is complete and counts as
// running from then on: deleting its service waits for a body that is
// still arriving, and the request is answered. A 503 answer (the server
// cannot serve now) closes its connection.
//
// Settings (environment):
//   XSP_HTTP_ADDRESS   listening address or host name, default 127.0.0.1
//   XSP_HTTP_PORT      listening port, default 8480; 0 picks a free port
//                      (HSV1_GetPort tells which)
//   XSP_HTTP_THREADS   callback threads kept ready, default one per core
//                      (2 to 16); more start while callbacks block
//   XSP_HTTP_MAX_THREADS  ceiling of callback threads, default 512
//   XSP_HTTP_IO_THREADS   socket threads, default 2
//   XSP_HTTP_MODE      how callbacks run: "hybrid" (default) gives each
//                      connection a thread of its own while at most
//                      XSP_HTTP_DEDICATED (default two per usable core,
//                      at least 4) are open and serves
//                      the rest with the callback threads; "pool" always
//                      uses the callback threads; "thread" always gives
//                      each connection its own thread
//   XSP_HTTP_TIMEOUT   seconds a client has for one request's headers and
//                      body together (a total deadline), default 30; also
//                      how long a kept-alive connection may stay idle
//   XSP_HTTP_HEADER_TIMEOUT  seconds a new connection has to send its
//                      first complete request head, default 5
//   XSP_MAX_BODY       largest request body in bytes, default 16 MiB;
//                      a larger one is answered 413 and runs nothing (at
//                      once when its length is announced)
// A head is refused with one 400, before its body is read, for ambiguous
// framing (framing.h), a method that is not a token, HTTP/1.1 without
// Host, or a NUL in the path (a byte or %00). A connection refused before
// its body was read lingers while the client's last bytes are dropped, so
// that the refusal is not lost to a reset.
//   XSP_HTTP_MAX_CONNECTIONS             open connections, default 1024;
//                      at the limit the connection idle the longest (no
//                      request in progress) is closed to admit a new one,
//                      which is refused only when every other is busy
//   XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT  per client address, default 256
// Numbers are read with a range; one out of range is reported in the trace
// and the default is used.
#pragma once

#include <cstdint>

#include "platform/status.h"

// Status of a response (the HTTP status is derived from it); the layer's
// names for the status ids of platform/status.h.
typedef uint32_t HSV1_stc_t;
enum : uint32_t {
  HSV1_STC_OK = kHttpStatusOk,                        // 200
  HSV1_STC_REJECTED = kHttpStatusRejected,            // 400: rejected request or file name
  HSV1_STC_UNAUTHORIZED = kHttpStatusUnauthorized,    // 401: refused login
  HSV1_STC_FORBIDDEN = kHttpStatusForbidden,          // 403: refused for its origin
  HSV1_STC_UNSUPPORTED_MEDIA = kHttpStatusUnsupportedMedia,  // 415: body of the wrong media type
  HSV1_STC_TOO_MANY = kHttpStatusTooMany,             // 429: the client must wait (Retry-After)
  HSV1_STC_NOT_FOUND = kHttpStatusNotFound,           // 404: no such resource
  HSV1_STC_UNAVAILABLE = kHttpStatusUnavailable,      // 503: not ready to serve
  HSV1_STC_NOT_STARTED = kHttpStatusNotStarted,       // 500: request not started
  HSV1_STC_NO_MEMORY = kHttpStatusNoMemory,           // 503: out of memory
};

// Media type of a response body (the Content-Type is derived from it).
typedef uint32_t HSV1_media_t;
enum : uint32_t {
  HSV1_MEDIA_TEXT = 2,    // text/plain
  HSV1_MEDIA_HTML = 6,    // text/html
  HSV1_MEDIA_CSS = 16,    // text/css
  HSV1_MEDIA_XML = 17,    // text/xml
  HSV1_MEDIA_OTHER = 44,  // application/octet-stream
  HSV1_MEDIA_PDF = 60,    // application/pdf
  HSV1_MEDIA_JSON = 62,   // application/json
};

// Header ids: request headers are read from the request's header table by
// id; response headers are sent by id.
typedef uint32_t HSV1_hdr_t;
enum : uint32_t {
  HSV1_HDR_CONTENT_TYPE = 8,     // request: Content-Type
  HSV1_HDR_HOST = 10,            // request: Host
  HSV1_HDR_USER_AGENT = 12,      // request: User-Agent
  HSV1_HDR_AUTHORIZATION = 14,   // request: Authorization
  HSV1_HDR_LAST_MODIFIED = 18,   // response: Last-Modified (value as given)
  HSV1_HDR_CONTENT_LENGTH = 20,  // request: Content-Length
  HSV1_HDR_SOAP_ACTION = 22,     // request: SOAPAction
  HSV1_HDR_ORIGIN = 24,          // request: Origin
  HSV1_HDR_SEC_FETCH_SITE = 26,  // request: Sec-Fetch-Site
  HSV1_HDR_WWW_AUTHENTICATE = 28,  // response: WWW-Authenticate (value as given)
  HSV1_HDR_RETRY_AFTER = 30,     // response: Retry-After (value as given)
  HSV1_HDR_REQUEST_ID = 32,      // request and response: X-Request-Id (value as given)
  HSV1_HDR_XSP_HOPS = 34,        // request: X-XSP-Hops, the gateways a routed request has passed
  HSV1_HDR_COOKIE = 36,          // request: Cookie
  HSV1_HDR_SET_COOKIE = 38,      // response: Set-Cookie (value as given)
  HSV1_HDR_CONTENT_SECURITY = 40,  // response: Content-Security-Policy (value as given)
  HSV1_HDR_ACCEPT = 42,          // request: Accept, the media types the client takes
  HSV1_HDR_VARY = 44,            // response: Vary (value as given)
  HSV1_HDR_PATH_INFO = 46,       // request: the URL path, percent-decoded
  HSV1_HDR_QUERY_STRING = 48,    // request: the text after "?", undecoded
  HSV1_HDR_REQUEST_METHOD = 50,  // request: "GET", "POST", ...
  HSV1_HDR_REQUEST_CLIENT = 52,  // request: the client's address
  HSV1_HDR_FORWARDED_FOR = 54,   // request: X-Forwarded-For, every such header joined by ", "
  HSV1_HDR_CACHE = 59,           // response: sent as "Cache-Control: no-cache"
  HSV1_HDR_TABLE_SIZE = 64,      // entries of the request header table
};

// Request codes (HSV1_request_struct::requestCode).
enum : uint32_t {
  HSV1_REQ_OTHER = 0,
  HSV1_REQ_GET = 1,
  HSV1_REQ_POST = 2,
  HSV1_REQ_HEAD = 3,
  HSV1_REQ_PUT = 4,
  HSV1_REQ_DELETE = 5,
};

// Statuses of the calls below (0 is success).
enum : uint32_t {
  HSV1_RC_OK = kHttpStatusOk,
  HSV1_RC_BAD_HANDLE = kHttpCallBadHandle,        // unknown server handle
  HSV1_RC_BAD_ACTIVITY = kHttpCallBadActivity,    // unknown or finished request
  HSV1_RC_BAD_PARAMETER = kHttpCallBadParameter,  // null or invalid argument
  HSV1_RC_DUPLICATE = kHttpCallDuplicate,         // service name already registered
  HSV1_RC_LISTEN_FAILED = kHttpCallListenFailed,  // the socket could not be opened
  HSV1_RC_SEQUENCE = kHttpCallSequence,           // call out of order (e.g. Put before
                                                  // CreateEntity, second Listen)
  HSV1_RC_NO_ENTITY = kHttpCallNoEntity,          // Get before OpenEntity
  HSV1_RC_NO_MEMORY = kHttpStatusNoMemory,
};

// The activity handle names one request in the per-request calls.
typedef uint64_t HSV1_activity_t;

struct HSV1_request_struct {
  HSV1_activity_t activity;
  // HSV1_HDR_TABLE_SIZE entries indexed by HSV1_hdr_t; an absent header is
  // null here (HSV1_GetHeader answers "").
  const char* const* headers;
  uint32_t requestCode;  // HSV1_REQ_*
  uint32_t version;      // HTTP version: 0x10 for 1.0, 0x11 for 1.1
  const char* path;      // the URL path (not NUL-terminated: see pathLength)
  uint32_t pathLength;
  uint32_t entityType;   // 1 when the request has a body, else 0
  void* userData;        // as given to HSV1_New
};

struct HSV1_sendhdr_struct {
  HSV1_hdr_t id;
  uint32_t length;  // bytes of value
  const char* value;
};

typedef int (*HSV1_callback_t)(HSV1_request_struct* request);

// Says whether one request's callback may run on the socket thread that
// read it: non-zero only when that callback neither waits (on the network,
// a lock held across such a wait, a slow peer) nor runs long, since every
// other connection of that socket thread waits meanwhile. It runs on the
// socket thread with the request and its whole body, must itself be quick
// and must not call the per-request calls below.
typedef int (*HSV1_inline_t)(const HSV1_request_struct* request, const void* body,
                             uint32_t bodyLength);

// A request the server answers itself before any service's callback runs:
// a head or framing it refuses, a body too large, no service to take it,
// no thread to run it. Texts live for the call only.
struct HSV1_refusal_struct {
  const char* client;     // the client's address
  const char* method;     // the request method as sent ("" when unknown)
  const char* path;       // the URL path ("" when unknown)
  const char* service;    // the service the path reached, or ""
  const char* requestId;  // the client's X-Request-Id, or null
  uint32_t httpCode;      // the status sent
  uint64_t bodyBytes;     // bytes of the answer's body
  uint64_t durationMicros;  // from the complete head to the refusal
};

// Told of each such refusal on the socket thread, as it is sent: it may
// write an id (NUL-terminated, at most idSize - 1 characters) into id,
// which goes back with the refusal as X-Request-Id ("" sends none). It
// must be quick and must not call the per-request calls below.
typedef void (*HSV1_refusal_t)(const HSV1_refusal_struct* refusal, char* id, uint32_t idSize);

extern "C" {
// Creates a server for a service name; *handle receives its handle.
uint32_t HSV1_New(uint32_t* handle, const char* serviceName,
                  HSV1_callback_t callback, void* userData, uint32_t reserved1,
                  uint32_t reserved2);
// Records the title and service point of a server (informational).
uint32_t HSV1_PublishService(uint32_t handle, uint32_t reserved1,
                             uint32_t reserved2, const char* title,
                             uint32_t reserved3, const char* servicePoint,
                             uint32_t reserved4);
// Lets the requests of a service that mayRunInline accepts run on the
// socket thread, saving their hand-over to a callback thread and back (a
// suspend, a wake-up of each side and a resume). Without a filter (the
// default, or null) every request of the service is handed over, so that
// a callback may block. The filter is asked only where a hand-over would
// happen: a connection with a thread of its own runs callbacks there.
uint32_t HSV1_SetInlineFilter(uint32_t handle, HSV1_inline_t mayRunInline);
// Serves the service's requests; returns when HSV1_Delete has been called
// for it and its running requests have finished. A service deleted before
// its listen began (it serves from registration on) returns at once with
// success; a handle never given out is HSV1_RC_BAD_HANDLE.
uint32_t HSV1_Listen(uint32_t handle, uint32_t reserved);
// Ends a server. Safe while requests run: they finish, then its
// HSV1_Listen returns. A server never listened on is freed here.
uint32_t HSV1_Delete(uint32_t handle);

// Reads (newValue null) or writes (oldValue null) an option of one request.
// Option 4 holds flags of the caller's own; they do not change what is sent.
uint32_t HSV1_ActivityOptions(HSV1_activity_t activity, uint32_t option,
                              const uint32_t* newValue, uint32_t* oldValue);
// Opens the request body: *entity receives a non-zero handle, *length its
// size in bytes.
uint32_t HSV1_OpenEntity(HSV1_activity_t activity, uint32_t* entity,
                         uint32_t* length);
// Reads at most *length bytes of the body; *length becomes the count read
// (0 at the end of the body).
uint32_t HSV1_Get(HSV1_activity_t activity, void* buffer, uint32_t* length);
// Starts the answer: status and extra headers, then the media type. The
// content length given is a hint only; the exact length of what is put is
// sent.
uint32_t HSV1_Response(HSV1_activity_t activity, HSV1_stc_t status,
                       uint32_t headerCount,
                       const HSV1_sendhdr_struct* headers);
uint32_t HSV1_CreateEntity(HSV1_activity_t activity, HSV1_media_t media,
                           uint32_t contentLength);
// Appends body bytes to the answer. HSV1_RC_NO_MEMORY when they cannot be
// held (the answer then becomes a 503).
uint32_t HSV1_Put(HSV1_activity_t activity, const void* buffer,
                  uint32_t length);
// Appends length bytes of a block from malloc to the answer and takes the
// block over, whatever the call returns: the server frees it once it is
// sent, or at once when it goes to the spool file past the threshold (as
// what HSV1_Put appends there). Its bytes are not copied while the answer
// is held in memory; an answer with bytes put before or after the block
// then goes out in pieces, its head in a send of its own, so that for a
// small answer HSV1_Put is the cheaper call.
uint32_t HSV1_PutBlock(HSV1_activity_t activity, void* block, uint32_t length);
// Makes length bytes of an open file, from offset on, the answer's body;
// they are sent from the descriptor (a duplicate: the caller closes its
// own). Only on an answer with nothing put yet, and nothing may be put
// after it (HSV1_RC_SEQUENCE).
uint32_t HSV1_PutFile(HSV1_activity_t activity, int fd, uint64_t offset,
                      uint64_t length);

// The port the shared socket is bound to, or 0 while nothing listens.
uint32_t HSV1_GetPort(void);
// Checks the settings above as the server will read them: 0, or
// HSV1_RC_BAD_PARAMETER with the first one it would not take as given
// (named, with the values it takes) in message. The server itself falls
// back to the default of such a setting; a host that checks everything
// before it binds calls this first.
uint32_t HSV1_CheckSettings(char* message, uint32_t size);
// The HTTP code an answer of the status is sent with.
uint32_t HSV1_HttpCodeOf(HSV1_stc_t status);
// The one observer of the server's own refusals (null: none, the default).
void HSV1_SetRefusalObserver(HSV1_refusal_t observer);
// A request header by id; "" when absent.
const char* HSV1_GetHeader(const HSV1_request_struct* request, HSV1_hdr_t id);

// TLS (platform/hsv/tls.h): XSP_TLS_CERT and XSP_TLS_KEY name the PEM
// certificate chain and key; with them the socket speaks TLS 1.2 and 1.3,
// and plain HTTP too on a loopback address or with XSP_HTTP_PLAIN=yes.
// Reads the files named at the start anew and serves new handshakes with
// them; the ones in use stay when they cannot be read or do not match
// (HSV1_RC_BAD_PARAMETER, the reason in message). HSV1_RC_SEQUENCE while
// the socket speaks no TLS.
uint32_t HSV1_ReloadCertificate(char* message, uint32_t size);
// 1 while the socket speaks TLS, else 0.
int HSV1_ServesTls(void);
// 1 while the socket speaks plain HTTP, else 0.
int HSV1_ServesPlain(void);

// Connections open now.
uint32_t HSV1_GetOpenConnections(void);
// What the callback has answered so far: the HTTP code and the body bytes.
uint32_t HSV1_GetAnswerSummary(HSV1_activity_t activity, uint32_t* httpCode, uint64_t* bodyBytes);
}
