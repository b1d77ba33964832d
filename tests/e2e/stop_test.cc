// Stopping the server while clients keep it busy: the stop completes, the
// host exits 0, and every answer a client got is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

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
  while (whole.load() + faults.load() + broken.load() < 16 && refused.load() < 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

}  // namespace
}  // namespace e2e
