// The server as an operator runs it: signals that rotate its files, the
// form of its log lines, and what a normal stop says.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "platform/file_system.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Waits (polling, up to ten seconds) until check holds.
template <typename Check>
bool Eventually(Check check) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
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

}  // namespace
}  // namespace e2e
