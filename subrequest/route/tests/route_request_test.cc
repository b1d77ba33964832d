// QX_Redirect against a canned peer: a failing element leaves the next
// to be forwarded, and a request that has passed four gateways is not
// forwarded again.
#include "subrequest/route/route_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "request/tests/hub_fixture.h"

// The static members of the fixture's environment need one definition in the test program.
std::string HubStoreEnvironment::dir;
WSQL_Hub* HubStoreEnvironment::hubx = nullptr;
WSQL_Hub* HubStoreEnvironment::hubv = nullptr;
WSQL_Hub* HubStoreEnvironment::ghost = nullptr;
WSQL_Hub* HubStoreEnvironment::hubold = nullptr;

namespace {

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new HubStoreEnvironment);

// Answers every connection with one SOAP answer and counts the requests.
class CannedPeer {
 public:
  // Port 0 lets the kernel pick a free port, and getsockname reads it back for url(). The thread
  // starts last, once the socket listens and port_ is set. If a step fails, no thread is started
  // and port_ stays 0.
  CannedPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const std::string body = "<SOAP-ENV:Envelope><SOAP-ENV:Body><peer/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
      for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails once the destructor shuts the listener down, which ends the thread.
        if (fd < 0) return;
        std::string in;
        char buffer[4096];
        // Reads until the headers and the whole body are in, as one read may return only a part.
        // With the blank line at offset 100 and a Content-Length of 50, the request is complete at
        // 100 + 4 + 50 = 154 bytes. The 16 is the length of "Content-Length: ".
        for (;;) {
          size_t end = in.find("\r\n\r\n");
          if (end != std::string::npos) {
            size_t at = in.find("Content-Length: ");
            size_t want = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
            if (in.size() >= end + 4 + want) break;
          }
          ssize_t n = read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          in.append(buffer, size_t(n));
        }
        // Counted before the answer goes out, so a test that has its answer already sees the
        // request in requests().
        ++requests_;
        (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(fd);
      }
    });
  }
  ~CannedPeer() {
    // The order matters: shutdown wakes the blocked accept4, join waits for the thread, and only
    // then is the descriptor closed, so the thread cannot use a number that has been given out
    // again.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }
  int requests() const { return requests_.load(); }

 private:
  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

const char kEnvelope[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<QX_Get><object>OS_CPU</object></QX_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Runs one QX_Redirect message from parsing to output in its constructor. The server and document
// are members, so output and fault can be read after the request object is gone.
struct RouteRun {
  WSQL_CaptureServer server;
  XSP_XML document;
  int rc = -1;
  RouteRun(const std::string& requests, const std::string& hops = "") {
    std::string body = soap("<QX_Redirect>" + requests + "</QX_Redirect>");
    EXPECT_EQ(0, document.parseMessage(body.data(), body.size()));
    // An empty hops leaves the header out altogether, which is the case of a request straight from
    // a client.
    if (!hops.empty()) server.setRequestHeader(HSV1_HDR_XSP_HOPS, hops);
    WSQL_RouteRequest request(HubStoreEnvironment::hubx, &server, &document);
    rc = request.processRequest();
  }
  std::string output() const {
    WSQL_ResponseBuffer* b = server.getBuffer();
    return b && b->getBuffer() ? std::string(b->getBuffer(), b->getLength()) : std::string();
  }
  std::string detail() const { return server.getFaultDetail() ? server.getFaultDetail() : ""; }
};

// The first element has no endpoint and the second has one but no envelope, so neither reaches the
// peer; the third does, hence one request. The fault expected is that of the first element: the
// second failure does not replace it.
TEST(RouteRequest, AFailingElementLeavesTheNextToBeForwarded) {
  CannedPeer peer;
  RouteRun run("<request>" + std::string(kEnvelope) + "</request>" + "<request endpoint=\"" + peer.url() + "\"><x/></request>" +
               "<request endpoint=\"" + peer.url() + "\">" + kEnvelope + "</request>");
  EXPECT_EQ(0, run.rc);
  EXPECT_EQ("No endpoint attribute specified for QX_Redirect request.", fault(run.server));
  EXPECT_EQ(1, peer.requests());
  EXPECT_EQ("<peer/>", run.output());
}

TEST(RouteRequest, FourHopsAreTheMost) {
  CannedPeer peer;
  const std::string routed = "<request endpoint=\"" + peer.url() + "\">" + kEnvelope + "</request>";
  struct Case {
    const char* hops;
    bool forwarded;
  } cases[] = {{"", true}, {"0", true}, {"3", true}, {"4", false}, {"9", false}, {"x", false}, {"-1", false}};
  // One peer serves all the cases, so its count adds up: it reaches 3 after "3" and must stay
  // there for the refused ones.
  int sent = 0;
  for (const Case& c : cases) {
    RouteRun run(routed, c.hops);
    EXPECT_EQ(0, run.rc) << c.hops;
    if (c.forwarded) {
      ++sent;
      EXPECT_EQ("<peer/>", run.output()) << c.hops;
      EXPECT_EQ("", fault(run.server)) << c.hops;
    } else {
      EXPECT_EQ("Unable to redirect SOAP request.", fault(run.server)) << c.hops;
      // Position 0 means the detail begins with the endpoint, which is short enough here to be
      // shown uncut.
      EXPECT_EQ(0u, run.detail().find(peer.url())) << run.detail();
      EXPECT_EQ("", run.output()) << c.hops;
    }
    EXPECT_EQ(sent, peer.requests()) << c.hops;
  }
}

}  // namespace
