// Stopping the server while clients keep it busy: the stop completes, the
// host exits 0, and every answer a client got is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/support/raw_http_client.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

TEST(Stop, WithRequestsInFlight) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  // A few hundred history rows per answer keep each request busy a while.
  const std::string body = Envelope(
      "<QX_Get><object>OS_CPU</object><target>WEB01:LZ</target><history>Y</history>"
      "<attribute>CPU_Id</attribute><attribute>User_CPU_Percent</attribute></QX_Get>");
  const std::string url = demo->soapUrl();
  std::atomic<int> whole{0}, faults{0}, broken{0}, refused{0};
  std::atomic<bool> stopSent{false};
  std::string brokenSample;  // written by the first client to see a broken answer
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      // Each client runs until the server has gone away (capped).
      for (int n = 0; n < 2000; ++n) {
        HttpResult r = Post(url, body);
        // No connection, or the server's own refusal while it stops.
        if (r.status == 0 || (r.status == 503 && r.curlError.empty())) {
          ++refused;
          if (stopSent) return;
          continue;
        }
        const bool ends = r.body.size() > 20 && r.body.rfind("</SOAP-ENV:Envelope>") == r.body.size() - 20;
        if (r.status == 200 && ends && Contains(r.body, "<SOAP-CHK:Success")) {
          ++whole;
        } else if (ends && Contains(r.body, "<SOAP-ENV:Fault>")) {
          ++faults;  // e.g. a request cancelled by the stop
        } else {
          if (++broken == 1) brokenSample = std::to_string(r.status) + " " + r.curlError + ": " + r.body.substr(0, 300);
        }
      }
    });
  }
  // Let the clients get going before the stop.
  xsp_test::WaitFor([&] { return whole.load() + faults.load() + broken.load() >= 16 || refused.load() >= 1000; });
  stopSent = true;
  int rc = demo->server.Stop(SIGTERM);
  for (auto& t : clients) t.join();
  demo->up = false;
  EXPECT_EQ(0, rc) << demo->server.errors();
  EXPECT_GE(whole.load(), 16) << "faults " << faults << ", broken " << broken;
  EXPECT_EQ(0, broken.load()) << brokenSample;
  // The hub store is left whole.
  EXPECT_EQ(std::vector<std::string>{"ok"}, StoreRows(demo->hubFile(), "PRAGMA integrity_check"));
}

// A request whose body is still arriving when the stop begins gets its
// answer; clients that come meanwhile are refused and told to go away, so
// that a keep-alive client does not loop on the refusal.
TEST(Stop, ARequestStillArrivingIsAnswered) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const unsigned port = demo->server.port();
  const std::string body = Envelope("<QX_Get><object>ManagedSystem</object></QX_Get>");
  xsp_test::RawHttpClient slow(port);
  ASSERT_TRUE(slow.Send("POST /soap HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nExpect: 100-continue\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  ASSERT_EQ(100, slow.Read().status);  // the head is in

  int rc = -2;
  std::thread stopper([&] { rc = demo->server.Stop(SIGTERM); });
  // Once the stop is under way, a keep-alive client is refused with a
  // close.
  xsp_test::RawHttpReply refused;
  bool closed = false;
  for (int i = 0; i < 5000 && refused.status != 503; ++i) {
    xsp_test::RawHttpClient probe(port);
    ASSERT_TRUE(probe.connected()) << "the socket closed while a request was still arriving";
    ASSERT_TRUE(probe.Send("GET /soap/xsp.css HTTP/1.1\r\nHost: t\r\n\r\n"));
    refused = probe.Read();
    if (refused.status == 503) closed = probe.ClosedByServer();
  }
  ASSERT_EQ(503, refused.status);
  EXPECT_EQ("close", refused.headers["connection"]);
  EXPECT_TRUE(closed);

  ASSERT_TRUE(slow.Send(body));
  xsp_test::RawHttpReply answer = slow.Read();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(503, answer.status);
  EXPECT_TRUE(Contains(answer.body, "The gateway is stopping.")) << answer.body;
  EXPECT_EQ("close", answer.headers["connection"]);
  EXPECT_TRUE(slow.ClosedByServer());
  stopper.join();
  demo->up = false;
  EXPECT_EQ(0, rc) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
