// Persisted requests and their handles over real HTTP: a hub keeps a
// bounded number of them and releases what an expired one held, handles
// that name nothing start a request of their own, and numbers a client
// sends (expire, settings) are read with a range.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

const char kPersistedGet[] =
    "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute>"
    "<afilter>Owner;EQ;root</afilter><PersistRequest/></QX_Get>";

std::string HandleOf(const std::string& body) {
  const std::string mark = "handle=\"";
  size_t at = body.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return body.substr(at, body.find('"', at) - at);
}

std::string Resume(const std::string& handle, const char* owner) {
  return "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><handle>" + handle +
         "</handle><afilter>Owner;EQ;" + owner + "</afilter></QX_Get>";
}

int OpenDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

std::vector<std::string> Faults(const HttpResult& r) { return ElementTexts(r.body, "faultstring"); }

// With XSP_MAX_PERSISTED=3, twenty persisted requests leave three open: the
// least recently used idle one is expired for each new one, and the
// descriptors it held are released, so the server's descriptor count stays
// flat. An expired handle is unknown: resuming it starts a new request.
TEST(PersistedRequests, BoundedPerHubWithTheOldestExpired) {
  auto demo = StartDemo({"XSP_MAX_PERSISTED=3"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  std::vector<std::string> handles;
  int afterLimit = -1;
  for (int i = 0; i < 20; ++i) {
    HttpResult r = Post(demo->soapUrl(), Envelope(kPersistedGet));
    ASSERT_EQ(200, r.status) << r.curlError;
    ASSERT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    handles.push_back(HandleOf(r.body));
    ASSERT_FALSE(handles.back().empty()) << r.body;
    if (i == 3) afterLimit = OpenDescriptors(demo->server.pid());
  }
  ASSERT_GT(afterLimit, 0);
  // Each open persisted request holds descriptors of its own; sixteen more
  // would add about thirty. Some slack for connections still closing.
  EXPECT_LE(OpenDescriptors(demo->server.pid()), afterLimit + 6);

  // The newest three still resume under their own handle.
  for (size_t i = handles.size() - 3; i < handles.size(); ++i) {
    HttpResult r = Post(demo->soapUrl(), Envelope(Resume(handles[i], "www")));
    EXPECT_EQ(handles[i], HandleOf(r.body)) << r.body;
    EXPECT_EQ(4u, Count(r.body, "<ROW>")) << r.body;
  }
  // The first one expired: its handle names nothing, and the call runs as
  // a request of its own with the values it brings.
  HttpResult expired = Post(demo->soapUrl(), Envelope(Resume(handles[0], "www")));
  ASSERT_TRUE(Contains(expired.body, "<SOAP-CHK:Success")) << expired.body;
  EXPECT_NE(handles[0], HandleOf(expired.body));
  EXPECT_EQ(4u, Count(expired.body, "<ROW>")) << expired.body;
  demo->server.Stop();
}

// Two service threads, a hub that keeps four persisted requests, and four
// clients that keep persisting requests and resuming the newest handles,
// each other's too, at once (each client holds at most one, so there is
// always room): every answer is the request its handle named, a new
// request in place of an evicted one, or the "in use" fault for a handle
// another call holds; never a crash, a wrong request or a stop that is not
// clean (the sanitizer builds end with a failing code on a race or a freed
// object).
TEST(PersistedRequests, ClientsResumingOneAnothersHandlesOnTwoThreads) {
  auto demo = StartDemo({"XSP_MAX_PERSISTED=4", "XSP_HTTP_THREADS=2", "XSP_HTTP_MAX_THREADS=2"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  std::mutex m;
  std::vector<std::string> published;
  std::atomic<int> resumed{0}, inUse{0}, replaced{0}, wrong{0};
  std::string firstWrong;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      unsigned step = unsigned(c) + 1;
      auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(m);
        if (wrong++ == 0) firstWrong = what;
      };
      while (std::chrono::steady_clock::now() < deadline) {
        HttpResult made = Post(demo->soapUrl(), Envelope(kPersistedGet));
        const std::string handle = HandleOf(made.body);
        if (made.status != 200 || handle.empty()) {
          fail(made.curlError + made.body);
          continue;
        }
        std::string target;
        {
          std::lock_guard<std::mutex> hold(m);
          published.push_back(handle);
          step = step * 1103515245u + 12345u;
          // One of the newest few, which the others resume too.
          const size_t recent = published.size() < 3 ? published.size() : 3;
          target = published[published.size() - 1 - (step >> 8) % recent];
        }
        HttpResult r = Post(demo->soapUrl(), Envelope(Resume(target, "www")));
        const std::vector<std::string> faults = Faults(r);
        if (faults == std::vector<std::string>{"Request handle is in use."}) {
          ++inUse;
        } else if (!Contains(r.body, "<SOAP-CHK:Success") || Count(r.body, "<ROW>") != 4u) {
          fail(r.curlError + r.body);
        } else if (HandleOf(r.body) == target) {
          ++resumed;
        } else {
          ++replaced;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(0, wrong.load()) << firstWrong;
  EXPECT_GT(resumed.load(), 0);
  EXPECT_GT(replaced.load(), 0);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// The server is stopped while four clients on two service threads keep
// persisting and resuming requests: shutdown deletes the idle ones while
// calls take others, and the stop is clean.
TEST(PersistedRequests, StopWhileClientsResumeHandles) {
  auto demo = StartDemo({"XSP_MAX_PERSISTED=4", "XSP_HTTP_THREADS=2", "XSP_HTTP_MAX_THREADS=2"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  std::atomic<bool> stopping{false};
  std::atomic<int> answered{0};
  std::mutex m;
  std::vector<std::string> published;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      unsigned step = unsigned(c) + 1;
      while (!stopping.load()) {
        HttpResult made = Post(demo->soapUrl(), Envelope(kPersistedGet));
        const std::string handle = HandleOf(made.body);
        if (handle.empty()) continue;
        std::string target;
        {
          std::lock_guard<std::mutex> hold(m);
          published.push_back(handle);
          step = step * 1103515245u + 12345u;
          target = published[(step >> 8) % published.size()];
        }
        if (Post(demo->soapUrl(), Envelope(Resume(target, "www"))).status == 200) ++answered;
      }
    });
  }
  EXPECT_TRUE(xsp_test::WaitFor([&] { return answered.load() >= 200; }));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  stopping = true;
  for (std::thread& t : clients) t.join();
}

// Handles are not sequential, and a handle text that is no number in the
// handle range is treated like an unknown handle.
TEST(PersistedRequests, HandlesAreNotSequentialAndBadOnesNameNothing) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult a = Post(demo.soapUrl(), Envelope(kPersistedGet));
  HttpResult b = Post(demo.soapUrl(), Envelope(kPersistedGet));
  long first = std::stol(HandleOf(a.body)), second = std::stol(HandleOf(b.body));
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(1, second - first);
  // Guessing the neighbours of a live handle finds nothing of it.
  for (long guess : {first + 1, first - 1, second + 1, second - 1}) {
    HttpResult g = Post(demo.soapUrl(), Envelope(Resume(std::to_string(guess), "www")));
    EXPECT_NE(std::to_string(guess), HandleOf(g.body)) << g.body;
  }
  for (const char* bad : {"abc", "-1", "0", "4294967297", "2147483648", "12x"}) {
    SCOPED_TRACE(bad);
    HttpResult r = Post(demo.soapUrl(), Envelope(Resume(bad, "www")));
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    EXPECT_EQ(4u, Count(r.body, "<ROW>")) << r.body;
  }
}

// The expire value of QX_Acknowledge is a whole number of at least 1 that
// fits 32 bits; anything else is refused, not wrapped.
TEST(ClientNumbers, AcknowledgeExpireIsReadWithARange) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  ASSERT_TRUE(Contains(Post(demo->soapUrl(),
                            Envelope("<QX_Alert><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Alert>"))
                           .body,
                       "<SOAP-CHK:Success"));
  struct Case {
    const char* expire;
    bool accepted;
  } cases[] = {
      {"0", false},           {"-5", false},         {"2147483648", false}, {"-2147483649", false},
      {"4294967297", false},  {"5x", false},         {" 7 ", true},         {"5", true},
      {"2147483647", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expire);
    HttpResult r = Post(demo->soapUrl(), Envelope(std::string("<QX_Acknowledge><name>XDB_Instance_Down</name>"
                                                              "<source>DB01:DB</source><expire>") +
                                                  c.expire + "</expire></QX_Acknowledge>"));
    ASSERT_NE(0, r.status) << r.curlError;
    if (c.accepted) {
      EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    } else {
      EXPECT_EQ(std::vector<std::string>{"Invalid QX_Alert expire value."}, Faults(r)) << r.body;
    }
  }
  demo->server.Stop();
}

// An expiry interval past what a signed 32-bit sum with the clock holds
// works: expiry times are 64-bit.
TEST(ClientNumbers, LongExpiryIntervalServesPersistedRequests) {
  auto demo = StartDemo({"XSP_REQUEST_EXPIRY=400000000"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  HttpResult first = Post(demo->soapUrl(), Envelope(kPersistedGet));
  ASSERT_TRUE(Contains(first.body, "<SOAP-CHK:Success")) << first.body;
  const std::string handle = HandleOf(first.body);
  HttpResult resumed = Post(demo->soapUrl(), Envelope(Resume(handle, "www")));
  EXPECT_EQ(handle, HandleOf(resumed.body)) << resumed.body;
  EXPECT_EQ(0, demo->server.Stop());
}

}  // namespace
}  // namespace e2e
