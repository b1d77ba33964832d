// When the client looks at a hub's file, and what every thread's next
// request sees after a change: a statement path's first statement runs on
// the look made with the path; a file replaced, removed or put back under
// the hub's name, and another store, reach the next log-on of every
// thread, whatever hub that thread found last.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hubstore/store.h"
#include "hubstore/tests/temp_store.h"
#include "platform/dsc/dsc1.h"
#include "platform/dsc/tests/remote_path.h"
#include "platform/file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/wait_for.h"

namespace {

using hubstore_test::MakeHub;
using hubstore_test::TempDir;

const char kHub[] = "HUB_MAIN";
const char kCount[] = "SELECT count(*) FROM XLZ.CPU";
const std::vector<std::string> kDemoRows = {"20"}, kEmptyRows = {"0"};

using dsc_test::RemotePath;

struct Answer {
  int status = 0;  // the first failing status; DSC1_NO_MORE_ROWS after the last row
  std::vector<std::string> rows;
};

// The rows of a statement whose one column is a number.
Answer RunOn(DSC1_Handle* path, const char* text) {
  Answer a;
  DSC1_Handle stmt{}, req{}, cursor{};
  DSC1_Handle* where = &cursor;
  a.status = DSC1_Prepare(path, text, &stmt);
  if (a.status == 0) a.status = DSC1_CreateRequest(path, &req, 0, nullptr, &stmt, &where);
  if (DSC1_IsLive(&stmt)) DSC1_ReleaseStatement(&stmt);
  if (a.status != 0) return a;
  sqlda* out = nullptr;
  a.status = DSC1_GetOutputSqlda(&cursor, &out);
  if (a.status == 0) a.status = DSC1_Open(&req, nullptr);
  while (a.status == 0 && (a.status = DSC1_Fetch(&cursor, out)) == 0) {
    int32_t x;
    memcpy(&x, DSC1_Entry(out, 0)->sqldata, 4);
    a.rows.push_back(std::to_string(x));
  }
  DSC1_ReleaseRequest(&req);
  return a;
}

// One request as the gateway makes it: a statement path, its statement, the
// path released.
Answer Request(const char* text = kCount, const char* hub = kHub) {
  DSC1_Handle path{};
  Answer a;
  a.status = DSC1_CreateStatementPath(RemotePath(hub).c_str(), DSC1_GetLogonInfo(), &path);
  if (a.status != 0) return a;
  a = RunOn(&path, text);
  DSC1_ReleasePath(&path);
  return a;
}

class HubIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeHub(dir_.path(), kHub, "HUBNODE", true, &error)) << error;
    DSC1_SetHubStore(dir_.path().c_str());
    DSC1_SetBusyTimeout(5000);
  }
  void TearDown() override {
    DSC1_Quiesce();
    DSC1_SetHubStore(nullptr);
  }
  std::string file() const { return hubstore::HubFile(dir_.path(), kHub); }
  // Another, empty database takes the hub's file name, as a restore does.
  void Replace() {
    std::string error;
    ASSERT_TRUE(MakeHub(dir_.path(), "OTHER", "OTHERNODE", false, &error)) << error;
    ASSERT_EQ(rename(hubstore::HubFile(dir_.path(), "OTHER").c_str(), file().c_str()), 0);
  }
  TempDir dir_;
};

TEST_F(HubIdentity, AStatementPathsFirstStatementRunsOnTheLookMadeWithThePath) {
  xsp_test::FaultFileSystem files;
  xsp_fs::ScopedFileSystem use(&files);
  DSC1_Handle path{};
  ASSERT_EQ(DSC1_CreateStatementPath(RemotePath(kHub).c_str(), DSC1_GetLogonInfo(), &path), 0);
  const int looks = files.Calls("stat");
  EXPECT_GE(looks, 1);
  Answer first = RunOn(&path, kCount);
  EXPECT_EQ(first.rows, kDemoRows);
  EXPECT_EQ(files.Calls("stat"), looks) << "the first statement looked at the file again";
  Answer second = RunOn(&path, kCount);
  EXPECT_EQ(second.rows, kDemoRows);
  EXPECT_EQ(files.Calls("stat"), looks + 1) << "the next statement runs on a look of its own";

  // The next statement of the path sees a replacement made since.
  ASSERT_NO_FATAL_FAILURE(Replace());
  EXPECT_EQ(RunOn(&path, kCount).status, DSC1_HUB_REPLACED);
  EXPECT_EQ(DSC1_ReleasePath(&path), 0);
  EXPECT_EQ(Request().rows, kEmptyRows);

  // A path made otherwise looks again for its first statement too.
  DSC1_Handle plain{};
  ASSERT_EQ(DSC1_CreatePath(RemotePath(kHub).c_str(), DSC1_GetLogonInfo(), &plain), 0);
  const int plainLooks = files.Calls("stat");
  EXPECT_EQ(RunOn(&plain, kCount).rows, kEmptyRows);
  EXPECT_EQ(files.Calls("stat"), plainLooks + 1);
  EXPECT_EQ(DSC1_ReleasePath(&plain), 0);
}

// Two threads make requests while the file is replaced: every request that
// starts once the replacement is done reads the new file.
TEST_F(HubIdentity, AReplacementRacingRequestsReachesEveryRequestStartedAfterIt) {
  std::atomic<bool> replaced{false}, stop{false};
  std::atomic<int> before{0}, after{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        const bool started = replaced;
        Answer a = Request();
        if (started) {
          if (a.rows != kEmptyRows || a.status != DSC1_NO_MORE_ROWS) ++wrong;
          ++after;
        } else {
          ++before;  // the old file, or its loss
        }
      }
    });
  EXPECT_TRUE(xsp_test::WaitFor([&] { return before >= 20; }));
  Replace();
  replaced = true;
  EXPECT_TRUE(xsp_test::WaitFor([&] { return after >= 20; }));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// A thread's last hub is not taken again once another thread saw its file
// go, even when the same file is back under the name.
TEST_F(HubIdentity, AFileBackAfterAnotherThreadSawItGoServesTheThreadThatFoundItFirst) {
  std::atomic<int> step{0};
  Answer firstAnswer, againAnswer;
  std::thread first([&] {
    firstAnswer = Request();
    step = 1;
    xsp_test::WaitFor([&] { return step == 2; });
    againAnswer = Request();
  });
  EXPECT_TRUE(xsp_test::WaitFor([&] { return step == 1; }));
  EXPECT_EQ(rename(file().c_str(), (file() + ".away").c_str()), 0);
  EXPECT_EQ(Request().status, DSC1_HUB_VANISHED);
  EXPECT_EQ(rename((file() + ".away").c_str(), file().c_str()), 0);
  step = 2;
  first.join();
  EXPECT_EQ(firstAnswer.rows, kDemoRows);
  EXPECT_EQ(againAnswer.rows, kDemoRows);
  EXPECT_EQ(againAnswer.status, DSC1_NO_MORE_ROWS);
}

// The host sets another store: the next log-on of a thread that used the
// earlier one goes to the new one, and back.
TEST_F(HubIdentity, AnotherStoreReachesTheNextLogOnOfEveryThread) {
  TempDir other;
  std::string error;
  ASSERT_TRUE(MakeHub(other.path(), kHub, "HUBNODE", false, &error)) << error;
  std::atomic<int> step{0};
  std::vector<Answer> answers(3);
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      xsp_test::WaitFor([&] { return step == 2 * i + 1; });  // the store is set
      answers[i] = Request();
      step = 2 * i + 2;
    }
  });
  const std::string stores[] = {dir_.path(), other.path(), dir_.path()};
  for (int i = 0; i < 3; ++i) {
    DSC1_SetHubStore(stores[i].c_str());
    step = 2 * i + 1;
    EXPECT_TRUE(xsp_test::WaitFor([&] { return step == 2 * i + 2; }));
  }
  worker.join();
  EXPECT_EQ(answers[0].rows, kDemoRows);
  EXPECT_EQ(answers[1].rows, kEmptyRows);
  EXPECT_EQ(answers[2].rows, kDemoRows);
}

// Every thread keeps a connection between its requests: DSC1_Quiesce
// closes those of threads that wait as well (the last close empties and
// removes the log), and such a thread's next request opens another.
TEST_F(HubIdentity, QuiesceClosesTheConnectionsWaitingThreadsKeep) {
  std::atomic<int> step{0};
  Answer firstAnswer, againAnswer;
  std::thread waiting([&] {
    firstAnswer = Request();
    step = 1;
    xsp_test::WaitFor([&] { return step == 2; });
    againAnswer = Request();
  });
  EXPECT_TRUE(xsp_test::WaitFor([&] { return step == 1; }));
  EXPECT_EQ(Request().rows, kDemoRows);
  struct stat log;
  EXPECT_EQ(stat((file() + "-wal").c_str(), &log), 0) << "connections are open";
  DSC1_Quiesce();
  EXPECT_NE(stat((file() + "-wal").c_str(), &log), 0) << "a connection is still open after DSC1_Quiesce";
  step = 2;
  waiting.join();
  EXPECT_EQ(firstAnswer.rows, kDemoRows);
  EXPECT_EQ(againAnswer.rows, kDemoRows);
}

// Short-lived threads (a pool that shrinks) each keep a connection of one
// of two hubs when they end, while one hub's file is replaced: every thread
// gets its own hub's rows, the replacement waits for no thread, and once
// the threads are gone DSC1_Quiesce leaves no connection of either open.
TEST_F(HubIdentity, ThreadsThatEndWithAKeptConnectionOfEitherHubLeaveNoneBehind) {
  const char kTwo[] = "HUB_TWO";
  std::string error;
  ASSERT_TRUE(MakeHub(dir_.path(), kTwo, "TWONODE", false, &error)) << error;
  std::atomic<bool> replaced{false};
  std::atomic<int> wrong{0};
  auto wave = [&](int threads) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < 3; ++i) {
          const bool mainFirst = (t + i) % 2 == 0;
          const bool started = replaced;
          Answer a = Request(kCount, mainFirst ? kHub : kTwo);
          const std::vector<std::string>& expected = !mainFirst || started ? kEmptyRows : kDemoRows;
          if (a.status != DSC1_NO_MORE_ROWS || a.rows != expected) {
            // A request racing the replacement may see the old file or its loss.
            if (!(mainFirst && !started && (a.status == DSC1_HUB_REPLACED || a.rows == kEmptyRows))) ++wrong;
          }
        }
      });
    for (auto& th : pool) th.join();
  };
  for (int round = 0; round < 4; ++round) wave(6);
  std::thread replacer([&] {
    Replace();
    replaced = true;
  });
  for (int round = 0; round < 4; ++round) wave(6);
  replacer.join();
  for (int round = 0; round < 2; ++round) wave(6);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Request().rows, kEmptyRows);
  EXPECT_EQ(Request(kCount, kTwo).rows, kEmptyRows);
  DSC1_Quiesce();
  struct stat log;
  EXPECT_NE(stat((file() + "-wal").c_str(), &log), 0) << "a connection of the hub is still open";
  EXPECT_NE(stat((hubstore::HubFile(dir_.path(), kTwo) + "-wal").c_str(), &log), 0)
      << "a connection of the other hub is still open";
}

}  // namespace
