#include "tests/support/postgres_server.h"

#include <gtest/gtest.h>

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

#endif

}  // namespace
