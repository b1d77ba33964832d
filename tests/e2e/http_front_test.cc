// The gateway's HTTP front against hostile and heavy clients: connections
// held open without requests, malformed framing, and downloads far larger
// than the process could hold.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/support/proc_status.h"
#include "tests/support/raw_http_client.h"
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
  std::vector<std::unique_ptr<xsp_test::RawHttpClient>> silent, kept;
  for (int i = 0; i < 48; ++i) {
    silent.push_back(std::make_unique<xsp_test::RawHttpClient>(port, silentFrom[i % 3]));
    ASSERT_TRUE(silent.back()->connected());
  }
  for (int i = 0; i < 48; ++i) {
    kept.push_back(std::make_unique<xsp_test::RawHttpClient>(port, keptFrom[i % 3]));
    ASSERT_TRUE(kept.back()->Send(kStyleSheet));
    ASSERT_EQ(200, kept.back()->Read().status) << i;
  }
  // The limit is reached; each newcomer is served.
  for (int i = 0; i < 8; ++i) {
    xsp_test::RawHttpClient newcomer(port, "127.0.0.8");
    ASSERT_TRUE(newcomer.Send(kStyleSheet));
    xsp_test::RawHttpReply r = newcomer.Read();
    EXPECT_EQ(200, r.status) << i;
  }
  // The connections that never sent a head do not stay.
  for (auto& c : silent) EXPECT_TRUE(c->ClosedByServer());
}

size_t StatusLines(const std::string& stream) {
  size_t n = 0;
  for (size_t at = stream.find("HTTP/1.1 "); at != std::string::npos; at = stream.find("HTTP/1.1 ", at + 9)) ++n;
  return n;
}

// Heads the gateway must not serve, each answered once, and at once.
TEST(HttpFront, MalformedHeadsGetOneRefusal) {
  DemoInstance& demo = SharedDemo();  // bodies above 64 KiB are refused
  ASSERT_TRUE(demo.up) << demo.server.errors();
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET /soap/xsp.css%00.txt HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"G@T /soap/xsp.css HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /soap/xsp.css HTTP/1.1\r\n\r\n", 400},
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: 12345678901234567890\r\n\r\n",
       400},
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked \r\n\r\n0\r\n\r\n",
       400},
      // Announced above the body limit, the body never sent.
      {"POST /soap HTTP/1.1\r\nHost: t\r\nContent-Type: text/xml\r\nContent-Length: 1000000\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    xsp_test::RawHttpClient client(demo.server.port());
    ASSERT_TRUE(client.Send(c.request));
    std::string all = client.ReadAll();
    EXPECT_EQ(0u, all.find("HTTP/1.1 " + std::to_string(c.status) + " ")) << all;
    EXPECT_EQ(1u, StatusLines(all)) << all;
  }
  // The style sheet itself is still served, and a NUL in a query item is
  // the request's business, not the path's.
  xsp_test::RawHttpClient ok(demo.server.port());
  ASSERT_TRUE(ok.Send("GET /soap/xsp.css HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(200, ok.Read().status);
}

// Reads one answer and counts its body without keeping it.
uint64_t DownloadSize(unsigned port, const std::string& path, int* status) {
  xsp_test::RawHttpClient c(port);
  *status = 0;
  if (!c.Send("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n")) return 0;
  auto [answerStatus, size] = c.ReadCountingBody();
  *status = answerStatus;
  return size;
}

// Several downloads of a file far larger than the server could hold cost
// it next to no memory: the file is sent from its descriptor.
TEST(HttpFront, LargeFilesAreSentWithoutBeingHeldInMemory) {
  // No room to spool large answers either: the file must go out from its
  // own descriptor.
  auto demo = StartDemo({"XSP_HTTP_SPOOL_DIR=/nonexistent/spool"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const uint64_t kSize = 200ull << 20;
  const std::string file = demo->htmlDir() + "/big.bin";
  // Sparse: the test costs no disk.
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(0, ftruncate(fileno(f), (off_t)kSize));
  fclose(f);
  const pid_t pid = demo->server.pid();
  // Warm up once: what the first answer sets up is not the file's cost.
  int status = 0;
  ASSERT_EQ(kSize, DownloadSize(demo->server.port(), "/soap/big.bin", &status));
  const long before = xsp_test::ProcessStatusKiB(pid, "VmRSS:");
  ASSERT_GT(before, 0);
  std::atomic<int> whole{0};
  std::atomic<long> peak{0};
  std::atomic<bool> done{false};
  // The server's resident size, sampled while the downloads run (the
  // pause is the sampling interval; it orders nothing).
  std::thread sampler([&] {
    while (!done) {
      long now = xsp_test::ProcessStatusKiB(pid, "VmRSS:");
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      int s = 0;
      if (DownloadSize(demo->server.port(), "/soap/big.bin", &s) == kSize && s == 200) ++whole;
    });
  for (auto& t : clients) t.join();
  done = true;
  sampler.join();
  EXPECT_EQ(4, whole.load());
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
}

}  // namespace
}  // namespace e2e
