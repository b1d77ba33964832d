// Load generator for mixed reads and writes: wrk reports one latency for all
// requests, while the question here is how long the writes among them wait.
// Each connection keeps one request in flight (no pipelining, keep-alive);
// every Nth request in all is a write, so writes are exactly 1/N of what is
// sent whatever their latency. Latencies of reads and writes are kept
// apart; an answer that is not a success envelope is an error, and among
// those the ones whose text holds the store's busy status 1303 are counted.
//
//   xsp_mixload --url http://127.0.0.1:PORT/PATH --read FILE --write FILE...
//               [--write-every N] [--connections C] [--threads T]
//               [--seconds S] [--marker TEXT] [--timeout S]
//
// Several --write files are sent in turn. The run stops by itself: after S
// seconds no request is sent any more, and the ones in flight are waited for
// until their timeout (default 10 s). Prints one "key value" line each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/parse_number.h"

namespace {

using Clock = std::chrono::steady_clock;

// main fills this before any worker starts, and the workers only read it. A writeEvery of 0 turns
// writes off, and only then may writes stay empty.
struct Settings {
  std::string host = "127.0.0.1", path = "/", marker = "SOAP-CHK:Success";
  int port = 0;
  std::string read;
  std::vector<std::string> writes;
  int64_t writeEvery = 10, connections = 256, threads = 2, seconds = 10, timeout = 10;
};

// One per worker, so counting needs no locks; main adds them up after the join. The latencies are
// in microseconds and include answers that were not a success.
struct Tally {
  std::vector<uint32_t> readUs, writeUs;
  long long inWindow = 0;  // answers that came before the end of the timed run
  // closedByServer is a part of socketErrors, and badWrites and busy are parts of bad, so main
  // leaves these three out of the error total.
  long long connectErrors = 0, socketErrors = 0, closedByServer = 0, closedAfterAnswer = 0, timeouts = 0, bad = 0, badWrites = 0, busy = 0;
};

// Shared by all workers: the number a request draws here decides whether it is a read or a write.
std::atomic<long long> g_sent{0};

std::string Request(const Settings& s, const std::string& body) {
  return "POST " + s.path + " HTTP/1.1\r\nHost: " + s.host + ":" + std::to_string(s.port) +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Carries one request at a time: next() starts it and sets busy, and an answer, a failure or a
// timeout ends it. While sent is short of the request's size the connection is still sending,
// afterwards it is receiving. The request points into main's vector, which outlives the workers.
struct Connection {
  int fd = -1;
  const std::string* request = nullptr;
  size_t sent = 0;
  bool write = false, busy = false;
  Clock::time_point start;
  std::string in;
};

// Connects while the socket still blocks, so success or failure is known on return, and only then
// makes it non-blocking for the epoll loop. The host has to be a dotted IPv4 address, as inet_pton
// looks up no names.
int Connect(const Settings& s) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(s.port));
  inet_pton(AF_INET, s.host.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Without TCP_NODELAY the last small piece of a request could be held back until earlier data is
  // acknowledged, which would show up as latency.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Length of a complete answer at the start of in, 0 while incomplete, -1
// when it cannot be read (no Content-Length).
long long Complete(const std::string& in, int* status, bool* close) {
  size_t head = in.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 && in.compare(0, 9, "HTTP/1.0 ") != 0) return -1;
  int64_t code = 0;
  if (XSP_ParseInteger(in.substr(9, 3).c_str(), 100, 599, 0, &code) != 0) return -1;
  *status = int(code);
  size_t at = 0;
  *close = in.compare(0, 9, "HTTP/1.0 ") == 0;
  // Walks the header lines between the status line and the blank line. Take the status line
  // HTTP/1.1 200 OK, the single header Content-Length: 5 and the body hello: p is 15, at becomes
  // 32, head is 34, and the total is 34 + 4 + 5 = 43 bytes.
  for (size_t p = in.find("\r\n"); p < head; p = in.find("\r\n", p + 2)) {
    const char* line = in.c_str() + p + 2;
    if (strncasecmp(line, "Content-Length:", 15) == 0) at = p + 2 + 15;
    // A Connection header overrides the default taken from the version, which is to close for
    // HTTP/1.0 and to stay open for HTTP/1.1.
    if (strncasecmp(line, "Connection:", 11) == 0) *close = strncasecmp(line + 11, " close", 6) == 0;
  }
  if (!at) return -1;
  std::string digits = in.substr(at, in.find("\r\n", at) - at);
  int64_t length = 0;
  if (XSP_ParseInteger(digits.c_str(), 0, int64_t(1) << 30, 0, &length) != 0) return -1;
  size_t total = head + 4 + size_t(length);
  return in.size() >= total ? (long long)total : 0;
}

// Drives its share of the connections from a single thread. The epoll events carry an index into
// conns, which never changes size, so indexes and references stay valid. A first round opens and
// starts every connection; after that each finished request starts the next until end has passed.
void Worker(const Settings& s, const std::vector<std::string>* requests, int count, Clock::time_point end,
            Tally* t) {
  const std::string& readRequest = (*requests)[0];
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Connection> conns(static_cast<size_t>(count));
  const auto timeout = std::chrono::seconds(s.timeout);
  auto next = [&](Connection& c) {
    long long n = g_sent.fetch_add(1);
    // With writeEvery 10 the numbers 9, 19 and 29 are writes; given two write files they use
    // entries 1, 2 and 1 of requests, entry 0 being the read. With 0 the first test stops before a
    // division by zero.
    c.write = s.writeEvery > 0 && n % s.writeEvery == s.writeEvery - 1;
    c.request = c.write ? &(*requests)[1 + size_t(n / s.writeEvery) % (requests->size() - 1)] : &readRequest;
    c.sent = 0;
    c.in.clear();
    c.busy = true;
    c.start = Clock::now();
    epoll_event e{};
    e.events = EPOLLOUT;
    e.data.u32 = uint32_t(&c - conns.data());
    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
  };
  // Replaces the socket and registers the new one, which next() needs for its EPOLL_CTL_MOD; so
  // next() may follow only when this returns true. After a failure the connection stays idle for
  // the rest of the run.
  auto reopen = [&](Connection& c) -> bool {
    if (c.fd >= 0) {
      epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      close(c.fd);
    }
    c.busy = false;
    c.fd = Connect(s);
    if (c.fd < 0) {
      ++t->connectErrors;
      return false;
    }
    epoll_event e{};
    e.events = EPOLLOUT;
    e.data.u32 = uint32_t(&c - conns.data());
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    return true;
  };
  // Counted only at the start, to skip the loop when no connection could be made; the loop itself
  // ends at the break below.
  int open = 0;
  for (Connection& c : conns)
    if (reopen(c)) {
      next(c);
      ++open;
    }
  std::vector<epoll_event> events(256);
  char chunk[65536];
  auto lastSweep = Clock::now();
  while (open > 0) {
    auto now = Clock::now();
    // Going over all connections on every turn would cost time during the measurement, so timeouts
    // are checked about ten times a second. Once end has passed the check runs on every turn, to
    // leave as soon as nothing is in flight.
    if (now >= end || now - lastSweep > std::chrono::milliseconds(100)) {
      lastSweep = now;
      int busy = 0;
      for (Connection& c : conns) {
        if (!c.busy) continue;
        if (now - c.start > timeout) {  // abandon it and open the connection anew
          ++t->timeouts;
          if (now < end && reopen(c)) next(c);
          else c.busy = false;
        }
        busy += c.busy;
      }
      if (now >= end && busy == 0) break;
    }
    int n = epoll_wait(ep, events.data(), int(events.size()), 100);
    for (int i = 0; i < n; ++i) {
      Connection& c = conns[events[i].data.u32];
      if (!c.busy) continue;
      bool failed = false;
      // A large request may take several sends, each when the socket has room again. After the
      // last byte the connection must switch to EPOLLIN, since a socket with room to write would
      // otherwise wake the loop again and again.
      if (c.sent < c.request->size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error that is counted, instead
        // of a SIGPIPE that would end the program.
        ssize_t k = send(c.fd, c.request->data() + c.sent, c.request->size() - c.sent, MSG_NOSIGNAL);
        if (k > 0) c.sent += size_t(k);
        else if (k < 0 && errno != EAGAIN && errno != EINTR) failed = true;
        if (!failed && c.sent == c.request->size()) {
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.u32 = events[i].data.u32;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
        }
      } else {
        ssize_t k = recv(c.fd, chunk, sizeof chunk, 0);
        if (k > 0) c.in.append(chunk, size_t(k));
        else if (k == 0 || (errno != EAGAIN && errno != EINTR)) failed = true;
        if (k == 0) ++t->closedByServer;
        int status = 0;
        bool serverCloses = false;
        long long total = failed ? 0 : Complete(c.in, &status, &serverCloses);
        if (total < 0) failed = true;
        if (total > 0) {
          auto done = Clock::now();
          uint32_t us = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(done - c.start).count());
          (c.write ? t->writeUs : t->readUs).push_back(us);
          // Answers after end still enter the latencies above but not this count, so slow ones are
          // not lost from the percentiles while the rate covers only the timed run.
          if (done <= end) ++t->inWindow;
          std::string body = c.in.substr(0, size_t(total));
          if (status != 200 || body.find(s.marker) == std::string::npos) {
            ++t->bad;
            t->badWrites += c.write;
            if (body.find("1303") != std::string::npos) ++t->busy;
          }
          c.busy = false;
          if (serverCloses) {  // the server said so: not an error, open anew
            ++t->closedAfterAnswer;
            if (done < end && reopen(c)) next(c);
          } else if (done < end) {
            next(c);
          }
        }
      }
      if (failed) {
        ++t->socketErrors;
        if (Clock::now() < end && reopen(c)) next(c);
        else c.busy = false;
      }
    }
  }
  for (Connection& c : conns)
    if (c.fd >= 0) close(c.fd);
  close(ep);
}

double Percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = size_t(p * double(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k] / 1000.0;
}

bool ReadFile(const std::string& name, std::string* out) {
  std::ifstream f(name, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: xsp_mixload --url http://127.0.0.1:PORT/PATH --read FILE --write FILE... [--write-every N]\n"
          "                   [--connections C] [--threads T] [--seconds S] [--marker TEXT] [--timeout S]\n");
  return 2;
}

bool ParseUrl(const std::string& url, Settings* s) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  // The colon must come before the first slash, so a port and a path are both required; the path
  // keeps its slash.
  size_t colon = url.find(':', scheme.size()), slash = url.find('/', scheme.size());
  if (colon == std::string::npos || slash == std::string::npos || colon > slash) return false;
  s->host = url.substr(scheme.size(), colon - scheme.size());
  s->path = url.substr(slash);
  int64_t port = 0;
  if (XSP_ParseInteger(url.substr(colon + 1, slash - colon - 1).c_str(), 1, 65535, 0, &port) != 0) return false;
  s->port = int(port);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    bool ok = true;
    if (a == "--url") ok = ParseUrl(v, &s);
    else if (a == "--read") s.read = v;
    else if (a == "--write") s.writes.push_back(v);
    else if (a == "--marker") s.marker = v;
    else if (a == "--write-every") ok = XSP_ParseInteger(v.c_str(), 0, 1000000, 0, &s.writeEvery) == 0;
    else if (a == "--connections") ok = XSP_ParseInteger(v.c_str(), 1, 100000, 0, &s.connections) == 0;
    else if (a == "--threads") ok = XSP_ParseInteger(v.c_str(), 1, 64, 0, &s.threads) == 0;
    else if (a == "--seconds") ok = XSP_ParseInteger(v.c_str(), 1, 3600, 0, &s.seconds) == 0;
    else if (a == "--timeout") ok = XSP_ParseInteger(v.c_str(), 1, 600, 0, &s.timeout) == 0;
    else ok = false;
    if (!ok) return Usage();
  }
  if (!s.port || s.read.empty() || (s.writeEvery > 0 && s.writes.empty())) return Usage();
  // Slot 0 is kept for the read and the writes follow in the order given; Worker relies on this
  // layout.
  std::vector<std::string> requests(1);
  std::string body;
  if (!ReadFile(s.read, &body)) return perror(s.read.c_str()), 1;
  requests[0] = Request(s, body);
  for (const std::string& w : s.writes) {
    if (!ReadFile(w, &body)) return perror(w.c_str()), 1;
    requests.push_back(Request(s, body));
  }

  const auto begin = Clock::now(), end = begin + std::chrono::seconds(s.seconds);
  // Sized in full before any thread starts, because each worker holds a pointer to its element.
  std::vector<Tally> tallies(size_t(s.threads));
  std::vector<std::thread> workers;
  for (int64_t i = 0; i < s.threads; ++i) {
    // The remainder goes to the first threads: 10 connections on 3 threads become 4, 3 and 3.
    int count = int(s.connections / s.threads + (i < s.connections % s.threads ? 1 : 0));
    workers.emplace_back(Worker, std::cref(s), &requests, count, end, &tallies[size_t(i)]);
  }
  for (std::thread& w : workers) w.join();

  Tally all;
  for (Tally& t : tallies) {
    all.readUs.insert(all.readUs.end(), t.readUs.begin(), t.readUs.end());
    all.writeUs.insert(all.writeUs.end(), t.writeUs.begin(), t.writeUs.end());
    all.inWindow += t.inWindow;
    all.connectErrors += t.connectErrors;
    all.socketErrors += t.socketErrors;
    all.closedByServer += t.closedByServer;
    all.closedAfterAnswer += t.closedAfterAnswer;
    all.timeouts += t.timeouts;
    all.bad += t.bad;
    all.badWrites += t.badWrites;
    all.busy += t.busy;
  }
  printf("connections %lld\n", (long long)s.connections);
  printf("requests_per_second %.1f\n", double(all.inWindow) / double(s.seconds));
  printf("reads %zu\nread_p50_ms %.3f\nread_p99_ms %.3f\n", all.readUs.size(), Percentile(all.readUs, 0.50),
         Percentile(all.readUs, 0.99));
  printf("writes %zu\nwrite_p50_ms %.3f\nwrite_p99_ms %.3f\nwrite_max_ms %.3f\n", all.writeUs.size(),
         Percentile(all.writeUs, 0.50), Percentile(all.writeUs, 0.99), Percentile(all.writeUs, 1.0));
  printf("connect_errors %lld\nsocket_errors %lld\nclosed_by_server %lld\ntimeouts %lld\n", all.connectErrors,
         all.socketErrors, all.closedByServer, all.timeouts);
  printf("connection_close_answers %lld\n", all.closedAfterAnswer);
  printf("not_success %lld\nwrites_not_success %lld\nbusy_1303 %lld\n", all.bad, all.badWrites, all.busy);
  printf("errors %lld\n", all.connectErrors + all.socketErrors + all.timeouts + all.bad);
  return 0;
}
