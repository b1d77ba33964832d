#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace xsp_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The child's environment: ours, less the removed names, with the extras
// replacing same-named entries.
std::vector<std::string> ChildEnvironment(const ProgramRun& how) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool removed = false;
    for (const std::string& name : how.unsetEnv) removed = removed || NameOf(entry) == name;
    if (!removed) out.push_back(entry);
  }
  for (const std::string& x : how.env) {
    const std::string name = NameOf(x);
    bool replaced = false;
    for (std::string& entry : out)
      if (NameOf(entry) == name) {
        entry = x;
        replaced = true;
      }
    if (!replaced) out.push_back(x);
  }
  return out;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(&t[0]);
  p.push_back(nullptr);
  return p;
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

// fork + exec with the standard streams on the given descriptors (the
// parent's ends are closed in the child by O_CLOEXEC); only
// async-signal-safe calls happen in the child before exec.
pid_t Spawn(const ProgramRun& how, int in, int out, int err) {
  if (how.argv.empty()) return -1;
  std::vector<std::string> argv = how.argv;
  std::vector<std::string> env = ChildEnvironment(how);
  std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test program that dies (a crash, a closed pipe, a time-out) takes
    // its children with it instead of leaving them running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (how.newSession) setsid();
    if (!how.workDir.empty() && chdir(how.workDir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(how.errorsIntoOutput ? out : err, 2);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Reads what is ready on the pipes into the strings; -1 fds are skipped,
// and a pipe at its end is closed and set to -1.
void ReadReady(int* fds[2], std::string* sinks[2], int timeoutMs) {
  pollfd p[2];
  int n = 0;
  int index[2];
  for (int i = 0; i < 2; ++i)
    if (*fds[i] >= 0) {
      p[n].fd = *fds[i];
      p[n].events = POLLIN;
      index[n++] = i;
    }
  if (n == 0) return;
  if (poll(p, nfds_t(n), timeoutMs) <= 0) return;
  for (int k = 0; k < n; ++k) {
    if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t got = read(p[k].fd, buffer, sizeof buffer);
    if (got > 0) {
      sinks[index[k]]->append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      close(p[k].fd);
      *fds[index[k]] = -1;
    }
  }
}

// Feeds input to the child while reading its output, so that neither side
// can fill a pipe the other is not reading.
void Exchange(const std::string& input, int* inFd, int* fds[2], std::string* sinks[2], Clock::time_point deadline) {
  size_t sent = 0;
  while ((*fds[0] >= 0 || *fds[1] >= 0 || *inFd >= 0) && Clock::now() < deadline) {
    if (*inFd >= 0) {
      if (sent == input.size()) {
        close(*inFd);
        *inFd = -1;
        continue;
      }
      pollfd w{*inFd, POLLOUT, 0};
      if (poll(&w, 1, 0) > 0) {
        ssize_t put = write(*inFd, input.data() + sent, input.size() - sent);
        if (put > 0) {
          sent += size_t(put);
        } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
          close(*inFd);  // the child stopped reading
          *inFd = -1;
        }
      }
    }
    ReadReady(fds, sinks, *inFd >= 0 ? 10 : 100);
  }
}

}  // namespace

int ExitCodeOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

RunResult Run(const ProgramRun& how) {
  RunResult r;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) CloseIfOpen(fd);
    return r;
  }
  // A child that exits without reading its input must not kill the test
  // with SIGPIPE; the write then fails with EPIPE instead.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = Spawn(how, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return r;
  }
  int inFd = in[1], outFd = out[0], errFd = err[0];
  int* fds[2] = {&outFd, &errFd};
  std::string* sinks[2] = {&r.out, &r.err};
  Exchange(how.input, &inFd, fds, sinks, Clock::now() + std::chrono::seconds(how.deadlineSeconds));
  if (outFd >= 0 || errFd >= 0) kill(pid, SIGKILL);
  for (int fd : {inFd, outFd, errFd}) CloseIfOpen(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exitCode = ExitCodeOf(status);
  return r;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& input, int deadlineSeconds) {
  ProgramRun how;
  how.argv = argv;
  how.env = env;
  how.input = input;
  how.deadlineSeconds = deadlineSeconds;
  return Run(how);
}

pid_t StartProgram(const ProgramRun& how, const std::string& outputBase, int* outFd, int* errFd) {
  const std::string outFile = outputBase + ".out", errFile = outputBase + ".err";
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int outRead = open(outFile.c_str(), O_RDONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int outWrite = open(outFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int errRead = open(errFile.c_str(), O_RDONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errWrite = open(errFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  pid_t pid = -1;
  if (in >= 0 && outRead >= 0 && outWrite >= 0 && errRead >= 0 && errWrite >= 0)
    pid = Spawn(how, in, outWrite, errWrite);
  for (int fd : {in, outWrite, errWrite}) CloseIfOpen(fd);
  if (pid < 0) {
    CloseIfOpen(outRead);
    CloseIfOpen(errRead);
    return -1;
  }
  *outFd = outRead;
  *errFd = errRead;
  return pid;
}

}  // namespace xsp_test
