// Child programs get their arguments, environment and input, and one that
// does not end by the deadline is killed.
#include "tests/support/program_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

using xsp_test::ProgramRun;
using xsp_test::RunResult;

TEST(ProgramRunner, PassesArgumentsEnvironmentAndInput) {
  setenv("XSP_SUPPORT_REMOVED", "gone", 1);
  ProgramRun how;
  how.argv = {"/bin/sh", "-c",
              "cat; echo \"[$1|$XSP_SUPPORT_ADDED|${XSP_SUPPORT_REMOVED-unset}]\"; echo oops >&2; exit 3", "sh",
              "arg one"};
  how.env = {"XSP_SUPPORT_ADDED=first", "XSP_SUPPORT_ADDED=second"};
  how.unsetEnv = {"XSP_SUPPORT_REMOVED"};
  how.input = std::string(200000, 'i');  // more than a pipe holds
  RunResult r = xsp_test::Run(how);
  unsetenv("XSP_SUPPORT_REMOVED");
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ(std::string(200000, 'i') + "[arg one|second|unset]\n", r.out);
  EXPECT_EQ("oops\n", r.err);
}

TEST(ProgramRunner, JoinsErrorsToOutputAndRunsInTheWorkDirectory) {
  xsp_test::TempDir dir("support");
  ProgramRun how;
  how.argv = {"/bin/sh", "-c", "pwd; echo err >&2"};
  how.workDir = dir.path();
  how.errorsIntoOutput = true;
  RunResult r = xsp_test::Run(how);
  EXPECT_EQ(0, r.exitCode);
  char real[4096];
  ASSERT_NE(nullptr, realpath(dir.path().c_str(), real));
  EXPECT_EQ(std::string(real) + "\nerr\n", r.out);
  EXPECT_EQ("", r.err);
}

TEST(ProgramRunner, AChildThatIgnoresItsInputDoesNotStopTheTest) {
  RunResult r = xsp_test::RunProgram({"/bin/true"}, {}, std::string(1 << 20, 'x'));
  EXPECT_EQ(0, r.exitCode);
}

// The deadline passing is what is tested here.
TEST(ProgramRunner, AChildPastItsDeadlineIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  RunResult r = xsp_test::RunProgram({"/bin/sleep", "30"}, {}, "", 1);
  EXPECT_EQ(-1, r.exitCode);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ProgramRunner, StartedProgramWritesToFiles) {
  xsp_test::TempDir dir("support");
  ProgramRun how;
  how.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  int outFd = -1, errFd = -1;
  pid_t pid = xsp_test::StartProgram(how, dir.File("child"), &outFd, &errFd);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ(0, xsp_test::ExitCodeOf(status));
  char buffer[16] = {};
  EXPECT_EQ(4, read(outFd, buffer, sizeof buffer));
  EXPECT_STREQ("out\n", buffer);
  close(outFd);
  close(errFd);
}

TEST(ProgramRunner, AMissingProgramIsNotAnExitCodeOfItsOwn) {
  RunResult r = xsp_test::RunProgram({"/nonexistent/program"}, {});
  EXPECT_EQ(127, r.exitCode);
}

}  // namespace
