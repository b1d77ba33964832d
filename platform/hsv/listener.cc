// The listening side of the HTTP server layer.
//
// One listening socket serves every registered service. Three ways of
// running request callbacks are built in (XSP_HTTP_MODE):
//   "pool"   a few socket threads do all socket work; a complete request is
//            suspended and handed to a worker pool of ours, and resumed for
//            sending once its callback has returned. A blocking callback
//            holds one worker, never a socket thread; the pool grows while
//            its workers are stuck.
//   "thread" one thread per connection runs the callback in place: the
//            fastest with few connections, but with many threads on few
//            cores the last served wait long.
//   "hybrid" (default) an acceptor of ours gives each new connection a
//            thread of its own while at most XSP_HTTP_DEDICATED are open,
//            and otherwise to the pool daemons (poll, one thread each).
//            Once more are open, a dedicated connection answers with
//            "Connection: close" and its client comes back through the pool.
// The request deadline (headers and body within XSP_HTTP_TIMEOUT) is kept
// by a watchdog thread that shuts down the socket of a late connection.

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hsv/head_room.h"
#include "platform/hsv/server_state.h"
#include "platform/hsv/tls.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/setting_defaults.h"
#include "platform/trace.h"

namespace hsv {
namespace {

// The numeric settings and the values each takes; read by ReadSettings and
// checked whole by HSV1_CheckSettings.
struct NumericSetting {
  const char* name;
  long low, high;
};
constexpr NumericSetting kNumericSettings[] = {
    {"XSP_HTTP_PORT", 0, 65535},
    {"XSP_HTTP_THREADS", 1, 4096},
    {"XSP_HTTP_MAX_THREADS", 1, 65536},
    {"XSP_HTTP_IO_THREADS", 1, 256},
    {"XSP_HTTP_TIMEOUT", 1, 86400},
    {"XSP_HTTP_HEADER_TIMEOUT", 1, 86400},
    {"XSP_HTTP_SPOOL_THRESHOLD", 0, 1L << 32},
    {"XSP_MAX_BODY", 0, 1L << 40},
    {"XSP_HTTP_MAX_CONNECTIONS", 1, 1000000},
    {"XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", 1, 1000000},
    {"XSP_HTTP_DEDICATED", 0, 100000},
    {"XSP_HTTP_MAX_HEAD", 1024, 1L << 20},
};
const char* const kModes[] = {"hybrid", "pool", "thread"};

const NumericSetting& RangeOf(const char* name) {
  for (const NumericSetting& n : kNumericSettings)
    if (strcmp(n.name, name) == 0) return n;
  static const NumericSetting none = {"", 0, 0};
  return none;
}

long EnvNumber(const char* name, long fallback) {
  const NumericSetting& range = RangeOf(name);
  return OSL1_GetEnvInteger(name, fallback, range.low, range.high);
}

unsigned EnvUnsigned(const char* name, long fallback) { return static_cast<unsigned>(EnvNumber(name, fallback)); }

// About one callback thread per core the process may run on.
long UsableCores() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
}

long DefaultThreads() {
  long n = UsableCores();
  return n < 2 ? 2 : n > 16 ? 16 : n;
}

// Connections with a thread of their own: about two per core. More
// threads than that, each running a gateway request, only queue for the
// cores and stretch the slowest answers (measured: p99 of 23 ms with 32
// on two cores, 5 ms with 4, at the same throughput).
long DefaultDedicated() {
  long n = 2 * UsableCores();
  return n < 4 ? 4 : n;
}

// How the socket threads of the pool wait for their connections: poll,
// level-triggered, never the daemon's edge-triggered epoll. Under load the
// epoll loop of the library stalled: with as many connections ready at once
// as one wait returns events, every socket of the thread was left holding
// a whole request unread, no wake-up pending, while the thread slept in its
// next wait until the idle time-out. poll asks every socket afresh on each
// turn, so a ready connection is never passed over.
constexpr unsigned kSocketThreadPolling = MHD_USE_POLL;

// True for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool IsLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

Settings ReadSettings() {
  TRC_FUNC();
  Settings s;
  s.address = OSL1_GetEnv("XSP_HTTP_ADDRESS", xsp_defaults::kHttpAddress);
  s.port = EnvUnsigned("XSP_HTTP_PORT", xsp_defaults::kHttpPort);
  s.threads = EnvUnsigned("XSP_HTTP_THREADS", DefaultThreads());
  s.maxThreads = EnvUnsigned("XSP_HTTP_MAX_THREADS", 512);
  if (s.maxThreads < s.threads) s.maxThreads = s.threads;
  s.ioThreads = EnvUnsigned("XSP_HTTP_IO_THREADS", 2);
  s.timeoutSeconds = EnvUnsigned("XSP_HTTP_TIMEOUT", 30);
  s.headerTimeoutSeconds = EnvUnsigned("XSP_HTTP_HEADER_TIMEOUT", 5);
  s.maxBody = static_cast<size_t>(EnvNumber("XSP_MAX_BODY", 16L << 20));
  s.spoolThreshold = static_cast<size_t>(EnvNumber("XSP_HTTP_SPOOL_THRESHOLD", 1L << 20));
  const char* spool = OSL1_GetEnv("XSP_HTTP_SPOOL_DIR", nullptr);
  if (!spool || !*spool) spool = OSL1_GetEnv("TMPDIR", nullptr);
  s.spoolDirectory = spool && *spool ? spool : "/tmp";
  s.maxConnections = EnvUnsigned("XSP_HTTP_MAX_CONNECTIONS", 1024);
  s.maxPerClient = EnvUnsigned("XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", 256);
  const char* mode = OSL1_GetEnv("XSP_HTTP_MODE", "hybrid");
  s.mode = Settings::Mode::kHybrid;
  if (strcasecmp(mode, "thread") == 0)
    s.mode = Settings::Mode::kThread;
  else if (strcasecmp(mode, "pool") == 0)
    s.mode = Settings::Mode::kPool;
  else if (strcasecmp(mode, "hybrid") != 0)
    TRC_PRINTF(TRC_ERROR, "XSP_HTTP_MODE %s is not known; hybrid is used", mode);
  s.dedicated = EnvUnsigned("XSP_HTTP_DEDICATED", DefaultDedicated());
  s.maxHead = static_cast<size_t>(EnvNumber("XSP_HTTP_MAX_HEAD", 8192));
  s.tlsCertificate = OSL1_GetEnv("XSP_TLS_CERT", "");
  s.tlsKey = OSL1_GetEnv("XSP_TLS_KEY", "");
  s.plainWanted = strcasecmp(OSL1_GetEnv("XSP_HTTP_PLAIN", "no"), "yes") == 0;
  return s;
}

uint32_t CheckSettings(char* message, size_t size) {
  for (const NumericSetting& n : kNumericSettings) {
    const char* text = OSL1_GetEnv(n.name, nullptr);
    int64_t value = 0;
    if (text && XSP_ParseInteger(text, n.low, n.high, 1, &value) != 0) {
      snprintf(message, size, "%s=%s is not a whole number from %ld to %ld", n.name, text, n.low, n.high);
      return HSV1_RC_BAD_PARAMETER;
    }
  }
  const char* mode = OSL1_GetEnv("XSP_HTTP_MODE", nullptr);
  if (mode) {
    bool known = false;
    for (const char* m : kModes) known |= strcasecmp(mode, m) == 0;
    if (!known) {
      snprintf(message, size, "XSP_HTTP_MODE=%s is none of hybrid, pool and thread", mode);
      return HSV1_RC_BAD_PARAMETER;
    }
  }
  const char* plain = OSL1_GetEnv("XSP_HTTP_PLAIN", nullptr);
  if (plain && *plain && strcasecmp(plain, "yes") != 0 && strcasecmp(plain, "no") != 0) {
    snprintf(message, size, "XSP_HTTP_PLAIN=%s is neither yes nor no", plain);
    return HSV1_RC_BAD_PARAMETER;
  }
  std::string certificate = OSL1_GetEnv("XSP_TLS_CERT", "");
  std::string key = OSL1_GetEnv("XSP_TLS_KEY", "");
  if (certificate.empty() != key.empty()) {
    snprintf(message, size, "%s is set without %s: TLS needs both", certificate.empty() ? "XSP_TLS_KEY" : "XSP_TLS_CERT",
             certificate.empty() ? "XSP_TLS_CERT" : "XSP_TLS_KEY");
    return HSV1_RC_BAD_PARAMETER;
  }
  if (!certificate.empty()) return CheckTlsCredentials(certificate, key, message, size);
  return HSV1_RC_OK;
}

// Memory a burst of requests freed stays with the heap: glibc keeps the
// free space inside each thread's arena (connection buffers, answers,
// statements' rows) and gives back only what lies at an arena's top. A
// gateway that served 256 connections kept 16 MB it no longer used. Once
// no request has completed for a second after some did, the free space of
// every arena goes back to the system, once per such pause.
class IdleTrim {
 public:
  void Tick(uint64_t completed, int64_t now) {
    if (completed != seen_) {
      seen_ = completed;
      quietSince_ = now;
      trimmed_ = false;
    } else if (!trimmed_ && now - quietSince_ >= kQuietMillis) {
      malloc_trim(0);
      trimmed_ = true;
    }
  }

 private:
  static constexpr int64_t kQuietMillis = 1000;
  uint64_t seen_ = 0;
  int64_t quietSince_ = 0;
  bool trimmed_ = true;  // nothing to give back before the first request
};

// Shuts down the socket of every connection whose request has not been
// read whole by its deadline, or whose first request head has not come in
// time. The socket stays open (the daemon closes it), so its number cannot
// be reused under us. Between looks it gives back the heap's free memory
// after a burst (IdleTrim).
void WatchDeadlines() {
  TRC_FUNC();
  Server& server = TheServer();
  IdleTrim trim;
  xsp::MutexLock wake(&server.watchdogMutex);
  while (!server.watchdogStop) {
    server.watchdogWake.WaitFor(&server.watchdogMutex, std::chrono::milliseconds(100));
    int64_t now = OSL1_GetMonotonicMillis();
    trim.Tick(server.completed.load(std::memory_order_relaxed), now);
    xsp::MutexLock lock(&server.connectionMutex);
    for (Connection* c = server.connections.next; c != &server.connections; c = c->next) {
      if (c->fd < 0) continue;
      int64_t due = c->deadline.load();
      int64_t headDue = c->headDeadline.load();
      if (headDue && now >= headDue) {
        c->headDeadline.store(0);
        c->deadline.store(0);
        TRC_PRINTF(TRC_FLOW, "Client %s sent no complete request head in time", c->client);
        shutdown(c->fd, SHUT_RDWR);
      } else if (due && now >= due) {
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

namespace {

void Uncount(Listener* l, const char* client, bool dedicated) {
  xsp::MutexLock lock(&l->countMutex);
  if (l->total) --l->total;
  auto it = l->perClient.find(client);
  if (it != l->perClient.end() && --it->second == 0) l->perClient.erase(it);
  if (dedicated && l->dedicatedCount) --l->dedicatedCount;
}

// Gives a counted connection to the daemons of its protocol: a thread of
// its own while few connections are open, else the pool daemons in turn.
void HandOver(Listener* l, int fd, sockaddr_storage* peer, socklen_t length, bool secure) {
  const Settings& s = TheServer().settings;
  char client[INET6_ADDRSTRLEN];
  ClientText(reinterpret_cast<sockaddr*>(peer), client, sizeof client);
  MHD_Daemon* target = nullptr;
  bool dedicated = false;
  {
    xsp::MutexLock lock(&l->countMutex);
    // Threads of their own only while few connections are open: many
    // threads on few cores serve their own connections first and starve
    // the rest.
    if (l->total <= s.dedicated && l->dedicatedCount < s.dedicated) {
      ++l->dedicatedCount;
      dedicated = true;
      target = secure ? l->tls.dedicated : l->dedicated;
    } else {
      std::vector<MHD_Daemon*>& pooled = secure ? l->tls.pooled : l->pooled;
      size_t& next = secure ? l->tls.nextPooled : l->nextPooled;
      target = pooled[next++ % pooled.size()];
    }
  }
  if (MHD_add_connection(target, fd, reinterpret_cast<sockaddr*>(peer), length) == MHD_YES) {
    ++l->added;
  } else {
    // The daemon has closed the socket; it never became a connection.
    Uncount(l, client, dedicated);
  }
}

// Takes one connection off our socket and counts it; hands it over, or,
// while the socket speaks both protocols, lets it wait for its first byte.
void AcceptOne(Listener* l) {
  TRC_FUNC();
  const Settings& s = TheServer().settings;
  FirstByteWait w;
  w.length = sizeof w.peer;
  w.fd = accept4(l->listenFd, reinterpret_cast<sockaddr*>(&w.peer), &w.length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (w.fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) OSL1_Sleep(10);
    return;
  }
  char client[INET6_ADDRSTRLEN];
  ClientText(reinterpret_cast<sockaddr*>(&w.peer), client, sizeof client);
  {
    xsp::MutexLock lock(&l->countMutex);
    unsigned& mine = l->perClient[client];
    // The overall limit is kept when the daemon takes the connection up
    // (an idle one may make room); here only the hard ceiling.
    if (l->total >= s.maxConnections + kEvictionSlack || mine >= s.maxPerClient) {
      if (mine == 0) l->perClient.erase(client);
      close(w.fd);
      TRC_PRINTF(TRC_FLOW, "Connection from %s refused: connection limit", client);
      return;
    }
    ++l->total;
    ++mine;
  }
  if (!(l->plain && l->secure)) {
    HandOver(l, w.fd, &w.peer, w.length, l->secure);
    return;
  }
  w.until = OSL1_GetMonotonicMillis() + int64_t(s.headerTimeoutSeconds) * 1000;
  try {
    l->waiting.push_back(w);
  } catch (...) {
    close(w.fd);
    Uncount(l, client, false);
  }
}

// Hands over each waiting connection whose first byte has come: a TLS
// handshake goes to the TLS daemons, anything else to the plain ones. One
// that closes or sends nothing in time is closed.
void SortWaiting(Listener* l, const pollfd* polled) {
  int64_t now = OSL1_GetMonotonicMillis();
  std::vector<FirstByteWait> still;
  for (size_t i = 0; i < l->waiting.size(); ++i) {
    FirstByteWait& w = l->waiting[i];
    if (polled[i].revents) {
      unsigned char first = 0;
      ssize_t n = recv(w.fd, &first, 1, MSG_PEEK);
      if (n == 1) {
        HandOver(l, w.fd, &w.peer, w.length, OpensTlsHandshake(first));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        still.push_back(w);
        continue;
      }
    } else if (now < w.until) {
      still.push_back(w);
      continue;
    }
    char client[INET6_ADDRSTRLEN];
    ClientText(reinterpret_cast<sockaddr*>(&w.peer), client, sizeof client);
    close(w.fd);
    Uncount(l, client, false);
  }
  l->waiting.swap(still);
}

}  // namespace

// Hybrid mode: takes each new connection off our socket and gives it to
// the thread-per-connection daemon while it has fewer than the dedicated
// number, else to the pool daemons in turn.
void AcceptConnections(Listener* l) {
  TRC_FUNC();
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({l->listenFd, POLLIN, 0});
    fds.push_back({l->wakeFd, POLLIN, 0});
    int timeout = -1;
    int64_t now = OSL1_GetMonotonicMillis();
    for (const FirstByteWait& w : l->waiting) {
      fds.push_back({w.fd, POLLIN, 0});
      int64_t left = w.until > now ? w.until - now : 0;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      TRC_PRINTF(TRC_ERROR, "poll on the listening socket failed: errno %d", errno);
      OSL1_Sleep(10);
      continue;
    }
    if (fds[1].revents) break;
    if (!l->waiting.empty()) SortWaiting(l, fds.data() + 2);
    if (fds[0].revents) AcceptOne(l);
  }
  for (const FirstByteWait& w : l->waiting) {
    char client[INET6_ADDRSTRLEN];
    ClientText(reinterpret_cast<const sockaddr*>(&w.peer), client, sizeof client);
    close(w.fd);
    Uncount(l, client, false);
  }
  l->waiting.clear();
}

void AdmitConnectionLocked(Server& server, Connection* c) {
  TRC_FUNC();
  ++server.openConnections;
  if (server.openConnections - server.evictionsPending <= server.settings.maxConnections) return;
  // Full: the connection idle the longest goes, so that connections held
  // open without a request cannot shut new clients out.
  Connection* victim = nullptr;
  if (server.evictionsPending < kEvictionSlack) {
    for (Connection* o = server.connections.next; o != &server.connections; o = o->next) {
      if (o == c || o->evicted || o->fd < 0) continue;
      int64_t since = o->idleSince.load();
      if (since && (!victim || since < victim->idleSince.load())) victim = o;
    }
  }
  if (victim) {
    TRC_PRINTF(TRC_FLOW, "Connection limit: idle connection of %s closed for one from %s", victim->client,
               c->client);
  } else {
    victim = c;  // every other connection is busy
    TRC_PRINTF(TRC_FLOW, "Connection from %s refused: connection limit", c->client);
  }
  victim->evicted = true;
  ++server.evictionsPending;
  if (victim->fd >= 0) shutdown(victim->fd, SHUT_RDWR);
}

void ForgetConnection(Listener* l, Connection* c) {
  xsp::MutexLock lock(&l->countMutex);
  if (c->forgotten) return;
  c->forgotten = true;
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
    // A daemon takes up a connection added from outside on its own thread.
    // Let it take up the last ones before it stops, so that each ends
    // through the ordinary close.
    for (int i = 0; i < 1000 && l->started.load() < l->added.load(); ++i) OSL1_Sleep(1);
  }
  if (l->listenFd >= 0) close(l->listenFd);
  l->listenFd = -1;
  // Every request has completed, but a worker may still be on its way out
  // of MHD_resume_connection, which signals the daemon: join the workers
  // before a daemon goes away.
  l->pool.reset();
  for (MHD_Daemon* d : l->daemons) MHD_stop_daemon(d);
  l->daemons.clear();
  l->lingerer.reset();
  if (l->wakeFd >= 0) close(l->wakeFd);
  l->wakeFd = -1;
  {
    xsp::MutexLock lock(&server.watchdogMutex);
    server.watchdogStop = true;
  }
  server.watchdogWake.SignalAll();
  if (l->watchdog.joinable()) l->watchdog.join();
  server.tlsServing.store(false);
  DropTlsCredentials();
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
  // A numeric address, or a host name that resolves to one (the first
  // answer is used).
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(s.port);
  int gai = getaddrinfo(s.address.c_str(), service.c_str(), &hints, &found);
  for (addrinfo* ai = gai == 0 ? found : nullptr; ai; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ai->ai_addrlen <= sizeof address) {
      memcpy(&address, ai->ai_addr, ai->ai_addrlen);
      addressLength = ai->ai_addrlen;
      family = static_cast<unsigned>(ai->ai_family);
      break;
    }
  }
  if (found) freeaddrinfo(found);
  if (!family) {
    TRC_PRINTF(TRC_ERROR, "XSP_HTTP_ADDRESS %s is not an address of this host", s.address.c_str());
    return HSV1_RC_LISTEN_FAILED;
  }

  const bool tlsConfigured = !s.tlsCertificate.empty() && !s.tlsKey.empty();
  Protocols protocols = ChooseProtocols(tlsConfigured, IsLoopback(address), s.plainWanted);
  // Only our own acceptor can tell the two protocols apart.
  if (protocols.tls && protocols.plain && !hybrid) {
    protocols.plain = false;
    TRC_PRINTF(TRC_FLOW, "XSP_HTTP_MODE %s serves TLS only: plain HTTP beside TLS needs the hybrid mode",
               s.mode == Settings::Mode::kPool ? "pool" : "thread");
  }
  if (protocols.tls) {
    char message[512];
    if (LoadTlsCredentials(s.tlsCertificate, s.tlsKey, message, sizeof message) != HSV1_RC_OK) {
      TRC_PRINTF(TRC_ERROR, "Unable to listen on %s port %u: %s", s.address.c_str(), s.port, message);
      return HSV1_RC_LISTEN_FAILED;
    }
    AddCertificateReloadHook();
  }

  std::unique_ptr<Listener> owned;
  try {
    owned = std::make_unique<Listener>();
    if (s.mode != Settings::Mode::kThread)
      owned->pool = std::make_unique<hsv::WorkerPool>(s.threads, s.maxThreads);
    owned->lingerer = std::make_unique<Lingerer>();
  } catch (...) {
    return HSV1_RC_NO_MEMORY;
  }
  // Callbacks find the listener through the server from the first
  // connection on.
  server.listener = std::move(owned);
  Listener* l = server.listener.get();
  l->plain = protocols.plain;
  l->secure = protocols.tls;
  server.tlsServing.store(protocols.tls);
  auto fail = [&](const char* what) {
    TRC_PRINTF(TRC_ERROR, "Unable to listen on %s port %u: %s", s.address.c_str(), s.port, what);
    StopListener(l);
    server.listener.reset();
    return HSV1_RC_LISTEN_FAILED;
  };
  {
    xsp::MutexLock lock(&server.watchdogMutex);
    server.watchdogStop = false;
  }

  std::vector<MHD_OptionItem> common = {
      {MHD_OPTION_CONNECTION_TIMEOUT, s.timeoutSeconds, nullptr},
      // Every open connection holds this much (head_room.h).
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(ConnectionMemoryFor(s.maxHead)), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&OnUri), nullptr},
  };
  auto start = [&](unsigned flags, std::vector<MHD_OptionItem> extra, bool secure) -> MHD_Daemon* {
    std::vector<MHD_OptionItem> options = common;
    options.insert(options.end(), extra.begin(), extra.end());
    if (secure) {
      std::vector<MHD_OptionItem> tls = TlsDaemonOptions();
      options.insert(options.end(), tls.begin(), tls.end());
      flags |= MHD_USE_TLS;
    }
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
                                                       : kSocketThreadPolling | MHD_ALLOW_SUSPEND_RESUME;
    std::vector<MHD_OptionItem> extra = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        // The overall limit is kept exactly as connections start (an idle
        // one may make room); the daemon's own stands above it.
        {MHD_OPTION_CONNECTION_LIMIT, s.maxConnections + kEvictionSlack, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, s.maxPerClient, nullptr},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024, nullptr},
    };
    if (s.mode == Settings::Mode::kPool && s.ioThreads > 1)
      extra.push_back({MHD_OPTION_THREAD_POOL_SIZE, s.ioThreads, nullptr});
    MHD_Daemon* d = start(flags, extra, protocols.tls);
    if (!d) return fail("the daemon did not start");
    if (const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)) port = info->port;
  } else {
    // Limits are kept by the acceptor; the daemons only see what it admits.
    const std::vector<MHD_OptionItem> unlimited = {
        {MHD_OPTION_CONNECTION_LIMIT, s.maxConnections + kEvictionSlack + 16, nullptr},
    };
    // One set of daemons per protocol the socket speaks.
    for (bool secure : {false, true}) {
      if (secure ? !protocols.tls : !protocols.plain) continue;
      MHD_Daemon*& dedicated = secure ? l->tls.dedicated : l->dedicated;
      std::vector<MHD_Daemon*>& pooled = secure ? l->tls.pooled : l->pooled;
      dedicated = start(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL, unlimited, secure);
      if (!dedicated) return fail("the dedicated daemon did not start");
      // Pool daemons poll; see kSocketThreadPolling.
      for (unsigned i = 0; i < s.ioThreads; ++i) {
        MHD_Daemon* d =
            start(MHD_USE_NO_LISTEN_SOCKET | kSocketThreadPolling | MHD_ALLOW_SUSPEND_RESUME, unlimited, secure);
        if (!d) return fail("a socket thread's daemon did not start");
        pooled.push_back(d);
      }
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
  TRC_PRINTF(TRC_FLOW, "Listening on %s port %u (%s)", s.address.c_str(), port,
             protocols.tls ? (protocols.plain ? "TLS and plain HTTP" : "TLS") : "plain HTTP");
  return HSV1_RC_OK;
}

}  // namespace hsv
