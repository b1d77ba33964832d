// The HTTP server layer against real clients on a loopback port, in each
// way of running callbacks (a worker pool behind epoll threads, a thread
// per connection, and the first connections on threads of their own with
// the rest on the pool).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/hsv/head_room.h"
#include "platform/hsv/hsv1.h"
#include "tests/support/proc_status.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/wait_for.h"
#include "tests/support/scoped_env.h"

namespace {

using Handler = std::function<int(HSV1_request_struct*)>;

int CallHandler(HSV1_request_struct* request) {
  return (*static_cast<Handler*>(request->userData))(request);
}

std::string Header(HSV1_request_struct* r, HSV1_hdr_t id) { return HSV1_GetHeader(r, id); }

std::string ReadBody(HSV1_request_struct* r) {
  uint32_t entity = 0, length = 0;
  if (HSV1_OpenEntity(r->activity, &entity, &length) != 0) return "<open failed>";
  std::string body(length, '\0');
  uint32_t got = length;
  if (length && HSV1_Get(r->activity, &body[0], &got) != 0) return "<get failed>";
  body.resize(got);
  return body;
}

void Answer(HSV1_request_struct* r, const std::string& text, HSV1_stc_t status = HSV1_STC_OK,
            HSV1_media_t media = HSV1_MEDIA_TEXT, std::vector<HSV1_sendhdr_struct> headers = {}) {
  HSV1_Response(r->activity, status, (uint32_t)headers.size(), headers.data());
  HSV1_CreateEntity(r->activity, media, (uint32_t)text.size());
  // Two pieces, so that answers are shown to be gathered before sending.
  size_t half = text.size() / 2;
  HSV1_Put(r->activity, text.data(), (uint32_t)half);
  HSV1_Put(r->activity, text.data() + half, (uint32_t)(text.size() - half));
}

// Sets environment variables for the life of a test and restores them,
// the last set first, so that a name set twice gets its first value back.
class Env {
 public:
  ~Env() {
    while (!settings_.empty()) settings_.pop_back();
  }
  void Set(const char* name, const std::string& value) {
    settings_.push_back(std::make_unique<xsp_test::ScopedEnv>(name, value));
  }

 private:
  std::vector<std::unique_ptr<xsp_test::ScopedEnv>> settings_;
};

// One service listening on its own thread.
class Service {
 public:
  Service(const char* name, Handler handler) : handler_(std::move(handler)) {
    EXPECT_EQ(0u, HSV1_New(&handle_, name, CallHandler, &handler_, 0, 0));
    EXPECT_EQ(0u, HSV1_PublishService(handle_, 0, 0, "title", 0, "node_rvn", 0));
    listener_ = std::thread([this] {
      listenResult_ = HSV1_Listen(handle_, 0);
      returned_ = true;
    });
    xsp_test::WaitFor([this] { return HSV1_GetPort() != 0 || returned_; });
  }
  ~Service() { Stop(); }
  uint32_t Stop() {
    if (listener_.joinable()) {
      if (!deleted_) { EXPECT_EQ(0u, HSV1_Delete(handle_)); }
      listener_.join();
    }
    return listenResult_;
  }
  // The test deletes the server itself.
  void MarkDeleted() { deleted_ = true; }
  uint32_t handle() const { return handle_; }
  bool returned() const { return returned_; }

 private:
  Handler handler_;
  uint32_t handle_ = 0;
  std::thread listener_;
  std::atomic<uint32_t> listenResult_{0};
  std::atomic<bool> returned_{false};
  bool deleted_ = false;
};

// A raw HTTP/1.1 client, so that tests control every byte on the wire.
using Client = xsp_test::RawHttpClient;
using Reply = xsp_test::RawHttpReply;

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

std::string Post(const std::string& target, const std::string& body, const std::string& method = "POST") {
  return method + " " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Reply Fetch(const std::string& request, bool head = false) {
  Client c(HSV1_GetPort());
  if (!c.connected() || !c.Send(request)) return Reply();
  return c.Read(head);
}

// Echoes what the server saw of the request.
int Echo(HSV1_request_struct* r) {
  std::string body = ReadBody(r);
  std::string text = Header(r, HSV1_HDR_REQUEST_METHOD) + "|" + Header(r, HSV1_HDR_PATH_INFO) + "|" +
                     Header(r, HSV1_HDR_QUERY_STRING) + "|" + Header(r, HSV1_HDR_REQUEST_CLIENT) + "|" +
                     std::to_string(r->version) + "|" + std::to_string(body.size()) + "|" + body;
  Answer(r, text);
  return 0;
}

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(15), [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

// Opens a gate on every way out of a test, a failed assertion included.
// Declared after the Service, it runs first, so that handlers held at the
// gate let the service stop instead of holding the test for ever.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.Open(); }
};

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

class Server : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    env_.Set("XSP_HTTP_PORT", "0");
    env_.Set("XSP_HTTP_ADDRESS", "127.0.0.1");
    env_.Set("XSP_HTTP_MODE", GetParam());
    // Few dedicated connections, so that tests reach both kinds.
    env_.Set("XSP_HTTP_DEDICATED", "2");
  }
  Env env_;
};

INSTANTIATE_TEST_SUITE_P(Modes, Server, ::testing::Values("pool", "thread", "hybrid"));

TEST_P(Server, BodiesOfEverySizeReachTheHandlerWhole) {
  env_.Set("XSP_MAX_BODY", std::to_string(2 << 20));
  std::atomic<int> calls{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    ++calls;
    return Echo(r);
  });
  ASSERT_NE(0u, HSV1_GetPort());
  std::string mib(1 << 20, '\0');
  for (size_t i = 0; i < mib.size(); ++i) mib[i] = (char)('a' + (i * 7) % 26);
  struct Case {
    const char* method;
    const std::string* body;
  };
  const std::string empty, one("x");
  const Case cases[] = {{"GET", &empty},  {"GET", &one},  {"GET", &mib},
                        {"POST", &empty}, {"POST", &one}, {"POST", &mib}};
  for (const Case& c : cases) {
    const std::string& body = *c.body;
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(body.size()));
    Reply r = Fetch(Post("/soap/q?a=1&b=%41", body, c.method));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(200, r.status);
    std::string expect = std::string(c.method) + "|/soap/q|a=1&b=%41|127.0.0.1|17|" +
                         std::to_string(body.size()) + "|" + body;
    EXPECT_EQ(expect.size(), r.body.size());
    EXPECT_TRUE(r.body == expect);
    EXPECT_EQ(std::to_string(expect.size()), r.headers["content-length"]);
  }
  Reply g = Fetch(Get("/soap/"));
  EXPECT_EQ("GET|/soap/||127.0.0.1|17|0|", g.body);
  Reply old = Fetch("GET /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ("GET|/x||127.0.0.1|16|0|", old.body);
  // Chunked bodies are gathered too.
  Reply chunked = Fetch("POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ("POST|/soap||127.0.0.1|17|5|abcde", chunked.body);

  // A client that waits for "100 Continue" gets it, then its answer.
  {
    Client c(HSV1_GetPort());
    ASSERT_TRUE(c.Send("POST /soap HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    Reply proceed = c.Read();
    EXPECT_EQ(100, proceed.status);
    ASSERT_TRUE(c.Send("wxyz"));
    EXPECT_EQ("POST|/soap||127.0.0.1|17|4|wxyz", c.Read().body);
  }

  // Over the limit: 413, and the handler never runs.
  int before = calls;
  std::string big((2 << 20) + 1, 'z');
  Reply tooBig = Fetch(Post("/soap", big));
  EXPECT_EQ(413, tooBig.status);
  std::string chunks = "POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) chunks += "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
  chunks += "0\r\n\r\n";
  Reply tooBigChunked = Fetch(chunks);
  EXPECT_EQ(413, tooBigChunked.status);
  Reply announced = Fetch("POST /soap HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                          std::to_string((2 << 20) + 1) + "\r\n\r\n");
  EXPECT_EQ(413, announced.status);
  EXPECT_EQ(before, calls.load());
}

TEST_P(Server, StatusMediaAndHeadersFollowTheIds) {
  struct Case {
    HSV1_stc_t status;
    HSV1_media_t media;
    int http;
    const char* type;
  };
  const Case cases[] = {
      {HSV1_STC_OK, HSV1_MEDIA_XML, 200, "text/xml"},
      {HSV1_STC_REJECTED, HSV1_MEDIA_HTML, 400, "text/html"},
      {HSV1_STC_UNAUTHORIZED, HSV1_MEDIA_TEXT, 401, "text/plain"},
      {HSV1_STC_NOT_STARTED, HSV1_MEDIA_CSS, 500, "text/css"},
      {HSV1_STC_NO_MEMORY, HSV1_MEDIA_PDF, 503, "application/pdf"},
      {HSV1_STC_OK, HSV1_MEDIA_OTHER, 200, "application/octet-stream"},
  };
  Service s("files", [&](HSV1_request_struct* r) {
    int i = atoi(Header(r, HSV1_HDR_QUERY_STRING).c_str());
    if (i == -1) return 8;  // no answer at all
    if (i == -2) throw std::runtime_error("handler fault");
    static const char lm[] = "Tue, 01 Dec 2026 10:00:00 GMT";
    static const char bad[] = "x\r\nSet-Cookie: a=b";
    std::vector<HSV1_sendhdr_struct> h = {{HSV1_HDR_LAST_MODIFIED, sizeof lm - 1, lm},
                                          {HSV1_HDR_CACHE, 5, "cache"},
                                          {HSV1_HDR_LAST_MODIFIED, sizeof bad - 1, bad}};
    Answer(r, "answer " + std::to_string(i), cases[i].status, cases[i].media, h);
    return 0;
  });
  for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
    SCOPED_TRACE(i);
    Reply r = Fetch(Get("/files/a?" + std::to_string(i)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cases[i].http, r.status);
    EXPECT_EQ(0u, r.headers["content-type"].find(cases[i].type)) << r.headers["content-type"];
    EXPECT_EQ("Tue, 01 Dec 2026 10:00:00 GMT", r.headers["last-modified"]);
    EXPECT_EQ("no-cache", r.headers["cache-control"]);
    EXPECT_EQ(0u, r.headers.count("set-cookie"));
    EXPECT_EQ("answer " + std::to_string(i), r.body);
  }
  // A handler that answers nothing, or faults, gets a server error and the
  // server goes on.
  EXPECT_EQ(500, Fetch(Get("/files/a?-1")).status);
  EXPECT_EQ(500, Fetch(Get("/files/a?-2")).status);
  EXPECT_EQ(200, Fetch(Get("/files/a?0")).status);
  Reply head = Fetch("HEAD /files/a?0 HTTP/1.1\r\nHost: t\r\n\r\n", true);
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("8", head.headers["content-length"]);
}

// Each header slot a service reads takes the first header of its name,
// whatever the case of the name; the X-Forwarded-For lines read as one
// list in their order; a header not sent leaves its slot empty.
TEST_P(Server, RequestHeadersFillTheirSlotsByName) {
  struct Slot {
    HSV1_hdr_t id;
    const char* sent;      // the header line(s) sent, or null
    const char* expected;  // what the slot holds; null: no value
  };
  const Slot slots[] = {
      {HSV1_HDR_CONTENT_TYPE, "content-TYPE: text/xml\r\nContent-Type: text/plain\r\n", "text/xml"},
      {HSV1_HDR_USER_AGENT, "USER-AGENT: probe/1\r\n", "probe/1"},
      {HSV1_HDR_AUTHORIZATION, "Authorization: Basic dTpw\r\n", "Basic dTpw"},
      {HSV1_HDR_SOAP_ACTION, "soapaction: \"\"\r\n", "\"\""},
      {HSV1_HDR_ORIGIN, "Origin: http://a.example\r\n", "http://a.example"},
      {HSV1_HDR_SEC_FETCH_SITE, "Sec-Fetch-Site: same-origin\r\n", "same-origin"},
      {HSV1_HDR_REQUEST_ID, "x-request-id: id-1\r\nX-Request-Id: id-2\r\n", "id-1"},
      {HSV1_HDR_XSP_HOPS, "X-XSP-Hops: 2\r\n", "2"},
      {HSV1_HDR_COOKIE, "Cookie: a=b\r\n", "a=b"},
      {HSV1_HDR_ACCEPT, "accept: application/json\r\n", "application/json"},
      {HSV1_HDR_FORWARDED_FOR, "X-Forwarded-For: 192.0.2.1\r\nx-forwarded-for: 192.0.2.2, 192.0.2.3\r\n",
       "192.0.2.1, 192.0.2.2, 192.0.2.3"},
      {HSV1_HDR_CONTENT_LENGTH, nullptr, nullptr},
  };
  std::mutex seenMutex;
  std::vector<std::string> seen;
  Service s("soap", [&](HSV1_request_struct* r) {
    {
      std::lock_guard<std::mutex> l(seenMutex);
      seen.clear();
      for (const Slot& slot : slots) seen.push_back(r->headers[slot.id] ? r->headers[slot.id] : "<none>");
      seen.push_back(Header(r, HSV1_HDR_HOST));
    }
    Answer(r, "ok");
    return 0;
  });
  std::string lines;
  for (const Slot& slot : slots)
    if (slot.sent) lines += slot.sent;
  Reply reply = Fetch(Get("/soap/headers", lines));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(200, reply.status);
  const size_t count = sizeof slots / sizeof slots[0];
  {
    std::lock_guard<std::mutex> l(seenMutex);
    ASSERT_EQ(count + 1, seen.size());
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(slots[i].id);
      EXPECT_EQ(slots[i].expected ? slots[i].expected : "<none>", seen[i]);
    }
    EXPECT_EQ("t", seen.back());
  }
  // One X-Forwarded-For line is taken as it is; none leaves the slot empty.
  ASSERT_TRUE(Fetch(Get("/soap/headers", "X-Forwarded-For: 198.51.100.7\r\n")).ok);
  {
    std::lock_guard<std::mutex> l(seenMutex);
    ASSERT_EQ(count + 1, seen.size());
    EXPECT_EQ("198.51.100.7", seen[count - 2]);
    EXPECT_EQ("<none>", seen[0]);
  }
}

TEST_P(Server, KeepAliveAndConcurrentClients) {
  // Room for exactly the clients below (and the first one's leftover): a
  // client coming back after a hand-over must not count twice.
  env_.Set("XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", "25");
  Service s("soap", Echo);
  {
    Client c(HSV1_GetPort());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(c.Send(Post("/soap/" + std::to_string(i), "b" + std::to_string(i))));
      Reply r = c.Read();
      ASSERT_TRUE(r.ok) << i;
      EXPECT_EQ("POST|/soap/" + std::to_string(i) + "||127.0.0.1|17|2|b" + std::to_string(i), r.body);
    }
    // Pipelined requests are answered in order.
    ASSERT_TRUE(c.Send(Get("/p1") + Get("/p2")));
    EXPECT_EQ("GET|/p1||127.0.0.1|17|0|", c.Read().body);
    EXPECT_EQ("GET|/p2||127.0.0.1|17|0|", c.Read().body);
  }
  // Many clients at once. A client told "Connection: close" reconnects, as
  // HTTP clients do; in hybrid mode that is how a connection that had a
  // thread of its own moves to the pool once many are open.
  std::atomic<int> good{0};
  std::atomic<int> handedOver{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 24; ++t)
    clients.emplace_back([&, t] {
      auto c = std::make_unique<Client>(HSV1_GetPort());
      ++connected;
      while (connected < 24) std::this_thread::yield();
      for (int i = 0; i < 10; ++i) {
        std::string body = std::to_string(t) + ":" + std::to_string(i);
        if (!c->Send(Post("/soap", body))) return;
        Reply r = c->Read();
        if (r.ok && r.body == "POST|/soap||127.0.0.1|17|" + std::to_string(body.size()) + "|" + body) ++good;
        if (r.headers["connection"] == "close") {
          ++handedOver;
          c = std::make_unique<Client>(HSV1_GetPort());
        }
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(240, good.load());
  if (std::string(GetParam()) == "hybrid")
    EXPECT_GT(handedOver.load(), 0);
  else
    EXPECT_EQ(0, handedOver.load());
}

// Drives many keep-alive connections from one thread, as a load tool
// does: every connection sends its first request as soon as it is open and
// the next one the moment an answer is whole, so that many requests arrive
// at the same instant. Returns how many connections got all their answers
// before the deadline.
int DriveKeepAliveConnections(unsigned port, int connections, int requestsEach,
                              std::chrono::seconds deadline) {
  struct Open {
    std::unique_ptr<Client> client;
    std::string pending;
    int answered = 0;
  };
  std::vector<Open> open(connections);
  const std::string request = Get("/soap/load");
  for (Open& o : open) {
    o.client = std::make_unique<Client>(port);
    if (!o.client->connected()) return 0;
    fcntl(o.client->fd(), F_SETFL, fcntl(o.client->fd(), F_GETFL) | O_NONBLOCK);
    if (!o.client->Send(request)) return 0;
  }
  const auto giveUp = std::chrono::steady_clock::now() + deadline;
  int done = 0;
  while (done < connections && std::chrono::steady_clock::now() < giveUp) {
    std::vector<pollfd> fds;
    std::vector<Open*> owners;
    for (Open& o : open)
      if (o.answered < requestsEach) {
        fds.push_back({o.client->fd(), POLLIN, 0});
        owners.push_back(&o);
      }
    if (poll(fds.data(), fds.size(), 200) < 0) return done;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Open& o = *owners[i];
      char buf[16384];
      ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return done;  // the server gave up on a connection
      o.pending.append(buf, (size_t)n);
      // Whole answers: a head, then as many bytes as it announces.
      for (;;) {
        size_t end = o.pending.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::string head = o.pending.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), ::tolower);
        size_t at = head.find("content-length:");
        size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
        if (o.pending.size() < end + 4 + length) break;
        if (head.compare(0, 12, "http/1.1 200") != 0) return done;
        o.pending.erase(0, end + 4 + length);
        if (++o.answered == requestsEach)
          ++done;
        else if (!o.client->Send(request))
          return done;
      }
    }
  }
  return done;
}

// Rounds of many keep-alive connections that open at once and keep their
// requests coming: every connection must get every answer. Connections
// handed to a socket thread by our own acceptor once stalled here: every
// one held a whole request unread while the thread slept until the idle
// time-out. One socket thread, and more connections on it than one wait
// for events returns, as under real load.
TEST_P(Server, BurstsOfKeepAliveClientsAreAllAnswered) {
  env_.Set("XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", "1000");
  env_.Set("XSP_HTTP_DEDICATED", "0");
  env_.Set("XSP_HTTP_IO_THREADS", "1");
  // Longer than the deadline below: a stalled connection must show as one
  // without its answers, not as one the server timed out.
  env_.Set("XSP_HTTP_TIMEOUT", "120");
  Service s("soap", Echo);
  const int kRounds = 8, kConnections = 128, kRequests = 50;
  for (int round = 0; round < kRounds; ++round)
    ASSERT_EQ(kConnections, DriveKeepAliveConnections(HSV1_GetPort(), kConnections, kRequests,
                                                      std::chrono::seconds(20)))
        << "round " << round;
}

TEST_P(Server, RequestsGoToTheServiceNamedByTheFirstSegment) {
  auto named = [](const char* name) {
    return [name](HSV1_request_struct* r) {
      Answer(r, name);
      return 0;
    };
  };
  auto soap = std::make_unique<Service>("soap", named("soap"));
  auto websql = std::make_unique<Service>("websql", named("websql"));
  // The second listen may still be on its way.
  xsp_test::WaitFor([] { return Fetch(Get("/websql")).body == "websql"; });
  const std::pair<const char*, const char*> cases[] = {
      {"/soap/x", "soap"},   {"/SOAP/x", "soap"},   {"/websql", "websql"}, {"/WebSQL/a/b", "websql"},
      {"/other/x", "soap"},  {"/", "soap"},         {"/soapy", "soap"},    {"/websqlx/", "soap"},
      {"//websql/", "websql"},
  };
  for (const auto& [path, service] : cases) EXPECT_EQ(service, Fetch(Get(path)).body) << path;
  EXPECT_EQ(0u, soap->Stop());
  // The socket stays open while a service remains; the rest go there.
  ASSERT_NE(0u, HSV1_GetPort());
  EXPECT_EQ("websql", Fetch(Get("/soap/x")).body);
  EXPECT_EQ(0u, websql->Stop());
  EXPECT_EQ(0u, HSV1_GetPort());
}

// Routing follows the order of registration alone: a service registered
// first answers the paths that name no service even while its own listen
// has not begun and a later one already listens; an empty service name
// answers "/".
TEST_P(Server, TheFirstRegisteredServiceIsTheDefaultBeforeItListens) {
  Handler first = [](HSV1_request_struct* r) {
    Answer(r, "first");
    return 0;
  };
  uint32_t handle = 0;
  ASSERT_EQ(0u, HSV1_New(&handle, "", CallHandler, &first, 0, 0));
  {
    auto later = std::make_unique<Service>("later", [](HSV1_request_struct* r) {
      Answer(r, "later");
      return 0;
    });
    ASSERT_NE(0u, HSV1_GetPort());
    const std::pair<const char*, const char*> cases[] = {
        {"/", "first"}, {"/x.css", "first"}, {"/later/x", "later"}, {"/LATER", "later"}, {"/other/", "first"},
    };
    for (int round = 0; round < 20; ++round)
      for (const auto& [path, service] : cases) ASSERT_EQ(service, Fetch(Get(path)).body) << path;
    EXPECT_EQ(0u, later->Stop());
    // The socket stays for the service still registered.
    ASSERT_NE(0u, HSV1_GetPort());
    EXPECT_EQ("first", Fetch(Get("/later/x")).body);
  }
  EXPECT_EQ(0u, HSV1_Delete(handle));
  EXPECT_EQ(0u, HSV1_GetPort()) << "the last delete closes the socket";
}

TEST_P(Server, StartStopCyclesLeaveNoThreadOrSocket) {
  // Warm up once so that lazily created process state is not counted.
  { Service s("soap", Echo); Fetch(Get("/soap")); }
  int tasks = CountEntries("/proc/self/task");
  int fds = CountEntries("/proc/self/fd");
  for (int i = 0; i < 15; ++i) {
    Service s("soap", Echo);
    ASSERT_NE(0u, HSV1_GetPort());
    Client idle(HSV1_GetPort());  // an idle keep-alive connection at stop
    ASSERT_TRUE(idle.Send(Get("/soap")));
    ASSERT_TRUE(idle.Read().ok);
    EXPECT_EQ(200, Fetch(Post("/soap", "cycle")).status);
    EXPECT_EQ(0u, s.Stop());
    EXPECT_TRUE(idle.ClosedByServer());
  }
  EXPECT_EQ(0u, HSV1_GetPort());
  EXPECT_EQ(tasks, CountEntries("/proc/self/task"));
  EXPECT_EQ(fds, CountEntries("/proc/self/fd"));
}

TEST_P(Server, StopsCleanlyWhileClientsKeepComing) {
  std::atomic<bool> done{false};
  std::atomic<unsigned> port{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&] {
      while (!done) {
        unsigned p = port;
        if (!p) {
          std::this_thread::yield();
          continue;
        }
        Client c(p);
        if (c.connected() && c.Send(Post("/soap", "x")) && c.Read().ok) ++answered;
      }
    });
  for (int cycle = 0; cycle < 8; ++cycle) {
    Service s("soap", Echo);
    port = HSV1_GetPort();
    int before = answered;
    xsp_test::WaitFor([&] { return answered >= before + 20; }, std::chrono::seconds(1));
    port = 0;
    EXPECT_EQ(0u, s.Stop());
  }
  done = true;
  for (auto& c : clients) c.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(0u, HSV1_GetPort());
}

TEST_P(Server, SlowClientsAndSlowHandlersDoNotStallOthers) {
  Gate gate;
  Service s("soap", [&](HSV1_request_struct* r) {
    if (Header(r, HSV1_HDR_PATH_INFO) == "/soap/slow") gate.Wait();
    return Echo(r);
  });
  OpenOnExit openOnExit{gate};
  unsigned port = HSV1_GetPort();
  // A client stuck half-way through its headers, one half-way through its
  // body, and more blocked handlers than there are callback threads.
  Client halfHeaders(port);
  ASSERT_TRUE(halfHeaders.Send("GET /soap/x HTTP/1.1\r\nHo"));
  Client halfBody(port);
  ASSERT_TRUE(halfBody.Send("POST /soap/x HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->Send(Get("/soap/slow")));
  }
  ASSERT_TRUE(gate.WaitForWaiting(6));
  for (int i = 0; i < 3; ++i) EXPECT_EQ("GET|/soap/fast||127.0.0.1|17|0|", Fetch(Get("/soap/fast")).body);
  gate.Open();
  for (auto& c : slow) EXPECT_EQ("GET|/soap/slow||127.0.0.1|17|0|", c->Read().body);
  ASSERT_TRUE(halfBody.Send("defghij"));
  EXPECT_EQ("POST|/soap/x||127.0.0.1|17|10|abcdefghij", halfBody.Read().body);
  ASSERT_TRUE(halfHeaders.Send("st: t\r\n\r\n"));
  EXPECT_EQ("GET|/soap/x||127.0.0.1|17|0|", halfHeaders.Read().body);
}

// The requests an inline filter accepts: those whose body says "quick".
// It notes the thread it was asked on, for the callback to compare.
struct InlineFilterLog {
  std::mutex m;
  std::map<HSV1_activity_t, std::thread::id> askedOn;
} gInlineFilterLog;

int QuickBodiesRunInline(const HSV1_request_struct* r, const void* body, uint32_t length) {
  {
    std::lock_guard<std::mutex> l(gInlineFilterLog.m);
    gInlineFilterLog.askedOn[r->activity] = std::this_thread::get_id();
  }
  return std::string(static_cast<const char*>(body), length) == "quick";
}

TEST_P(Server, RequestsTheInlineFilterAcceptsRunOnTheSocketThreadAndOthersMayBlock) {
  Gate gate;
  std::atomic<int> quickOnAskingThread{0}, quickElsewhere{0}, slowOnAskingThread{0}, slowAsked{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    bool quick = Header(r, HSV1_HDR_PATH_INFO) == "/soap/quick";
    bool asked = false, sameThread = false;
    {
      std::lock_guard<std::mutex> l(gInlineFilterLog.m);
      auto it = gInlineFilterLog.askedOn.find(r->activity);
      if (it != gInlineFilterLog.askedOn.end()) {
        asked = true;
        sameThread = it->second == std::this_thread::get_id();
        gInlineFilterLog.askedOn.erase(it);
      }
    }
    if (quick) {
      ++(asked && sameThread ? quickOnAskingThread : quickElsewhere);
    } else {
      if (asked) ++slowAsked;
      if (asked && sameThread) ++slowOnAskingThread;
      gate.Wait();
    }
    return Echo(r);
  });
  OpenOnExit openOnExit{gate};
  ASSERT_EQ(0u, HSV1_SetInlineFilter(s.handle(), QuickBodiesRunInline));
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_SetInlineFilter(s.handle() + 1000, QuickBodiesRunInline));
  unsigned port = HSV1_GetPort();
  auto post = [](const char* path, const std::string& body) {
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Blocked callbacks the filter refused, more than there are callback
  // threads; requests it accepts are still answered meanwhile.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->Send(post("/soap/slow", "slow")));
  }
  ASSERT_TRUE(gate.WaitForWaiting(6));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ("POST|/soap/quick||127.0.0.1|17|5|quick", Fetch(post("/soap/quick", "quick")).body);
  gate.Open();
  for (auto& c : slow) EXPECT_EQ("POST|/soap/slow||127.0.0.1|17|4|slow", c->Read().body);
  // Where requests are handed over (the pool's connections), an accepted
  // one ran on the thread that asked the filter and a refused one did not;
  // a connection with a thread of its own never needs to ask.
  if (std::string(GetParam()) == "pool") {
    EXPECT_EQ(4, quickOnAskingThread.load());
    EXPECT_EQ(6, slowAsked.load());
    EXPECT_EQ(0, slowOnAskingThread.load());
  } else if (std::string(GetParam()) == "thread") {
    EXPECT_EQ(0, slowAsked.load());
    EXPECT_EQ(4, quickElsewhere.load());
  }
  EXPECT_EQ(0u, HSV1_SetInlineFilter(s.handle(), nullptr));
}

TEST_P(Server, DeleteLetsRunningRequestsFinishBeforeListenReturns) {
  Gate gate;
  auto s = std::make_unique<Service>("soap", [&](HSV1_request_struct* r) {
    gate.Wait();
    Answer(r, std::string(100000, 'r'));
    return 0;
  });
  OpenOnExit openOnExit{gate};
  Client c(HSV1_GetPort());
  ASSERT_TRUE(c.Send(Get("/soap")));
  ASSERT_TRUE(gate.WaitForWaiting(1));
  ASSERT_EQ(0u, HSV1_Delete(s->handle()));
  s->MarkDeleted();
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_Delete(s->handle()));
  // Nothing to wait for: the listen must not return, and a short while in
  // which it could have is what this part tests.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(s->returned());  // still serving the running request
  gate.Open();
  Reply r = c.Read();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(100000u, r.body.size());
  EXPECT_TRUE(xsp_test::WaitFor([&] { return s->returned(); }));
  EXPECT_EQ(0u, HSV1_GetPort());
}

TEST_P(Server, ARequestStillArrivingWhenItsServiceIsDeletedIsAnswered) {
  auto s = std::make_unique<Service>("soap", Echo);
  unsigned port = HSV1_GetPort();
  Client c(port);
  // "100 Continue" shows that the server has taken in the head.
  ASSERT_TRUE(c.Send("POST /soap HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  ASSERT_EQ(100, c.Read().status);
  ASSERT_EQ(0u, HSV1_Delete(s->handle()));
  s->MarkDeleted();
  // New requests are refused meanwhile, and told to go away.
  Client late(port);
  ASSERT_TRUE(late.Send(Get("/soap")));
  Reply refused = late.Read();
  EXPECT_EQ(503, refused.status);
  EXPECT_EQ("close", refused.headers["connection"]);
  EXPECT_FALSE(s->returned());
  ASSERT_TRUE(c.Send("wxyz"));
  Reply r = c.Read();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("POST|/soap||127.0.0.1|17|4|wxyz", r.body);
  EXPECT_EQ(0u, s->Stop());
  EXPECT_EQ(0u, HSV1_GetPort());
}

TEST_P(Server, AnAnswerOfAServerThatCannotServeNowClosesTheConnection) {
  Service s("soap", [](HSV1_request_struct* r) {
    if (Header(r, HSV1_HDR_PATH_INFO) == "/soap/busy")
      Answer(r, "busy", HSV1_STC_NO_MEMORY);
    else
      Answer(r, "ok");
    return 0;
  });
  Client c(HSV1_GetPort());
  ASSERT_TRUE(c.Send(Get("/soap/ok")));
  Reply ok = c.Read();
  EXPECT_EQ(200, ok.status);
  EXPECT_EQ(0u, ok.headers.count("connection"));  // kept alive
  ASSERT_TRUE(c.Send(Get("/soap/busy")));
  Reply busy = c.Read();
  EXPECT_EQ(503, busy.status);
  EXPECT_EQ("busy", busy.body);
  EXPECT_EQ("close", busy.headers["connection"]);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_P(Server, AHandlerMayDeleteItsOwnServer) {
  std::atomic<uint32_t> self{0};
  std::atomic<uint32_t> deleteResult{1};
  auto s = std::make_unique<Service>("soap", [&](HSV1_request_struct* r) {
    deleteResult = HSV1_Delete(self);
    Answer(r, "bye");
    return 0;
  });
  self = s->handle();
  s->MarkDeleted();
  EXPECT_EQ("bye", Fetch(Get("/soap")).body);
  EXPECT_EQ(0u, s->Stop());
  EXPECT_EQ(0u, deleteResult.load());
  EXPECT_EQ(0u, HSV1_GetPort());
}

TEST_P(Server, AmbiguousFramingIsRefusedAndRunsNothing) {
  std::atomic<int> calls{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    ++calls;
    return Echo(r);
  });
  const char* requests[] = {
      ("POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n"),
      "POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 3x\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: -3\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nabc",
      "POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
      "POST /soap HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    Client c(HSV1_GetPort());
    ASSERT_TRUE(c.Send(request));
    Reply r = c.Read();
    EXPECT_EQ(400, r.status);
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_EQ(0, calls.load());
}

TEST_P(Server, StrictHeadsGetExactlyOneAnswer) {
  env_.Set("XSP_MAX_BODY", "1000");
  std::atomic<int> calls{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    ++calls;
    return Echo(r);
  });
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"G@T /soap HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GE(T /soap HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /soap HTTP/1.1\r\n\r\n", 400},
      {"GET /soap/xsp.css%00.txt HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {std::string("GET /soap/xsp.css\0.txt HTTP/1.1\r\nHost: t\r\n\r\n", 44), 400},
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 12345678901234567890\r\n\r\nabc", 400},
      {"POST /soap HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      // Announced too large and never sent: refused at once.
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 1001\r\n\r\n", 413},
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 9223372036854775807\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(HSV1_GetPort());
    ASSERT_TRUE(client.Send(c.request));
    std::string all = client.ReadAll();
    EXPECT_EQ(0u, all.find("HTTP/1.1 " + std::to_string(c.status) + " ")) << all;
    EXPECT_EQ(1u, CountOf(all, "HTTP/1.")) << all;
  }
  EXPECT_EQ(0, calls.load());
  // Sound heads are served: HTTP/1.0 needs no Host, a NUL in the query is
  // the handler's business, a method is any token.
  EXPECT_EQ("GET|/x||127.0.0.1|16|0|", Fetch("GET /x HTTP/1.0\r\n\r\n").body);
  EXPECT_EQ("GET|/soap|a=%00|127.0.0.1|17|0|", Fetch(Get("/soap?a=%00")).body);
  EXPECT_EQ("M-SEARCH|/soap||127.0.0.1|17|0|", Fetch("M-SEARCH /soap HTTP/1.1\r\nHost: t\r\n\r\n").body);
}

// A GET of /soap whose head is exactly `size` bytes, padded by one field.
std::string HeadOfSize(size_t size, const std::string& target = "/soap") {
  std::string head = "GET " + target + " HTTP/1.1\r\nHost: t\r\nX-Fill: \r\n\r\n";
  if (size > head.size()) head.insert(head.size() - 4, size - head.size(), 'f');
  return head;
}

TEST_P(Server, RequestHeadsAreServedUpToTheirLimitAndRefusedWithAnAnswerBeyond) {
  const size_t kMaxHead = 2048;
  env_.Set("XSP_HTTP_MAX_HEAD", std::to_string(kMaxHead));
  std::atomic<int> calls{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    ++calls;
    return Echo(r);
  });
  // A head's cost is its bytes and 64 for each of the records the daemon
  // keeps of it (here Host and X-Fill); the cookies' bytes count twice.
  const size_t largest = kMaxHead + hsv::kHeadBookkeeping - 2 * hsv::kHeadRecordBytes;
  const size_t buffer = hsv::ConnectionMemoryFor(kMaxHead);
  std::string cookies = "Cookie: ";
  for (int i = 0; i < 40; ++i) cookies += "c" + std::to_string(i) + "=0123456789abcdef; ";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a head of the limit", HeadOfSize(kMaxHead), 200},
      {"the largest head the buffer leaves room for", HeadOfSize(largest), 200},
      {"one byte more", HeadOfSize(largest + 1), 431},
      // Read whole, with no room left even for the refusal's head.
      {"a head that all but fills the buffer", HeadOfSize(buffer - 2 * hsv::kHeadRecordBytes - 48), 431},
      {"more than the whole buffer", HeadOfSize(buffer + 100), 431},
      {"a request line longer than the buffer", HeadOfSize(0, "/soap/" + std::string(buffer, 'u')), 414},
      {"a head of 1 KiB in forty cookies", Get("/soap", cookies + "\r\n"), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = calls;
    Client client(HSV1_GetPort());
    ASSERT_TRUE(client.Send(c.request));
    if (c.status == 200) {
      EXPECT_EQ(200, client.Read().status);
      EXPECT_EQ(before + 1, calls.load());
      continue;
    }
    // Refused with one answer, and the connection closed.
    std::string all = client.ReadAll();
    EXPECT_EQ(0u, all.find("HTTP/1.1 " + std::to_string(c.status) + " ")) << all.substr(0, 200);
    EXPECT_EQ(1u, CountOf(all, "HTTP/1.")) << all.substr(0, 200);
    EXPECT_EQ(before, calls.load());
  }
  // Kept alive after the largest head, and the next request is served.
  {
    Client client(HSV1_GetPort());
    ASSERT_TRUE(client.Send(HeadOfSize(largest)));
    EXPECT_EQ(200, client.Read().status);
    ASSERT_TRUE(client.Send(Get("/soap/next")));
    EXPECT_EQ("GET|/soap/next||127.0.0.1|17|0|", client.Read().body);
  }
  // A body far larger than the connection's buffer streams through it.
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = (char)('a' + (i * 11) % 26);
  Reply big = Fetch(Post("/soap", body));
  EXPECT_EQ(200, big.status);
  EXPECT_TRUE(big.body == "POST|/soap||127.0.0.1|17|" + std::to_string(body.size()) + "|" + body);
}

TEST_P(Server, ARequestMustArriveWithinTheTotalDeadline) {
  env_.Set("XSP_HTTP_TIMEOUT", "1");
  Service s("soap", Echo);
  unsigned port = HSV1_GetPort();
  // Each byte comes well within the idle time, but the whole request never
  // comes within the deadline: the connection is closed part way.
  Client drip(port);
  std::string request = Get("/soap/", "X-Pad: " + std::string(40, 'p') + "\r\n");
  size_t sent = 0;
  bool refused = false;
  for (; sent < request.size(); ++sent) {
    if (!drip.Send(request.substr(sent, 1))) {
      refused = true;
      break;
    }
    pollfd p{drip.fd(), POLLIN, 0};
    if (poll(&p, 1, 150) > 0) {
      refused = true;
      break;
    }
    // Others are served meanwhile.
    if (sent == 3) { EXPECT_EQ(200, Fetch(Get("/soap")).status); }
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(sent, request.size());
  EXPECT_TRUE(drip.ClosedByServer());
  // The same for a body.
  Client body(port);
  ASSERT_TRUE(body.Send("POST /soap HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n"));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !body.Send("b");
    pollfd p{body.fd(), POLLIN, 0};
    if (poll(&p, 1, 150) > 0) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(body.ClosedByServer());
}

TEST_P(Server, ConnectionsAreLimitedPerClientAndOverall) {
  env_.Set("XSP_HTTP_MAX_CONNECTIONS_PER_CLIENT", "2");
  env_.Set("XSP_HTTP_MAX_CONNECTIONS", "3");
  Gate gate;
  Service s("soap", [&](HSV1_request_struct* r) {
    if (Header(r, HSV1_HDR_PATH_INFO) == "/soap/slow") gate.Wait();
    return Echo(r);
  });
  OpenOnExit openOnExit{gate};
  unsigned port = HSV1_GetPort();
  auto served = [&](Client& c) { return c.Send(Get("/soap")) && c.Read().ok; };
  auto a = std::make_unique<Client>(port, "127.0.0.1");
  auto b = std::make_unique<Client>(port, "127.0.0.1");
  EXPECT_TRUE(served(*b));
  EXPECT_TRUE(served(*a));
  Client third(port, "127.0.0.1");
  EXPECT_FALSE(served(third));
  // A closed connection frees its client's place (once the server has seen
  // it go).
  a.reset();
  EXPECT_TRUE(xsp_test::WaitFor(
      [&] {
        a = std::make_unique<Client>(port, "127.0.0.1");
        return served(*a);
      },
      xsp_test::kWaitDeadline, std::chrono::milliseconds(10)));
  Client other(port, "127.0.0.2");  // another client is still welcome
  EXPECT_TRUE(served(other));
  // Full: the connection idle the longest makes room for a new client.
  Client next(port, "127.0.0.3");
  EXPECT_TRUE(served(next));
  EXPECT_TRUE(b->ClosedByServer());
  // With every connection busy, a new one is refused; the busy ones are
  // answered.
  const std::pair<Client*, const char*> busy[] = {{a.get(), "127.0.0.1"}, {&other, "127.0.0.2"}, {&next, "127.0.0.3"}};
  for (const auto& [c, from] : busy) ASSERT_TRUE(c->Send(Get("/soap/slow")));
  ASSERT_TRUE(gate.WaitForWaiting(3));
  Client refused(port, "127.0.0.4");
  EXPECT_FALSE(served(refused));
  gate.Open();
  for (const auto& [c, from] : busy) EXPECT_EQ("GET|/soap/slow||" + std::string(from) + "|17|0|", c->Read().body);
}

TEST_P(Server, ANewConnectionMustSendItsFirstHeadInTime) {
  env_.Set("XSP_HTTP_HEADER_TIMEOUT", "1");
  Service s("soap", Echo);
  unsigned port = HSV1_GetPort();
  Client kept(port);
  ASSERT_TRUE(kept.Send(Get("/soap/1")));
  ASSERT_TRUE(kept.Read().ok);
  // Well within the request deadline (30 s), but no head within 1 s.
  Client silent(port);
  Client partial(port);
  ASSERT_TRUE(partial.Send("GET /soap HTTP/1.1\r\nHo"));
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(partial.ClosedByServer());
  // The kept-alive connection has been idle longer than that by now and is
  // still served: the head time is for a connection's first request.
  ASSERT_TRUE(kept.Send(Get("/soap/2")));
  EXPECT_EQ("GET|/soap/2||127.0.0.1|17|0|", kept.Read().body);
}

// Resets the peak resident memory (Linux).
bool ResetPeakResident() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

// Reads one answer without keeping its body: its status and body size.
std::pair<int, uint64_t> Drain(unsigned port, const std::string& request) {
  Client c(port);
  if (!c.Send(request)) return {0, 0};
  return c.ReadCountingBody();
}

TEST_P(Server, LargeAnswersAreSentWholeWithoutBeingHeldInMemory) {
  env_.Set("XSP_HTTP_SPOOL_THRESHOLD", "65536");
  const uint32_t kPiece = 64 << 10;
  static char piece[64 << 10];
  for (uint32_t i = 0; i < kPiece; ++i) piece[i] = (char)('a' + i % 26);
  Service s("soap", [&](HSV1_request_struct* r) {
    uint32_t pieces = (uint32_t)atoi(Header(r, HSV1_HDR_QUERY_STRING).c_str());
    HSV1_Response(r->activity, HSV1_STC_OK, 0, nullptr);
    HSV1_CreateEntity(r->activity, HSV1_MEDIA_OTHER, 0);
    for (uint32_t i = 0; i < pieces; ++i)
      if (HSV1_Put(r->activity, piece, kPiece) != 0) return 8;
    return 0;
  });
  unsigned port = HSV1_GetPort();
  // Just below, at and past the threshold the bytes are the same.
  for (int pieces : {0, 1, 2, 5}) {
    Reply r = Fetch(Get("/soap?" + std::to_string(pieces)));
    ASSERT_EQ(200, r.status) << pieces;
    ASSERT_EQ((size_t)pieces * kPiece, r.body.size());
    for (int i = 0; i < pieces; ++i) EXPECT_EQ(0, memcmp(r.body.data() + (size_t)i * kPiece, piece, kPiece));
  }
  // Four answers of 32 MiB at once: the server holds none of them whole.
  // They are spooled to the temporary directory, so keep them small enough
  // for a machine with little disk.
  if (!ResetPeakResident()) GTEST_SKIP() << "no peak resident reset here";
  long before = xsp_test::ProcessStatusKiB(getpid(), "VmRSS:");
  std::vector<std::thread> clients;
  std::atomic<int> whole{0};
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      auto [status, size] = Drain(port, Get("/soap?512"));
      if (status == 200 && size == 512ull * kPiece) ++whole;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(4, whole.load());
  long growth = xsp_test::ProcessStatusKiB(getpid(), "VmHWM:") - before;
  EXPECT_LT(growth, 24 * 1024) << "peak resident memory grew by " << growth << " KiB";
}

// An answer made of bytes copied in (HSV1_Put) and blocks handed over
// whole (HSV1_PutBlock), told by the query: "c300,b40000,c60" copies 300
// bytes, hands over a block of 40000, copies 60. Piece i of an answer is
// made of its own bytes, so that one out of order or twice shows.
std::string PieceBytes(size_t index, size_t length) {
  std::string bytes(length, '\0');
  for (size_t j = 0; j < length; ++j) bytes[j] = (char)('a' + (index * 7 + j) % 26);
  return bytes;
}

std::vector<std::pair<char, size_t>> PiecesOf(const std::string& query) {
  std::vector<std::pair<char, size_t>> pieces;
  size_t at = 0;
  while (at < query.size()) {
    size_t end = query.find(',', at);
    if (end == std::string::npos) end = query.size();
    pieces.emplace_back(query[at], (size_t)std::stoul(query.substr(at + 1, end - at - 1)));
    at = end + 1;
  }
  return pieces;
}

TEST_P(Server, BlocksHandedOverGoOutInOrderWithTheBytesPutAroundThem) {
  env_.Set("XSP_HTTP_SPOOL_THRESHOLD", "65536");
  std::mutex seenLock;
  std::map<std::string, uint64_t> summaryBytes;
  std::map<std::string, uint32_t> lastStatus;
  Service s("soap", [&](HSV1_request_struct* r) {
    const std::string query = Header(r, HSV1_HDR_QUERY_STRING);
    HSV1_sendhdr_struct id{HSV1_HDR_REQUEST_ID, 4, "r-42"};
    HSV1_Response(r->activity, HSV1_STC_OK, 1, &id);
    HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, 0);
    uint32_t rc = 0;
    const auto pieces = PiecesOf(query);
    for (size_t i = 0; i < pieces.size() && rc == 0; ++i) {
      const std::string bytes = PieceBytes(i, pieces[i].second);
      if (pieces[i].first == 'c') {
        rc = HSV1_Put(r->activity, bytes.data(), (uint32_t)bytes.size());
      } else {
        char* block = bytes.empty() ? nullptr : static_cast<char*>(malloc(bytes.size()));
        if (block) memcpy(block, bytes.data(), bytes.size());
        rc = HSV1_PutBlock(r->activity, block, (uint32_t)bytes.size());
      }
    }
    uint32_t code = 0;
    uint64_t bytes = 0;
    HSV1_GetAnswerSummary(r->activity, &code, &bytes);
    std::lock_guard<std::mutex> hold(seenLock);
    summaryBytes[query] = bytes;
    lastStatus[query] = rc;
    return 0;
  });
  // Held whole in memory (one block alone, blocks between copied bytes,
  // several blocks), then past the threshold of 64 KiB: a block that
  // crosses it and one that takes the blocks before it along to the spool
  // file.
  const char* cases[] = {"b40000",         "c300,b40000",     "c300,b40000,c60", "b1000,b2000,c5,b3000",
                         "c10,b0,c10",     "c300,b70000,c60", "b40000,b40000",   "b40000,c40000,b100"};
  for (const char* query : cases) {
    std::string expected;
    const auto pieces = PiecesOf(query);
    for (size_t i = 0; i < pieces.size(); ++i) expected += PieceBytes(i, pieces[i].second);
    for (bool head : {false, true}) {
      Reply r = Fetch((head ? "HEAD" : "GET") + Get("/soap?" + std::string(query)).substr(3), head);
      ASSERT_EQ(200, r.status) << query;
      EXPECT_EQ(std::to_string(expected.size()), r.headers["content-length"]) << query;
      EXPECT_EQ("r-42", r.headers["x-request-id"]) << query;
      EXPECT_EQ(head ? std::string() : expected, r.body) << query << (head ? " (HEAD)" : "");
    }
    std::lock_guard<std::mutex> hold(seenLock);
    EXPECT_EQ(expected.size(), summaryBytes[query]) << query;
    EXPECT_EQ(0u, lastStatus[query]) << query;
  }
  // Kept-alive: answers of blocks one after another on one connection.
  Client c(HSV1_GetPort());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(Get("/soap?c300,b40000,c60")));
    Reply r = c.Read();
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(40360u, r.body.size());
  }
}

TEST_P(Server, ABlockThatCannotBeSpooledMakesTheAnswerUnavailable) {
  env_.Set("XSP_HTTP_SPOOL_THRESHOLD", "65536");
  env_.Set("XSP_HTTP_SPOOL_DIR", "/nonexistent/xsp-spool");
  std::atomic<uint32_t> rc{0};
  std::atomic<uint32_t> afterFile{0};
  Service s("soap", [&](HSV1_request_struct* r) {
    HSV1_Response(r->activity, HSV1_STC_OK, 0, nullptr);
    HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, 0);
    if (Header(r, HSV1_HDR_QUERY_STRING) == "file") {
      int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
      HSV1_PutFile(r->activity, empty, 0, 0);
      close(empty);
      // Refused, and the block is the server's to free all the same.
      afterFile = HSV1_PutBlock(r->activity, malloc(16), 16);
      return 0;
    }
    HSV1_Put(r->activity, "head", 4);
    rc = HSV1_PutBlock(r->activity, calloc(70000, 1), 70000);
    return 0;
  });
  Reply r = Fetch(Get("/soap"));
  EXPECT_EQ(503, r.status);
  EXPECT_EQ(HSV1_RC_NO_MEMORY, rc.load());
  EXPECT_EQ(200, Fetch(Get("/soap?file")).status);
  EXPECT_EQ(HSV1_RC_SEQUENCE, afterFile.load());
}

// The sanitizers bring heaps of their own, which the C library's trim does
// not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XSP_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define XSP_TEST_SANITIZER_HEAP 1
#endif
#endif

// A request that leaves much free memory inside its thread's heap arena
// (here 32 MiB freed below a block it keeps): once requests pause, the
// server gives that memory back to the system.
TEST_P(Server, FreeHeapMemoryGoesBackOnceRequestsPause) {
#ifdef XSP_TEST_SANITIZER_HEAP
  GTEST_SKIP() << "the sanitizer's heap is not the C library's";
#endif
  if (std::string(GetParam()) != "pool")
    GTEST_SKIP() << "a single request of the other modes runs on a thread that ends with its connection";
  constexpr size_t kBlock = 4096, kBlocks = 8192;
  std::vector<void*> kept;
  std::mutex keptLock;
  Service s("soap", [&](HSV1_request_struct* r) {
    std::vector<void*> blocks(kBlocks);
    for (void*& b : blocks) {
      b = malloc(kBlock);
      if (b) memset(b, 1, kBlock);
    }
    // A block above them keeps the freed space from being the arena's top,
    // which the heap would give back by itself.
    void* pin = malloc(64);
    for (void* b : blocks) free(b);
    {
      std::lock_guard<std::mutex> hold(keptLock);
      kept.push_back(pin);
    }
    Answer(r, "done");
    return 0;
  });
  long before = xsp_test::ProcessStatusKiB(getpid(), "VmRSS:");
  if (before < 0) GTEST_SKIP() << "no resident memory figure here";
  EXPECT_EQ(200, Fetch(Post("/soap", "x")).status);
  long after = xsp_test::ProcessStatusKiB(getpid(), "VmRSS:");
  EXPECT_TRUE(xsp_test::WaitFor([&] { return xsp_test::ProcessStatusKiB(getpid(), "VmRSS:") < after - 16 * 1024; },
                                std::chrono::seconds(20)))
      << "resident memory stayed at " << xsp_test::ProcessStatusKiB(getpid(), "VmRSS:") << " KiB after the request ("
      << before << " KiB before it, " << after << " KiB after it)";
  for (void* p : kept) free(p);
}

TEST_P(Server, AFileIsSentFromItsDescriptor) {
  char path[] = "/tmp/xsp-hsv-file-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const std::string content = "0123456789abcdefghij";
  ASSERT_EQ((ssize_t)content.size(), write(fd, content.data(), content.size()));
  std::map<std::string, uint32_t> seen;
  Service s("soap", [&](HSV1_request_struct* r) {
    HSV1_Response(r->activity, HSV1_STC_OK, 0, nullptr);
    HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, 0);
    std::string q = Header(r, HSV1_HDR_QUERY_STRING);
    if (q == "put-first") {
      HSV1_Put(r->activity, "x", 1);
      seen[q] = HSV1_PutFile(r->activity, fd, 0, 3);
    } else {
      seen["file"] = HSV1_PutFile(r->activity, fd, 5, 10);
      seen["put-after"] = HSV1_Put(r->activity, "x", 1);
      seen["bad"] = HSV1_PutFile(r->activity, -1, 0, 1);
    }
    return 0;
  });
  Reply r = Fetch(Get("/soap/f"));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("56789abcde", r.body);
  EXPECT_EQ("10", r.headers["content-length"]);
  EXPECT_EQ("x", Fetch(Get("/soap/f?put-first")).body);
  EXPECT_EQ(0u, seen["file"]);
  EXPECT_EQ(HSV1_RC_SEQUENCE, seen["put-after"]);
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, seen["bad"]);
  EXPECT_EQ(HSV1_RC_SEQUENCE, seen["put-first"]);
  // The descriptor stays the caller's.
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
  close(fd);
}

TEST(ServerCalls, MisuseIsRefusedWithAStatus) {
  Env env;
  env.Set("XSP_HTTP_PORT", "0");
  uint32_t h = 0, h2 = 0;
  auto nothing = [](HSV1_request_struct*) { return 0; };
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_New(nullptr, "a", nothing, nullptr, 0, 0));
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_New(&h, nullptr, nothing, nullptr, 0, 0));
  EXPECT_EQ(HSV1_RC_BAD_PARAMETER, HSV1_New(&h, "a", nullptr, nullptr, 0, 0));
  ASSERT_EQ(0u, HSV1_New(&h, "dup", nothing, nullptr, 0, 0));
  EXPECT_EQ(HSV1_RC_DUPLICATE, HSV1_New(&h2, "DUP", nothing, nullptr, 0, 0));
  // Deleted before it listens: the listen returns at once, ended as by
  // the delete; a handle never given out is refused.
  EXPECT_EQ(0u, HSV1_Delete(h));
  EXPECT_EQ(0u, HSV1_Listen(h, 0));
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_Listen(0, 0));
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_Listen(h + 1000000, 0));
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_Delete(h));
  EXPECT_EQ(HSV1_RC_BAD_HANDLE, HSV1_PublishService(h, 0, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(0u, HSV1_GetPort());
  // Per-request calls outside a callback.
  uint32_t v = 0;
  EXPECT_EQ(HSV1_RC_BAD_ACTIVITY, HSV1_Put(0, "x", 1));
  EXPECT_EQ(HSV1_RC_BAD_ACTIVITY, HSV1_ActivityOptions(0, 4, nullptr, &v));
  EXPECT_STREQ("", HSV1_GetHeader(nullptr, HSV1_HDR_PATH_INFO));
  // A host name is resolved.
  {
    env.Set("XSP_HTTP_ADDRESS", "localhost");
    Service named("named", nothing);
    EXPECT_NE(0u, HSV1_GetPort());
    env.Set("XSP_HTTP_ADDRESS", "127.0.0.1");
  }
  // A port that is taken makes the listen fail with a status.
  Service first("one", nothing);
  ASSERT_NE(0u, HSV1_GetPort());
  unsigned taken = HSV1_GetPort();
  first.Stop();
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)taken);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(blocker, (sockaddr*)&a, sizeof a));
  ASSERT_EQ(0, listen(blocker, 1));
  env.Set("XSP_HTTP_PORT", std::to_string(taken));
  ASSERT_EQ(0u, HSV1_New(&h, "busy", nothing, nullptr, 0, 0));
  EXPECT_EQ(HSV1_RC_LISTEN_FAILED, HSV1_Listen(h, 0));
  EXPECT_EQ(0u, HSV1_Delete(h));
  close(blocker);
}

TEST(ServerCalls, PerRequestCallsCheckTheirOrder) {
  Env env;
  env.Set("XSP_HTTP_PORT", "0");
  std::map<std::string, uint32_t> seen;
  Service s("soap", [&](HSV1_request_struct* r) {
    uint32_t option = 0, entity = 0, length = 0, n = 4;
    char buf[8];
    seen["get before open"] = HSV1_Get(r->activity, buf, &n);
    seen["put before start"] = HSV1_Put(r->activity, "x", 1);
    seen["entity before start"] = HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, 0);
    uint32_t three = 3;
    HSV1_ActivityOptions(r->activity, 4, &three, nullptr);
    HSV1_ActivityOptions(r->activity, 4, nullptr, &option);
    seen["option"] = option;
    seen["open"] = HSV1_OpenEntity(r->activity, &entity, &length);
    seen["length"] = length;
    n = 4;
    HSV1_Get(r->activity, buf, &n);
    seen["first read"] = n;
    n = 4;
    HSV1_Get(r->activity, buf, &n);
    seen["second read"] = n;
    n = 4;
    HSV1_Get(r->activity, buf, &n);
    seen["at end"] = n;
    Answer(r, "ok");
    return 0;
  });
  EXPECT_EQ("ok", Fetch(Post("/soap", "abcdef")).body);
  EXPECT_EQ(HSV1_RC_NO_ENTITY, seen["get before open"]);
  EXPECT_EQ(HSV1_RC_SEQUENCE, seen["put before start"]);
  EXPECT_EQ(HSV1_RC_SEQUENCE, seen["entity before start"]);
  EXPECT_EQ(3u, seen["option"]);
  EXPECT_EQ(0u, seen["open"]);
  EXPECT_EQ(6u, seen["length"]);
  EXPECT_EQ(4u, seen["first read"]);
  EXPECT_EQ(2u, seen["second read"]);
  EXPECT_EQ(0u, seen["at end"]);
}

}  // namespace
