// Several hubs served by one xspd: two hub databases in one store, each
// under a service of its own. Routing follows the hub list file alone,
// a hub list that cannot be served stops xspd at start with a message
// saying what is wrong and where, and a hub that goes away later answers
// faults.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Rows of Q9SRV.TSITDESC in each hub: HUB_B is cut down so that an answer
// tells the hubs apart.
constexpr size_t kRowsOfA = 5, kRowsOfB = 1;

const std::string kAllSituations =
    Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC</sql></QX_SQL>");

// A work directory with a store holding HUB_A and HUB_B and a file
// directory with the shipped pages.
class SeveralHubs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", MakeHubStore(store(), {"HUB_A", "HUB_B"}));
    ASSERT_EQ("", ChangeStore(store() + "/HUB_B.db",
                              "DELETE FROM \"Q9SRV.TSITDESC\" WHERE SITNAME <> 'XDB_Instance_Down'"));
    ASSERT_TRUE(CopyShippedPages(html()));
    ASSERT_EQ(kRowsOfA, StoreRows(store() + "/HUB_A.db", "SELECT SITNAME FROM \"Q9SRV.TSITDESC\"").size());
  }
  std::string store() const { return work.path() + "/hubs"; }
  std::string html() const { return work.path() + "/html"; }
  void WriteHubList(const std::vector<HubListEntry>& hubs, const std::string& prolog = std::string()) {
    ASSERT_TRUE(WriteWholeFile(html() + "/xspxhubs.xml", HubListText(hubs, prolog)));
  }
  std::vector<std::string> ServeArgs(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--dir", html(), "--hub-store", store()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // xspd run to its end, as a start that must be refused.
  RunResult RunRefused(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {XspdProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"XSP_HTTP_PORT=", "XSP_DIRECTORY=", "XSP_HUB_STORE=", "XSP_HUB_FILE="};
    environment.insert(environment.end(), env.begin(), env.end());
    return RunProgram(argv, environment, std::string(), 30);
  }
  size_t Rows(const Xspd& server, const std::string& path) {
    HttpResult r = Post(server.url() + path, kAllSituations);
    EXPECT_EQ(200, r.status) << path << ": " << r.curlError;
    EXPECT_TRUE(Contains(r.body, "SOAP-CHK:Success")) << path << ": " << r.body;
    return Count(r.body, "<ROW>");
  }
  TempDir work;
};

// A path that names no service reaches the first hub of the list (the
// local hub first in START mode), on every start, whatever order the
// hub threads come up in.
TEST_F(SeveralHubs, PathsNamingNoServiceReachTheFirstHubOfTheFile) {
  const HubListEntry a{"HUB_A", "alpha", "A"}, b{"HUB_B", "beta", "B"};
  struct Setup {
    const char* name;
    std::vector<HubListEntry> list;
    std::vector<std::string> startMode;
    size_t firstRows;
  } setups[] = {
      {"A first", {a, b}, {}, kRowsOfA},
      {"B first", {b, a}, {}, kRowsOfB},
      // The local hub serves /soap and comes before the file's hubs.
      {"local A, then B", {b}, {"--local-hub", "HUB_A", "--node", "LOCALNODE"}, kRowsOfA},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    WriteHubList(setup.list);
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      Xspd server;
      ASSERT_TRUE(server.Start(work.path(), ServeArgs(setup.startMode), {})) << server.errors();
      EXPECT_EQ(kRowsOfB, Rows(server, "beta"));
      EXPECT_EQ(kRowsOfA, Rows(server, setup.startMode.empty() ? "alpha" : "soap"));
      EXPECT_EQ(setup.firstRows, Rows(server, ""));
      EXPECT_EQ(setup.firstRows, Rows(server, "nosuchservice/"));
      EXPECT_EQ(0, server.Stop()) << server.errors();
    }
  }
}

// The test page posts to the path its script makes of the page's own
// path: the page's servicePath function, run by node (installed with the
// build's packages) as a browser would run it.
std::string PagePostPath(const std::string& pageSource, const std::string& pathname) {
  size_t begin = pageSource.find("function servicePath(");
  size_t end = pageSource.find("\n}\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return "<no servicePath in the page>";
  std::string script = pageSource.substr(begin, end + 2 - begin) +
                       "process.stdout.write(servicePath(process.argv[1]));\n";
  RunResult r = RunProgram({"/usr/bin/env", "node", "-e", script, pathname}, {});
  if (r.exitCode != 0) return "<node failed: " + r.err + ">";
  return r.out;
}

// Wherever the test page is served from, its requests reach the hub that
// served it: the root's page belongs to the first hub even when another
// hub serves "soap".
TEST_F(SeveralHubs, TheTestPagePostsToItsOwnService) {
  WriteHubList({{"HUB_B", "beta", "B"}, {"HUB_A", "soap", "A"}});
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), ServeArgs(), {})) << server.errors();
  struct {
    const char* pathname;
    size_t rows;  // of the hub whose page it is
  } cases[] = {
      {"/", kRowsOfB},              // names no service: the first hub's
      {"/xsphsoap.htm", kRowsOfB},
      {"/beta/xsphsoap.htm", kRowsOfB},
      {"/soap/xsphsoap.htm", kRowsOfA},
      {"/soap", kRowsOfA},
      {"/SOAP/xsphsoap.htm", kRowsOfA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pathname);
    HttpResult shown = Get(server.url() + (c.pathname + 1));
    ASSERT_EQ(200, shown.status) << shown.curlError;
    ASSERT_TRUE(Contains(shown.body, "function servicePath(")) << shown.body;
    std::string posted = PagePostPath(shown.body, c.pathname);
    ASSERT_EQ('/', posted.empty() ? 0 : posted[0]) << posted;
    EXPECT_EQ(c.rows, Rows(server, posted.substr(1))) << "posted to " << posted;
  }
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

// The service of a hub without a Service_Name is found at the start of
// the path: the root serves the file directory's pages.
TEST_F(SeveralHubs, AnEmptyServiceNameServesThePagesFromTheRoot) {
  WriteHubList({{"HUB_A", "", "A", false}, {"HUB_B", "beta", "B"}});
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), ServeArgs(), {})) << server.errors();
  struct {
    const char* path;
    const char* file;
    const char* contentType;
  } cases[] = {
      {"", "default.htm", "text/html"},
      {"default.htm", "default.htm", "text/html"},
      {"xsp.css", "xsp.css", "text/css"},
      {"xsphsoap.htm", "xsphsoap.htm", "text/html"},
      {"xspresult.xsl", "xspresult.xsl", "text/xml"},
      {"beta/xsp.css", "xsp.css", "text/css"},
      {"beta", "xsphsoap.htm", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = Get(server.url() + c.path);
    EXPECT_EQ(200, r.status) << r.curlError;
    EXPECT_EQ(ReadWholeFile(html() + "/" + c.file), r.body);
    EXPECT_TRUE(Contains(r.header("content-type"), c.contentType)) << r.header("content-type");
  }
  EXPECT_EQ(kRowsOfA, Rows(server, ""));
  EXPECT_EQ(kRowsOfB, Rows(server, "beta"));
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

// Two hubs that would share a service get no half service: xspd stops at
// start and names both hubs and the service.
TEST_F(SeveralHubs, TwoHubsClaimingOneServiceStopTheStart) {
  struct {
    const char* name;
    std::vector<HubListEntry> list;
    std::vector<std::string> startMode;
    std::vector<const char*> says;
  } cases[] = {
      {"one name twice", {{"HUB_A", "alpha", "A"}, {"HUB_B", "ALPHA", "B"}}, {}, {"\"A\"", "\"B\"", "\"alpha\""}},
      {"no Service_Name twice",
       {{"HUB_A", "", "A", false}, {"HUB_B", "", "B", false}},
       {},
       {"\"A\"", "\"B\"", "no Service_Name"}},
      {"the local hub and a listed soap",
       {{"HUB_B", "soap", "B"}},
       {"--local-hub", "HUB_A", "--node", "LOCALNODE"},
       {"the local hub, alias \"LOCALNODE\"", "\"B\"", "\"soap\""}},
      {"a name of the gateway's own", {{"HUB_A", "_xsp", "A"}}, {}, {"\"_xsp\"", "does not start with \"_\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHubList(c.list);
    std::vector<std::string> args = c.startMode;
    args.insert(args.end(), {"--port", "0"});
    RunResult r = RunRefused(ServeArgs(args));
    EXPECT_GT(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "listening on")) << r.out;
    EXPECT_TRUE(Contains(r.err, "xspd: not started: ")) << r.err;
    for (const char* words : c.says) EXPECT_TRUE(Contains(r.err, words)) << words << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, html() + "/xspxhubs.xml")) << r.err;
  }
}

// What cannot work stops xspd at start with what is wrong and where, even
// with its port taken: settings are checked first, the port bound last.
TEST_F(SeveralHubs, AStartThatCannotWorkSaysWhyEvenWithItsPortTaken) {
  TakenPort taken;
  ASSERT_NE(0u, taken.port);
  const std::string port = std::to_string(taken.port);
  const std::string emptyAttributes = work.path() + "/noattr";
  ASSERT_EQ(0, mkdir(emptyAttributes.c_str(), 0755));
  const std::string good = HubListText({{"HUB_A", "alpha", "A"}, {"HUB_B", "beta", "B"}});
  struct {
    const char* name;
    std::string list;
    std::vector<std::string> env;
    std::vector<std::string> says;
  } cases[] = {
      {"empty catalog", good, {"QX_ATTRLIB=" + emptyAttributes}, {"no attribute files", emptyAttributes}},
      {"not XML", "<ENTERPRISE>\n<HUB><RVN_Name>HUB_A</RVN_Name>\n", {}, {"not well-formed XML", "xspxhubs.xml"}},
      {"a HUB without Alias",
       "<ENTERPRISE><HUB><RVN_Name>HUB_A</RVN_Name><Service_Name>alpha</Service_Name></HUB></ENTERPRISE>",
       {},
       {"HUB number 1 has no Alias", "xspxhubs.xml"}},
      {"an entity in the file",
       "<!DOCTYPE ENTERPRISE [<!ENTITY e \"A\">]><ENTERPRISE><HUB><RVN_Name>HUB_A</RVN_Name><Alias>&e;</Alias>"
       "</HUB></ENTERPRISE>",
       {},
       {"entity declarations are not allowed", "xspxhubs.xml"}},
      {"a hub without database",
       HubListText({{"HUB_A", "alpha", "A"}, {"HUB_GONE", "gone", "G"}}),
       {},
       {"\"G\"", "HUB_GONE.db", "/hubs"}},
      {"no hub list file, and no database for the fallback hub",
       "",
       {},
       {"no hub list file", "fallback hub", "ip:quorin.db"}},
      {"a setting of the HTTP layer", good, {"XSP_HTTP_TIMEOUT=30s"}, {"XSP_HTTP_TIMEOUT=30s", "1 to 86400"}},
      {"a setting of the host", good, {"XSP_STOP_TIMEOUT=-1"}, {"XSP_STOP_TIMEOUT"}},
      {"everything sound", good, {}, {"port " + port, "taken"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.list.empty())
      unlink((html() + "/xspxhubs.xml").c_str());
    else
      ASSERT_TRUE(WriteWholeFile(html() + "/xspxhubs.xml", c.list));
    RunResult r = RunRefused(ServeArgs({"--port", port}), c.env);
    EXPECT_GT(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "listening on")) << r.out;
    EXPECT_TRUE(Contains(r.err, "xspd: ")) << r.err;
    for (const std::string& words : c.says) EXPECT_TRUE(Contains(r.err, words)) << words << "\n" << r.err;
    if (std::string(c.name) != "everything sound") {
      EXPECT_FALSE(Contains(r.err, "taken")) << r.err;
    }
  }
}

// A hub whose database goes away while xspd serves answers faults; the
// other hub and the stop are not touched.
TEST_F(SeveralHubs, AHubThatGoesAwayLaterAnswersFaults) {
  WriteHubList({{"HUB_A", "alpha", "A"}, {"HUB_B", "beta", "B"}});
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), ServeArgs(), {})) << server.errors();
  EXPECT_EQ(kRowsOfB, Rows(server, "beta"));
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) unlink((store() + "/HUB_B" + suffix).c_str());
  for (int i = 0; i < 2; ++i) {
    HttpResult gone = Post(server.url() + "beta", kAllSituations);
    EXPECT_NE(0, gone.status) << gone.curlError;
    EXPECT_FALSE(Contains(gone.body, "SOAP-CHK:Success")) << gone.body;
    EXPECT_TRUE(Contains(gone.body, "Fault")) << gone.body;
  }
  EXPECT_EQ(kRowsOfA, Rows(server, "alpha"));
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

// The operator's hub list file may name its document type.
TEST_F(SeveralHubs, AHubListFileMayNameItsDocumentType) {
  WriteHubList({{"HUB_A", "alpha", "A"}, {"HUB_B", "beta", "B"}}, "<?xml version=\"1.0\"?>\n<!DOCTYPE ENTERPRISE>\n");
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), ServeArgs(), {})) << server.errors();
  EXPECT_EQ(kRowsOfA, Rows(server, "alpha"));
  EXPECT_EQ(kRowsOfB, Rows(server, "beta"));
  // A request body still may not.
  HttpResult body = Post(server.url() + "alpha", "<?xml version=\"1.0\"?><!DOCTYPE x>" + kAllSituations.substr(21));
  EXPECT_FALSE(Contains(body.body, "SOAP-CHK:Success")) << body.body;
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

// The demo's own hub list serves its hub beside a local hub.
TEST(DemoHubs, TheDemoStartsInStartMode) {
  TempDir work;
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), {"--demo", "--local-hub", "HUB_DEMO", "--node", "LOCALNODE"}, {}))
      << server.errors();
  for (const char* path : {"soap", "demo", ""}) {
    SCOPED_TRACE(path);
    HttpResult r = Post(server.url() + path, kAllSituations);
    EXPECT_TRUE(Contains(r.body, "SOAP-CHK:Success")) << r.body;
  }
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

}  // namespace
}  // namespace e2e
