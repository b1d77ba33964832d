#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using xsp_test::PostgresServer;

#define REQUIRE_POSTGRES(server)                                      \
  do {                                                                \
    if (!(server).available()) GTEST_SKIP() << (server).why();        \
  } while (0)

#ifdef XSP_TEST_POSTGRES

TEST(PostgresServerTest, ServesNewDatabasesAndRunsStatements) {
  PostgresServer& server = PostgresServer::Shared();
  REQUIRE_POSTGRES(server);
  std::string error;
  const std::string a = server.NewDatabase("support", &error);
  ASSERT_FALSE(a.empty()) << error;
  const std::string b = server.NewDatabase("support", &error);
  ASSERT_FALSE(b.empty()) << error;
  EXPECT_NE(a, b);
  ASSERT_TRUE(server.Execute(a, "CREATE TABLE t(x integer); INSERT INTO t VALUES (1)", &error)) << error;
  // The other database is its own: the table is not there.
  EXPECT_FALSE(server.Execute(b, "SELECT x FROM t", &error));
  EXPECT_NE(error.find("t"), std::string::npos);
}

TEST(PostgresServerTest, RefusesAWrongPassword) {
  PostgresServer& server = PostgresServer::Shared();
  REQUIRE_POSTGRES(server);
  std::string error;
  std::string wrong = "postgresql://xsp:wrong@127.0.0.1:" + std::to_string(server.port()) + "/postgres";
  EXPECT_FALSE(server.Execute(wrong, "SELECT 1", &error));
  EXPECT_NE(error.find("password"), std::string::npos) << error;
}

TEST(PostgresServerTest, KeepsItsDataOverARestart) {
  PostgresServer& server = PostgresServer::Shared();
  REQUIRE_POSTGRES(server);
  std::string error;
  const std::string db = server.NewDatabase("restart", &error);
  ASSERT_FALSE(db.empty()) << error;
  ASSERT_TRUE(server.Execute(db, "CREATE TABLE kept(x integer); INSERT INTO kept VALUES (7)", &error)) << error;
  ASSERT_TRUE(server.Restart()) << server.why();
  EXPECT_TRUE(server.Execute(db, "SELECT x FROM kept", &error)) << error;
}

// A listener on a loopback port that answers every client the way a
// PostgreSQL server asking for a password does, and then hangs up.
class PasswordAsker {
 public:
  explicit PasswordAsker(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~PasswordAsker() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  static bool ReadPacket(int c, uint32_t* code) {
    unsigned char head[8];
    if (recv(c, head, sizeof head, MSG_WAITALL) != ssize_t(sizeof head)) return false;
    const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    *code = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    for (uint32_t left = length > 8 ? length - 8 : 0; left > 0;) {
      char skip[256];
      const ssize_t got = recv(c, skip, left < sizeof skip ? left : sizeof skip, 0);
      if (got <= 0) return false;
      left -= uint32_t(got);
    }
    return true;
  }
  void Serve() {
    const uint32_t kSslRequest = 80877103, kGssRequest = 80877104;
    const char askForPassword[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      uint32_t code = 0;
      while (ReadPacket(c, &code) && (code == kSslRequest || code == kGssRequest))
        if (send(c, "N", 1, MSG_NOSIGNAL) != 1) break;
      if (code != kSslRequest && code != kGssRequest) send(c, askForPassword, sizeof askForPassword, MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Another server on the port when ours starts answers a ping too: ours,
// unable to bind, is not taken as started on the other's answers.
TEST(PostgresServerTest, IsNotTakenAsStartedWhenAnotherServerHoldsItsPort) {
  PostgresServer& server = PostgresServer::Shared();
  REQUIRE_POSTGRES(server);
  server.Stop();
  {
    PasswordAsker other(server.port());
    ASSERT_TRUE(other.listening());
    EXPECT_FALSE(server.Restart());
  }
  ASSERT_TRUE(server.Restart()) << server.why();
  std::string error;
  EXPECT_TRUE(server.Execute(server.ConnectionString(), "SELECT 1", &error)) << error;
}

#endif

}  // namespace
