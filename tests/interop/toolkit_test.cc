// Clients that three SOAP toolkits build from the gateway's WSDL, run
// against a real xspd: Python zeep and node's soap package read the
// served WSDL at run time, the gSOAP C++ client was generated from the
// shipped one at build time. Each calls QX_Get (rows back as objects),
// QX_SQL and a failing QX_Get, which the toolkit raises as its own fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kGet[] =
    "<QX_Get><object>OS_Process</object><target>WEB01:LZ</target><attribute>Process_Name</attribute>"
    "<attribute>Owner</attribute></QX_Get>";

// What every client must print, from the gateway's own answer to a plain
// envelope of the same request.
std::vector<std::string> ExpectedLines(DemoInstance& demo) {
  HttpResult rows = Post(demo.soapUrl(), Envelope(kGet));
  std::vector<std::string> names = ElementTexts(rows.body, "Process_Name");
  std::vector<std::string> owners = ElementTexts(rows.body, "Owner");
  if (names.empty() || owners.empty()) return {"no rows: " + rows.body};
  return {
      "get rows=" + std::to_string(Count(rows.body, "<ROW>")) + " first=" + names[0] + "|" + owners[0],
      "sql Situation_Name=XDB_Instance_Down",
  };
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

struct Toolkit {
  const char* name;
  std::vector<std::string> argv;  // the endpoint or WSDL address is appended
  bool wantsWsdl;                 // else the service's endpoint
  const char* faultClass;         // how the toolkit raises a fault
};

TEST(SoapToolkits, GeneratedClientsGetRowsSqlAndFaults) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  std::vector<std::string> expected = ExpectedLines(*demo);
  ASSERT_EQ(2u, expected.size()) << expected[0];
  const std::string dir = XSP_INTEROP_DIR;
  const std::vector<Toolkit> toolkits = {
      {"zeep", {XSP_INTEROP_PYTHON, dir + "/zeep_client.py"}, true, "zeep.exceptions.Fault"},
      {"node soap", {XSP_INTEROP_NODE, dir + "/node_client.js"}, true, "Error.root"},
      {"gSOAP", {XSP_INTEROP_GSOAP_CLIENT}, false, "soap->fault"},
  };
  const std::string wsdl = demo->soapUrl() + "/?wsdl";
  const std::string endpoint = demo->soapUrl() + "/";
  for (const Toolkit& t : toolkits) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> argv = t.argv;
    argv.push_back(t.wantsWsdl ? wsdl : endpoint);
    RunResult run = RunProgram(argv, {}, "", 120);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(expected[0], lines[0]);
    EXPECT_EQ(expected[1], lines[1]);
    EXPECT_EQ(std::string("fault ") + t.faultClass + " SOAP-ENV:Client|Invalid object name|NoSuch_Object", lines[2]);
  }
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// zeep's WS-Security UsernameToken header is ignored: the request runs as
// the same request without it (credentials are the userid and password
// elements, as for every caller).
TEST(SoapToolkits, AUsernameTokenHeaderIsIgnored) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  std::vector<std::string> expected = ExpectedLines(*demo);
  ASSERT_EQ(2u, expected.size()) << expected[0];
  RunResult run = RunProgram({XSP_INTEROP_PYTHON, std::string(XSP_INTEROP_DIR) + "/zeep_client.py",
                              demo->soapUrl() + "/?wsdl"},
                             {}, "", 120);
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  std::string rows = expected[0].substr(0, expected[0].find(' ', 4));  // "get rows=N"
  EXPECT_EQ("wsse " + rows.substr(4), lines[3]);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// The test page, in a real browser, lists the methods from the service's
// WSDL: the samples under their methods, and the methods without a sample
// too.
TEST(SoapToolkits, TestPageListsTheWsdlMethodsInABrowser) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  TempDir profile("interop-browser");
  RunResult run = RunProgram({XSP_INTEROP_CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + profile.path(), "--virtual-time-budget=10000", "--dump-dom",
                              demo->soapUrl() + "/xsphsoap.htm"},
                             {}, "", 120);
  ASSERT_EQ(0, run.exitCode) << run.err;
  std::vector<std::string> options = ElementTexts(run.out, "option");
  for (const char* method : {"QX_Get (rows of a table)", "QX_SQL", "QX_Thresholds", "QX_Action", "QX_Redirect",
                             "QX_EMail", "QX_Export", "QX_Execute"}) {
    EXPECT_NE(options.end(), std::find(options.begin(), options.end(), method)) << method << "\n" << run.out;
  }
  EXPECT_TRUE(Contains(run.out, "Rows of a table or object")) << run.out;
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
