// The server host as a user meets it: its command line, its refusals, the
// demo it creates, START mode and a clean stop on either signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

TEST(XspdHost, CommandLineAndRefusals) {
  TempDir work;
  TakenPort taken;
  ASSERT_NE(0u, taken.port);
  mkdir((work.path() + "/html").c_str(), 0755);
  const std::string xspd = XspdProgram();
  struct Case {
    std::vector<std::string> args;
    int exitCode;  // -2: any non-zero
    const char* saysOnOut;
    const char* saysOnErr;
    std::vector<std::string> env = {};
  } cases[] = {
      {{"--help"}, 0, "--hub-store", ""},
      {{"--version"}, 0, "xspd ", ""},
      {{"--bogus"}, 2, "", "unknown option --bogus"},
      {{"--port", "http"}, 2, "", "--port"},
      {{"--port"}, 2, "", "--port needs a value"},
      {{"--dir", work.path() + "/missing"}, -2, "", "file directory"},
      {{"--dir", work.path() + "/html", "--hub-store", work.path() + "/nostore"}, -2, "", "hub store"},
      {{"--node", "N1"}, 2, "", "--node needs --local-hub"},
      // An address of no interface of this host (a documentation network),
      // with everything else sound.
      {{"--demo", "--dir", work.path() + "/a/html", "--hub-store", work.path() + "/a/hubs", "--address", "192.0.2.1",
        "--port", "0"},
       -2,
       "",
       "cannot listen on 192.0.2.1"},
      // The environment says the same as the options.
      {{}, -2, "", "file directory /nonexistent-xsp", {"XSP_DIRECTORY=/nonexistent-xsp"}},
      {{"--dir", work.path() + "/html"}, -2, "", "hub store /nonexistent-store", {"XSP_HUB_STORE=/nonexistent-store"}},
      // An option wins over the environment.
      {{"--dir", work.path() + "/missing"}, -2, "", "/missing does not exist", {"XSP_DIRECTORY=" + work.path()}},
      {{"--local-hub", "RVN", "--validate", "maybe"}, 2, "", "--validate takes yes or no"},
      {{"--dir", work.path() + "/html", "--hub-store", work.path(), "--local-hub", std::string(70, 'R')},
       -2,
       "",
       "too long"},
      {{"--demo", "--dir", work.path() + "/d/html", "--hub-store", work.path() + "/d/hubs", "--port",
        std::to_string(taken.port)},
       -2, "", "taken"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {xspd};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> env = {"XSP_HTTP_PORT=", "XSP_DIRECTORY=", "XSP_HUB_STORE="};
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = RunProgram(argv, env);
    if (c.exitCode == -2)
      EXPECT_GT(r.exitCode, 0) << r.err;
    else
      EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
    EXPECT_TRUE(Contains(r.out, c.saysOnOut)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.saysOnErr)) << r.err;
    EXPECT_FALSE(Contains(r.out, "listening on http://1")) << r.out;
  }
  // --help names every option and the variable it mirrors.
  RunResult help = RunProgram({xspd, "--help"}, {});
  for (const char* word : {"--port", "--address", "--dir", "--hub-store", "--trace", "--demo", "--version",
                           "XSP_HTTP_PORT", "XSP_HTTP_ADDRESS", "XSP_DIRECTORY", "XSP_HUB_STORE", "XSP_TRACE"})
    EXPECT_TRUE(Contains(help.out, word)) << word;
}

TEST(XspdHost, DemoIsCreatedOnceAndStopsCleanlyOnEitherSignal) {
  TempDir work;
  Xspd first;
  ASSERT_TRUE(first.Start(work.path(), {"--demo"}, {})) << first.errors();
  const std::string html = work.path() + "/xsp-demo/html";
  const std::string hubs = work.path() + "/xsp-demo/hubs";
  struct stat st;
  EXPECT_EQ(0, stat((hubs + "/HUB_DEMO.db").c_str(), &st));
  for (const char* page : {"xsphsoap.htm", "default.htm", "xsp.css", "xspresult.xsl"})
    EXPECT_EQ(ReadWholeFile(SourceDirectory() + "/share/html/" + page), ReadWholeFile(html + "/" + page)) << page;
  std::string list = ReadWholeFile(html + "/xspxhubs.xml");
  EXPECT_TRUE(Contains(list, "<RVN_Name>HUB_DEMO</RVN_Name>\n<Service_Name>soap</Service_Name>\n<Alias>HUB_DEMO</Alias>"))
      << list;
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(first.port()) + "/", first.url());
  EXPECT_EQ(200, Get(first.url() + "soap/").status);
  EXPECT_EQ(0, first.Stop(SIGINT)) << first.errors();

  // A second run keeps what is there, edits included.
  std::ofstream(html + "/default.htm") << "<html>edited</html>";
  Xspd second;
  ASSERT_TRUE(second.Start(work.path(), {"--demo"}, {})) << second.errors();
  EXPECT_EQ("<html>edited</html>", Get(second.url() + "soap/").body);
  EXPECT_FALSE(Contains(second.output(), "created hub")) << second.output();
  EXPECT_EQ(0, second.Stop(SIGTERM)) << second.errors();
  // Stopped means the port is free again.
  EXPECT_EQ(0, Get(second.url() + "soap/").status);
}

TEST(XspdHost, StartModeServesTheLocalHub) {
  // A store with one hub and a file directory without a hub list file:
  // the local hub given on the command line is the one served.
  TempDir work;
  const std::string store = work.path() + "/hubs", html = work.path() + "/html";
  mkdir(html.c_str(), 0755);
  RunResult made = RunProgram(
      {XspdProgram().substr(0, XspdProgram().rfind('/')) + "/xsphub", "init", store, "--hub", "RVN_LOCAL", "--demo"},
      {});
  ASSERT_EQ(0, made.exitCode) << made.err;
  Xspd server;
  ASSERT_TRUE(server.Start(work.path(), {"--dir", html, "--hub-store", store, "--local-hub", "RVN_LOCAL", "--node",
                                         "LOCALNODE"},
                           {}))
      << server.errors();
  HttpResult r = Post(server.url() + "soap",
                      Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME = "
                               "\"XDB_Instance_Down\"</sql></QX_SQL>"));
  EXPECT_EQ(200, r.status);
  EXPECT_TRUE(Contains(r.body, "SOAP-CHK:Success")) << r.body;
  EXPECT_TRUE(Contains(r.body, "XDB_Instance_Down")) << r.body;
  // The local hub answers to its node name as alias.
  HttpResult byAlias = Post(server.url() + "soap", Envelope("<QX_SQL><hub>LOCALNODE</hub><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM "
                                                            "Q9SRV.TSITDESC</sql></QX_SQL>"));
  EXPECT_EQ(5u, Count(byAlias.body, "<ROW>")) << byAlias.body;
  EXPECT_EQ(0, server.Stop()) << server.errors();
}

}  // namespace
}  // namespace e2e
