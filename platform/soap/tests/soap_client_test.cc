// The SOAP client calls only allowed endpoints, says how many hops a
// request has taken, keeps its connection between posts of one thread and
// gives up on a silent peer at its time-out.
#include "platform/soap/soap_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/loopback_listener.h"

namespace {

// Runs the check directly on pairs of endpoint and allow list. The "evil" host fails because it
// has a dot where the loopback prefix has its colon. The file and ftp rows list their own scheme
// as allowed, so their refusal shows that the scheme check does not depend on the list. In the row
// with two URLs joined by a comma, only the allow list is split, so the endpoint still begins with
// the host that is not listed.
TEST(SoapClient, CallsOnlyAllowedHttpEndpoints) {
  const std::string loopback = xsp_soap::kDefaultRouteAllow;
  struct Case {
    const char* endpoint;
    std::string allow;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8480/soap/", loopback, true},
      {"http://LOCALHOST:9000/", loopback, true},
      {"http://10.0.0.1:8480/soap/", loopback, false},
      {"http://127.0.0.1.evil.example:80/", loopback, false},
      {"http://127.0.0.1:80@evil.example/", loopback, false},  // user information hides the host
      {"http://127.0.0.1:8480/ soap", loopback, false},
      {"http://127.0.0.1:8480/\r\nX: y", loopback, false},
      {"file:///etc/passwd", "file:", false},
      {"ftp://127.0.0.1:21/", "ftp://", false},
      {"https://gw.example:8443/soap/", "https://gw.example:8443/", true},
      {"https://gw.example:8443/soap/", "", false},
      {"http://a.example/,http://b.example/", "http://b.example/", false},
      {"http://b.example/soap", "http://a.example/, http://b.example/", true},
      {"not a url", "not", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(c.allowed, xsp_soap::EndpointAllowed(c.endpoint, c.allow, &why)) << c.endpoint;
    // Each refusal must also give a reason, since Send puts it in its trace.
    if (!c.allowed) {
      EXPECT_FALSE(why.empty()) << c.endpoint;
    }
  }
}

// Answers every request of every connection with the same SOAP answer,
// keeping connections open, and records each request's head.
class KeptAliveServer {
 public:
  // Without a listener no thread is started; the destructor's joinable test covers that case. The
  // thread starts in the body, when the members declared after acceptor_ are built too.
  KeptAliveServer() {
    listener_ = xsp_test::ListenOnLoopback(8, &port_);
    if (listener_ < 0) return;
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The order matters. Shutting the listener down wakes the blocked accept, and once the acceptor
  // is joined nobody adds to fds_ or connections_, so both can be walked without a lock. The
  // descriptors are closed only after their threads have ended, so that no thread reads from a
  // number that has been given out again.
  ~KeptAliveServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    close(listener_);
    // The client keeps its connections open: end them so their threads return.
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (std::thread& t : connections_) t.join();
    for (int fd : fds_) close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap/"; }
  int accepted() const { return accepted_.load(); }
  // Returns a copy made under the lock, as the connection threads may still be adding heads.
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      // Only descriptors listed here are shut down by the destructor; one left out would keep its
      // thread in read and block the join.
      fds_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Collects bytes until a head and its whole body are there, answers, removes that request and
  // looks again. One read may bring part of a request or more than one, so the text left over
  // stays in the buffer for the next round.
  void Serve(int fd) {
    std::string in;
    char buffer[4096];
    for (;;) {
      size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = in.substr(0, end);
        size_t at = head.find("Content-Length: ");
        // The 16 is the length of "Content-Length: " with its blank; strtoul then stops at the end
        // of the digits. A head without the field counts as having no body.
        size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
        // The 4 is the blank line's "\r\n\r\n". With a body of 3000 bytes and a head of 200, the
        // request is whole at 3204 bytes.
        if (in.size() >= end + 4 + length) {
          {
            // Recorded before the answer goes out, so a test whose Send has returned finds the
            // head in heads().
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(head);
          }
          in.erase(0, end + 4 + length);
          const std::string body = "<SOAP-ENV:Envelope><SOAP-ENV:Body><ok/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
          // The length tells the client where the answer ends; without it the client would have to
          // wait for the connection to close.
          std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
          if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) break;
          // Goes back to the buffer before reading, as the next request may already be there.
          continue;
        }
      }
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      in.append(buffer, size_t(n));
    }
  }

  int listener_ = -1;
  unsigned port_ = 0;
  // Atomic because the destructor sets it while the acceptor thread reads it.
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
  std::vector<int> fds_;                  // likewise
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Two posts with different hop counts go to one server, which then shows what was sent and over
// how many connections. A third goes through the C entry and checks its buffer.
TEST(SoapClient, PostsTextXmlWithHopsOverOneKeptConnection) {
  KeptAliveServer server;
  const std::string envelope(3000, 'x');  // long enough that a client would otherwise wait for "100 Continue"
  for (int hops : {1, 3}) {
    std::string answer, why;
    ASSERT_EQ(0, xsp_soap::Send(server.url(), envelope.data(), envelope.size(), hops, &answer, &why)) << why;
    EXPECT_NE(answer.find("<ok/>"), std::string::npos);
  }
  std::vector<std::string> heads = server.heads();
  ASSERT_EQ(2u, heads.size());
  EXPECT_EQ(0u, heads[0].find("POST /soap/ HTTP/1.1"));
  EXPECT_NE(heads[0].find("Content-Type: text/xml"), std::string::npos);
  // The line end pins the whole value, so a count of 10 would not pass for 1.
  EXPECT_NE(heads[0].find("X-XSP-Hops: 1\r\n"), std::string::npos);
  EXPECT_NE(heads[1].find("X-XSP-Hops: 3"), std::string::npos);
  EXPECT_EQ(heads[0].find("Expect:"), std::string::npos);
  // Two requests but one accept: the second post used the first one's connection.
  EXPECT_EQ(1, server.accepted());

  char* answer = nullptr;
  uint32_t length = 0;
  // The flags value is arbitrary, as the entry ignores it. The buffer belongs to the caller, hence
  // the free below.
  ASSERT_EQ(0, XSP1_SoapRequest(server.url().c_str(), "<e/>", 4, &answer, &length, 256));
  EXPECT_EQ(std::string(answer, length).find("<ok/>") != std::string::npos, true);
  EXPECT_EQ('\0', answer[length]);
  std::free(answer);
}

TEST(SoapClient, RefusedAndSilentPeersEndWithTheReason) {
  // A listener that never accepts: the connection is made, no answer comes.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind; getsockname reads it back for the
  // URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // From here the system completes connections by itself, up to the backlog, so the client
  // connects although accept is never called.
  ASSERT_EQ(0, listen(silent, 4));
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/soap/";

  // Without this the silent peer would hold the test for the default 30 seconds.
  xsp_test::ScopedEnv timeout("XSP_ROUTE_TIMEOUT", "1");
  struct Case {
    std::string endpoint;
    int status;
  } cases[] = {
      {silentUrl, 8},
      {"http://127.0.0.1:1/soap/", 8},  // nobody listens
      {"http://192.0.2.1:80/soap/", 6},  // not allowed: nothing is sent
  };
  // The statuses tell a failed exchange (8) from a refused endpoint (6). In both cases the reason
  // is filled in and the answer stays empty, because Send stores it only after a whole exchange.
  for (const Case& c : cases) {
    std::string answer, why;
    EXPECT_EQ(c.status, xsp_soap::Send(c.endpoint, "<e/>", 4, 1, &answer, &why)) << c.endpoint;
    EXPECT_FALSE(why.empty()) << c.endpoint;
    EXPECT_TRUE(answer.empty()) << c.endpoint;
  }
  close(silent);
}

// An https endpoint is called with TLS: a peer that speaks plain HTTP on
// it fails the handshake, and no answer is taken.
TEST(SoapClient, HttpsEndpointsAreCalledOverTls) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 1));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  // Written by the server thread and read here only after the join, so it needs no lock.
  std::string received;
  // Answers whatever comes first in plain HTTP.
  std::thread plain([&] {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) received.assign(buffer, size_t(n));
    // The array's size counts its closing NUL, which is not part of the answer.
    const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    (void)!send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    close(fd);
  });
  // The default list holds only http prefixes, so without this the endpoint would be refused with
  // 6 before any connection.
  xsp_test::ScopedEnv allow("XSP_ROUTE_ALLOW", "https://127.0.0.1:");
  std::string answer, why;
  EXPECT_EQ(8, xsp_soap::Send("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/soap/", "<e/>", 4, 1,
                              &answer, &why));
  plain.join();
  close(listener);
  EXPECT_TRUE(answer.empty());
  EXPECT_NE(why.find("SSL"), std::string::npos) << why;
  // The envelope must not have gone out before the handshake, so the first bytes received may not
  // hold the request line.
  EXPECT_EQ(received.find("POST"), std::string::npos) << "nothing was posted in the clear";
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(0x16, static_cast<unsigned char>(received[0])) << "a TLS handshake record came first";
}

// A thread remembers the endpoint it checked last: a change of the allow
// list between two posts to the same endpoint still decides the second.
TEST(SoapClient, AnAllowListChangedBetweenPostsDecidesTheNextPost) {
  KeptAliveServer server;
  std::string answer, why;
  ASSERT_EQ(0, xsp_soap::Send(server.url(), "<e/>", 4, 1, &answer, &why)) << why;
  {
    xsp_test::ScopedEnv allow("XSP_ROUTE_ALLOW", "http://192.0.2.1:");
    // Send leaves answer alone when it refuses, so the first post's text must go for the check
    // below to mean anything.
    answer.clear();
    EXPECT_EQ(6, xsp_soap::Send(server.url(), "<e/>", 4, 1, &answer, &why));
    EXPECT_NE(why.find("XSP_ROUTE_ALLOW"), std::string::npos) << why;
    EXPECT_TRUE(answer.empty());
  }
  why.clear();
  // The same endpoint again under the first list: the remembered refusal must not outlive the list
  // it was made with.
  ASSERT_EQ(0, xsp_soap::Send(server.url(), "<e/>", 4, 1, &answer, &why)) << why;
  // Three posts were made, and the server saw the first and the third.
  EXPECT_EQ(2u, server.heads().size()) << "the refused post sent nothing";
}

// The server's body has 75 bytes, well over the bound of 10. The whole post then fails with 8
// instead of handing back a shortened answer, and the reason names the bound.
TEST(SoapClient, TooLongAnAnswerIsRefused) {
  KeptAliveServer server;
  xsp_test::ScopedEnv bound("XSP_ROUTE_MAX_ANSWER", "10");
  std::string answer, why;
  EXPECT_EQ(8, xsp_soap::Send(server.url(), "<e/>", 4, 1, &answer, &why));
  EXPECT_NE(why.find("longer than 10"), std::string::npos) << why;
}

}  // namespace
