// Log-ons are decided on what the hub's pooled connections remember of its
// properties and users; a change made by another process (the hub tool) or
// by another connection of this one counts from the very next log-on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubstore/sqlite_access.h"
#include "hubstore/tests/temp_store.h"
#include "platform/dsc/dsc1.h"
#include "tests/support/program_runner.h"

namespace {

using hubstore_test::MakeHub;
using hubstore_test::TempDir;

const char kHub[] = "HUB_FRESH";

DSC1_Logon LogonOf(const char* user, const char* password) {
  DSC1_Logon l{};
  memcpy(l.userid, user, strlen(user));
  memcpy(l.password, password, strlen(password));
  return l;
}

// Logs on, and when that succeeds runs a statement on the path (so that the
// pool's connections have read and remembered what they read): the log-on's
// status.
int LogOnAndRead(const DSC1_Logon& logon) {
  char server[512];
  snprintf(server, sizeof server, DSC1_REMOTE_PATH_FORMAT, kHub);
  DSC1_Handle path{}, stmt{}, req{}, cursor{};
  int st = DSC1_CreatePath(server, &logon, &path);
  if (st != 0) return st;
  DSC1_Handle* where = &cursor;
  EXPECT_EQ(DSC1_Prepare(&path, "SELECT ORIGINNODE FROM XLZ.CPU", &stmt), 0);
  EXPECT_EQ(DSC1_CreateRequest(&path, &req, 0, nullptr, &stmt, &where), 0);
  sqlda* in = nullptr;
  sqlda* out = nullptr;
  EXPECT_EQ(DSC1_GetInputSqlda(&req, &in), 0);
  EXPECT_EQ(DSC1_Open(&req, in), 0);
  EXPECT_EQ(DSC1_GetOutputSqlda(&cursor, &out), 0);
  EXPECT_EQ(DSC1_Fetch(&cursor, out), 0);
  EXPECT_EQ(DSC1_Close(&req), 0);
  DSC1_ReleaseRequest(&req);
  DSC1_ReleaseStatement(&stmt);
  DSC1_ReleasePath(&path);
  return 0;
}

// The validation property as a path of the gateway's own logon reads it.
int ValidationSeen() {
  char server[512];
  snprintf(server, sizeof server, DSC1_REMOTE_PATH_FORMAT, kHub);
  DSC1_Handle path{};
  if (DSC1_CreatePath(server, DSC1_GetLogonInfo(), &path) != 0) return -1;
  DSC1_Properties props{};
  props.count = 1;
  props.property[0].id = hubstore::kPropValidation;
  int status = -1;
  DSC1_GetProperties(&path, &props, &status);
  DSC1_ReleasePath(&path);
  return status == 0 ? props.property[0].value : -1;
}

struct Step {
  const char* what;
  std::function<void(const std::string& store)> change;
  int validation;          // the property seen afterwards
  int oldPassword, newPassword, wrongPassword;  // log-on statuses afterwards
};

// The hub tool in a process of its own.
void Tool(const std::string& store, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {XSP_TEST_XSPHUB, "user", store, "--hub", kHub};
  argv.insert(argv.end(), args.begin(), args.end());
  xsp_test::RunResult r = xsp_test::RunProgram(argv, {}, input);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Another command of the hub tool, in a process of its own.
void ToolCommand(const std::string& command, const std::string& store, const std::string& file) {
  xsp_test::RunResult r = xsp_test::RunProgram({XSP_TEST_XSPHUB, command, store, "--hub", kHub, file}, {}, "");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A connection of this process outside the client's pool.
void Direct(const std::string& store, const std::function<void(hubstore::Connection*)>& change) {
  int status = 0;
  std::string error;
  auto c = hubstore::Connection::Open(hubstore::HubFile(store, kHub), 5000, &status, &error);
  ASSERT_TRUE(c) << error;
  change(c.get());
}

TEST(LogonFreshness, ChangesOfPropertiesAndUsersCountFromTheNextLogon) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), kHub, "NODE", true, &error)) << error;
  DSC1_SetHubStore(dir.path().c_str());
  DSC1_SetBusyTimeout(5000);
  const DSC1_Logon oldPassword = LogonOf("alice", "first-pw");
  const DSC1_Logon newPassword = LogonOf("alice", "second-pw");
  const DSC1_Logon wrongPassword = LogonOf("alice", "wrong-pw");
  const int failed = DSC1_LOGON_FAILED;
  const std::vector<Step> steps = {
      {"no validation yet", [](const std::string&) {}, 0, 0, 0, 0},
      {"a user added by the tool", [](const std::string& s) { Tool(s, {"--add", "alice"}, "first-pw\n"); }, 0, 0, 0, 0},
      {"validation turned on by the tool", [](const std::string& s) { Tool(s, {"--validate", "on"}); }, 1, 0, failed,
       failed},
      {"the password changed by the tool",
       [](const std::string& s) { Tool(s, {"--add", "alice"}, "second-pw\n"); }, 1, failed, 0, failed},
      {"validation turned off by another connection",
       [](const std::string& s) {
         Direct(s, [](hubstore::Connection* c) {
           std::string e;
           ASSERT_EQ(hubstore::SetValidation(c, false, &e), hubstore::kOk) << e;
         });
       },
       0, 0, 0, 0},
      {"the password changed back and validation on, by another connection",
       [](const std::string& s) {
         Direct(s, [](hubstore::Connection* c) {
           std::string e;
           ASSERT_EQ(hubstore::AddUser(c, "alice", "first-pw", &e), hubstore::kOk) << e;
           ASSERT_EQ(hubstore::SetValidation(c, true, &e), hubstore::kOk) << e;
         });
       },
       1, 0, failed, failed},
      {"a backup taken by the tool",
       [](const std::string& s) { ToolCommand("backup", s, s + "/copy.db"); }, 1, 0, failed, failed},
      // The log emptied and started over (new salts) before the change.
      {"the log emptied by another connection, then the password changed by the tool",
       [](const std::string& s) {
         Direct(s, [](hubstore::Connection* c) {
           std::string e;
           ASSERT_EQ(c->EmptyLog(&e), hubstore::kOk) << e;
         });
         Tool(s, {"--add", "alice"}, "second-pw\n");
       },
       1, failed, 0, failed},
      {"the backup restored by the tool",
       [](const std::string& s) { ToolCommand("restore", s, s + "/copy.db"); }, 1, 0, failed, failed},
      {"the log emptied by another connection, then validation turned off by the tool",
       [](const std::string& s) {
         Direct(s, [](hubstore::Connection* c) {
           std::string e;
           ASSERT_EQ(c->EmptyLog(&e), hubstore::kOk) << e;
         });
         Tool(s, {"--validate", "off"});
       },
       0, 0, 0, 0},
      {"the backup restored again by the tool",
       [](const std::string& s) { ToolCommand("restore", s, s + "/copy.db"); }, 1, 0, failed, failed},
      {"the password changed by the tool once more",
       [](const std::string& s) { Tool(s, {"--add", "alice"}, "second-pw\n"); }, 1, failed, 0, failed},
      // Not the way to put a copy back, but one that the client follows.
      {"the hub's file replaced by the backup, renamed over it",
       [](const std::string& s) {
         ASSERT_EQ(0, rename((s + "/copy.db").c_str(), hubstore::HubFile(s, kHub).c_str())) << strerror(errno);
       },
       1, 0, failed, failed},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(dir.path());
    // Twice: the second log-on finds what the first remembered.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(ValidationSeen(), step.validation);
      EXPECT_EQ(LogOnAndRead(oldPassword), step.oldPassword);
      EXPECT_EQ(LogOnAndRead(newPassword), step.newPassword);
      EXPECT_EQ(LogOnAndRead(wrongPassword), step.wrongPassword);
    }
  }
  DSC1_Quiesce();
  DSC1_SetHubStore(nullptr);
}

// Log-ons racing a connection that changes the password again and again:
// once a change has committed, a log-on that starts after it never gets in
// with a password changed away from, whichever pooled connection it takes
// and whatever that connection remembered.
TEST(LogonFreshness, APasswordChangedAwayFromNeverLogsOnOnceTheChangeCommitted) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), kHub, "NODE", true, &error)) << error;
  DSC1_SetHubStore(dir.path().c_str());
  DSC1_SetBusyTimeout(5000);
  const int kChanges = 24;
  auto password = [](int n) { return "pw-" + std::to_string(n); };
  int status = 0;
  auto writer = hubstore::Connection::Open(hubstore::HubFile(dir.path(), kHub), 5000, &status, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_EQ(hubstore::AddUser(writer.get(), "alice", password(0), &error), hubstore::kOk) << error;
  ASSERT_EQ(hubstore::SetValidation(writer.get(), true, &error), hubstore::kOk) << error;
  std::atomic<int> committed{0};
  std::atomic<bool> done{false};
  std::atomic<int> staleLogons{0}, currentRefused{0}, attempts{0};
  auto logOnAs = [](const std::string& pw) {
    char server[512];
    snprintf(server, sizeof server, DSC1_REMOTE_PATH_FORMAT, kHub);
    DSC1_Logon l = LogonOf("alice", pw.c_str());
    DSC1_Handle path{};
    int st = DSC1_CreatePath(server, &l, &path);
    if (st == 0) DSC1_ReleasePath(&path);
    return st;
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        const int now = committed.load();
        // The password before the last committed change.
        if (now > 0 && logOnAs(password(now - 1)) == 0) ++staleLogons;
        if (logOnAs(password(now)) != 0 && committed.load() == now) ++currentRefused;
        ++attempts;
      }
    });
  for (int n = 1; n <= kChanges; ++n) {
    ASSERT_EQ(hubstore::AddUser(writer.get(), "alice", password(n), &error), hubstore::kOk) << error;
    committed.store(n);
    // Let the readers log on at this state before the next change.
    const int seen = attempts.load();
    while (attempts.load() < seen + 8) std::this_thread::yield();
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, staleLogons.load());
  EXPECT_EQ(0, currentRefused.load());
  DSC1_Quiesce();
  DSC1_SetHubStore(nullptr);
}

}  // namespace
