// The gateway's HTTP front against hostile and heavy clients: connections
// held open without requests, malformed framing, and downloads far larger
// than the process could hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kStyleSheet[] = "GET /soap/xsp.css HTTP/1.1\r\nHost: t\r\n\r\n";

// Idle connections from several clients, some that never sent a request
// and some kept alive after one, fill the connection limit: a new client is
// still served, and the silent ones are closed once their head time is up.
TEST(HttpFront, IdleConnectionsDoNotShutOutNewClients) {
  auto demo = StartDemo({"XSP_HTTP_MAX_CONNECTIONS=96", "XSP_HTTP_HEADER_TIMEOUT=2"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const unsigned port = demo->server.port();
  const char* silentFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  const char* keptFrom[] = {"127.0.0.5", "127.0.0.6", "127.0.0.7"};
  std::vector<std::unique_ptr<RawClient>> silent, kept;
  for (int i = 0; i < 48; ++i) {
    silent.push_back(std::make_unique<RawClient>(port, silentFrom[i % 3]));
    ASSERT_TRUE(silent.back()->connected());
  }
  for (int i = 0; i < 48; ++i) {
    kept.push_back(std::make_unique<RawClient>(port, keptFrom[i % 3]));
    ASSERT_TRUE(kept.back()->Send(kStyleSheet));
    ASSERT_EQ(200, kept.back()->Read().status) << i;
  }
  // The limit is reached; each newcomer is served.
  for (int i = 0; i < 8; ++i) {
    RawClient newcomer(port, "127.0.0.8");
    ASSERT_TRUE(newcomer.Send(kStyleSheet));
    RawReply r = newcomer.Read();
    EXPECT_EQ(200, r.status) << i;
  }
  // The connections that never sent a head do not stay.
  for (auto& c : silent) EXPECT_TRUE(c->ClosedByServer());
}

}  // namespace
}  // namespace e2e
