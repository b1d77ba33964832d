// The server as an operator runs it: signals that rotate its files, the
// form of its log lines, and what a normal stop says.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "platform/file_system.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

// Waits (polling) until check holds; the deadline is only a backstop,
// long enough for a loaded machine or a sanitizer build.
template <typename Check>
bool Eventually(Check check) {
  return xsp_test::WaitFor(check, xsp_test::kWaitDeadline, std::chrono::milliseconds(20));
}

// A log rotation: the trace file is renamed away and SIGHUP makes xspd
// open a new one under the old name; the lines of later requests go
// there. SIGUSR1 and SIGUSR2 change nothing, and the server still serves.
TEST(Operations, SighupReopensTheTraceFileAndOtherSignalsAreIgnored) {
  TempDir logs;
  const std::string trace = logs.File("xspd.trace");
  auto demo = StartDemo({"XSP_TRACE=0x90", "XSP_TRACE_FILE=" + trace});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  ASSERT_EQ(200, Get(demo->server.url() + "xsphsoap.htm").status);
  ASSERT_TRUE(Eventually([&] { return Contains(ReadWholeFile(trace), "Processing request"); }));

  const std::string rotated = trace + ".1";
  ASSERT_EQ(0, rename(trace.c_str(), rotated.c_str()));
  ASSERT_EQ(0, kill(demo->server.pid(), SIGHUP));
  ASSERT_TRUE(Eventually([&] { return xsp_fs::Exists(trace.c_str()); })) << demo->server.errors();
  ASSERT_EQ(0, kill(demo->server.pid(), SIGUSR1));
  ASSERT_EQ(0, kill(demo->server.pid(), SIGUSR2));
  EXPECT_EQ(200, Get(demo->server.url() + "xsphsoap.htm").status);
  EXPECT_TRUE(Eventually([&] { return Contains(ReadWholeFile(trace), "Processing request"); }));
  size_t linesBefore = Count(ReadWholeFile(rotated), "\n");
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ(linesBefore, Count(ReadWholeFile(rotated), "\n")) << "lines went to the rotated file";
}

// Every trace line has one form: UTC time, level, thread, request id,
// function. A normal stop writes no error line.
TEST(Operations, LogLinesHaveOneFormAndANormalStopIsNoError) {
  TempDir logs;
  const std::string trace = logs.File("xspd.trace");
  auto demo = StartDemo({"XSP_TRACE=0x90", "XSP_TRACE_FILE=" + trace});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  ASSERT_EQ(200, Get(demo->server.url() + "xsphsoap.htm").status);
  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();
  std::string text = ReadWholeFile(trace);
  const std::regex form(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN |INFO |DEBUG) \[\d+\] req=\S+ \S+: .*$)");
  size_t start = 0, lines = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    std::string line = text.substr(start, nl - start);
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(std::string::npos, line.find(" ERROR ")) << "a normal run and stop logged an error: " << line;
  }
  EXPECT_GT(lines, 0u);
  EXPECT_FALSE(Contains(demo->server.errors(), "error")) << demo->server.errors();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

const char kGet[] = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>";

// A request id the client offers is taken when it is 1 to 64 printable
// characters without spaces, sent back, written in every trace line of the
// request and in the detail of its fault; otherwise one is made.
TEST(Operations, RequestIdsAreTakenOrMadeAndTravelWithTheRequest) {
  TempDir logs;
  const std::string trace = logs.File("xspd.trace");
  auto demo = StartDemo({"XSP_TRACE=0x91", "XSP_TRACE_FILE=" + trace});
  ASSERT_TRUE(demo->up) << demo->server.errors();

  HttpResult offered = PostWith(demo->soapUrl(), Envelope(kGet), "text/xml", {"X-Request-Id: order-42/a.b_c"});
  ASSERT_EQ(200, offered.status);
  EXPECT_EQ("order-42/a.b_c", offered.header("x-request-id"));

  struct Refused {
    const char* what;
    std::string id;
  } refused[] = {{"too long", std::string(65, 'r')}, {"a space", "two words"}, {"a control", "a\x01b"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    HttpResult made = GetWith(demo->server.url() + "xsphsoap.htm", {"X-Request-Id: " + r.id});
    EXPECT_EQ(200, made.status);
    EXPECT_FALSE(made.header("x-request-id").empty());
    EXPECT_NE(r.id, made.header("x-request-id"));
  }
  std::string longest(64, 'k');
  EXPECT_EQ(longest, GetWith(demo->server.url() + "xsphsoap.htm", {"X-Request-Id: " + longest}).header("x-request-id"));
  HttpResult first = Get(demo->server.url() + "xsphsoap.htm"), second = Get(demo->server.url() + "xsphsoap.htm");
  EXPECT_FALSE(first.header("x-request-id").empty());
  EXPECT_NE(first.header("x-request-id"), second.header("x-request-id"));

  // Faults carry the id in their detail, a client fault after its own
  // detail, a server fault alone.
  HttpResult clientFault = PostWith(demo->soapUrl(), Envelope("<QX_Get><hub>nosuchhub</hub><object>OS_CPU</object></QX_Get>"),
                                    "text/xml", {"X-Request-Id: fault-1"});
  EXPECT_TRUE(Contains(clientFault.body, "SOAP-ENV:Client")) << clientFault.body;
  EXPECT_TRUE(Contains(clientFault.body, "<detail requestId=\"fault-1\"></detail>")) << clientFault.body;
  HttpResult noMethod = PostWith(demo->soapUrl(), Envelope("<QX_Nothing/>"), "text/xml", {"X-Request-Id: fault-2"});
  EXPECT_TRUE(Contains(noMethod.body, "<detail requestId=\"fault-2\"></detail>")) << noMethod.body;

  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();
  size_t tagged = 0;
  for (const std::string& line : Lines(ReadWholeFile(trace)))
    if (Contains(line, " req=order-42/a.b_c ")) ++tagged;
  // The request traces its dispatch, parse and run; every line of it has the id.
  EXPECT_GE(tagged, 3u) << ReadWholeFile(trace);
}

// The access log: one JSON line per request with the request's facts and
// never a password; sampled reads are thinned, while changes, QX_SQL and
// failures are always written; SIGHUP opens the file again for rotation.
TEST(Operations, AccessLogWritesEveryChangeAndASampleOfReads) {
  TempDir logs;
  const std::string log = logs.File("access.log");
  auto demo = StartDemo({"XSP_ACCESS_LOG=" + log, "XSP_ACCESS_LOG_SAMPLE=1000"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(200, Post(demo->soapUrl(), Envelope(kGet)).status);
  const std::string secret = "Pa55-never-logged";
  HttpResult sql = PostWith(
      demo->soapUrl(),
      Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC</sql><userid>sysadmin"
               "</userid><password>" + secret + "</password></QX_SQL>"),
      "text/xml", {"X-Request-Id: sql-1"});
  ASSERT_EQ(500, sql.status);  // refused (the password is too long), and logged all the same
  HttpResult bad = Post(demo->soapUrl(), Envelope("<QX_Get><hub>nosuchhub</hub><object>OS_CPU</object></QX_Get>"));
  ASSERT_EQ(500, bad.status);
  // A query-string change, its password in the query string.
  EXPECT_NE(0, Get(demo->soapUrl() + "?action=insert&table=Q9SRV.NOPE&userid=viewer&password=" + secret).status);

  const std::string rotated = log + ".1";
  ASSERT_TRUE(Eventually([&] { return Count(ReadWholeFile(log), "\n") >= 4; })) << ReadWholeFile(log);
  ASSERT_EQ(0, rename(log.c_str(), rotated.c_str()));
  ASSERT_EQ(0, kill(demo->server.pid(), SIGHUP));
  ASSERT_TRUE(Eventually([&] { return xsp_fs::Exists(log.c_str()); }));
  ASSERT_EQ(500, PostWith(demo->soapUrl(), Envelope("<QX_Get><hub>nosuchhub</hub><object>OS_CPU</object></QX_Get>"),
                          "text/xml", {"X-Request-Id: after-rotation"})
                     .status);
  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();

  std::vector<std::string> lines = Lines(ReadWholeFile(rotated));
  ASSERT_EQ(4u, lines.size()) << ReadWholeFile(rotated);
  const std::regex form(
      R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","id":"[^"]+","client":"[^"]+","user":"[^"]*",)re"
      R"re("service":"[^"]*","http":"[A-Z]+","path":"[^"]*","method":"[^"]*","hub":"[^"]*","status":\d+,)re"
      R"re("outcome":"(success|client fault|server fault)","rows":\d+,"bytes":\d+,"duration_us":\d+\}$)re");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_FALSE(Contains(line, secret)) << line;
  }
  // The first sampled read, then the QX_SQL, the failure and the change.
  EXPECT_TRUE(Contains(lines[0], "\"method\":\"QX_Get\",\"hub\":\"HUB_DEMO\",\"status\":200,\"outcome\":\"success\",\"rows\":"))
      << lines[0];
  EXPECT_FALSE(Contains(lines[0], "\"rows\":0,")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"id\":\"sql-1\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"user\":\"sysadmin\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"method\":\"QX_SQL\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"outcome\":\"client fault\"")) << lines[2];
  EXPECT_TRUE(Contains(lines[3], "\"user\":\"viewer\"")) << lines[3];
  EXPECT_TRUE(Contains(lines[3], "\"http\":\"GET\",\"path\":\"/soap\",\"method\":\"insert\"")) << lines[3];
  std::vector<std::string> after = Lines(ReadWholeFile(log));
  ASSERT_EQ(1u, after.size()) << ReadWholeFile(log);
  EXPECT_TRUE(Contains(after[0], "\"id\":\"after-rotation\"")) << after[0];
  EXPECT_TRUE(Contains(after[0], "\"http\":\"POST\",\"path\":\"/soap\"")) << after[0];
}

// Requests the HTTP layer refuses before any handler runs (a framing or
// head it does not serve, a body past XSP_MAX_BODY, announced or sent)
// are answered with a request id like every other answer, the client's
// when it is usable, and leave one access line each with that id.
TEST(Operations, RefusalsOfTheHttpLayerCarryARequestIdAndAnAccessLine) {
  TempDir logs;
  const std::string log = logs.File("access.log");
  auto demo = StartDemo({"XSP_ACCESS_LOG=" + log, "XSP_ACCESS_LOG_SAMPLE=1000", "XSP_MAX_BODY=1024"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string chunk(2000, 'x');
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string offered;  // "" when none usable was sent
    std::string line;     // what its access line holds
  } cases[] = {
      {"ambiguous framing",
       "POST /soap HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "X-Request-Id: refused-framing\r\n\r\n",
       400, "refused-framing", "\"service\":\"\",\"http\":\"POST\",\"path\":\"/soap\",\"method\":\"\",\"hub\":\"\",\"status\":400,"
       "\"outcome\":\"client fault\""},
      {"no Host", "GET /soap/xsphsoap.htm HTTP/1.1\r\nX-Request-Id: refused-host\r\n\r\n", 400, "refused-host",
       "\"http\":\"GET\",\"path\":\"/soap/xsphsoap.htm\",\"method\":\"\",\"hub\":\"\",\"status\":400,"},
      {"a body announced too large",
       "POST /soap HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nX-Request-Id: refused-large\r\n\r\n", 413,
       "refused-large", "\"status\":413,\"outcome\":\"client fault\""},
      {"a body sent too large",
       "POST /soap HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nX-Request-Id: two words\r\n\r\n7d0\r\n" + chunk +
           "\r\n0\r\n\r\n",
       413, "", "\"service\":\"soap\",\"http\":\"POST\",\"path\":\"/soap\",\"method\":\"\",\"hub\":\"\",\"status\":413,"},
      {"a head past XSP_HTTP_MAX_HEAD",
       "GET /soap/xsphsoap.htm HTTP/1.1\r\nHost: x\r\nX-Request-Id: refused-head\r\nX-Fill: " + std::string(11000, 'f') +
           "\r\n\r\n",
       431, "refused-head", "\"http\":\"GET\",\"path\":\"/soap/xsphsoap.htm\",\"method\":\"\",\"hub\":\"\",\"status\":431,"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xsp_test::RawHttpClient client(demo->server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(c.request));
    xsp_test::RawHttpReply reply = client.Read();
    EXPECT_EQ(c.status, reply.status) << reply.body;
    const std::string id = reply.headers["x-request-id"];
    if (!c.offered.empty()) {
      EXPECT_EQ(c.offered, id);
    }
    EXPECT_TRUE(std::regex_match(id, std::regex("[!-~]{1,64}"))) << id;
    EXPECT_NE("two words", id);
    ids.push_back(id);
  }
  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();
  // The refusal's trace line is the request's too.
  EXPECT_TRUE(std::regex_search(demo->server.errors(),
                                std::regex(" req=refused-framing \\w+: Request from 127.0.0.1 refused: both Content-Length")))
      << demo->server.errors();
  std::vector<std::string> lines = Lines(ReadWholeFile(log));
  ASSERT_EQ(std::size(cases), lines.size()) << ReadWholeFile(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(Contains(lines[i], "\"id\":\"" + ids[i] + "\",\"client\":\"127.0.0.1\",")) << lines[i];
    EXPECT_TRUE(Contains(lines[i], cases[i].line)) << lines[i];
  }
}

// A sample that is no number, or a log that cannot be opened, stops xspd
// before it serves, with the setting named.
TEST(Operations, BadAccessLogSettingsAreFatal) {
  TempDir work;
  struct Case {
    std::string env;
    const char* says;
  } cases[] = {
      {"XSP_ACCESS_LOG_SAMPLE=abc", "XSP_ACCESS_LOG_SAMPLE"},
      {"XSP_ACCESS_LOG_SAMPLE=0", "XSP_ACCESS_LOG_SAMPLE"},
      {"XSP_ACCESS_LOG=" + work.path() + "/no/such/dir/access.log", "XSP_ACCESS_LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    RunResult r = RunProgram({XspdProgram(), "--demo", "--port", "0", "--dir", work.path() + "/d/html", "--hub-store",
                              work.path() + "/d/hubs"},
                             {c.env});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  }
}

// The three tools read their options one way (getopt_long: "--opt value"
// and "--opt=value"), answer --version, exit 2 for wrong usage, and stop at
// a bad value with the setting named.
TEST(Operations, EveryToolParsesOptionsOneWayAndNamesABadValue) {
  TempDir work;
  mkdir((work.path() + "/html").c_str(), 0755);
  const std::vector<std::string> demo = {"--demo", "--port=0", "--dir", work.path() + "/d/html",
                                         "--hub-store=" + work.path() + "/d/hubs"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int exitCode;
    const char* says;  // on stdout for exit 0, else on stderr
  } cases[] = {
      {{XspdProgram(), "--version"}, {}, 0, "xspd "},
      {{XspdProgram(), "-V"}, {}, 0, "xspd "},
      {{XspdProgram(), "--bogus"}, {}, 2, "unknown option --bogus"},
      {{XspdProgram(), "--port=http"}, {}, 2, "--port"},
      {{XspdProgram(), "stray"}, {}, 2, "unexpected argument stray"},
      {{XspdProgram(), "--trace", "zz"}, {}, 2, "--trace takes a trace mask"},
      {with({XspdProgram()}, demo), {"XSP_TRACE=zz"}, 1, "XSP_TRACE takes a trace mask"},
      {with({XspdProgram()}, demo), {"XSP_HTTP_TIMEOUT=abc"}, 1, "XSP_HTTP_TIMEOUT=abc"},
      {with({XspdProgram()}, demo), {"XSP_MAX_BODY=-5"}, 1, "XSP_MAX_BODY=-5"},
      {with({XspdProgram()}, demo), {"XSP_STOP_TIMEOUT=0"}, 1, "XSP_STOP_TIMEOUT"},
      {with({XspdProgram()}, demo), {"XSP_MALLOC_ARENAS=0"}, 1, "XSP_MALLOC_ARENAS"},
      {with({XspdProgram()}, demo), {"XSP_HTTP_MAX_HEAD=512"}, 1, "XSP_HTTP_MAX_HEAD=512"},
      // Settings the gateway reads only when it first needs them are
      // checked before it serves too.
      {with({XspdProgram()}, demo), {"XSP_REQUEST_EXPIRY=abc"}, 1, "XSP_REQUEST_EXPIRY=abc"},
      {with({XspdProgram()}, demo), {"XSP_MAX_UNKNOWN_NAMES=-1"}, 1, "XSP_MAX_UNKNOWN_NAMES=-1"},
      {with({XspdProgram()}, demo), {"XSP_XML_MAX_NODES=100000"}, 1, "XSP_XML_MAX_NODES=100000"},
      {with({XspdProgram()}, demo), {"XSP_META_MAX_OUTPUT=1k"}, 1, "XSP_META_MAX_OUTPUT=1k"},
      {with({XspdProgram()}, demo), {"XSP_ROUTE_TIMEOUT=0"}, 1, "XSP_ROUTE_TIMEOUT=0"},
      {with({XspdProgram()}, demo), {"XSP_MAIL_TIMEOUT=soon"}, 1, "XSP_MAIL_TIMEOUT=soon"},
      {with({XspdProgram()}, demo), {"XSP_HTTP_INLINE=maybe"}, 1, "XSP_HTTP_INLINE=maybe"},
      {with({XspdProgram()}, demo), {"XSP_ROUTE_TIMEOUT=0"}, 1, "XSP_ROUTE_TIMEOUT=0"},
      {with({XspdProgram()}, demo), {"XSP_VALIDATE=maybe"}, 1, "XSP_VALIDATE takes yes or no"},
      {{XspdProgram(), "--dir", "/etc/passwd", "--hub-store", work.path()}, {}, 1, "/etc/passwd is not a directory"},
      {{XspdProgram(), "--dir=" + work.path() + "/html", "--hub-store", work.path() + "/none"}, {}, 1,
       "/none does not exist"},
      {{QxcmdProgram(), "--version"}, {}, 0, "qxcmd "},
      {{QxcmdProgram(), "--bogus", "deletesit"}, {}, 2, "unknown option --bogus"},
      {{QxcmdProgram(), "--timeout=abc", "deletesit"}, {}, 2, "--timeout (XSP_GATEWAY_TIMEOUT)"},
      {{QxcmdProgram(), "--trace", "zz", "deletesit"}, {}, 2, "--trace (XSP_TRACE)"},
      {{QxcmdProgram(), "--gateway"}, {}, 2, "--gateway needs a value"},
      {{QxcmdProgram()}, {}, 2, "no command given"},
      {{XsphubProgram(), "--version"}, {}, 0, "xsphub "},
      {{XsphubProgram(), "init", work.path(), "--hub=H1", "--bogus"}, {}, 2, "unknown option --bogus for init"},
      {{XsphubProgram(), "init", work.path(), "--hub"}, {}, 2, "--hub needs a value"},
      {{XsphubProgram(), "user", work.path(), "--hub=H1", "--validate=maybe"}, {}, 2, "--validate takes on or off"},
      {{XsphubProgram(), "sql", work.path(), "--hub", "H1"}, {}, 2, "no statement given"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += " " + a;
    for (const std::string& e : c.env) shown += " [" + e + "]";
    SCOPED_TRACE(shown);
    RunResult r = RunProgram(c.argv, c.env);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
    EXPECT_TRUE(Contains(c.exitCode == 0 ? r.out : r.err, c.says)) << r.out << r.err;
  }
  // An option given as --opt=value is taken like --opt value.
  TempDir store;
  RunResult made = RunProgram({XsphubProgram(), "init", store.path(), "--hub=H2", "--node=N2"}, {});
  EXPECT_EQ(0, made.exitCode) << made.err;
  EXPECT_TRUE(xsp_fs::Exists((store.path() + "/H2.db").c_str())) << made.out << made.err;
}

// A service manager's notify socket, as the test's own: a datagram socket
// bound to a path.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
             bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The next datagram, or "" when none comes within ten seconds.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return "";
    char buffer[512];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// With NOTIFY_SOCKET set, xspd says READY=1 once it serves and STOPPING=1
// when it stops, and nothing else.
TEST(Operations, TellsTheServiceManagerWhenReadyAndWhenStopping) {
  TempDir sockets;
  NotifySocket manager(sockets.File("notify"));
  ASSERT_TRUE(manager.bound()) << sockets.File("notify");
  auto demo = StartDemo({"NOTIFY_SOCKET=" + sockets.File("notify")});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  EXPECT_EQ("READY=1", manager.Next());
  EXPECT_EQ(200, Get(demo->server.url() + "xsphsoap.htm").status);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ("STOPPING=1", manager.Next());
}

}  // namespace
}  // namespace e2e
