// Where trace lines go and how the mask is read. The trace layer opens its
// output and reads XSP_TRACE once per process, so each case runs in a child
// process of its own (a death test that exits) and reports through its exit
// code and what it wrote to stderr.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/trace.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

void TraceLine(const char* text) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "%s", text);
}

// A trace file that cannot be opened leaves the lines on stderr, and the
// first line there says which file failed and why.
TEST(TraceOutputDeathTest, FileThatCannotBeOpenedFallsBackToStderrAndSaysSo) {
  xsp_test::TempDir dir("trace");
  std::string file = dir.File("trace.log");
  EXPECT_EXIT(
      {
        xsp_test::FaultFileSystem faults;
        faults.FailOpenOf("trace.log", EACCES);
        xsp_fs::ScopedFileSystem scope(&faults);
        setenv("XSP_TRACE_FILE", file.c_str(), 1);
        TraceLine("the first message");
        std::exit(faults.Calls("open") == 1 && !xsp_fs::Exists(file.c_str()) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "XSP_TRACE_FILE .*trace.log cannot be opened \\(Permission denied\\); tracing to stderr\n"
      ".*TraceLine: the first message\n");
}

// Lines written from many threads at once reach the file through the file
// system in use, each one whole, and nothing goes to stderr.
TEST(TraceOutputDeathTest, LinesFromManyThreadsReachTheFileWhole) {
  xsp_test::TempDir dir("trace");
  std::string file = dir.File("trace.log");
  EXPECT_EXIT(
      {
        xsp_test::FaultFileSystem seen;
        xsp_fs::ScopedFileSystem scope(&seen);
        setenv("XSP_TRACE_FILE", file.c_str(), 1);
        const std::string payload(3000, 'x');  // longer than the stack buffer
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
          threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) TraceLine(payload.c_str());
          });
        for (std::thread& t : threads) t.join();
        if (seen.Calls("open") != 1 || seen.Calls("write") < 800) std::exit(2);
        std::string text;
        if (!xsp_fs::ReadWholeFile(file.c_str(), &text)) std::exit(2);
        int lines = 0;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
          std::string line = text.substr(start, nl - start);
          std::string tail = "TraceLine: " + payload;
          if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            std::exit(3);
        }
        std::exit(lines == 800 && start == text.size() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// XSP_TRACE is hex after 0x or decimal, 32 bits; anything else keeps the
// default mask and the trace names the value it did not take.
TEST(TraceOutputDeathTest, MaskFromTheEnvironment) {
  struct Case {
    const char* text;
    unsigned mask;
    const char* stderrText;
  } cases[] = {
      {"0x40", 0x40, "^$"},
      {"17", 17, "^$"},
      {" 0xFFFFFFFF ", 0xFFFFFFFFu, "^$"},
      {"0x1zz", 0x80, "XSP_TRACE=0x1zz is not a trace mask \\(hex with 0x, or decimal\\); tracing with 0x80\n"},
      {"-1", 0x80, "XSP_TRACE=-1 is not a trace mask"},
      {"0x100000000", 0x80, "XSP_TRACE=0x100000000 is not a trace mask"},
      {"errors", 0x80, "XSP_TRACE=errors is not a trace mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(
        {
          unsetenv("XSP_TRACE_FILE");
          setenv("XSP_TRACE", c.text, 1);
          std::exit(TRC1_GetMask() == c.mask ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.stderrText);
  }
}

}  // namespace
