// Two gateways on one hub of a PostgreSQL store, behind nginx with the
// shipped configuration: a persisted request resumes through either
// gateway, handles of an unknown or stopped gateway are client faults, and
// writes from both gateways at once all arrive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hdl/hdl1.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

#ifdef XSP_TEST_POSTGRES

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

std::string Resume(const std::string& handle) {
  return "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><handle>" + handle +
         "</handle><afilter>Owner;EQ;www</afilter></QX_Get>";
}

std::vector<std::string> Faults(const HttpResult& r) { return ElementTexts(r.body, "faultstring"); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// nginx from Debian, when installed.
std::string NginxProgram() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// Ports nobody listens on now.
std::vector<unsigned> FreePorts(int n) {
  std::vector<std::unique_ptr<TakenPort>> taken;
  std::vector<unsigned> ports;
  for (int i = 0; i < n; ++i) {
    taken.emplace_back(new TakenPort());
    ports.push_back(taken.back()->port);
  }
  return ports;
}

// The count the hub tool prints for a count(*) statement, or -1.
long CountOf(const std::string& store, const std::string& statement) {
  RunResult r = RunProgram({XsphubProgram(), "sql", store, "--hub", "HUB_DEMO", statement}, {});
  const std::string mark = "COUNT\n";
  size_t at = r.out.find(mark);
  if (r.exitCode != 0 || at == std::string::npos) return -1;
  return atol(r.out.c_str() + at + mark.size());
}

class TwoGateways : public ::testing::Test {
 protected:
  void SetUp() override {
    xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
    if (!server.available()) GTEST_SKIP() << server.why();
    nginx_ = NginxProgram();
    if (nginx_.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
    std::string error;
    store_ = server.NewDatabase("gateways", &error);
    ASSERT_FALSE(store_.empty()) << error;
    // The ports are chosen before the programs start, since each gateway
    // names the other and nginx names both. Another program can take one
    // in between: then the programs stop and fresh ports are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      StopAll();
      bool portTaken = false;
      if (StartAll(attempt, &portTaken)) return;
      ASSERT_TRUE(portTaken) << startError_;
    }
    FAIL() << "every port chosen was taken: " << startError_;
  }
  // The gateways and nginx on fresh ports; false with startError_, and
  // *portTaken when one of them found its port taken.
  bool StartAll(int attempt, bool* portTaken) {
    *portTaken = false;
    ports_ = FreePorts(3);
    if (!(ports_[0] && ports_[1] && ports_[2])) {
      startError_ = "no free ports";
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      const std::string dir = temp_.File("gateway" + std::to_string(i + 1) + "." + std::to_string(attempt));
      if (mkdir(dir.c_str(), 0755) != 0) {
        startError_ = "cannot make " + dir;
        return false;
      }
      const int other = 1 - i;
      std::vector<std::string> env = {"XSP_INSTANCE=" + std::to_string(i + 1),
                                      "XSP_PEERS=" + std::to_string(other + 1) + "=http://127.0.0.1:" +
                                          std::to_string(ports_[other]),
                                      "XSP_ATTRLIB=" + SourceDirectory() + "/share/attr",
                                      // nginx and the peers call from loopback.
                                      "XSP_TRUSTED_PROXIES=127.0.0.1", "XSP_ACCESS_LOG=" + dir + "/access.log"};
      accessLogs_[i] = dir + "/access.log";
      gateways_[i].reset(new Xspd());
      if (!gateways_[i]->Start(dir, {"--demo", "--hub-store", store_, "--port", std::to_string(ports_[i])}, env)) {
        startError_ = gateways_[i]->errors() + gateways_[i]->output();
        *portTaken = Contains(startError_, "(the port is taken)");
        return false;
      }
    }
    return StartNginx(attempt, portTaken);
  }
  void StopAll() {
    if (nginxPid_ > 0) {
      kill(nginxPid_, SIGQUIT);
      int status = 0;
      waitpid(nginxPid_, &status, 0);
      nginxPid_ = -1;
    }
    for (std::unique_ptr<Xspd>& g : gateways_)
      if (g && g->running()) g->Stop();
  }
  void TearDown() override { StopAll(); }
  bool StartNginx(int attempt, bool* portTaken) {
    const std::string prefix = temp_.File("nginx." + std::to_string(attempt));
    mkdir(prefix.c_str(), 0755);
    std::string conf = ReadWholeFile(SourceDirectory() + "/contrib/nginx/xsp-gateways.conf");
    if (conf.empty()) {
      startError_ = "contrib/nginx/xsp-gateways.conf is missing";
      return false;
    }
    conf = Replace(conf, "@PREFIX@", prefix);
    conf = Replace(conf, "@LISTEN@", "127.0.0.1:" + std::to_string(ports_[2]));
    conf = Replace(conf, "@GATEWAY1@", "127.0.0.1:" + std::to_string(ports_[0]));
    conf = Replace(conf, "@GATEWAY2@", "127.0.0.1:" + std::to_string(ports_[1]));
    // Under root the workers would drop to an unprivileged user, which
    // cannot write the test's directory.
    if (geteuid() == 0) conf = "user root;\n" + conf;
    if (!WriteWholeFile(prefix + "/nginx.conf", conf)) return false;
    xsp_test::ProgramRun how;
    how.argv = {nginx_, "-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"};
    int outFd = -1, errFd = -1;
    nginxPid_ = xsp_test::StartProgram(how, prefix + "/run", &outFd, &errFd);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    url_ = "http://127.0.0.1:" + std::to_string(ports_[2]) + "/";
    // Served by this nginx, not by another program's server that holds
    // the port while this nginx fails to bind it and ends.
    bool ended = false;
    bool up = xsp_test::WaitFor([&] {
      int status = 0;
      ended = ended || waitpid(nginxPid_, &status, WNOHANG) == nginxPid_;
      if (ended) return true;
      HttpResult health = Get(url_ + "_xsp/health");
      return health.status == 200 && Contains(health.header("server"), "nginx");
    });
    if (ended) nginxPid_ = -1;
    up = up && !ended;
    if (!up) {
      startError_ = "nginx did not serve: " + ReadWholeFile(prefix + "/error.log");
      *portTaken = Contains(startError_, "Address already in use");
    }
    return up;
  }
  std::string soap(int gateway) const { return gateways_[gateway]->url() + "soap"; }

  xsp_test::TempDir temp_{"gateways"};
  std::string store_, nginx_, url_, startError_;
  std::vector<unsigned> ports_;
  std::unique_ptr<Xspd> gateways_[2];
  std::string accessLogs_[2];
  pid_t nginxPid_ = -1;
};

TEST_F(TwoGateways, PersistedRequestsResumeThroughEitherGateway) {
  // One persisted request made at each gateway: its handle names it.
  std::string handles[2];
  for (int g = 0; g < 2; ++g) {
    HttpResult r = Post(soap(g), Envelope(kPersistedGet));
    ASSERT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
    handles[g] = HandleOf(r.body);
    ASSERT_FALSE(handles[g].empty()) << r.body;
    EXPECT_EQ(unsigned(g + 1), HDL1_InstanceOf(uint32_t(std::stoul(handles[g]))));
  }
  // Each resumes at its own gateway and at the other, which forwards it.
  for (int holder = 0; holder < 2; ++holder)
    for (int asked = 0; asked < 2; ++asked) {
      SCOPED_TRACE("held by " + std::to_string(holder + 1) + ", asked at " + std::to_string(asked + 1));
      HttpResult r = Post(soap(asked), Envelope(Resume(handles[holder])));
      EXPECT_EQ(200, r.status) << r.body;
      EXPECT_EQ(handles[holder], HandleOf(r.body)) << r.body;
      EXPECT_EQ(4u, Count(r.body, "<ROW>")) << r.body;
    }
  // Through nginx, whichever gateway it picks.
  HttpResult made = Post(url_ + "soap", Envelope(kPersistedGet));
  const std::string handle = HandleOf(made.body);
  ASSERT_FALSE(handle.empty()) << made.body;
  for (int i = 0; i < 6; ++i) {
    HttpResult r = Post(url_ + "soap", Envelope(Resume(handle)));
    EXPECT_EQ(handle, HandleOf(r.body)) << r.body;
    EXPECT_EQ(4u, Count(r.body, "<ROW>")) << r.body;
  }
  // A handle of an instance nobody lists.
  const std::string stray = std::to_string((9u << HDL1_INSTANCE_SHIFT) | 12345u);
  HttpResult unknown = Post(soap(0), Envelope(Resume(stray)));
  EXPECT_TRUE(Contains(unknown.body, "<faultcode>SOAP-ENV:Client</faultcode>")) << unknown.body;
  ASSERT_EQ(1u, Faults(unknown).size()) << unknown.body;
  EXPECT_TRUE(Contains(Faults(unknown)[0], "instance 9) is unknown")) << unknown.body;
  // A call forwarded once already is never forwarded again, so that two
  // gateways whose settings disagree cannot pass it back and forth.
  HttpResult looped = PostWith(soap(0), Envelope(Resume(handles[1])), "text/xml", {"X-XSP-Hops: 1"});
  ASSERT_EQ(1u, Faults(looped).size()) << looped.body;
  EXPECT_TRUE(Contains(Faults(looped)[0], "is not this one")) << looped.body;
  // The other gateway stopped: its handles are faults that say so, while
  // the first gateway's own go on.
  gateways_[1]->Stop();
  HttpResult down = Post(soap(0), Envelope(Resume(handles[1])));
  EXPECT_TRUE(Contains(down.body, "<faultcode>SOAP-ENV:Client</faultcode>")) << down.body;
  ASSERT_EQ(1u, Faults(down).size()) << down.body;
  EXPECT_TRUE(Contains(Faults(down)[0], "instance 2) cannot be reached")) << down.body;
  HttpResult own = Post(soap(0), Envelope(Resume(handles[0])));
  EXPECT_EQ(handles[0], HandleOf(own.body)) << own.body;
}

// A call forwarded to the gateway that holds its handle is logged there
// as the client's, not as the forwarding gateway's: the forwarder appends
// the address it was called from to X-Forwarded-For.
TEST_F(TwoGateways, TheOwnerOfAHandleSeesTheClientOfAForwardedCall) {
  HttpResult made = Post(soap(1), Envelope(kPersistedGet));
  const std::string handle = HandleOf(made.body);
  ASSERT_FALSE(handle.empty()) << made.body;
  // The test plays a proxy in front of the first gateway.
  HttpResult r = PostWith(soap(0), Envelope(Resume(handle)), "text/xml", {"X-Forwarded-For: 203.0.113.9"});
  EXPECT_EQ(4u, Count(r.body, "<ROW>")) << r.body;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(0, gateways_[i]->Stop()) << gateways_[i]->errors();
  for (int i = 0; i < 2; ++i) {
    const std::string lines = ReadWholeFile(accessLogs_[i]);
    EXPECT_EQ(1u, Count(lines, "\"client\":\"203.0.113.9\"")) << i << lines;
  }
}

TEST_F(TwoGateways, WritesFromBothGatewaysAtOnceAllArrive) {
  const std::string count = "SELECT count(*) FROM Q9SRV.TSITSTSH WHERE SITNAME = \"XDB_Instance_Down\"";
  const long before = CountOf(store_, count);
  ASSERT_GE(before, 0);
  const int kThreads = 8, kEach = 25;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Half straight to a gateway each, half through nginx.
      const std::string where = t % 4 == 0 ? soap(0) : t % 4 == 1 ? soap(1) : url_ + "soap";
      for (int i = 0; i < kEach; ++i) {
        HttpResult r =
            Post(where, Envelope("<QX_Alert><name>XDB_Instance_Down</name><source>DB01:DB</source></QX_Alert>"));
        if (r.status != 200 || !Contains(r.body, "<SOAP-CHK:Success")) ++failed;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(before + kThreads * kEach, CountOf(store_, count));
}

// A restart of the PostgreSQL server under load: the calls meanwhile are
// answered (faults, never a hang or a dropped connection), and once the
// server serves again every call succeeds without a gateway restart.
TEST_F(TwoGateways, AServerRestartUnderLoadGivesFaultsThenServesAgain) {
  const std::string get =
      Envelope("<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter></QX_Get>");
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, faults{0}, unanswered{0};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t)
    load.emplace_back([&, t] {
      while (!stop) {
        HttpResult r = Post(soap(t % 2), get);
        if (r.status == 0) ++unanswered;
        else if (Contains(r.body, "<SOAP-CHK:Success")) ++answered;
        else ++faults;
      }
    });
  ASSERT_TRUE(xsp_test::WaitFor([&] { return answered > 20; }));
  ASSERT_TRUE(xsp_test::PostgresServer::Shared().Restart()) << xsp_test::PostgresServer::Shared().why();
  // Served again: a run of successes from both gateways.
  const int before = answered;
  EXPECT_TRUE(xsp_test::WaitFor([&] { return answered > before + 50; }));
  stop = true;
  for (std::thread& t : load) t.join();
  EXPECT_EQ(0, unanswered.load());
  for (int g = 0; g < 2; ++g) {
    HttpResult r = Post(soap(g), get);
    EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
  }
}

#endif

// The instance and peer settings are read with a range and checked at
// start: a wrong one stops the gateway with the setting named.
TEST(GatewaySettings, WrongInstanceOrPeersStopTheStart) {
  const struct {
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {{"XSP_INSTANCE=64"}, "XSP_INSTANCE must be a number from 0 to 63"},
      {{"XSP_INSTANCE=one"}, "XSP_INSTANCE must be a number"},
      {{"XSP_PEERS=2=http://127.0.0.1:1"}, "XSP_PEERS needs XSP_INSTANCE"},
      {{"XSP_INSTANCE=1", "XSP_PEERS=1=http://127.0.0.1:1"}, "names this gateway's own instance 1"},
      {{"XSP_INSTANCE=1", "XSP_PEERS=2=ftp://127.0.0.1:1"}, "is not http:// or https://"},
      {{"XSP_INSTANCE=1", "XSP_PEERS=2=http://127.0.0.1:1,2=http://127.0.0.1:2"}, "names instance 2 twice"},
      {{"XSP_INSTANCE=1", "XSP_PEERS=x=http://a"}, "is not INSTANCE=URL"},
      {{"XSP_INSTANCE=1", "XSP_PEERS=2=https://127.0.0.1:8480"}, "cannot be called: the endpoint is not in XSP_ROUTE_ALLOW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir("settings");
    Xspd server;
    EXPECT_FALSE(server.Start(dir.path(), {"--demo"}, c.env));
    EXPECT_TRUE(Contains(server.errors(), c.says)) << server.errors();
  }
}

}  // namespace
}  // namespace e2e
