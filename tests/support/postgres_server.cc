#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace xsp_test {

namespace {

const char kSuperuser[] = "xsp";

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The directory of PostgreSQL's server programs: XSP_PG_BIN, Debian's
// versioned directory (the newest), or the PATH.
std::string ServerBinaries() {
  const char* given = getenv("XSP_PG_BIN");
  if (given && *given) return given;
  std::vector<std::string> found;
  if (DIR* d = opendir("/usr/lib/postgresql")) {
    while (dirent* e = readdir(d)) {
      std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
      if (e->d_name[0] != '.' && Executable(bin + "/postgres") && Executable(bin + "/initdb")) found.push_back(bin);
    }
    closedir(d);
  }
  if (!found.empty()) {
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return atoi(a.c_str() + 20) < atoi(b.c_str() + 20);
    });
    return found.back();
  }
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && Executable(dir + "/postgres") && Executable(dir + "/initdb")) return dir;
  return std::string();
}

// A loopback port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string RandomPassword() {
  std::random_device rd;
  const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 24; ++i) p += alphabet[rd() % (sizeof alphabet - 1)];
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unprivileged user to run the server as, when the tests run as root.
std::string ServerUser() {
  for (const char* name : {"postgres", "nobody"})
    if (getpwnam(name)) return name;
  return std::string();
}

// Whether a session with these credentials can be opened.
bool LogsOn(const std::string& connection) {
  PGconn* c = PQconnectdb(connection.c_str());
  const bool ok = PQstatus(c) == CONNECTION_OK;
  PQfinish(c);
  return ok;
}

std::mutex gDatabasesMutex;

}  // namespace

PostgresServer& PostgresServer::Shared() {
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() {
  std::string error;
  if (!Start(&error)) {
    why_ = "no PostgreSQL server for the tests: " + error;
    port_ = 0;
  }
}

PostgresServer::~PostgresServer() {
  Stop();
  if (!directory_.empty()) RemoveTree(directory_);
}

bool PostgresServer::Start(std::string* error) {
  bin_ = ServerBinaries();
  if (bin_.empty()) {
    *error = "initdb and postgres not found (install postgresql, or set XSP_PG_BIN)";
    return false;
  }
  const char* root = getenv("TMPDIR");
  std::string pattern = std::string(root && *root ? root : "/tmp") + "/xsp-postgres-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    *error = "cannot make a temporary directory";
    return false;
  }
  directory_ = buffer.data();
  password_ = RandomPassword();
  const std::string pwfile = directory_ + "/password";
  {
    std::ofstream out(pwfile);
    out << password_ << "\n";
  }
  if (geteuid() == 0) {
    runAs_ = ServerUser();
    const passwd* pw = runAs_.empty() ? nullptr : getpwnam(runAs_.c_str());
    if (!pw) {
      *error = "running as root and no unprivileged user (postgres or nobody) to run the server as";
      return false;
    }
    if (chown(directory_.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      *error = "cannot give the temporary directory to user " + runAs_;
      return false;
    }
  }
  std::vector<std::string> initdb = {bin_ + "/initdb", "-D", directory_ + "/data", "-U", kSuperuser,
                                     "--pwfile=" + pwfile, "--auth=scram-sha-256", "-E", "UTF8",
                                     "--locale=C", "--no-sync"};
  if (!runAs_.empty()) initdb.insert(initdb.begin(), {"/usr/sbin/runuser", "-u", runAs_, "--"});
  ProgramRun how;
  how.argv = initdb;
  how.errorsIntoOutput = true;
  how.workDir = directory_;
  how.deadlineSeconds = 120;
  RunResult r = Run(how);
  unlink(pwfile.c_str());
  if (r.exitCode != 0) {
    *error = "initdb failed: " + r.out.substr(0, 2000);
    return false;
  }
  // A port taken between the look and the server's bind: try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (port_ > 0 && Launch(error)) return true;
    port_ = 0;
  }
  return false;
}

bool PostgresServer::Launch(std::string* error) {
  std::vector<std::string> argv = {bin_ + "/postgres",
                                   "-D", directory_ + "/data",
                                   "-h", "127.0.0.1",
                                   "-p", std::to_string(port_),
                                   "-c", "unix_socket_directories=",
                                   "-c", "fsync=off",
                                   "-c", "synchronous_commit=off",
                                   "-c", "full_page_writes=off",
                                   "-c", "max_connections=400",
                                   "-c", "shared_buffers=32MB",
                                   "-c", "log_min_messages=warning"};
  if (!runAs_.empty())
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + runAs_, "--regid=" + runAs_, "--init-groups",
                               "--pdeathsig=KILL", "--"});
  ProgramRun how;
  how.argv = argv;
  how.workDir = directory_;
  int outFd = -1, errFd = -1;
  const std::string log = directory_ + "/server";
  pid_ = StartProgram(how, log, &outFd, &errFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (pid_ < 0) {
    *error = "cannot start " + argv[0];
    return false;
  }
  const std::string conn = ConnectionString();
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUpAt) {
    // A ping answers for whatever server holds the port, even one that
    // refuses our password: another program's server that took the port
    // first, while ours fails to bind it and ends. Only ours knows the
    // password.
    if (PQping(conn.c_str()) == PQPING_OK && LogsOn(conn)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "the server ended at start: " + ReadFile(log + ".err").substr(0, 2000);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the server did not accept connections within 60 s: " + ReadFile(log + ".err").substr(0, 2000);
  Stop();
  return false;
}

std::string PostgresServer::ConnectionString(const std::string& database) const {
  return "postgresql://" + std::string(kSuperuser) + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database + "?connect_timeout=10";
}

std::string PostgresServer::NewDatabase(const std::string& prefix, std::string* error) {
  if (!available()) {
    *error = why_;
    return std::string();
  }
  int n;
  {
    std::lock_guard<std::mutex> g(gDatabasesMutex);
    n = ++databases_;
  }
  const std::string name = "xsp_" + prefix + "_" + std::to_string(n);
  if (!Execute(ConnectionString(), "CREATE DATABASE \"" + name + "\"", error)) return std::string();
  return ConnectionString(name);
}

bool PostgresServer::Execute(const std::string& connection, const std::string& sql, std::string* error) const {
  PGconn* c = PQconnectdb(connection.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (!ok) {
    *error = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) *error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

void PostgresServer::Stop() {
  if (pid_ <= 0) return;
  // Fast shutdown: open sessions are ended, nothing is written at exit
  // (fsync is off: the data is thrown away).
  kill(pid_, SIGINT);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool PostgresServer::Restart() {
  if (port_ <= 0) return false;
  Stop();
  std::string error;
  if (Launch(&error)) return true;
  why_ = "the server did not start again: " + error;
  return false;
}

}  // namespace xsp_test
