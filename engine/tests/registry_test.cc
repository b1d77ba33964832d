// The registry of live requests under concurrency: persisted requests
// expire, a waiting request is cancelled at shutdown, a late exit call
// finds nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/sql_request.h"
#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "platform/hdl/hdl1.h"
#include "platform/osl.h"
#include "request/record/request_record.h"

namespace {

using engine_test::DemoHub;

// Polls cond for up to ten seconds (the effect, not its timing, is tested).
template <class Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo = new DemoHub; }
  static void TearDownTestSuite() {
    delete demo;
    demo = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ("", demo->error);
    setenv("XSP_REQUEST_EXPIRY", "1", 1);
    WSQL_Request::setScanInterval(1);
    ASSERT_EQ(0, WSQL_Request::initialize());
    ASSERT_EQ(1, WSQL_Request::expiryInterval());
  }
  void TearDown() override {
    WSQL_Request::terminate();
    unsetenv("XSP_REQUEST_EXPIRY");
    EXPECT_EQ(0, WSQL_Request::registeredRequests());
  }
  // A persisted node-list query, started and fetched once.
  WSQL_Request* persisted(WSQL_HttpServer* server, bool soap) {
    WSQL_Request_t rec;
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    rec.elements = WSQL_E_PERSIST;
    rec.reqFlags = soap ? WSQL_F_SOAP : 0;
    rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
    auto* req = new WSQL_Request(demo->hub.get(), server);
    EXPECT_EQ(0, req->InitReq(&rec, "select"));
    EXPECT_EQ(0, req->Start());
    EXPECT_EQ(0, req->Fetch(const_cast<char*>("select"), true));
    return req;
  }
  static DemoHub* demo;
};

DemoHub* RegistryTest::demo = nullptr;

TEST_F(RegistryTest, IdlePersistedRequestsExpireAndActiveOnesStay) {
  WSQL_CaptureServer server;
  WSQL_Request* idle = persisted(&server, true);
  WSQL_Request* sync = persisted(&server, false);
  WSQL_Request* busy = persisted(&server, true);
  const unsigned idleHandle = idle->getHandle(), syncHandle = sync->getHandle();
  idle->deactiveRequest();
  sync->deactiveRequest();
  ASSERT_TRUE(eventually([&] { return HDL1_ConvertAlias(idleHandle) == nullptr && HDL1_ConvertAlias(syncHandle) == nullptr; }));
  // The active one expired too but is never deleted under its call.
  EXPECT_EQ(busy, HDL1_ConvertAlias(busy->getHandle()));
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(idleHandle, &server));
  busy->Done(0);
  delete busy;
}

TEST_F(RegistryTest, ConcurrentCallsResumeTheirOwnRequests) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        WSQL_CaptureServer server;
        WSQL_Request* req = persisted(&server, true);
        const unsigned handle = req->getHandle();
        req->deactiveRequest();
        WSQL_CaptureServer again;
        // The expiry thread may have taken it meanwhile (interval 1 s); a
        // found request must be the same object, made active.
        WSQL_Request* found = WSQL_Request::locateRequest(handle, &again);
        if (found) {
          if (found != req || !found->isActive()) ++failures;
          if (found->Fetch(const_cast<char*>("select"), true) != 0) ++failures;
          found->Done(0);
          delete found;
        }
        if (WSQL_Request::locateRequest(handle, &again) != nullptr) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

TEST_F(RegistryTest, ShutdownDeletesIdleRequestsAndWaitsForActiveOnes) {
  WSQL_CaptureServer server;
  WSQL_Request* idle = persisted(&server, true);
  idle->deactiveRequest();
  WSQL_Request* active = persisted(&server, true);
  const unsigned idleHandle = idle->getHandle();
  setenv("XSP_REQUEST_EXPIRY", "3600", 1);
  WSQL_Request::initialize();  // a long interval, so only shutdown deletes
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    active->Done(0);
    delete active;
  });
  EXPECT_EQ(0, WSQL_Request::terminate());
  finisher.join();
  EXPECT_EQ(nullptr, HDL1_ConvertAlias(idleHandle));
  EXPECT_EQ(0, WSQL_Request::registeredRequests());
}

// An insert that waits behind a writer that holds the hub database: the
// request waits on its event until shutdown cancels it with 1009.
TEST_F(RegistryTest, WaitingRequestIsCancelledAtShutdown) {
  DSC1_SetBusyTimeout(20000);
  sqlite3* blocker = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(hubstore::HubFile(demo->dir, DemoHub::kHub).c_str(), &blocker));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

  WSQL_CaptureServer server;
  std::atomic<WSQL_Request*> waiting{nullptr};
  std::atomic<int> fetchStatus{-100};
  std::string fault;
  std::thread call([&] {
    WSQL_Request_t rec;
    WSQL_ClearRequestRecord(&rec);
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    rec.elements = WSQL_E_PERSIST;
    rec.reqFlags = WSQL_F_SOAP;
    const char* cols[] = {"NODELIST", "NODE", "NODETYPE", "LSTDATE"};
    const char* vals[] = {"*WAIT", "W1", "M", "1261221000000000"};
    for (int i = 0; i < 4; ++i) {
      rec.columns[rec.numColumns++] = const_cast<char*>(cols[i]);
      rec.values[rec.numValues++] = const_cast<char*>(vals[i]);
    }
    auto* req = new WSQL_Request(demo->hub.get(), &server);
    ASSERT_EQ(0, req->InitReq(&rec, "insert"));
    ASSERT_EQ(0, req->Start());
    waiting = req;
    int status = req->Fetch(const_cast<char*>("insert"), true);
    fetchStatus = status;
    if (server.isRequestErrorSet()) fault = server.getFaultString();
    req->Done(status);
    delete req;
  });
  ASSERT_TRUE(eventually([&] { return waiting.load() && waiting.load()->isWaiting(); }));
  EXPECT_EQ(0, WSQL_Request::terminate());
  EXPECT_EQ(1009, fetchStatus.load());
  // Let the insert finish (the request's select waits for it as it goes);
  // its late exit call finds no request.
  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  call.join();
  EXPECT_EQ("Request has been cancelled", fault);
  DSC1_Quiesce();
  DSC1_SetBusyTimeout(5000);
}

TEST_F(RegistryTest, ExpiryIntervalComesFromTheEnvironment) {
  struct Case {
    const char* value;
    int interval;
  } cases[] = {{nullptr, 3600}, {"120", 120}};
  for (const Case& c : cases) {
    if (c.value) setenv("XSP_REQUEST_EXPIRY", c.value, 1);
    else unsetenv("XSP_REQUEST_EXPIRY");
    ASSERT_EQ(0, WSQL_Request::initialize());
    EXPECT_EQ(c.interval, WSQL_Request::expiryInterval());
    const int now = (int)OSL1_GetTime();
    WSQL_Request req(demo->hub.get(), nullptr);
    EXPECT_FALSE(req.hasExpired(now + c.interval - 1));
    EXPECT_TRUE(req.hasExpired(now + c.interval + 1));
  }
}

}  // namespace
