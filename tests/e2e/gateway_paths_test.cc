// What operators run beside the gateway: the /_xsp/ paths (health,
// readiness, metrics read by the Prometheus client's own parser) and HTTPS
// with a throw-away certificate, spoken to with curl, Python and qxcmd,
// and its reload on SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/test_certificate.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {

// Most tests start a gateway process of their own, send it requests over HTTP or HTTPS and compare
// statuses, bodies or metric samples; the first one uses a shared instance instead. Metrics text
// goes through ParsedMetrics, which hands it to a Python script, and SampleValue and HasLine then
// search the resulting lines. Exact totals are compared only on a gateway started by that same
// test, so requests from elsewhere cannot disturb them. The Https tests serve from certificate
// files that a test may overwrite before it sends SIGHUP. Tests of refused settings run the
// program to its end and read its exit code and error text.
const char kPython[] = "/usr/bin/python3";

std::string Script(const std::string& name) { return SourceDirectory() + "/tests/e2e/" + name; }

// The exposition as the Prometheus client parses it: "# family TYPE" lines
// and "sample{labels} value" lines; empty with *error set when it does not
// parse.
std::vector<std::string> ParsedMetrics(const std::string& exposition, std::string* error) {
  RunResult r = RunProgram({kPython, Script("parse_metrics.py")}, {}, exposition);
  // Both output streams go into *error, so the script's message is kept whichever one it used. On
  // success *error is left alone, so an exposition without any lines gives an empty vector and no
  // error text.
  if (r.exitCode != 0) {
    *error = r.out + r.err;
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample must be followed by a space, so a name that merely begins the same does not match:
// "xsp_failed_logons_total" finds "xsp_failed_logons_total 2" and gives 2. Labels have to be
// spelled as the script prints them, unquoted and in its order. A missing sample gives -1, which
// keeps it apart from a counter that stands at 0.
double SampleValue(const std::vector<std::string>& lines, const std::string& sample) {
  for (const std::string& line : lines)
    if (line.compare(0, sample.size() + 1, sample + " ") == 0) return std::stod(line.substr(sample.size() + 1));
  return -1;
}

// The whole line has to match, so looking for "# xsp_requests counter" fails when the family is
// there with another type.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

const char kTenRows[] =
    "<QX_Get><object>OS_Process</object><target>*LINUX_SYSTEM</target><attribute>System_Name</attribute>"
    "<attribute>Process_Name</attribute></QX_Get>";

TEST(ReservedPaths, HealthReadinessAndUnknownGatewayPaths) {
  // The shared instance is left running at the end, unlike the gateways that other tests start for
  // themselves and stop.
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult health = Get(demo.server.url() + "_xsp/health");
  EXPECT_EQ(200, health.status);
  EXPECT_EQ("ok\n", health.body);
  HttpResult ready = Get(demo.server.url() + "_xsp/ready");
  EXPECT_EQ(200, ready.status) << ready.body;
  EXPECT_TRUE(Contains(ready.body, "HUB_DEMO up")) << ready.body;
  // The gateway's own prefix answers 404 for what it does not know, in
  // any case of the segment; a service path it does not know still gets
  // the test page.
  for (const char* path : {"_xsp/", "_xsp/nothing", "_XSP/Health/x", "_xsp/../_xsp/metrics/x"}) {
    // The last path still points below the prefix when its dots are resolved, at _xsp/metrics/x,
    // and that extra segment makes it unknown. The same goes for the /x after Health.
    SCOPED_TRACE(path);
    EXPECT_EQ(404, Get(demo.server.url() + path).status);
  }
  EXPECT_EQ(200, Get(demo.server.url() + "_XSP/HEALTH").status);
  HttpResult page = Get(demo.server.url() + "no_such_service/x");
  EXPECT_EQ(200, page.status);
}

TEST(ReservedPaths, ReadinessNamesTheHubsThatDoNotAnswer) {
  TempDir dir("ops-ready");
  // Both hubs get a database of their own, so that one can be taken away later while the other
  // goes on answering.
  ASSERT_EQ("", MakeHubStore(dir.File("hubs"), {"HUB_A", "HUB_B"}));
  ASSERT_TRUE(CopyShippedPages(dir.File("html")));
  ASSERT_TRUE(WriteWholeFile(dir.File("html/xspxhubs.xml"),
                             HubListText({{"HUB_A", "soap", "HUB_A"}, {"HUB_B", "soapb", "HUB_B"}})));
  Xspd server;
  ASSERT_TRUE(server.Start(dir.path(), {"--dir", dir.File("html"), "--hub-store", dir.File("hubs")},
                           {"XSP_READY_DEADLINE_MS=3000"}))
      << server.errors();
  // Asked before the database is removed, so that the 503 further down can only come from the
  // removal and not from a bad setup.
  HttpResult both = Get(server.url() + "_xsp/ready");
  EXPECT_EQ(200, both.status) << both.body;
  // A hub database that vanishes is a hub that no longer answers.
  ASSERT_EQ(0, unlink(dir.File("hubs/HUB_B.db").c_str()));
  // The same running gateway must change its answer, so readiness may not rest on the earlier
  // success.
  HttpResult one = Get(server.url() + "_xsp/ready");
  EXPECT_EQ(503, one.status) << one.body;
  EXPECT_TRUE(Contains(one.body, "not ready: HUB_B")) << one.body;
  // The opening bracket is part of the search, so a body that mentions HUB_A in another form, such
  // as "HUB_A up", would not fail here.
  EXPECT_FALSE(Contains(one.body, "HUB_A (")) << one.body;
  // Health speaks for the gateway process alone: it stays 200 while a missing hub turns readiness
  // to 503.
  HttpResult health = Get(server.url() + "_xsp/health");
  EXPECT_EQ(200, health.status);
  std::string error;
  std::vector<std::string> metrics = ParsedMetrics(Get(server.url() + "_xsp/metrics").body, &error);
  ASSERT_FALSE(metrics.empty()) << error;
  EXPECT_EQ(1, SampleValue(metrics, "xsp_hub_up{hub=HUB_A}"));
  // The lost hub must still have a sample with the value 0; if its sample disappeared, SampleValue
  // would give -1 and this would fail.
  EXPECT_EQ(0, SampleValue(metrics, "xsp_hub_up{hub=HUB_B}"));
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

TEST(ReservedPaths, MetricsParseAndCountWhatWasServed) {
  // A fresh gateway starts its counters at zero, which the exact totals below depend on. Adding or
  // removing a request in this test means changing those totals too.
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string soap = demo->soapUrl();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(200, Post(soap, Envelope(kTenRows)).status);
  Post(soap, Envelope("<QX_Get><object>No_Such_Object</object></QX_Get>"));
  // Without a target the query reaches every online node: the nodes' online
  // status is refreshed.
  EXPECT_EQ(200, Post(soap, Envelope("<QX_Get><object>OS_Process</object><afilter>System_Name;EQ;WEB01:LZ</afilter>"
                                     "</QX_Get>"))
                     .status);
  Get(demo->server.url() + "xsphsoap.htm");

  HttpResult answer = Get(demo->server.url() + "_xsp/metrics");
  ASSERT_EQ(200, answer.status);
  EXPECT_TRUE(Contains(answer.header("content-type"), "text/plain")) << answer.header("content-type");
  std::string error;
  std::vector<std::string> m = ParsedMetrics(answer.body, &error);
  ASSERT_FALSE(m.empty()) << error << "\n" << answer.body;

  // Every family operators look for, with its type.
  for (const char* family :
       {"xsp_requests counter", "xsp_request_duration_seconds histogram", "xsp_answer_bytes counter",
        "xsp_open_connections gauge", "xsp_persisted_requests_open gauge", "xsp_persisted_requests_expired counter",
        "xsp_cache_hits counter", "xsp_cache_misses counter", "xsp_hub_up gauge", "xsp_failed_logons counter",
        "xsp_route_failures counter", "xsp_mail_failures counter", "xsp_export_failures counter",
        "xsp_cache_entries gauge", "xsp_cache_status_age_seconds gauge"})
    EXPECT_TRUE(HasLine(m, std::string("# ") + family)) << family << "\n" << answer.body;

  // Three ten-row queries and the one without a target make 4 successes, and the unknown object
  // makes the 1 client fault. The parser names a counter family without _total while its samples
  // carry it, hence xsp_requests in the list above and xsp_requests_total here.
  EXPECT_EQ(4, SampleValue(m, "xsp_requests_total{method=QX_Get,outcome=success,service=soap}")) << answer.body;
  EXPECT_EQ(1, SampleValue(m, "xsp_requests_total{method=QX_Get,outcome=client_fault,service=soap}"))
      << answer.body;
  EXPECT_EQ(1, SampleValue(m, "xsp_requests_total{method=file,outcome=success,service=soap}")) << answer.body;
  // The histogram has no outcome label, so the successes and the fault fall together: 4 + 1 = 5.
  EXPECT_EQ(5, SampleValue(m, "xsp_request_duration_seconds_count{hub=HUB_DEMO,method=QX_Get}")) << answer.body;
  // Histogram buckets are cumulative, so the +Inf bucket has to equal the count.
  EXPECT_EQ(5, SampleValue(m, "xsp_request_duration_seconds_bucket{hub=HUB_DEMO,le=+Inf,method=QX_Get}"));
  // An average of more than 1000 bytes for each of the three ten-row answers is enough to pass;
  // the exact size is left open.
  EXPECT_GT(SampleValue(m, "xsp_answer_bytes_total{method=QX_Get,service=soap}"), 3 * 1000);
  EXPECT_EQ(1, SampleValue(m, "xsp_hub_up{hub=HUB_DEMO}"));
  EXPECT_GE(SampleValue(m, "xsp_open_connections"), 1);
  EXPECT_EQ(0, SampleValue(m, "xsp_failed_logons_total"));
  EXPECT_EQ(0, SampleValue(m, "xsp_route_failures_total"));
  // The node list of the ten-row query is asked once, then cached.
  EXPECT_GE(SampleValue(m, "xsp_cache_hits_total{cache=nodes}"), 1) << answer.body;
  EXPECT_GE(SampleValue(m, "xsp_cache_misses_total{cache=nodes}"), 1) << answer.body;
  EXPECT_GE(SampleValue(m, "xsp_cache_entries{cache=nodes,hub=HUB_DEMO}"), 1) << answer.body;
  // An unused cache reports 0 rather than leaving its sample out, which would read as -1.
  EXPECT_EQ(0, SampleValue(m, "xsp_cache_entries{cache=templates,hub=HUB_DEMO}")) << answer.body;
  double age = SampleValue(m, "xsp_cache_status_age_seconds{hub=HUB_DEMO}");
  // The lower bound also proves that the sample exists, since a missing one reads as -1.
  EXPECT_GE(age, 0) << answer.body;
  EXPECT_LE(age, 120) << answer.body;
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// A failed route, mail and export each count in their own family.
TEST(ReservedPaths, FailedSubRequestDocumentsAreCounted) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  // Mail and export wrap the same query, so the two documents differ only in where the result is
  // to go.
  const std::string request =
      "<request><QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get></request>";
  // Neither target is on the loopback allowlists; the export leaves the
  // directories exports may write to.
  Post(demo->soapUrl(),
       Envelope("<QX_Redirect><request endpoint=\"http://192.0.2.7/soap\"><SOAP-ENV:Envelope "
                "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><QX_Get><object>"
                "OS_Process</object></QX_Get></SOAP-ENV:Body></SOAP-ENV:Envelope></request></QX_Redirect>"));
  Post(demo->soapUrl(), Envelope("<QX_EMail><server>192.0.2.7:25</server><sender>a@example.net</sender>"
                                 "<receiver>b@example.net</receiver>" +
                                 request + "</QX_EMail>"));
  Post(demo->soapUrl(), Envelope("<QX_Export><filename>/proc/self/rows.xml</filename>" + request + "</QX_Export>"));
  std::string error;
  std::vector<std::string> m = ParsedMetrics(Get(demo->server.url() + "_xsp/metrics").body, &error);
  ASSERT_FALSE(m.empty()) << error;
  // Exactly 1 in each family also shows that no failure was counted in a second one of the three.
  EXPECT_EQ(1, SampleValue(m, "xsp_route_failures_total"));
  EXPECT_EQ(1, SampleValue(m, "xsp_mail_failures_total"));
  EXPECT_EQ(1, SampleValue(m, "xsp_export_failures_total"));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// A wrong password on a hub that validates users counts as a failed logon.
TEST(ReservedPaths, FailedLogonsAreCounted) {
  TempDir dir("ops-logon");
  const std::string xspd = XspdProgram();
  // The hub tool is taken from the gateway's own directory: "/build/xspd" gives "/build/xsphub".
  // Without a slash, rfind gives npos, adding 1 wraps to 0, and the bare name "xsphub" is left.
  const std::string hubTool = xspd.substr(0, xspd.rfind('/') + 1) + "xsphub";
  const std::string store = dir.File("hubs");
  ASSERT_EQ("", MakeHubStore(store, {"HUB_DEMO"}));
  // The user is added and validation switched on before the gateway starts, so it sees the
  // finished store from its first request.
  RunResult add = RunProgram({hubTool, "user", store, "--hub", "HUB_DEMO", "--add", "viewer"}, {}, "secret1\n");
  ASSERT_EQ(0, add.exitCode) << add.err;
  RunResult on = RunProgram({hubTool, "user", store, "--hub", "HUB_DEMO", "--validate", "on"}, {});
  ASSERT_EQ(0, on.exitCode) << on.err;
  ASSERT_TRUE(CopyShippedPages(dir.File("html")));
  ASSERT_TRUE(WriteWholeFile(dir.File("html/xspxhubs.xml"), HubListText({{"HUB_DEMO", "soap", "HUB_DEMO"}})));
  Xspd server;
  ASSERT_TRUE(server.Start(dir.path(), {"--dir", dir.File("html"), "--hub-store", store}, {})) << server.errors();
  const std::string get =
      "<QX_Get><object>OS_Process</object><userid>viewer</userid><password>%s</password></QX_Get>";
  for (const char* password : {"wrong", "also-wrong", "secret1"}) {
    // Each round works on a fresh copy, because the replacement uses up the "%s" marker; on a
    // string without it, replace would throw.
    std::string method = get;
    method.replace(method.find("%s"), 2, password);
    Post(server.url() + "soap", Envelope(method));
  }
  std::string error;
  std::vector<std::string> m = ParsedMetrics(Get(server.url() + "_xsp/metrics").body, &error);
  ASSERT_FALSE(m.empty()) << error;
  // Three logons were tried and two had a wrong password, so 2 also shows that the good one is not
  // counted.
  EXPECT_EQ(2, SampleValue(m, "xsp_failed_logons_total"));
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

TEST(ReservedPaths, MetricsOffAreNotServed) {
  auto demo = StartDemo({"XSP_METRICS=off"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  EXPECT_EQ(404, Get(demo->server.url() + "_xsp/metrics").status);
  // Turning metrics off must not take the rest of the reserved prefix with it.
  EXPECT_EQ(200, Get(demo->server.url() + "_xsp/health").status);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ("", xsp_test::MakeTestCertificate(dir_.path(), "first", &first_, "first.test"));
    ASSERT_EQ("", xsp_test::MakeTestCertificate(dir_.path(), "second", &second_, "second.test"));
    // The gateway reads working copies. Tests can overwrite these, while first_ and second_ keep
    // the original files to copy from and to hand to clients as the certificate to trust.
    cert_ = dir_.File("gateway.crt");
    key_ = dir_.File("gateway.key");
    ASSERT_TRUE(WriteWholeFile(cert_, ReadWholeFile(first_.certificate)));
    ASSERT_TRUE(WriteWholeFile(key_, ReadWholeFile(first_.key)));
  }
  RunResult Curl(const std::string& url, const std::string& caFile, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--cacert", caFile, "-o", "-", "-w", "\n%{http_code}",
                                     url};
    // Extra options go in just before the URL, which stays last. The -w format adds a newline and
    // the status to the body, so the health answer "ok\n" comes out as "ok\n\n200".
    argv.insert(argv.end() - 1, extra.begin(), extra.end());
    return RunProgram(argv, {});
  }
  TempDir dir_{"ops-tls"};
  xsp_test::TestCertificate first_, second_;
  std::string cert_, key_;
};

TEST_F(Https, CurlPythonAndQxcmdOverTlsAndAReloadOnSighup) {
  TempDir work("ops-tls-demo");
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), {"--demo", "--tls-cert", cert_, "--tls-key", key_}, {})) << server.errors();
  ASSERT_EQ(0u, server.url().rfind("https://127.0.0.1:", 0)) << server.url();
  const std::string base = "https://localhost:" + std::to_string(server.port()) + "/";

  RunResult curl = Curl(base + "_xsp/health", first_.certificate);
  EXPECT_EQ(0, curl.exitCode) << curl.err;
  EXPECT_EQ("ok\n\n200", curl.out);
  // A client that trusts another certificate refuses the gateway's.
  EXPECT_NE(0, Curl(base + "_xsp/health", second_.certificate).exitCode);
  // TLS 1.1 is not offered.
  EXPECT_NE(0, Curl(base + "_xsp/health", first_.certificate, {"--tlsv1.0", "--tls-max", "1.1"}).exitCode);
  // On loopback, plain HTTP is served on the same port as well.
  EXPECT_EQ(200, Get("http://127.0.0.1:" + std::to_string(server.port()) + "/_xsp/health").status);

  RunResult python = RunProgram({kPython, Script("tls_get.py"), base + "_xsp/ready", first_.certificate}, {});
  EXPECT_EQ(0, python.exitCode) << python.out << python.err;
  // Only the beginning is compared, status first and then the body, so lines that follow "ready"
  // are free to vary.
  EXPECT_EQ(0u, python.out.rfind("200\nready\n", 0)) << python.out;

  // qxcmd checks the certificate against its --ca-file.
  std::vector<std::string> qxcmd = {QxcmdProgram(), "--gateway", base + "soap", "--ca-file", first_.certificate,
                                    "deletesit", "-s", "NO_SUCH_SITUATION", "-f"};
  RunResult trusted = RunProgram(qxcmd, {});
  EXPECT_EQ(9, trusted.exitCode) << trusted.out << trusted.err;  // answered: no such situation
  // Element 4 is the value of --ca-file, after the program, --gateway, its URL and the option
  // itself. Putting anything in front of it in the list would shift this index.
  qxcmd[4] = second_.certificate;
  RunResult untrusted = RunProgram(qxcmd, {});
  EXPECT_EQ(4, untrusted.exitCode) << untrusted.out << untrusted.err;  // no answer

  // SIGHUP: new handshakes get the certificate now in the files; the
  // server goes on serving.
  ASSERT_TRUE(WriteWholeFile(cert_, ReadWholeFile(second_.certificate)));
  ASSERT_TRUE(WriteWholeFile(key_, ReadWholeFile(second_.key)));
  // Both files are replaced before the signal, since a reload between the two writes would meet a
  // certificate and key that do not belong together. kill returns without waiting for the reload,
  // so the new certificate is polled for.
  ASSERT_EQ(0, kill(server.pid(), SIGHUP));
  ASSERT_TRUE(xsp_test::WaitFor([&] { return Curl(base + "_xsp/health", second_.certificate).exitCode == 0; }))
      << server.errors();
  curl = Curl(base + "_xsp/health", second_.certificate);
  EXPECT_EQ("ok\n\n200", curl.out);
  // Trusting the first certificate must now fail, which shows that it was replaced and not kept
  // beside the second.
  EXPECT_NE(0, Curl(base + "_xsp/health", first_.certificate).exitCode);
  // A key that does not match is refused and the pair in use stays.
  ASSERT_TRUE(WriteWholeFile(key_, ReadWholeFile(first_.key)));
  ASSERT_EQ(0, kill(server.pid(), SIGHUP));
  // Waiting for the message proves that the reload was tried. Without it, the check that follows
  // could pass simply because the signal had not been handled yet.
  ASSERT_TRUE(xsp_test::WaitFor([&] { return Contains(server.errors(), "TLS certificate not reloaded"); }))
      << server.errors();
  EXPECT_EQ(0, Curl(base + "_xsp/health", second_.certificate).exitCode);
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

TEST_F(Https, PlainHttpIsOffOnOtherAddressesUnlessAskedFor) {
  struct Case {
    std::vector<std::string> env;
    bool plain;
  };
  const Case cases[] = {{{}, false}, {{"XSP_HTTP_PLAIN=yes"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain ? "XSP_HTTP_PLAIN=yes" : "default");
    TempDir work("ops-tls-any");
    Xspd server;
    ASSERT_TRUE(server.Start(work.path(), {"--demo", "--address", "0.0.0.0", "--tls-cert", cert_, "--tls-key", key_},
                             c.env))
        << server.errors();
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(0, Curl("https://localhost:" + port + "/_xsp/health", first_.certificate).exitCode);
    // The request still goes to loopback, so what decides is the address the gateway listens on
    // and not where the client calls from.
    HttpResult plain = Get("http://127.0.0.1:" + port + "/_xsp/health");
    // Status 0 stands for no HTTP answer at all, as opposed to an error status from the gateway.
    EXPECT_EQ(c.plain ? 200 : 0, plain.status) << plain.curlError;
    EXPECT_EQ(0, server.Stop()) << server.errors();
  }
}

TEST(GatewayPathSettings, BadValuesStopTheStartWithTheSettingNamed) {
  struct Case {
    const char* setting;
    const char* says;
  } cases[] = {
      {"XSP_METRICS=maybe", "XSP_METRICS=maybe is neither on nor off"},
      {"XSP_READY_DEADLINE_MS=5", "XSP_READY_DEADLINE_MS=5 is not a whole number from 10 to 60000"},
      {"XSP_READY_DEADLINE_MS=abc", "XSP_READY_DEADLINE_MS=abc"},
      {"XSP_HTTP_PLAIN=perhaps", "XSP_HTTP_PLAIN=perhaps is neither yes nor no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir work("ops-settings");
    xsp_test::ProgramRun how;
    how.argv = {XspdProgram(), "--demo", "--port", "0"};
    how.env = {c.setting};
    how.workDir = work.path();
    // A gateway that accepted the bad value would go on serving, so the deadline keeps the test
    // from waiting for an exit that never comes.
    how.deadlineSeconds = 30;
    RunResult r = xsp_test::Run(how);
    EXPECT_EQ(1, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  }
}

TEST_F(Https, ACertificateWithoutItsKeyStopsTheStart) {
  TempDir work("ops-tls-bad");
  xsp_test::ProgramRun how;
  // The certificate is given as an option while the expected message names XSP_TLS_CERT, so the
  // option and the environment variable have to end up as one setting.
  how.argv = {XspdProgram(), "--demo", "--port", "0", "--tls-cert", cert_};
  how.workDir = work.path();
  how.deadlineSeconds = 30;
  RunResult r = xsp_test::Run(how);
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "XSP_TLS_CERT is set without XSP_TLS_KEY")) << r.err;
}

}  // namespace
}  // namespace e2e
