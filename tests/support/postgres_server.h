// A throw-away PostgreSQL server for the tests of one test program: a
// cluster made with initdb in a temporary directory, served on a free
// loopback port (no Unix socket), with a random password for its one
// superuser. Started on first use, stopped when the program ends; a test
// program that dies takes the server with it.
//
// When the test program runs as root, initdb runs as an unprivileged user
// (runuser) and the server under that user's ids (setpriv, which keeps the
// parent-death signal across the change of ids): PostgreSQL refuses to run
// as root.
#pragma once

#include <string>

namespace xsp_test {

class PostgresServer {
 public:
  // The program's server, started on the first call. Check available().
  static PostgresServer& Shared();

  // Whether the server runs; else why() says what stopped it (no
  // PostgreSQL installed, initdb failed, ...), for a test's skip message.
  bool available() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }

  // A connection string for a database of the server.
  std::string ConnectionString(const std::string& database = "postgres") const;
  // A new, empty database with a name not used before in this program
  // ("xsp_<prefix>_<n>"); its connection string, or "" with *error.
  std::string NewDatabase(const std::string& prefix, std::string* error);
  // Runs SQL text (any number of statements) on a database; true, or false
  // with the server's message.
  bool Execute(const std::string& connection, const std::string& sql, std::string* error) const;

  // Stops the server (fast shutdown) and waits for it to end.
  void Stop();
  // Starts it again on its data and port (after Stop), for tests of a
  // server restart. True when it serves again.
  bool Restart();

  ~PostgresServer();

 private:
  PostgresServer();
  bool Start(std::string* error);
  bool Launch(std::string* error);
  std::string directory_;
  std::string password_;
  std::string bin_;
  std::string runAs_;  // "" when not root
  int port_ = 0;
  int pid_ = -1;
  int databases_ = 0;
  std::string why_;
};

}  // namespace xsp_test
