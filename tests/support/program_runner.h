// Child programs for tests: run to their end with arguments, environment,
// standard input and a deadline, or started to run alongside the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xsp_test {

// How to run one program.
struct ProgramRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries added to the test's own environment, replacing
  // same-named ones (a later entry wins over an earlier one).
  std::vector<std::string> env;
  std::vector<std::string> unsetEnv;  // names left out of the child's environment
  std::string input;                  // standard input, then end of file
  std::string workDir;                // "" keeps the test's own
  bool errorsIntoOutput = false;      // standard error joins standard output
  bool newSession = false;            // no controlling terminal (no prompts)
  int deadlineSeconds = 60;           // then the child is killed
};

// The outcome of a child program run to its end.
struct RunResult {
  int exitCode = -1;  // -1: killed (by a signal or at the deadline) or not started
  std::string out, err;
};

// Input and output are exchanged at the same time, so neither side can
// stall on a full pipe. The test program ignores SIGPIPE from the first
// run on: a child that ends without reading its input fails the write
// instead of ending the test.
RunResult Run(const ProgramRun& how);

// The common case: argv with extra environment entries and input.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input = std::string(), int deadlineSeconds = 60);

// Starts a long-running child (a server) whose standard output and error
// go to outputBase + ".out" and ".err", so that nothing it says can fill a
// pipe and stall it; *outFd and *errFd read those files from the start.
// Standard input is at its end. The child is killed when the test program
// dies. Returns its pid, or -1.
pid_t StartProgram(const ProgramRun& how, const std::string& outputBase, int* outFd, int* errFd);

// The exit code in a waitpid status; -1 when a signal ended the child.
int ExitCodeOf(int waitStatus);

}  // namespace xsp_test
