// Internal state of the HTTP server layer, shared by its source files.
#pragma once

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hsv/framing.h"
#include "platform/hsv/lingering_close.h"
#include "platform/hsv/hsv1.h"
#include "platform/hsv/worker_pool.h"
#include "platform/mutex.h"

namespace hsv {

constexpr uint64_t kActivityMagic = 0x4853563141435456ull;
constexpr size_t kFirstBodyReservation = 1u << 20;

// One client connection, from accept to close.
struct Connection {
  int fd = -1;
  char client[INET6_ADDRSTRLEN] = "";
  std::string rawQuery;  // query string of the request being read
  // The request target as the daemon first saw it (up to a NUL byte), and
  // where it lies in the daemon's buffer while the head is parsed.
  std::string rawTarget;
  const char* rawTargetAt = nullptr;
  bool inlineCalls = false;  // callbacks run on the connection's own thread
  bool dedicated = false;    // hybrid: counted among the dedicated
  bool forgotten = false;    // hybrid: no longer counted (under countMutex)
  // Monotonic milliseconds by which the current request must be read
  // whole; 0 while a request is being answered.
  std::atomic<int64_t> deadline{0};
  // Monotonic milliseconds by which the first request head must be in;
  // 0 once it is.
  std::atomic<int64_t> headDeadline{0};
  // Monotonic milliseconds since when no request has been in progress on
  // this connection (just opened, or answered and kept alive); 0 while a
  // request is being read or answered. The oldest idle connection is the
  // one closed to make room at the connection limit.
  std::atomic<int64_t> idleSince{0};
  bool evicted = false;  // shut down to make room (under connectionMutex)
  bool lingering = false;  // a duplicate drains it after the daemon closes it
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

struct Service {
  uint32_t handle = 0;
  std::string name;
  HSV1_callback_t callback = nullptr;
  void* userData = nullptr;
  // Read by the socket threads without a lock; may change while they run.
  std::atomic<HSV1_inline_t> mayRunInline{nullptr};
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
  // Room for want bytes; growing by doubling from 4 KiB, or from exactly
  // want when told (a body whose length is announced).
  bool Reserve(size_t want, bool exactly = false) {
    if (want <= capacity) return true;
    size_t cap = capacity ? capacity : exactly ? want : 4096;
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
  std::string forwardedFor;  // the X-Forwarded-For headers joined, when there are several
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
  // Blocks handed over whole (HSV1_PutBlock), each from malloc, with the
  // bytes copied in before each one among them: the answer is these in
  // order, then out. Held, like out, only up to the spool threshold.
  std::vector<std::pair<char*, size_t>> blocks;
  uint64_t blocksLength = 0;
  // Past the spool threshold the answer lives in an unlinked file instead
  // of out and blocks; a file put whole is sent from its own descriptor.
  int spoolFd = -1;
  uint64_t spoolLength = 0;
  int fileFd = -1;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  bool outFailed = false;  // what was put could not be held
  ~Activity();
  int64_t dispatchedAt = 0;
  int64_t headAt = 0;  // when the head was complete (monotonic milliseconds)
};

// The HTTP layer's settings; ReadSettings fills every field from the
// environment and the defaults written there (the one place they live).
struct Settings {
  std::string address;
  unsigned port = 0;
  unsigned threads = 0;
  unsigned maxThreads = 0;
  unsigned ioThreads = 0;
  unsigned timeoutSeconds = 0;
  unsigned headerTimeoutSeconds = 0;
  size_t maxBody = 0;
  unsigned maxConnections = 0;
  unsigned maxPerClient = 0;
  size_t spoolThreshold = 0;
  std::string spoolDirectory;
  enum class Mode { kPool, kThread, kHybrid } mode = Mode::kHybrid;
  unsigned dedicated = 0;  // hybrid: connections served by threads of their own
  size_t maxHead = 0;      // largest request head served, in bytes (head_room.h)
  std::string tlsCertificate;  // PEM files; both empty: no TLS
  std::string tlsKey;
  bool plainWanted = false;    // XSP_HTTP_PLAIN=yes
};

// The daemons of one protocol (hybrid mode): one thread per connection for
// the first few, the polling ones for the rest.
struct DaemonSet {
  MHD_Daemon* dedicated = nullptr;
  std::vector<MHD_Daemon*> pooled;
  size_t nextPooled = 0;
};

// A connection accepted while the socket speaks both protocols, waiting for
// its first byte to say which (hybrid mode).
struct FirstByteWait {
  int fd = -1;
  sockaddr_storage peer{};
  socklen_t length = 0;
  int64_t until = 0;  // monotonic ms
};

// Everything that runs while the socket is open.
struct Listener {
  std::vector<MHD_Daemon*> daemons;
  MHD_Daemon* dedicated = nullptr;       // hybrid: thread per connection
  std::vector<MHD_Daemon*> pooled;       // hybrid: poll, one thread each
  size_t nextPooled = 0;
  DaemonSet tls;                         // hybrid: the same for TLS
  bool plain = true;                     // the socket speaks plain HTTP
  bool secure = false;                   // ... and TLS
  std::vector<FirstByteWait> waiting;    // acceptor thread only
  int listenFd = -1;                     // hybrid: our own socket
  int wakeFd = -1;                       // hybrid: stops the acceptor
  std::thread acceptor;
  std::unique_ptr<hsv::WorkerPool> pool;
  std::unique_ptr<Lingerer> lingerer;  // refused connections closing
  std::thread watchdog;
  // Hybrid connection accounting (the acceptor enforces the limits).
  xsp::Mutex countMutex;
  std::atomic<unsigned> total{0};
  unsigned dedicatedCount GUARDED_BY(countMutex) = 0;
  std::map<std::string, unsigned> perClient GUARDED_BY(countMutex);
  // Connections handed to a daemon, and those it has taken up.
  std::atomic<unsigned> added{0};
  std::atomic<unsigned> started{0};
};

struct Server {
  // Guards the fields below up to connectionMutex, and each service's
  // listening, deleted and running.
  xsp::Mutex mutex;
  xsp::CondVar changed;
  std::vector<std::shared_ptr<Service>> services GUARDED_BY(mutex);  // in registration order
  uint32_t nextHandle GUARDED_BY(mutex) = 1;
  bool stopping GUARDED_BY(mutex) = false;
  std::atomic<unsigned> port{0};
  // Requests completed since the start; the watchdog returns the heap's
  // free memory once it has stood still for a while.
  std::atomic<uint64_t> completed{0};
  Settings settings;
  std::unique_ptr<Listener> listener;  // while any service listens
  std::atomic<bool> tlsServing{false};  // the listener speaks TLS

  // Open connections, for the deadline watchdog and the overall limit.
  // Never held together with Listener::countMutex.
  xsp::Mutex connectionMutex;
  Connection connections GUARDED_BY(connectionMutex);  // list head
  unsigned openConnections GUARDED_BY(connectionMutex) = 0;    // in the list
  unsigned evictionsPending GUARDED_BY(connectionMutex) = 0;   // shut down to make room, not yet closed
  xsp::Mutex watchdogMutex ACQUIRED_BEFORE(connectionMutex);
  xsp::CondVar watchdogWake;
  bool watchdogStop GUARDED_BY(watchdogMutex) = false;
};

Server& TheServer();
// Takes a service off the server's list; under the server lock.
void EraseServiceLocked(Server& server, const std::shared_ptr<Service>& service) REQUIRES(server.mutex);

// listener.cc: the socket, the daemons and the threads around them.
Settings ReadSettings();
// The first setting ReadSettings would not take as given, into message.
uint32_t CheckSettings(char* message, size_t size);
// Connections shut down to make room that may still be closing: how far
// the daemons' own limits stand above the overall one.
constexpr unsigned kEvictionSlack = 64;
// Counts a new connection in (under connectionMutex); at the overall limit
// shuts down the connection idle the longest to make room, or the new
// one when none is idle.
void AdmitConnectionLocked(Server& server, Connection* connection) REQUIRES(server.connectionMutex);
uint32_t StartDaemonLocked();             // under the server lock
void StopListener(Listener* listener);   // without it
void ClientText(const sockaddr* address, char* out, size_t size);
// Stops counting a connection against the limits (at its close, or
// earlier when it is handed over); once only.
void ForgetConnection(Listener* listener, Connection* connection);

// answer_spool.cc: appends body bytes to an answer, in memory or past the
// threshold in its spool file. False when they cannot be held (the answer
// is then refused as a whole).
bool AppendAnswer(Activity* activity, const void* data, size_t length);
// Appends a block from malloc that the answer takes over (freed with it,
// or at once when it goes to the spool file or cannot be held); the same
// answer as AppendAnswer without copying it while it stays in memory.
bool AdoptAnswer(Activity* activity, char* block, size_t length);
// Bytes of the answer held in memory (out and blocks).
inline uint64_t HeldLength(const Activity* a) { return a->blocksLength + a->out.length; }

// requests.cc: the daemons' callbacks.
// The HTTP code of a status id.
unsigned HttpStatus(HSV1_stc_t status);
// True on a thread while it runs a service's callback (a thread the
// listener's stop would wait for).
extern thread_local bool tInCallback;
int64_t DeadlineFromNow();
MHD_Result OnRequest(void*, MHD_Connection* mhd, const char* url, const char* method,
                     const char* version, const char* upload, size_t* uploadSize, void** context);
void OnCompleted(void*, MHD_Connection* mhd, void** context, MHD_RequestTerminationCode);
void OnConnection(void*, MHD_Connection* mhd, void** socketContext, MHD_ConnectionNotificationCode code);
void* OnUri(void*, const char* uri, MHD_Connection* mhd);

}  // namespace hsv
