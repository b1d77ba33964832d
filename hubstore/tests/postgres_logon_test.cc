// Log-ons on a PostgreSQL store taken on what a connection remembered of the
// hub's validation and users: the statement after one runs only when the
// server confirms, in the same exchange, that what it was taken on still
// stands; a change committed by another connection before the log-on is
// seen, and a write of a log-on that no longer stands never happens.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubstore/execution.h"
#include "hubstore/store.h"
#include "hubstore/tests/temp_store.h"
#include "tests/support/postgres_server.h"

namespace {

#ifdef XSP_TEST_POSTGRES

using hubstore_test::Backend;
using hubstore_test::TestStore;

const char kHub[] = "HUB_LOGON";

std::shared_ptr<hubstore::Translation> Sql(hubstore::StatementKind kind, const std::string& sql) {
  auto tr = std::make_shared<hubstore::Translation>();
  tr->kind = kind;
  tr->postgresSql = sql;
  return tr;
}

class PostgresLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, error;
    if (!store_.Ready(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(store_.MakeHub(kHub, "NODE", true, &error)) << error;
    tool_ = store_.Connect(kHub, &error);
    gateway_ = store_.Connect(kHub, &error);
    ASSERT_TRUE(tool_ && gateway_) << error;
    ASSERT_EQ(hubstore::AddUser(tool_.get(), "alice", "first-pw", &error), hubstore::kOk) << error;
    ASSERT_EQ(hubstore::SetValidation(tool_.get(), true, &error), hubstore::kOk) << error;
  }

  // The gateway connection's log-on: whether it was accepted, and with the
  // log-on left for the statement to confirm.
  bool LogOn(const std::string& user, const std::string& password,
             std::shared_ptr<hubstore::UnconfirmedLogon>* unconfirmed) {
    bool accepted = false;
    EXPECT_EQ(hubstore::CheckLogon(gateway_.get(), &logons_, user, password, true, &accepted, unconfirmed),
              hubstore::kOk);
    return accepted;
  }

  // An insert of a row of CPUID id under the log-on: its status.
  int Insert(int id, hubstore::UnconfirmedLogon* logon) {
    std::string error;
    hubstore::Execution e;
    auto tr = Sql(hubstore::StatementKind::Insert,
                  "INSERT INTO \"XLZ.CPU\"(\"ORIGINNODE\", \"CPUID\") VALUES('N', " + std::to_string(id) + ")");
    return e.Start(gateway_.get(), tr, {}, &error, nullptr, 0, logon);
  }

  long long Rows(int id) {
    std::string error;
    hubstore::Execution e;
    auto tr = Sql(hubstore::StatementKind::Select,
                  "SELECT count(*) FROM \"XLZ.CPU\" WHERE \"CPUID\" = " + std::to_string(id));
    EXPECT_EQ(e.Start(tool_.get(), tr, {}, &error), hubstore::kOk) << error;
    return e.Integer(0);
  }

  bool Owner(const std::string& sql) {
    std::string error;
    bool ok = xsp_test::PostgresServer::Shared().Execute(store_.store(), sql, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  TestStore store_{Backend::Postgres};
  std::unique_ptr<hubstore::Connection> tool_, gateway_;
  hubstore::LogonCache logons_;
};

// What another connection changes between a log-on remembered on the
// gateway's connection and that log-on's statement: whether the statement
// still runs.
TEST_F(PostgresLogon, ChangesByAnotherConnectionCountForTheNextLogon) {
  struct Case {
    const char* name;
    std::function<bool()> change;
    bool stands;
  };
  std::string error;
  const std::vector<Case> cases = {
      {"the password changed",
       [&]() { return hubstore::AddUser(tool_.get(), "alice", "second-pw", &error) == 0; }, false},
      {"the user removed",
       [&]() { return Owner("DELETE FROM \"HUB_LOGON\".xsphub_users WHERE name = 'alice'"); },
       false},
      {"the same password set anew", [&]() {
         return hubstore::AddUser(tool_.get(), "alice", "first-pw", &error) == 0;
       }, true},
      {"another user added",
       [&]() { return hubstore::AddUser(tool_.get(), "bob", "bob-pw", &error) == 0; }, true},
      {"validation turned off",
       [&]() { return hubstore::SetValidation(tool_.get(), false, &error) == 0; }, true},
  };
  int id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(hubstore::AddUser(tool_.get(), "alice", "first-pw", &error), hubstore::kOk) << error;
    ASSERT_EQ(hubstore::SetValidation(tool_.get(), true, &error), hubstore::kOk) << error;
    // Read once; the next log-on goes by what was read.
    std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
    ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
    ASSERT_EQ(Insert(++id, unconfirmed.get()), hubstore::kOk);
    ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
    ASSERT_TRUE(unconfirmed) << "the second log-on should go by what the connection remembered";
    ASSERT_TRUE(c.change()) << error;
    ++id;
    EXPECT_EQ(Insert(id, unconfirmed.get()), c.stands ? hubstore::kOk : hubstore::kLogonRefused);
    EXPECT_EQ(Rows(id), c.stands ? 1 : 0);
    // And the log-on after it goes by what the server holds now.
    EXPECT_EQ(LogOn("alice", "first-pw", &unconfirmed), c.stands);
    if (unconfirmed) {
      EXPECT_EQ(Insert(++id, unconfirmed.get()), hubstore::kOk);
    }
  }
  // A hub that starts validating: a log-on taken while it did not, with a
  // wrong password, does not run its statement.
  ASSERT_EQ(hubstore::SetValidation(tool_.get(), false, &error), hubstore::kOk) << error;
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  ASSERT_TRUE(LogOn("alice", "wrong", &unconfirmed));
  ASSERT_TRUE(LogOn("alice", "wrong", &unconfirmed));
  ASSERT_TRUE(unconfirmed);
  ASSERT_EQ(hubstore::SetValidation(tool_.get(), true, &error), hubstore::kOk) << error;
  EXPECT_EQ(Insert(5000, unconfirmed.get()), hubstore::kLogonRefused);
  EXPECT_EQ(Rows(5000), 0);
  EXPECT_FALSE(LogOn("alice", "wrong", &unconfirmed));
}

// A command table's statement logs its command only for a log-on that
// stands; a confirmed log-on runs later statements without asking again.
TEST_F(PostgresLogon, ACommandIsLoggedOnlyForALogonThatStands) {
  std::string error;
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
  ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
  ASSERT_TRUE(unconfirmed);
  ASSERT_EQ(hubstore::AddUser(tool_.get(), "alice", "second-pw", &error), hubstore::kOk) << error;
  hubstore::Schema schema;
  ASSERT_EQ(hubstore::LoadSchema(gateway_.get(), &schema, &error), hubstore::kOk) << error;
  auto tr = std::make_shared<hubstore::Translation>();
  ASSERT_TRUE(hubstore::Translate(
      schema, "SELECT ACTSECURE,CLCMD,RC,MESSAGE FROM Q9SRV.CLACTLCL WHERE ACTSECURE = \"ops\" AND CLCMD = \"message:x\"",
      tr.get(), &error))
      << error;
  ASSERT_TRUE(tr->command);
  hubstore::Execution e;
  EXPECT_EQ(e.Start(gateway_.get(), tr, {}, &error, nullptr, 0, unconfirmed.get()), hubstore::kLogonRefused);
  EXPECT_TRUE(Owner("DO $$ BEGIN IF (SELECT count(*) FROM \"HUB_LOGON\".xsphub_commands) <> 0 THEN "
                    "RAISE EXCEPTION 'a command was logged'; END IF; END $$"));
}

// A hub made before log-ons were confirmed with their statement gets what
// confirms them when a connection to it opens.
TEST_F(PostgresLogon, AHubWithoutTheConfirmationGetsItOnOpening) {
  ASSERT_TRUE(Owner("DROP FUNCTION \"HUB_LOGON\".xsphub_logon_stands(boolean, text, text)"));
  std::string error;
  gateway_ = store_.Connect(kHub, &error);
  ASSERT_TRUE(gateway_) << error;
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
  ASSERT_TRUE(LogOn("alice", "first-pw", &unconfirmed));
  ASSERT_TRUE(unconfirmed);
  ASSERT_EQ(hubstore::AddUser(tool_.get(), "alice", "second-pw", &error), hubstore::kOk) << error;
  EXPECT_EQ(Insert(7000, unconfirmed.get()), hubstore::kLogonRefused);
  EXPECT_EQ(Rows(7000), 0);
}

// Password changes racing log-ons on other connections: a password that was
// replaced before a log-on began never runs that log-on's statement.
TEST_F(PostgresLogon, AReplacedPasswordNeverRunsAStatementWhileChangesRace) {
  const int kChanges = 12;
  auto password = [](int k) { return "pw-" + std::to_string(k); };
  std::string error;
  ASSERT_EQ(hubstore::AddUser(tool_.get(), "alice", password(0), &error), hubstore::kOk) << error;
  std::atomic<int> committed{0};
  std::atomic<int> staleRan{0}, confirmedOnServer{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    auto c = store_.Connect(kHub, &error);
    ASSERT_TRUE(c) << error;
    readers.emplace_back([&, c = std::shared_ptr<hubstore::Connection>(std::move(c))]() {
      int seen = -1;
      while (seen < kChanges) {
        const int g = committed.load();
        if (g == seen) {
          std::this_thread::yield();
        }
        seen = g;
        // The replaced password first, while the connection may still
        // remember the hash it matched.
        for (int k : {g - 1, g}) {
          if (k < 0) continue;
          bool accepted = false;
          std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
          if (hubstore::CheckLogon(c.get(), &logons_, "alice", password(k), true, &accepted, &unconfirmed) != 0 ||
              !accepted)
            continue;
          std::string runError;
          hubstore::Execution e;
          int st = e.Start(c.get(), Sql(hubstore::StatementKind::Select, "SELECT 1"), {}, &runError, nullptr, 0,
                           unconfirmed.get());
          if (unconfirmed) ++confirmedOnServer;
          if (st == hubstore::kOk && k < g) ++staleRan;
        }
      }
    });
  }
  // Every change is counted as committed only once its write returned.
  for (int k = 1; k <= kChanges; ++k) {
    EXPECT_EQ(hubstore::AddUser(tool_.get(), "alice", password(k), &error), hubstore::kOk) << error;
    committed.store(k);
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(staleRan.load(), 0);
  EXPECT_GT(confirmedOnServer.load(), 0);
}

#else

TEST(PostgresLogon, RunsWhereThisBuildStartsAPostgresServer) {
  GTEST_SKIP() << "this build runs no PostgreSQL server for its tests";
}

#endif

}  // namespace
