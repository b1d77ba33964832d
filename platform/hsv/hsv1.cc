// HSV1 over libmicrohttpd.
//
// One listening socket serves every registered service. Three ways of
// running request callbacks are built in (XSP_HTTP_MODE):
//   "pool"   a few epoll threads do all socket work; a complete request is
//            suspended and handed to a worker pool of ours, and resumed for
//            sending once its callback has returned. A blocking callback
//            holds one worker, never a socket thread; the pool grows while
//            its workers are stuck.
//   "thread" one thread per connection runs the callback in place: the
//            fastest with few connections, but with many threads on few
//            cores the last served wait long.
//   "hybrid" (default) an acceptor of ours gives each new connection a
//            thread of its own while at most XSP_HTTP_DEDICATED are open,
//            and otherwise to the pool daemons. Once more are open, a
//            dedicated connection answers with "Connection: close" and its
//            client comes back through the pool.
// The request deadline (headers and body within XSP_HTTP_TIMEOUT) is kept
// by a watchdog thread that shuts down the socket of a late connection.

#include "platform/hsv/hsv1.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sched.h>
#include <strings.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hsv/framing.h"
#include "platform/hsv/worker_pool.h"
#include "platform/osl.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace {

constexpr uint64_t kActivityMagic = 0x4853563141435456ull;
constexpr size_t kFirstBodyReservation = 1u << 20;

// One client connection, from accept to close.
struct Connection {
  int fd = -1;
  char client[INET6_ADDRSTRLEN] = "";
  std::string rawQuery;  // query string of the request being read
  bool inlineCalls = false;  // callbacks run on the connection's own thread
  bool dedicated = false;    // hybrid: counted among the dedicated
  // Monotonic milliseconds by which the current request must be read
  // whole; 0 while a request is being answered.
  std::atomic<int64_t> deadline{0};
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

struct Service {
  uint32_t handle = 0;
  std::string name;
  HSV1_callback_t callback = nullptr;
  void* userData = nullptr;
  std::string title;
  std::string servicePoint;
  bool listening = false;
  bool deleted = false;
  unsigned running = 0;  // requests routed here and not yet completed
};

enum class Phase { kReceiving, kDispatched, kAnswered };

struct Buffer {
  char* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  ~Buffer() { free(data); }
  bool Reserve(size_t want) {
    if (want <= capacity) return true;
    size_t cap = capacity ? capacity : 4096;
    while (cap < want) cap = cap > SIZE_MAX / 2 ? want : cap * 2;
    char* p = static_cast<char*>(realloc(data, cap));
    if (!p) return false;
    data = p;
    capacity = cap;
    return true;
  }
  bool Append(const void* bytes, size_t n) {
    if (n == 0) return true;
    if (length + n < length || !Reserve(length + n)) return false;
    memcpy(data + length, bytes, n);
    length += n;
    return true;
  }
  char* Release() {
    char* p = data;
    data = nullptr;
    length = capacity = 0;
    return p;
  }
};

struct Activity {
  uint64_t magic = kActivityMagic;
  HSV1_request_struct request{};
  const char* headers[HSV1_HDR_TABLE_SIZE] = {};
  MHD_Connection* mhd = nullptr;
  Connection* connection = nullptr;
  std::shared_ptr<Service> service;
  std::string query;
  Phase phase = Phase::kReceiving;
  hsv::Framing framing;
  bool tooLarge = false;
  bool inCallback = false;
  Buffer body;
  size_t readPosition = 0;
  bool entityOpen = false;
  uint32_t option4 = 0;
  bool started = false;
  bool entityCreated = false;
  HSV1_stc_t status = 0;
  HSV1_media_t media = HSV1_MEDIA_OTHER;
  std::vector<std::pair<const char*, std::string>> sendHeaders;
  Buffer out;
  int64_t dispatchedAt = 0;
};

struct Settings {
  std::string address;
  unsigned port = 8480;
  unsigned threads = 2;
  unsigned maxThreads = 512;
  unsigned ioThreads = 2;
  unsigned timeoutSeconds = 30;
  size_t maxBody = 16u << 20;
  unsigned maxConnections = 1024;
  unsigned maxPerClient = 256;
  enum class Mode { kPool, kThread, kHybrid } mode = Mode::kHybrid;
  unsigned dedicated = 32;  // hybrid: connections served by threads of their own
};

// Everything that runs while the socket is open.
struct Listener {
  std::vector<MHD_Daemon*> daemons;
  MHD_Daemon* dedicated = nullptr;       // hybrid: thread per connection
  std::vector<MHD_Daemon*> pooled;       // hybrid: epoll, one thread each
  size_t nextPooled = 0;
  int listenFd = -1;                     // hybrid: our own socket
  int wakeFd = -1;                       // hybrid: stops the acceptor
  std::thread acceptor;
  std::unique_ptr<hsv::WorkerPool> pool;
  std::thread watchdog;
  // Hybrid connection accounting (the acceptor enforces the limits).
  std::mutex countMutex;
  std::atomic<unsigned> total{0};
  unsigned dedicatedCount = 0;
  std::map<std::string, unsigned> perClient;
};

struct Server {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Service>> services;  // in registration order
  uint32_t nextHandle = 1;
  bool stopping = false;
  std::atomic<unsigned> port{0};
  Settings settings;
  std::unique_ptr<Listener> listener;  // while any service listens

  // Open connections, for the deadline watchdog.
  std::mutex connectionMutex;
  Connection connections;  // list head
  std::thread watchdog;
  std::mutex watchdogMutex;
  std::condition_variable watchdogWake;
  bool watchdogStop = false;
};

Server& TheServer() {
  static Server* server = [] {
    Server* s = new Server;  // lives as long as the process
    s->connections.prev = s->connections.next = &s->connections;
    return s;
  }();
  return *server;
}

unsigned EnvUnsigned(const char* name, long fallback, long low, long high) {
  long v = OSL1_GetEnvLong(name, fallback);
  if (v < low || v > high) v = fallback;
  return static_cast<unsigned>(v);
}

// About one callback thread per core the process may run on.
long DefaultThreads() {
  cpu_set_t cpus;
  long n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return n < 2 ? 2 : n > 16 ? 16 : n;
}

Settings ReadSettings() {
  TRC_FUNC();
  Settings s;
  s.address = OSL1_GetEnv("XSP_HTTP_ADDRESS", "127.0.0.1");
  s.port = EnvUnsigned("XSP_HTTP_PORT", 8480, 0, 65535);
  s.threads = EnvUnsigned("XSP_HTTP_THREADS", DefaultThreads(), 1, 4096);
  s.maxThreads = EnvUnsigned("XSP_HTTP_MAX_THREADS", 512, 1, 65536);
  if (s.maxThreads < s.threads) s.maxThreads = s.threads;
  s.ioThreads = EnvUnsigned("XSP_HTTP_IO_THREADS", 2, 1, 256);
  s.timeoutSeconds = EnvUnsigned("XSP_HTTP_TIMEOUT", 30, 1, 86400);
  long maxBody = OSL1_GetEnvLong("XSP_MAX_BODY", 16L << 20);
  s.maxBody = maxBody >= 0 ? static_cast<size_t>(maxBody) : (16u << 20);
  s.maxConnections = EnvUnsigned("XSP_HTTP_MAX_CONNECTIONS", 1024, 1, 1000000);
  s.maxPerClient = EnvUnsigned("XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", 256, 1, 1000000);
  const char* mode = OSL1_GetEnv("XSP_HTTP_MODE", "hybrid");
  if (strcasecmp(mode, "thread") == 0)
    s.mode = Settings::Mode::kThread;
  else if (strcasecmp(mode, "pool") == 0)
    s.mode = Settings::Mode::kPool;
  else if (strcasecmp(mode, "hybrid") != 0)
    TRC_PRINTF(TRC_ERROR, "XSP_HTTP_MODE %s is not known; hybrid is used", mode);
  s.dedicated = EnvUnsigned("XSP_HTTP_DEDICATED", 32, 0, 100000);
  return s;
}

unsigned HttpStatus(HSV1_stc_t status) {
  switch (status) {
    case HSV1_STC_OK: return MHD_HTTP_OK;
    case HSV1_STC_REJECTED: return MHD_HTTP_BAD_REQUEST;
    case HSV1_STC_UNAUTHORIZED: return MHD_HTTP_UNAUTHORIZED;
    case HSV1_STC_NOT_STARTED: return MHD_HTTP_INTERNAL_SERVER_ERROR;
    case HSV1_STC_NO_MEMORY: return MHD_HTTP_SERVICE_UNAVAILABLE;
    default: return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
}

const char* ContentType(HSV1_media_t media) {
  switch (media) {
    case HSV1_MEDIA_TEXT: return "text/plain; charset=UTF-8";
    case HSV1_MEDIA_HTML: return "text/html; charset=UTF-8";
    case HSV1_MEDIA_CSS: return "text/css";
    case HSV1_MEDIA_XML: return "text/xml; charset=UTF-8";
    case HSV1_MEDIA_PDF: return "application/pdf";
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

int64_t DeadlineFromNow() {
  return OSL1_GetMonotonicMillis() + int64_t(TheServer().settings.timeoutSeconds) * 1000;
}

Activity* ActivityOf(HSV1_activity_t handle) {
  if (handle == 0) return nullptr;
  Activity* a = reinterpret_cast<Activity*>(static_cast<uintptr_t>(handle));
  if (a->magic != kActivityMagic || !a->inCallback) return nullptr;
  return a;
}

// The service for a path: the one named by its first segment, else the
// first one registered. Counts the request as running there.
std::shared_ptr<Service> Route(const char* path) {
  const char* segment = path;
  while (*segment == '/') ++segment;
  size_t length = strcspn(segment, "/");
  Server& server = TheServer();
  std::lock_guard<std::mutex> lock(server.mutex);
  std::shared_ptr<Service> chosen;
  for (const auto& s : server.services) {
    if (!s->listening || s->deleted) continue;
    if (!chosen) chosen = s;
    if (s->name.size() == length && strncasecmp(s->name.c_str(), segment, length) == 0) {
      chosen = s;
      break;
    }
  }
  if (chosen) ++chosen->running;
  return chosen;
}

MHD_Result QueueBuffer(MHD_Connection* mhd, unsigned httpStatus, Buffer* body,
                       const char* contentType,
                       const std::vector<std::pair<const char*, std::string>>* extra,
                       bool close) {
  size_t length = body ? body->length : 0;
  MHD_Response* response =
      length ? MHD_create_response_from_buffer_with_free_callback(length, body->data, free)
             : MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  if (length) body->Release();
  if (contentType) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (extra)
    for (const auto& [name, value] : *extra) MHD_add_response_header(response, name, value.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(mhd, httpStatus, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result Refuse(MHD_Connection* mhd, unsigned httpStatus, const char* text) {
  Buffer body;
  body.Append(text, strlen(text));
  body.Append("\n", 1);
  return QueueBuffer(mhd, httpStatus, &body, "text/plain; charset=UTF-8", nullptr, true);
}

MHD_Result CollectHeader(void* list, MHD_ValueKind, const char* name, const char* value) {
  static_cast<hsv::HeaderList*>(list)->emplace_back(name ? name : "", value ? value : "");
  return MHD_YES;
}

void FillRequest(Activity* a, const char* url, const char* method, const char* version) {
  MHD_Connection* mhd = a->mhd;
  a->headers[HSV1_HDR_PATH_INFO] = url;
  a->headers[HSV1_HDR_QUERY_STRING] = a->query.c_str();
  a->headers[HSV1_HDR_REQUEST_METHOD] = method;
  a->headers[HSV1_HDR_REQUEST_CLIENT] = a->connection ? a->connection->client : "";
  a->headers[HSV1_HDR_CONTENT_TYPE] =
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  a->headers[HSV1_HDR_HOST] = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  a->headers[HSV1_HDR_USER_AGENT] =
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_USER_AGENT);
  a->headers[HSV1_HDR_AUTHORIZATION] =
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  a->headers[HSV1_HDR_CONTENT_LENGTH] =
      MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  a->headers[HSV1_HDR_SOAP_ACTION] = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "SOAPAction");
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
  HSV1_callback_t callback = a->service->callback;
  int rc = TRY1_Thread("HSV1 request callback", 8, [&] { return callback(&a->request); });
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
  return QueueBuffer(a->mhd, HttpStatus(a->status), &a->out, ContentType(a->media), &a->sendHeaders,
                     handOver);
}

MHD_Result Dispatch(Activity* a) {
  TRC_FUNC();
  Server& server = TheServer();
  if (a->connection) a->connection->deadline.store(0);
  a->service = Route(a->headers[HSV1_HDR_PATH_INFO]);
  if (!a->service) {
    a->phase = Phase::kAnswered;
    return Refuse(a->mhd, MHD_HTTP_SERVICE_UNAVAILABLE, "No service is available.");
  }
  a->dispatchedAt = OSL1_GetMonotonicMillis();
  if (!server.listener->pool || (a->connection && a->connection->inlineCalls)) {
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
    MHD_resume_connection(a->mhd);
  }
  return MHD_YES;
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
    a->connection = ConnectionOf(mhd);
    if (a->connection) a->query.swap(a->connection->rawQuery);
    hsv::HeaderList headers;
    MHD_get_connection_values(mhd, MHD_HEADER_KIND, CollectHeader, &headers);
    const char* refusal =
        hsv::CheckFraming(headers, strcmp(version, MHD_HTTP_VERSION_1_0) == 0, &a->framing);
    if (refusal) {
      TRC_PRINTF(TRC_ERROR, "Request from %s refused: %s", a->connection ? a->connection->client : "?",
                 refusal);
      a->phase = Phase::kAnswered;
      return Refuse(mhd, MHD_HTTP_BAD_REQUEST, refusal);
    }
    if (a->framing.hasLength && a->framing.length > server.settings.maxBody) {
      // A client that waits for "100 Continue" is refused before it sends
      // the body. Any other is already sending it: the body is read and
      // dropped (within the request deadline) so that the refusal is not
      // lost to a connection reset.
      const char* expect = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
      if (expect && strcasestr(expect, "100-continue")) {
        a->phase = Phase::kAnswered;
        return Refuse(mhd, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large.");
      }
      a->tooLarge = true;
      FillRequest(a, url, method, version);
      return MHD_YES;
    }
    // Room for the announced body, up to a first step: memory grows with
    // what actually arrives, not with what a client claims.
    size_t announced = a->framing.hasLength ? static_cast<size_t>(a->framing.length) : 0;
    if (announced > kFirstBodyReservation) announced = kFirstBodyReservation;
    if (announced && !a->body.Reserve(announced)) {
      a->phase = Phase::kAnswered;
      return Refuse(mhd, MHD_HTTP_SERVICE_UNAVAILABLE, "Out of memory.");
    }
    FillRequest(a, url, method, version);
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
      return Refuse(mhd, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large.");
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
  if (Connection* c = ConnectionOf(mhd)) c->deadline.store(DeadlineFromNow());
  Activity* a = static_cast<Activity*>(*context);
  if (!a) return;
  *context = nullptr;
  if (a->phase == Phase::kDispatched) {
    // A worker still holds it; leaking is better than a use after free.
    TRC_PRINTF(TRC_ERROR, "Request ended while its callback runs");
    return;
  }
  if (a->service) {
    std::lock_guard<std::mutex> lock(server.mutex);
    if (--a->service->running == 0) server.changed.notify_all();
  }
  a->magic = 0;
  delete a;
}

void ClientText(const sockaddr* sa, char* out, size_t size);
void ForgetConnection(Listener* l, const Connection* c);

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
    if (server.settings.mode == Settings::Mode::kThread) {
      c->inlineCalls = true;
    } else if (server.settings.mode == Settings::Mode::kHybrid && l) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_DAEMON);
      c->dedicated = c->inlineCalls = info && info->daemon == l->dedicated;
    }
    c->deadline.store(DeadlineFromNow());
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    c->next = &server.connections;
    c->prev = server.connections.prev;
    c->prev->next = c;
    server.connections.prev = c;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    Connection* c = static_cast<Connection*>(*socketContext);
    *socketContext = nullptr;
    if (!c) return;
    {
      std::lock_guard<std::mutex> lock(server.connectionMutex);
      c->prev->next = c->next;
      c->next->prev = c->prev;
    }
    if (server.settings.mode == Settings::Mode::kHybrid && server.listener)
      ForgetConnection(server.listener.get(), c);
    delete c;
  }
}

void* OnUri(void*, const char* uri, MHD_Connection* mhd) {
  if (Connection* c = ConnectionOf(mhd)) {
    const char* mark = strchr(uri, '?');
    if (mark)
      c->rawQuery.assign(mark + 1);
    else
      c->rawQuery.clear();
  }
  return nullptr;
}

// Shuts down the socket of every connection whose request has not been
// read whole by its deadline. The socket stays open (the daemon closes it),
// so its number cannot be reused under us.
void WatchDeadlines() {
  TRC_FUNC();
  Server& server = TheServer();
  std::unique_lock<std::mutex> wake(server.watchdogMutex);
  while (!server.watchdogStop) {
    server.watchdogWake.wait_for(wake, std::chrono::milliseconds(100));
    int64_t now = OSL1_GetMonotonicMillis();
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    for (Connection* c = server.connections.next; c != &server.connections; c = c->next) {
      int64_t due = c->deadline.load();
      if (due && now >= due && c->fd >= 0) {
        c->deadline.store(0);
        TRC_PRINTF(TRC_FLOW, "Client %s ran out of time for its request", c->client);
        shutdown(c->fd, SHUT_RDWR);
      }
    }
  }
}

// The client's address as text, as the connection limits count it.
void ClientText(const sockaddr* sa, char* out, size_t size) {
  out[0] = '\0';
  if (sa && sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, out, (socklen_t)size);
  else if (sa && sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, out, (socklen_t)size);
}

// Hybrid mode: takes each new connection off our socket and gives it to
// the thread-per-connection daemon while it has fewer than the dedicated
// number, else to the epoll daemons in turn.
void AcceptConnections(Listener* l) {
  TRC_FUNC();
  const Settings& s = TheServer().settings;
  pollfd fds[2] = {{l->listenFd, POLLIN, 0}, {l->wakeFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      TRC_PRINTF(TRC_ERROR, "poll on the listening socket failed: errno %d", errno);
      OSL1_Sleep(10);
      continue;
    }
    if (fds[1].revents) break;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(l->listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) OSL1_Sleep(10);
      continue;
    }
    char client[INET6_ADDRSTRLEN];
    ClientText(reinterpret_cast<sockaddr*>(&peer), client, sizeof client);
    MHD_Daemon* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(l->countMutex);
      unsigned& mine = l->perClient[client];
      if (l->total >= s.maxConnections || mine >= s.maxPerClient) {
        if (mine == 0) l->perClient.erase(client);
        close(fd);
        TRC_PRINTF(TRC_FLOW, "Connection from %s refused: connection limit", client);
        continue;
      }
      ++l->total;
      ++mine;
      // Threads of their own only while few connections are open: many
      // threads on few cores serve their own connections first and starve
      // the rest.
      if (l->total <= s.dedicated && l->dedicatedCount < s.dedicated) {
        ++l->dedicatedCount;
        target = l->dedicated;
      } else {
        target = l->pooled[l->nextPooled++ % l->pooled.size()];
      }
    }
    if (MHD_add_connection(target, fd, reinterpret_cast<sockaddr*>(&peer), length) != MHD_YES) {
      // The daemon has closed the socket; it never became a connection.
      std::lock_guard<std::mutex> lock(l->countMutex);
      --l->total;
      if (--l->perClient[client] == 0) l->perClient.erase(client);
      if (target == l->dedicated) --l->dedicatedCount;
    }
  }
}

void ForgetConnection(Listener* l, const Connection* c) {
  std::lock_guard<std::mutex> lock(l->countMutex);
  if (l->total) --l->total;
  auto it = l->perClient.find(c->client);
  if (it != l->perClient.end() && --it->second == 0) l->perClient.erase(it);
  if (c->dedicated && l->dedicatedCount) --l->dedicatedCount;
}

// Called without the server lock: the daemons' threads take it.
void StopListener(Listener* l) {
  Server& server = TheServer();
  if (l->acceptor.joinable()) {
    uint64_t one = 1;
    ssize_t written = write(l->wakeFd, &one, sizeof one);
    (void)written;  // an eventfd write of 1 cannot fail short of overflow
    l->acceptor.join();
  }
  if (l->listenFd >= 0) close(l->listenFd);
  l->listenFd = -1;
  for (MHD_Daemon* d : l->daemons) MHD_stop_daemon(d);
  l->daemons.clear();
  if (l->wakeFd >= 0) close(l->wakeFd);
  l->wakeFd = -1;
  l->pool.reset();
  {
    std::lock_guard<std::mutex> lock(server.watchdogMutex);
    server.watchdogStop = true;
  }
  server.watchdogWake.notify_all();
  if (l->watchdog.joinable()) l->watchdog.join();
}

uint32_t StartDaemonLocked() {
  TRC_FUNC();
  Server& server = TheServer();
  server.settings = ReadSettings();
  const Settings& s = server.settings;
  const bool hybrid = s.mode == Settings::Mode::kHybrid;

  sockaddr_storage address{};
  socklen_t addressLength = 0;
  unsigned family = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, s.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(s.port));
    addressLength = sizeof *v4;
  } else if (inet_pton(AF_INET6, s.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(s.port));
    addressLength = sizeof *v6;
  } else {
    TRC_PRINTF(TRC_ERROR, "XSP_HTTP_ADDRESS %s is not a numeric address", s.address.c_str());
    return HSV1_RC_LISTEN_FAILED;
  }

  std::unique_ptr<Listener> owned;
  try {
    owned = std::make_unique<Listener>();
    if (s.mode != Settings::Mode::kThread)
      owned->pool = std::make_unique<hsv::WorkerPool>(s.threads, s.maxThreads);
  } catch (...) {
    return HSV1_RC_NO_MEMORY;
  }
  // Callbacks find the listener through the server from the first
  // connection on.
  server.listener = std::move(owned);
  Listener* l = server.listener.get();
  auto fail = [&](const char* what) {
    TRC_PRINTF(TRC_ERROR, "Unable to listen on %s port %u: %s", s.address.c_str(), s.port, what);
    StopListener(l);
    server.listener.reset();
    return HSV1_RC_LISTEN_FAILED;
  };
  {
    std::lock_guard<std::mutex> lock(server.watchdogMutex);
    server.watchdogStop = false;
  }

  std::vector<MHD_OptionItem> common = {
      {MHD_OPTION_CONNECTION_TIMEOUT, s.timeoutSeconds, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&OnUri), nullptr},
  };
  auto start = [&](unsigned flags, std::vector<MHD_OptionItem> extra) -> MHD_Daemon* {
    std::vector<MHD_OptionItem> options = common;
    options.insert(options.end(), extra.begin(), extra.end());
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* d = MHD_start_daemon(flags | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TURBO |
                                         (family == AF_INET6 ? MHD_USE_IPv6 : 0),
                                     0, nullptr, nullptr, &OnRequest, nullptr, MHD_OPTION_ARRAY,
                                     options.data(), MHD_OPTION_END);
    if (d) l->daemons.push_back(d);
    return d;
  };

  unsigned port = s.port;
  if (!hybrid) {
    unsigned flags = s.mode == Settings::Mode::kThread ? MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL
                                                       : MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    std::vector<MHD_OptionItem> extra = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, s.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, s.maxPerClient, nullptr},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, nullptr},
    };
    if (s.mode == Settings::Mode::kPool && s.ioThreads > 1)
      extra.push_back({MHD_OPTION_THREAD_POOL_SIZE, s.ioThreads, nullptr});
    MHD_Daemon* d = start(flags, extra);
    if (!d) return fail("the daemon did not start");
    if (const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)) port = info->port;
  } else {
    // Limits are kept by the acceptor; the daemons only see what it admits.
    const std::vector<MHD_OptionItem> unlimited = {
        {MHD_OPTION_CONNECTION_LIMIT, s.maxConnections + 16, nullptr},
    };
    l->dedicated = start(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL, unlimited);
    if (!l->dedicated) return fail("the dedicated daemon did not start");
    for (unsigned i = 0; i < s.ioThreads; ++i) {
      MHD_Daemon* d = start(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, unlimited);
      if (!d) return fail("an epoll daemon did not start");
      l->pooled.push_back(d);
    }
    l->listenFd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (l->listenFd < 0 || setsockopt(l->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(l->listenFd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0 ||
        listen(l->listenFd, 1024) != 0)
      return fail(strerror(errno));
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(l->listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
      port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    l->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (l->wakeFd < 0) return fail(strerror(errno));
    try {
      l->acceptor = std::thread(AcceptConnections, l);
    } catch (...) {
      return fail("no acceptor thread");
    }
  }
  try {
    l->watchdog = std::thread(WatchDeadlines);
  } catch (...) {
    return fail("no watchdog thread");
  }
  server.port.store(port);
  TRC_PRINTF(TRC_FLOW, "Listening on %s port %u", s.address.c_str(), port);
  return HSV1_RC_OK;
}

std::shared_ptr<Service> FindLocked(uint32_t handle) {
  for (const auto& s : TheServer().services)
    if (s->handle == handle) return s;
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t HSV1_New(uint32_t* handle, const char* serviceName, HSV1_callback_t callback,
                  void* userData, uint32_t, uint32_t) {
  TRC_FUNC();
  if (!handle || !serviceName || !callback) return HSV1_RC_BAD_PARAMETER;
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
  std::lock_guard<std::mutex> lock(server.mutex);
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

uint32_t HSV1_PublishService(uint32_t handle, uint32_t, uint32_t, const char* title, uint32_t,
                             const char* servicePoint, uint32_t) {
  TRC_FUNC();
  Server& server = TheServer();
  std::lock_guard<std::mutex> lock(server.mutex);
  std::shared_ptr<Service> service = FindLocked(handle);
  if (!service) return HSV1_RC_BAD_HANDLE;
  service->title = title ? title : "";
  service->servicePoint = servicePoint ? servicePoint : "";
  TRC_PRINTF(TRC_FLOW, "Service %s published as %s", service->name.c_str(), service->servicePoint.c_str());
  return HSV1_RC_OK;
}

uint32_t HSV1_Listen(uint32_t handle, uint32_t) {
  TRC_FUNC();
  Server& server = TheServer();
  std::unique_lock<std::mutex> lock(server.mutex);
  server.changed.wait(lock, [&] { return !server.stopping; });
  std::shared_ptr<Service> service = FindLocked(handle);
  if (!service || service->deleted) return HSV1_RC_BAD_HANDLE;
  if (service->listening) return HSV1_RC_SEQUENCE;
  if (!server.listener) {
    uint32_t rc = StartDaemonLocked();
    if (rc) return rc;
  }
  service->listening = true;
  server.changed.wait(lock, [&] { return service->deleted && service->running == 0; });

  for (auto it = server.services.begin(); it != server.services.end(); ++it)
    if (*it == service) {
      server.services.erase(it);
      break;
    }
  bool anyListening = false;
  for (const auto& s : server.services) anyListening |= s->listening;
  if (!anyListening && server.listener) {
    server.stopping = true;
    Listener* l = server.listener.get();
    lock.unlock();
    StopListener(l);
    lock.lock();
    server.listener.reset();
    server.port.store(0);
    server.stopping = false;
    server.changed.notify_all();
    TRC_PRINTF(TRC_FLOW, "Listening socket closed");
  }
  TRC_PRINTF(TRC_FLOW, "Service %s stopped", service->name.c_str());
  return HSV1_RC_OK;
}

uint32_t HSV1_Delete(uint32_t handle) {
  TRC_FUNC();
  Server& server = TheServer();
  std::lock_guard<std::mutex> lock(server.mutex);
  std::shared_ptr<Service> service = FindLocked(handle);
  if (!service || service->deleted) return HSV1_RC_BAD_HANDLE;
  service->deleted = true;
  if (!service->listening) {
    for (auto it = server.services.begin(); it != server.services.end(); ++it)
      if (*it == service) {
        server.services.erase(it);
        break;
      }
  }
  server.changed.notify_all();
  TRC_PRINTF(TRC_FLOW, "Service %s deleted", service->name.c_str());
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
  for (uint32_t i = 0; i < headerCount; ++i) {
    const HSV1_sendhdr_struct& h = headers[i];
    if (h.id == HSV1_HDR_CACHE) {
      a->sendHeaders.emplace_back(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    } else if (h.id == HSV1_HDR_LAST_MODIFIED) {
      if (h.length && !h.value) return HSV1_RC_BAD_PARAMETER;
      std::string value(h.value ? h.value : "", h.length);
      value.resize(strnlen(value.c_str(), value.size()));
      // A value that could end the header line early is never sent.
      if (value.find_first_of("\r\n") != std::string::npos) {
        TRC_PRINTF(TRC_ERROR, "Header %u dropped: line break in its value", h.id);
        continue;
      }
      a->sendHeaders.emplace_back(MHD_HTTP_HEADER_LAST_MODIFIED, std::move(value));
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
  if (!a->entityCreated) return HSV1_RC_SEQUENCE;
  return a->out.Append(buffer, length) ? HSV1_RC_OK : HSV1_RC_NO_MEMORY;
}

uint32_t HSV1_GetPort(void) { return TheServer().port.load(); }

const char* HSV1_GetHeader(const HSV1_request_struct* request, HSV1_hdr_t id) {
  if (!request || !request->headers || id >= HSV1_HDR_TABLE_SIZE) return "";
  const char* value = request->headers[id];
  return value ? value : "";
}

}  // extern "C"
