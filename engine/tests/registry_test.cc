// The registry of live requests under concurrency: persisted requests
// expire, a waiting request is cancelled at shutdown, a late exit call
// finds nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/sql_request.h"
#include "engine/request.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "platform/hdl/hdl1.h"
#include "platform/osl.h"
#include "tests/support/wait_for.h"
#include "request/record/request_record.h"
#include "tests/support/scoped_env.h"

namespace {

using engine_test::DemoHub;

// The effect, not its timing, is tested.
using xsp_test::WaitFor;

class RegistryTest : public ::testing::Test {
 protected:
  // Each test's settings, put back as they were when it ends.
  xsp_test::ScopedEnv expiry_{"XSP_REQUEST_EXPIRY", nullptr};
  xsp_test::ScopedEnv maxPersisted_{"XSP_MAX_PERSISTED", nullptr};
  static void SetUpTestSuite() { demo = new DemoHub; }
  static void TearDownTestSuite() {
    delete demo;
    demo = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ("", demo->error);
    expiry_.Set("1");
    WSQL_Request::setScanInterval(1);
    ASSERT_EQ(0, WSQL_Request::initialize());
    ASSERT_EQ(1, WSQL_Request::expiryInterval());
  }
  void TearDown() override {
    WSQL_Request::setRequestLimit(WSQL_MAX_REQUESTS);
    WSQL_Request::terminate();
    EXPECT_EQ(0, WSQL_Request::registeredRequests());
  }
  // A persisted node-list query, started and fetched once.
  WSQL_Request* persisted(WSQL_HttpServer* server, bool soap, WSQL_Hub* hub = nullptr, const char* user = "",
                          const char* password = "") {
    return startPersisted(new WSQL_Request(hub ? hub : demo->hub.get(), server), soap, user, password);
  }
  // The same for a request made by the caller.
  static WSQL_Request* startPersisted(WSQL_Request* req, bool soap, const char* user = "", const char* password = "") {
    WSQL_Request_t rec;
    WSQL_ClearRequestRecord(&rec);
    std::memcpy(rec.userid, user, strnlen(user, sizeof rec.userid));
    std::memcpy(rec.password, password, strnlen(password, sizeof rec.password));
    rec.table = const_cast<char*>("Q9SRV.TNODELST");
    rec.elements = WSQL_E_PERSIST;
    rec.reqFlags = soap ? static_cast<uint32_t>(WSQL_F_SOAP) : 0u;
    rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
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
  ASSERT_TRUE(WaitFor([&] { return HDL1_ConvertAlias(idleHandle) == nullptr && HDL1_ConvertAlias(syncHandle) == nullptr; }));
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
  expiry_.Set("3600");
  WSQL_Request::initialize();  // a long interval, so only shutdown deletes
  // The active request ends once shutdown has deleted the idle one, so
  // that shutdown has already found it active and must wait for it.
  std::atomic<bool> activeEnding{false};
  std::thread finisher([&] {
    EXPECT_TRUE(WaitFor([&] { return HDL1_ConvertAlias(idleHandle) == nullptr; }));
    active->Done(0);
    activeEnding = true;
    delete active;
  });
  EXPECT_EQ(0, WSQL_Request::terminate());
  EXPECT_TRUE(activeEnding.load());  // shutdown waited for the active request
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
  ASSERT_TRUE(WaitFor([&] { return waiting.load() && waiting.load()->isWaiting(); }));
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
    expiry_.Set(c.value);
    ASSERT_EQ(0, WSQL_Request::initialize());
    EXPECT_EQ(c.interval, WSQL_Request::expiryInterval());
    const int64_t now = (int64_t)OSL1_GetTime();
    WSQL_Request req(demo->hub.get(), nullptr);
    EXPECT_FALSE(req.hasExpired(now + c.interval - 1));
    EXPECT_TRUE(req.hasExpired(now + c.interval + 1));
  }
}

// The record a resuming call brings: only its user id and password matter.
WSQL_Request_t callerRecord(const char* user, const char* password) {
  WSQL_Request_t rec;
  WSQL_ClearRequestRecord(&rec);
  std::memcpy(rec.userid, user, strnlen(user, sizeof rec.userid));
  std::memcpy(rec.password, password, strnlen(password, sizeof rec.password));
  return rec;
}

// A handle finds an idle persisted request only: a request a call is using
// (persisted or not) is never handed to a second call, and on a hub that
// validates users only the logon that created a request finds it.
TEST_F(RegistryTest, HandleFindsOnlyAnIdlePersistedRequestOfItsOwnLogon) {
  expiry_.Set("3600");
  ASSERT_EQ(0, WSQL_Request::initialize());
  WSQL_CaptureServer server;
  WSQL_Hub validating(DemoHub::kHub, "validating", DemoHub::kHub, nullptr);
  WSQL_Request* plain = new WSQL_Request(demo->hub.get(), &server);  // one call's, never persisted
  WSQL_Request* busy = persisted(&server, true);                    // persisted, its call still running
  WSQL_Request* idle = persisted(&server, true);
  idle->deactiveRequest();
  WSQL_Request* owned = persisted(&server, true, &validating, "alice", "secret");
  owned->deactiveRequest();
  validating.setValidate(WSQL_VALIDATE_ON);

  const WSQL_Request_t anonymous = callerRecord("", ""), alice = callerRecord("alice", "secret"),
                       bob = callerRecord("bob", "secret"), guessing = callerRecord("alice", "guess");
  struct Case {
    const char* what;
    unsigned handle;
    const WSQL_Request_t* caller;
    WSQL_Locate outcome;
    WSQL_Request* found;
  } cases[] = {
      {"a request that is not persisted", plain->getHandle(), &anonymous, WSQL_Locate::UNKNOWN, nullptr},
      {"a persisted request in use", busy->getHandle(), &anonymous, WSQL_Locate::IN_USE, nullptr},
      {"an idle persisted request", idle->getHandle(), &anonymous, WSQL_Locate::FOUND, idle},
      {"the same request, now in use", idle->getHandle(), &anonymous, WSQL_Locate::IN_USE, nullptr},
      {"another user on a validating hub", owned->getHandle(), &bob, WSQL_Locate::UNKNOWN, nullptr},
      {"the owner's id with another password", owned->getHandle(), &guessing, WSQL_Locate::UNKNOWN, nullptr},
      {"no logon on a validating hub", owned->getHandle(), &anonymous, WSQL_Locate::UNKNOWN, nullptr},
      {"the owner", owned->getHandle(), &alice, WSQL_Locate::FOUND, owned},
      {"a handle never handed out", 0, &anonymous, WSQL_Locate::UNKNOWN, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WSQL_CaptureServer caller;
    WSQL_Locate outcome = WSQL_Locate::FOUND;
    EXPECT_EQ(c.found, WSQL_Request::locateRequest(c.handle, &caller, c.caller, &outcome));
    EXPECT_EQ(c.outcome, outcome);
    if (c.found) { EXPECT_EQ(&caller, c.found->getServer()); }
  }
  for (WSQL_Request* r : {plain, busy, idle, owned}) {
    r->Done(0);
    delete r;
  }
}

// Many calls resume one handle at once while others guess the numbers
// around it and a third kind keeps creating and dropping requests: at most
// one call holds the request at any time, a guess finds nothing, and the
// sanitizers see no race or stale object. Bounded by a deadline; nothing is
// timed.
TEST_F(RegistryTest, ConcurrentResumersOfOneHandleAndGuessedNeighbours) {
  expiry_.Set("3600");
  ASSERT_EQ(0, WSQL_Request::initialize());
  WSQL_CaptureServer server;
  WSQL_Request* shared = persisted(&server, true);
  const unsigned handle = shared->getHandle();
  shared->deactiveRequest();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<int> holders{0}, overlaps{0}, resumed{0}, refused{0}, guessedHits{0}, fetchFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < deadline) {
        WSQL_CaptureServer call;
        WSQL_Locate outcome = WSQL_Locate::UNKNOWN;
        WSQL_Request* req = WSQL_Request::locateRequest(handle, &call, nullptr, &outcome);
        if (!req) {
          if (outcome == WSQL_Locate::IN_USE) ++refused;
          continue;
        }
        if (holders.fetch_add(1) != 0) ++overlaps;
        if (req->Fetch(const_cast<char*>("select"), true) != 0) ++fetchFailures;
        ++resumed;
        holders.fetch_sub(1);
        req->deactiveRequest();
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      unsigned step = 1;
      while (std::chrono::steady_clock::now() < deadline) {
        WSQL_CaptureServer call;
        for (unsigned guess : {handle + step, handle - step}) {
          WSQL_Locate outcome = WSQL_Locate::UNKNOWN;
          if (WSQL_Request::locateRequest(guess, &call, nullptr, &outcome) || outcome != WSQL_Locate::UNKNOWN)
            ++guessedHits;
        }
        step = step % 4096 + 1 + (unsigned)t;
      }
    });
  }
  threads.emplace_back([&] {
    while (std::chrono::steady_clock::now() < deadline) {
      WSQL_CaptureServer call;
      WSQL_Request* own = persisted(&call, true);
      own->deactiveRequest();
      WSQL_Request* again = WSQL_Request::locateRequest(own->getHandle(), &call, nullptr, nullptr);
      if (again) {
        again->Done(0);
        delete again;
      }
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, fetchFailures.load());
  EXPECT_EQ(0, guessedHits.load());
  EXPECT_GT(resumed.load(), 0);
  ASSERT_EQ(shared, WSQL_Request::locateRequest(handle, &server));
  shared->Done(0);
  delete shared;
}

// Each hub keeps at most XSP_MAX_PERSISTED persisted requests: the least
// recently used idle one makes room for a new one (its handle is then
// unknown), requests of another hub do not count, and when every one is in
// use the new request is refused with a fault that names the limit.
TEST_F(RegistryTest, PersistedRequestsPerHubAreBounded) {
  expiry_.Set("3600");
  maxPersisted_.Set("3");
  ASSERT_EQ(0, WSQL_Request::initialize());
  ASSERT_EQ(3, WSQL_Request::maxPersisted());
  WSQL_CaptureServer server;
  WSQL_Hub otherHub(DemoHub::kHub, "other", DemoHub::kHub, nullptr);
  std::vector<WSQL_Request*> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(persisted(&server, true));
    kept.back()->deactiveRequest();
  }
  WSQL_Request* elsewhere = persisted(&server, true, &otherHub);
  elsewhere->deactiveRequest();
  // The first one is used again, so the second is now the least recent.
  ASSERT_EQ(kept[0], WSQL_Request::locateRequest(kept[0]->getHandle(), &server));
  ASSERT_EQ(0, kept[0]->Fetch(const_cast<char*>("select"), true));
  kept[0]->deactiveRequest();
  const unsigned second = kept[1]->getHandle();
  const int before = WSQL_Request::registeredRequests();

  WSQL_Request* fourth = persisted(&server, true);
  EXPECT_EQ(nullptr, HDL1_ConvertAlias(second));
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(second, &server));
  EXPECT_EQ(before, WSQL_Request::registeredRequests());  // one in, one out
  EXPECT_EQ(elsewhere, HDL1_ConvertAlias(elsewhere->getHandle()));
  kept[1] = fourth;  // in use: its call has not ended

  // Every one busy: no room can be made.
  for (WSQL_Request* r : {kept[0], kept[2]})
    ASSERT_EQ(r, WSQL_Request::locateRequest(r->getHandle(), &server));
  WSQL_CaptureServer refusedCall;
  WSQL_Request_t rec;
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("Q9SRV.TNODELST");
  rec.elements = WSQL_E_PERSIST;
  rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
  auto* refused = new WSQL_Request(demo->hub.get(), &refusedCall);
  EXPECT_EQ(7, refused->InitReq(&rec, "select"));
  EXPECT_TRUE(refusedCall.isRequestErrorSet());
  EXPECT_STREQ("Too many persisted requests in use (limit 3).", refusedCall.getFaultString());
  EXPECT_FALSE(refused->isPersisted());
  refused->Done(7);
  delete refused;
  for (WSQL_Request* r : kept) {
    r->Done(0);
    delete r;
  }
  elsewhere->Done(0);
  delete elsewhere;
}

// Settings are read with a range; one that does not fit keeps the default,
// and expiry times do not wrap for the longest interval.
TEST_F(RegistryTest, SettingsOutsideTheirRangeKeepTheDefault) {
  struct Case {
    const char* expiry;
    const char* maxPersisted;
    int interval, max;
  } cases[] = {
      {"400000000", "10", 400000000, 10},
      {"2147483647", "16384", 2147483647, 16384},
      {"2147483648", "16385", 3600, 256},
      {"-2147483649", "-1", 3600, 256},
      {"4294967297", "0", 3600, 256},
      {"12s", "3 ", 3600, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry);
    expiry_.Set(c.expiry);
    maxPersisted_.Set(c.maxPersisted);
    ASSERT_EQ(0, WSQL_Request::initialize());
    EXPECT_EQ(c.interval, WSQL_Request::expiryInterval());
    EXPECT_EQ(c.max, WSQL_Request::maxPersisted());
    const int64_t now = (int64_t)OSL1_GetTime();
    WSQL_Request req(demo->hub.get(), nullptr);
    EXPECT_FALSE(req.hasExpired(now + c.interval - 1));
    EXPECT_TRUE(req.hasExpired(now + (int64_t)c.interval + 1));
  }
}

// Requests made on many threads are listed apart (each thread's requests in
// a shard of the registry); the count, shutdown and the expiry thread each
// still reach every one of them.
TEST_F(RegistryTest, WalksReachTheRequestsOfEveryThread) {
  constexpr int kThreads = 40;  // more threads than the registry has shards
  auto makeIdle = [&](std::vector<unsigned>* handles) {
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        WSQL_CaptureServer server;
        WSQL_Request* req = persisted(&server, true);
        req->deactiveRequest();
        std::lock_guard<std::mutex> hold(m);
        handles->push_back(req->getHandle());
      });
    }
    for (auto& th : threads) th.join();
  };
  auto allGone = [](const std::vector<unsigned>& handles) {
    for (unsigned h : handles)
      if (HDL1_ConvertAlias(h) != nullptr) return false;
    return true;
  };
  expiry_.Set("3600");
  ASSERT_EQ(0, WSQL_Request::initialize());
  std::vector<unsigned> kept;
  makeIdle(&kept);
  EXPECT_EQ(kThreads, WSQL_Request::registeredRequests());
  EXPECT_EQ(0, WSQL_Request::terminate());
  EXPECT_TRUE(allGone(kept));
  EXPECT_EQ(0, WSQL_Request::registeredRequests());

  expiry_.Set("1");
  ASSERT_EQ(0, WSQL_Request::initialize());
  std::vector<unsigned> expiring;
  makeIdle(&expiring);
  EXPECT_TRUE(WaitFor([&] { return allGone(expiring); }));
  EXPECT_EQ(0, WSQL_Request::registeredRequests());
}

// The bound on live requests holds for all threads together: calls spread
// over threads (each thread's requests in a shard of their own) hold no
// more than calls on one, a request past it refuses to start with a fault
// that names the bound, and the requests of threads that have ended are
// still counted.
TEST_F(RegistryTest, RequestBoundCountsTheRequestsOfEveryThread) {
  constexpr int kThreads = 6, kBound = 4;
  WSQL_Request::setRequestLimit(kBound);
  WSQL_CaptureServer servers[kThreads];
  WSQL_Request* made[kThreads] = {};
  int status[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      WSQL_Request_t rec;
      WSQL_ClearRequestRecord(&rec);
      rec.table = const_cast<char*>("Q9SRV.TNODELST");
      rec.columns[rec.numColumns++] = const_cast<char*>("NODE");
      made[t] = new WSQL_Request(demo->hub.get(), &servers[t]);
      status[t] = made[t]->InitReq(&rec, "select");
    });
  }
  for (auto& th : threads) th.join();
  int started = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (status[t] == 0) {
      ++started;
      continue;
    }
    EXPECT_EQ(7, status[t]);
    EXPECT_STREQ("Too many requests in progress (limit 4).", servers[t].getFaultString());
  }
  EXPECT_EQ(kBound, started);
  EXPECT_EQ(kBound, WSQL_Request::registeredRequests());
  for (WSQL_Request* req : made) {
    req->Done(0);
    delete req;
  }
  // Room again once they have gone.
  WSQL_Request again(demo->hub.get(), nullptr);
  EXPECT_EQ(1, WSQL_Request::registeredRequests());
}

// A call whose persisted request fails deletes it while it is still in
// use. A lookup of its handle meanwhile must never get it: the request
// stays marked in use until it has left the registry.
TEST_F(RegistryTest, LookupNeverTakesARequestItsCallIsDeleting) {
  expiry_.Set("3600");
  ASSERT_EQ(0, WSQL_Request::initialize());
  std::atomic<unsigned> published{0};
  std::atomic<bool> done{false};
  std::atomic<int> taken{0}, looks{0};
  std::thread looker([&] {
    WSQL_CaptureServer call;
    while (!done.load()) {
      const unsigned handle = published.load();
      if (!handle) continue;
      if (WSQL_Request::locateRequest(handle, &call)) ++taken;  // never to be used: it is being deleted
      ++looks;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline || looks.load() == 0) {
    WSQL_CaptureServer server;
    WSQL_Request* req = persisted(&server, true);
    published = req->getHandle();
    req->Done(0);
    delete req;
    ++rounds;
  }
  done = true;
  looker.join();
  EXPECT_EQ(0, taken.load()) << "of " << rounds << " requests";
}

// A persisted request that notes whether a call holds it when it is
// deleted.
class HeldRequest : public WSQL_Request {
 public:
  HeldRequest(WSQL_Hub* hub, WSQL_HttpServer* server, std::atomic<int>* deletedWhileHeld)
      : WSQL_Request(hub, server), deletedWhileHeld_(deletedWhileHeld) {}
  ~HeldRequest() override {
    if (held.load()) ++*deletedWhileHeld_;
  }
  std::atomic<bool> held{false};

 private:
  std::atomic<int>* deletedWhileHeld_;
};

// Two calls keep persisting requests on a hub that keeps two, so that every
// admission evicts an idle request, often the other call's; both resume
// their own older requests meanwhile and the expiry thread (one second)
// walks and deletes as well. No request is deleted while a call holds it,
// a resumed request is the one its handle named, none is resumed twice at
// once, and every request and handle is gone at the end.
TEST_F(RegistryTest, EvictionsAndExpiryRaceTheResumingCalls) {
  maxPersisted_.Set("2");
  ASSERT_EQ(0, WSQL_Request::initialize());
  const uint32_t aliasesBefore = HDL1_CountAliases();
  std::atomic<int> deletedWhileHeld{0}, wrongRequest{0}, startFailures{0}, resumed{0}, evicted{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto call = [&](int seed) {
    std::vector<unsigned> mine;
    unsigned step = (unsigned)seed;
    while (std::chrono::steady_clock::now() < deadline) {
      WSQL_CaptureServer server;
      auto* req = new HeldRequest(demo->hub.get(), &server, &deletedWhileHeld);
      req->held = true;
      startPersisted(req, true);
      if (!req->isPersisted()) ++startFailures;
      mine.push_back(req->getHandle());
      req->held = false;
      req->deactiveRequest();
      // Resume one of this call's earlier requests, if it is still kept.
      step = step * 1103515245u + 12345u;
      const unsigned handle = mine[(step >> 8) % mine.size()];
      WSQL_CaptureServer again;
      auto* found = static_cast<HeldRequest*>(WSQL_Request::locateRequest(handle, &again));
      if (!found) {
        ++evicted;
        continue;
      }
      if (found->held.exchange(true)) ++wrongRequest;
      if (found->getHandle() != handle) ++wrongRequest;
      if (found->Fetch(const_cast<char*>("select"), true) != 0) ++wrongRequest;
      ++resumed;
      found->held = false;
      if (step & 0x10000u) {
        found->Done(0);
        delete found;
      } else {
        found->deactiveRequest();
      }
    }
    for (unsigned handle : mine) {
      WSQL_CaptureServer last;
      if (WSQL_Request* left = WSQL_Request::locateRequest(handle, &last)) {
        left->Done(0);
        delete left;
      }
    }
  };
  std::thread first(call, 1), second(call, 2);
  first.join();
  second.join();
  EXPECT_EQ(0, deletedWhileHeld.load());
  EXPECT_EQ(0, wrongRequest.load());
  EXPECT_EQ(0, startFailures.load());
  EXPECT_GT(resumed.load(), 0);
  EXPECT_GT(evicted.load(), 0);
  EXPECT_EQ(0, WSQL_Request::registeredRequests());
  EXPECT_EQ(aliasesBefore, HDL1_CountAliases());
}

}  // namespace
