// QX_Execute over real HTTP: a SOAP request stored in the file directory
// runs as if it had been posted, stored requests may execute one another up
// to a bound, and only files inside the file directory can be named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kProcessGet[] =
    "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><attribute>Owner</attribute></QX_Get>";

void Store(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::string ExecuteOf(const std::string& name) { return Envelope("<QX_Execute><filename>" + name + "</filename></QX_Execute>"); }

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

void ExpectClientFault(const HttpResult& r, const std::string& faultstring) {
  ASSERT_NE(0, r.status) << r.curlError;
  EXPECT_TRUE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(r.body, "faultcode")) << r.body;
  EXPECT_EQ(std::vector<std::string>{faultstring}, ElementTexts(r.body, "faultstring")) << r.body;
}

TEST(MetaExecute, StoredGetGivesTheRowsOfThePostedOne) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  Store(demo.htmlDir() + "/stored_get.xml", Envelope(kProcessGet));
  // A stored execute that names the stored get runs it in turn.
  Store(demo.htmlDir() + "/stored_execute.xml", ExecuteOf("stored_get.xml"));

  HttpResult direct = Post(demo.soapUrl(), Envelope(kProcessGet));
  ASSERT_EQ(200, direct.status) << direct.body;
  std::vector<std::string> want = Sorted(ElementTexts(direct.body, "Process_Name"));
  ASSERT_GE(want.size(), 10u) << direct.body;

  for (const char* name : {"stored_get.xml", "stored_execute.xml"}) {
    SCOPED_TRACE(name);
    HttpResult executed = Post(demo.soapUrl(), ExecuteOf(name));
    ASSERT_EQ(200, executed.status) << executed.body;
    EXPECT_FALSE(Contains(executed.body, "<SOAP-ENV:Fault>")) << executed.body;
    EXPECT_EQ(want, Sorted(ElementTexts(executed.body, "Process_Name"))) << executed.body;
    EXPECT_EQ(Sorted(ElementTexts(direct.body, "Owner")), Sorted(ElementTexts(executed.body, "Owner")));
  }
}

TEST(MetaExecute, AStoredRequestThatExecutesItselfEndsAtTheNestingBound) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  Store(demo.htmlDir() + "/loop_a.xml", ExecuteOf("loop_b.xml"));
  Store(demo.htmlDir() + "/loop_b.xml", ExecuteOf("loop_a.xml"));
  Store(demo.htmlDir() + "/loop_self.xml", ExecuteOf("loop_self.xml"));
  for (const char* name : {"loop_self.xml", "loop_a.xml"}) {
    SCOPED_TRACE(name);
    ExpectClientFault(Post(demo.soapUrl(), ExecuteOf(name)), "Execute nesting too deep (at most 8).");
  }
  // Eight nested executes are still allowed: a chain of seven stored
  // executes ending in the stored get.
  Store(demo.htmlDir() + "/chain_0.xml", Envelope(kProcessGet));
  for (int i = 1; i <= 7; ++i)
    Store(demo.htmlDir() + "/chain_" + std::to_string(i) + ".xml", ExecuteOf("chain_" + std::to_string(i - 1) + ".xml"));
  HttpResult deepest = Post(demo.soapUrl(), ExecuteOf("chain_7.xml"));
  EXPECT_FALSE(Contains(deepest.body, "<SOAP-ENV:Fault>")) << deepest.body;
  EXPECT_FALSE(ElementTexts(deepest.body, "Process_Name").empty()) << deepest.body;
  Store(demo.htmlDir() + "/chain_8.xml", ExecuteOf("chain_7.xml"));
  ExpectClientFault(Post(demo.soapUrl(), ExecuteOf("chain_8.xml")), "Execute nesting too deep (at most 8).");
}

TEST(MetaExecute, NamesOutsideTheFileDirectoryAreRefusedAsMissing) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // A valid stored request outside the file directory, reachable by
  // "..", by its absolute name and through a link inside the directory.
  std::string outside = demo.htmlDir() + "/../outside_get.xml";
  Store(outside, Envelope(kProcessGet));
  std::string link = demo.htmlDir() + "/link_out.xml";
  unlink(link.c_str());
  ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
  Store(demo.htmlDir() + "/inside.xml", Envelope(kProcessGet));

  const std::string names[] = {"../outside_get.xml", outside, "link_out.xml", "sub/../../outside_get.xml",
                               "..\\outside_get.xml", "no_such_file.xml", std::string(5000, 'a')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 80));
    HttpResult r = Post(demo.soapUrl(), ExecuteOf(name));
    ExpectClientFault(r, "Unable to open or read execute file.");
    EXPECT_TRUE(ElementTexts(r.body, "Process_Name").empty()) << r.body;
  }
  // A name with dots that is no ".." segment is an ordinary name.
  Store(demo.htmlDir() + "/..inside.xml", Envelope(kProcessGet));
  HttpResult dots = Post(demo.soapUrl(), ExecuteOf("..inside.xml"));
  EXPECT_FALSE(Contains(dots.body, "<SOAP-ENV:Fault>")) << dots.body;
}

TEST(MetaExecute, MissingNamesAnswerClientFaults) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  struct Case {
    std::string body;
    const char* faultstring;
  } cases[] = {
      {Envelope("<QX_Execute><file>x.xml</file></QX_Execute>"), "Execute filename tag missing."},
      {Envelope("<QX_Execute><filename></filename></QX_Execute>"), "Execute filename missing."},
      {Envelope("<QX_Redirect><request><QX_Get/></request></QX_Redirect>"),
       "No endpoint attribute specified for QX_Redirect request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectClientFault(Post(demo.soapUrl(), c.body), c.faultstring);
  }
}

// A stored request may carry a logon of its own; its password stays out
// of the trace at every trace level, as a posted one does.
TEST(MetaExecute, AStoredRequestsPasswordStaysOutOfTheTrace) {
  TempDir traces("execute-trace");
  const std::string traceFile = traces.path() + "/trace.log";
  auto demo = StartDemo({"XSP_TRACE=0xFFFFFFFF", "XSP_TRACE_FILE=" + traceFile});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string secret = "stored-pw-4711";
  Store(demo->htmlDir() + "/stored_logon.xml",
        Envelope("<QX_Get><userid>sysadmin</userid><password>" + secret +
                 "</password><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>"));
  const std::string attached = "attached-pw-0815";
  Store(demo->htmlDir() + "/attached.xml", "<note><password>" + attached + "</password></note>");

  HttpResult executed = Post(demo->soapUrl(), ExecuteOf("stored_logon.xml"));
  ASSERT_EQ(200, executed.status) << executed.body;
  EXPECT_GE(ElementTexts(executed.body, "Process_Name").size(), 10u) << executed.body;
  HttpResult withAttach = Post(demo->soapUrl(), Envelope("<QX_Execute><filename>stored_logon.xml</filename>"
                                                         "<request><attach>attached.xml</attach></request>"
                                                         "</QX_Execute>"));
  ASSERT_EQ(200, withAttach.status) << withAttach.body;
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  const std::string trace = ReadWholeFile(traceFile);
  ASSERT_TRUE(Contains(trace, "stored_logon.xml")) << "the trace was written: " << trace.substr(0, 500);
  EXPECT_FALSE(Contains(trace, secret)) << trace.substr(trace.find(secret) - std::min<size_t>(trace.find(secret), 300), 400);
  EXPECT_FALSE(Contains(trace, attached));
}

// The access log tells what the client called: a QX_Execute under its
// caller's user id, always written as a change, whatever the stored
// requests it ran were and whoever they log on as.
TEST(MetaExecute, TheAccessLogNamesTheCallNotTheStoredRequests) {
  TempDir logs("execute-access");
  const std::string log = logs.path() + "/access.log";
  auto demo = StartDemo({"XSP_ACCESS_LOG=" + log, "XSP_ACCESS_LOG_SAMPLE=1000000"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  Store(demo->htmlDir() + "/stored_read.xml",
        Envelope("<QX_Get><userid>sysadmin</userid><object>OS_Process</object><attribute>Process_Name</attribute>"
                 "</QX_Get>"));
  // The first read is the one in a million the sample keeps.
  ASSERT_EQ(200, Post(demo->soapUrl(), Envelope(kProcessGet)).status);
  for (const std::string& call :
       {Envelope("<QX_Execute><userid>caller</userid><filename>stored_read.xml</filename></QX_Execute>"),
        Envelope("<QX_Execute><userid>caller</userid><filename>stored_read.xml</filename>"
                 "<request><execute>stored_read.xml</execute></request></QX_Execute>")}) {
    HttpResult r = PostWith(demo->soapUrl(), call, "text/xml", {"X-Request-Id: execute-call"});
    ASSERT_EQ(200, r.status) << r.body;
    ASSERT_GE(ElementTexts(r.body, "Process_Name").size(), 10u) << r.body;
  }
  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();
  std::vector<std::string> calls;
  for (const std::string& line : Lines(ReadWholeFile(log)))
    if (Contains(line, "\"id\":\"execute-call\"")) calls.push_back(line);
  ASSERT_EQ(2u, calls.size()) << ReadWholeFile(log);
  for (const std::string& line : calls) {
    EXPECT_TRUE(Contains(line, "\"user\":\"caller\"")) << line;
    EXPECT_TRUE(Contains(line, "\"method\":\"QX_Execute\"")) << line;
  }
}

}  // namespace
}  // namespace e2e
