// `qxcmd deletesit` when the gateway or the hub fails: a delete the hub
// refuses, a wrong password, an unknown hub alias. Each must end in the
// failure message with return code 4, never in "deleted" or "not found".
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

size_t Descriptions(const std::string& db, const std::string& name) {
  return StoreRows(db, "SELECT 1 FROM \"Q9SRV.TSITDESC\" WHERE SITNAME='" + name + "'").size();
}

TEST(QxcmdFailures, RefusedDeleteWrongPasswordAndUnknownHubEndInFailure) {
  ASSERT_EQ(0, access(QxcmdProgram().c_str(), X_OK)) << QxcmdProgram() << " is not built";
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string db = demo->hubFile();
  // The hub refuses to delete this situation's description row: the first
  // two deletes go through, the last one fails inside the hub.
  EXPECT_EQ("", ChangeStore(db,
         "CREATE TRIGGER keep_description BEFORE DELETE ON \"Q9SRV.TSITDESC\" WHEN old.SITNAME='XLZ_CPU_Busy' "
         "BEGIN SELECT RAISE(ABORT, 'this situation is kept'); END"));
  const std::vector<std::string> env = {"XSP_GATEWAY=" + demo->soapUrl(), "XSP_USER=sysadmin",
                                        "XSP_PASSWORD=secret"};
  {
    RunResult r = RunProgram({QxcmdProgram(), "deletesit", "-s", "XLZ_CPU_Busy", "-f"}, env);
    EXPECT_EQ(4, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "014E ")) << r.err;
    EXPECT_FALSE(Contains(r.out, "005I")) << r.out;
    EXPECT_TRUE(Contains(r.err, "qxcmd: the gateway reported a fault: ")) << r.err;
    EXPECT_EQ(1u, Descriptions(db, "XLZ_CPU_Busy")) << "the row the hub kept";
  }
  {
    // An alias no hub of the gateway has.
    std::vector<std::string> other = env;
    other.push_back("XSP_HUB=NO_SUCH_HUB");
    RunResult r = RunProgram({QxcmdProgram(), "deletesit", "-s", "XLZ_Disk_Full", "-f"}, other);
    EXPECT_EQ(4, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "014E ")) << r.err;
    EXPECT_FALSE(Contains(r.err, "003E")) << r.err;
    EXPECT_EQ(1u, Descriptions(db, "XLZ_Disk_Full"));
  }
  {
    // The hub checks users now; the password given is not sysadmin's.
    sqlite3* h = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_busy_timeout(h, 5000);
    std::string error;
    ASSERT_EQ(hubstore::kOk, hubstore::AddUser(h, "sysadmin", "right", &error)) << error;
    ASSERT_EQ(hubstore::kOk, hubstore::SetValidation(h, true));
    sqlite3_close(h);
    std::vector<std::string> wrong = {"XSP_GATEWAY=" + demo->soapUrl(), "XSP_USER=sysadmin", "XSP_PASSWORD=wrong"};
    RunResult r = RunProgram({QxcmdProgram(), "deletesit", "-s", "XLZ_Disk_Full", "-f"}, wrong);
    EXPECT_EQ(4, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "014E ")) << r.err;
    EXPECT_FALSE(Contains(r.err, "003E")) << r.err;
    EXPECT_EQ(1u, Descriptions(db, "XLZ_Disk_Full"));
    // With the right one the same run deletes it.
    std::vector<std::string> right = {"XSP_GATEWAY=" + demo->soapUrl(), "XSP_USER=sysadmin", "XSP_PASSWORD=right"};
    r = RunProgram({QxcmdProgram(), "deletesit", "-s", "XLZ_Disk_Full", "-f"}, right);
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ(0u, Descriptions(db, "XLZ_Disk_Full"));
  }
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
