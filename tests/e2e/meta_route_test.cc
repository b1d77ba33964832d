// QX_Redirect over real HTTP: a gateway forwards envelopes to a second
// gateway started for the test, and writes the body of each answer into its
// own; a silent, refused or disallowed endpoint ends in a client fault that
// names it, and gateways that route to each other stop after four hops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Sends QX_Redirect requests to a routing gateway and checks what comes back from the endpoints
// they name. Inner, Routed and Redirect build a request from the inside out: a query in an
// envelope, the envelope in an element with its endpoint, and those elements in the method. The
// router belongs to this suite and has a short time-out; the peer is the shared demo gateway,
// which the suite doesn't stop. CannedServer and TakenPort stand in for peers that answer with
// something other than SOAP or not at all.
const char kProcessNames[] = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>";
const char kProcessOwners[] = "<QX_Get><object>OS_Process</object><attribute>Owner</attribute></QX_Get>";

// An envelope as it stands inside a routed element (no XML declaration).
std::string Inner(const std::string& method) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" + method +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The endpoint goes into the attribute unescaped, so it must not contain a quote or an ampersand.
std::string Routed(const std::string& endpoint, const std::string& method) {
  return "<request endpoint=\"" + endpoint + "\">" + Inner(method) + "</request>";
}

std::string Redirect(const std::string& requests) { return Envelope("<QX_Redirect>" + requests + "</QX_Redirect>"); }

// Any HTTP status will do as long as there was an answer; status 0 is reported with the transport
// error. The vectors require exactly one faultcode and one faultstring.
void ExpectClientFault(const HttpResult& r, const std::string& faultstring) {
  ASSERT_NE(0, r.status) << r.curlError;
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(r.body, "faultcode")) << r.body;
  EXPECT_EQ(std::vector<std::string>{faultstring}, ElementTexts(r.body, "faultstring")) << r.body;
}

// Gives an empty string when there is no detail, so a search in it fails the expectation instead
// of reading past an empty vector.
std::string Detail(const HttpResult& r) {
  std::vector<std::string> details = ElementTexts(r.body, "detail");
  return details.empty() ? std::string() : details[0];
}

// Answers every connection with one canned HTTP answer.
class CannedServer {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname then reads back for url(). The
  // socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns. If the setup fails, no thread runs and the port stays 0.
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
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
      for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept fails once the destructor has shut the listener down, and this is how the thread
        // ends.
        if (fd < 0) return;
        std::string in;
        char buffer[4096];
        // The whole request: its head and the announced body.
        for (;;) {
          size_t end = in.find("\r\n\r\n");
          if (end != std::string::npos) {
            // The name is matched with this exact spelling, and the number starts 16 characters
            // further on. With the blank line at 100 and a length of 5, reading stops at 109
            // bytes: 100, 4 for the blank line, 5 for the body. Without the header the head alone
            // is enough.
            size_t at = in.find("Content-Length: ");
            size_t want = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
            if (in.size() >= end + 4 + want) break;
          }
          ssize_t n = read(fd, buffer, sizeof buffer);
          // A peer that closes early or fails ends the reading, and the answer is sent all the
          // same.
          if (n <= 0) break;
          in.append(buffer, size_t(n));
        }
        (void)!send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        close(fd);
      }
    });
  }
  ~CannedServer() {
    // The order matters: shutdown wakes the thread from accept, join waits until it no longer uses
    // the descriptor, and only then is it closed. Closing first could leave the thread waiting or
    // hand it a reused descriptor.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/soap"; }

 private:
  std::string answer_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

class MetaRoute : public ::testing::Test {
 protected:
  // One router serves the whole suite. release() hands ownership to the static pointer, and
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    // The routing gateway gives up on a silent peer after two seconds.
    router_ = StartDemo({"XSP_ROUTE_TIMEOUT=2"}).release();
  }
  static void TearDownTestSuite() {
    // Stopped only if it came up; the exit code then has to be 0, so a gateway that crashes on its
    // way out fails the suite.
    if (router_ && router_->up) {
      int rc = router_->server.Stop();
      EXPECT_EQ(0, rc) << "the gateway did not stop cleanly:\n" << router_->server.errors();
    }
    delete router_;
    router_ = nullptr;
  }
  static DemoInstance* router_;
};
DemoInstance* MetaRoute::router_ = nullptr;

TEST_F(MetaRoute, TwoEndpointsGiveBothBodiesInOrder) {
  DemoInstance& peer = SharedDemo();
  ASSERT_TRUE(peer.up && router_->up) << peer.server.errors() << router_->server.errors();
  HttpResult names = Post(peer.soapUrl(), Envelope(kProcessNames));
  ASSERT_EQ(200, names.status);
  ASSERT_GE(ElementTexts(names.body, "Process_Name").size(), 10u) << names.body;

  // The second element names the router itself, which must therefore answer a new request while
  // the first is still waiting for it.
  HttpResult routed = Post(router_->soapUrl(), Redirect(Routed(peer.soapUrl(), kProcessNames) +
                                                        Routed(router_->soapUrl(), kProcessOwners)));
  ASSERT_EQ(200, routed.status) << routed.body;
  EXPECT_FALSE(Contains(routed.body, "<SOAP-ENV:Fault>")) << routed.body;
  EXPECT_EQ(ElementTexts(names.body, "Process_Name"), ElementTexts(routed.body, "Process_Name"));
  // Two tables, one for each endpoint.
  EXPECT_EQ(2u, Count(routed.body, "<TABLE "));
  size_t lastName = routed.body.rfind("<Process_Name>");
  size_t firstOwner = routed.body.find("<Owner>");
  ASSERT_NE(std::string::npos, firstOwner) << routed.body;
  // The last name before the first owner means that the whole first body precedes the second. A
  // missing name makes rfind return npos, which fails here too.
  EXPECT_LT(lastName, firstOwner) << "the bodies are not in the order of the requests";
  // Each body is the answer's Success element, written once in the router's own.
  EXPECT_EQ(3u, Count(routed.body, "<SOAP-CHK:Success"));
  // Only what is inside each answer's Body is taken over, so the router's own Body tag is the only
  // one.
  EXPECT_EQ(1u, Count(routed.body, "<SOAP-ENV:Body>"));
}

TEST_F(MetaRoute, FaultBodiesAndErrorPagesAreAppendedAsTheyCame) {
  DemoInstance& peer = SharedDemo();
  ASSERT_TRUE(peer.up && router_->up);
  HttpResult fault = Post(router_->soapUrl(),
                          Redirect(Routed(peer.soapUrl(), "<QX_Get><object>No_Such_Object</object></QX_Get>")));
  // The peer's fault is content for the router: forwarding worked, so the status is 200 and the
  // fault stands inside the Success element.
  ASSERT_EQ(200, fault.status) << fault.body;
  EXPECT_TRUE(Contains(fault.body, "<SOAP-CHK:Success")) << fault.body;
  EXPECT_EQ(1u, Count(fault.body, "<SOAP-ENV:Fault>")) << fault.body;
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(fault.body, "faultcode"));

  // Neither SOAP nor a success status: the page must arrive unchanged although the peer answered
  // 502.
  const std::string page = "<html><body><h1>Bad gateway</h1></body></html>";
  CannedServer html("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  HttpResult routed = Post(router_->soapUrl(), Redirect(Routed(html.url(), kProcessNames)));
  ASSERT_EQ(200, routed.status) << routed.body;
  EXPECT_TRUE(Contains(routed.body, page)) << routed.body;
}

TEST_F(MetaRoute, SilentRefusedAndDisallowedEndpointsAreNamedInTheFault) {
  ASSERT_TRUE(router_->up);
  // The kernel completes the connection from the backlog, so the router gets connected and then
  // waits until its time-out of two seconds.
  TakenPort silent;  // listens, never accepts
  ASSERT_NE(0u, silent.port);
  unsigned closedPort = 0;
  {
    // The port is taken and given back at the end of the block, which yields a number where most
    // likely nobody listens and the connection is refused.
    TakenPort once;
    closedPort = once.port;
  }
  struct Case {
    std::string endpoint;
    std::string detailHas;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(silent.port) + "/soap", ""},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/soap", ""},
      {"http://192.0.2.7:8480/soap", "XSP_ROUTE_ALLOW"},
      {"file:///etc/passwd", "http and https"},
      {"http://127.0.0.1:1@192.0.2.7/soap", "user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto started = std::chrono::steady_clock::now();
    HttpResult r = Post(router_->soapUrl(), Redirect(Routed(c.endpoint, kProcessNames)));
    ExpectClientFault(r, "Unable to redirect SOAP request.");
    // The detail must begin with the endpoint exactly as it was written in the request.
    EXPECT_EQ(0u, Detail(r).find(c.endpoint)) << Detail(r);
    if (!c.detailHas.empty()) {
      EXPECT_TRUE(Contains(Detail(r), c.detailHas)) << Detail(r);
    }
    // Within the router's time-out, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST_F(MetaRoute, ElementsWithoutEndpointOrEnvelopeAreClientFaults) {
  DemoInstance& peer = SharedDemo();
  ASSERT_TRUE(peer.up && router_->up);
  // First an envelope without an endpoint, then an endpoint without an envelope; each has its own
  // fault string.
  ExpectClientFault(Post(router_->soapUrl(), Redirect("<request>" + Inner(kProcessNames) + "</request>")),
                    "No endpoint attribute specified for QX_Redirect request.");
  ExpectClientFault(Post(router_->soapUrl(), Redirect("<request endpoint=\"" + peer.soapUrl() + "\"><x/></request>")),
                    "Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.");
}

TEST_F(MetaRoute, GatewaysRoutingToEachOtherStopAfterFourHops) {
  DemoInstance& peer = SharedDemo();
  ASSERT_TRUE(peer.up && router_->up);
  // Each level routes the next to the other gateway; the innermost is a
  // query. Three levels arrive; six would pass the fourth hop.
  auto nested = [&](int levels) {
    std::string method = kProcessNames;
    for (int i = 0; i < levels; ++i) {
      // Built from the inside out, with even levels going to the peer. For three levels the path
      // is router, peer, router, peer. For six the outermost element, i = 5, names the router
      // itself, so the first hop leads back to where the request was posted.
      const std::string& to = i % 2 == 0 ? peer.soapUrl() : router_->soapUrl();
      method = "<QX_Redirect>" + Routed(to, method) + "</QX_Redirect>";
    }
    return Envelope(method);
  };
  HttpResult three = Post(router_->soapUrl(), nested(3));
  ASSERT_EQ(200, three.status) << three.body;
  EXPECT_FALSE(Contains(three.body, "<SOAP-ENV:Fault>")) << three.body;
  EXPECT_GE(ElementTexts(three.body, "Process_Name").size(), 10u);

  HttpResult six = Post(router_->soapUrl(), nested(6));
  // The refusal happens at an inner hop. Each gateway further out receives it as an ordinary
  // answer and passes it on, so the outermost status is still 200.
  ASSERT_EQ(200, six.status) << six.body;
  EXPECT_TRUE(Contains(six.body, "Unable to redirect SOAP request.")) << six.body;
  EXPECT_TRUE(Contains(six.body, "passed through 4 gateways")) << six.body;
  // No names means that the query at the innermost level was not answered.
  EXPECT_TRUE(ElementTexts(six.body, "Process_Name").empty());
}

// Here the endpoint stands on the QX_Redirect element itself, inside an ordinary sub-request. The
// forwarded body is then treated like other sub-request output and gets the id wrapper.
TEST_F(MetaRoute, ARedirectSubRequestOfAnotherMetaRequestIsForwarded) {
  DemoInstance& peer = SharedDemo();
  ASSERT_TRUE(peer.up && router_->up);
  // An export whose sub-request is a routed element.
  HttpResult r = Post(router_->soapUrl(),
                      Envelope("<QX_Export><filename>route_out.xml</filename><request id=\"r\"><QX_Redirect endpoint=\"" +
                               peer.soapUrl() + "\">" + Inner(kProcessNames) + "</QX_Redirect></request></QX_Export>"));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  EXPECT_TRUE(Contains(r.body, "<XML ID=\"r\">")) << r.body;
  EXPECT_GE(ElementTexts(r.body, "Process_Name").size(), 10u) << r.body;
}

}  // namespace
}  // namespace e2e
