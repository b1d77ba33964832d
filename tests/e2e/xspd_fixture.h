// What the end-to-end tests need around a real server: the xspd program
// run as a child process on a free port, a libcurl client, and read-only
// looks into the hub store. Temporary directories and child programs come
// from the shared test support.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using xsp_test::RunProgram;
using xsp_test::RunResult;
using xsp_test::TempDir;

// Paths of the programs under test.
std::string XspdProgram();
std::string QxcmdProgram();
std::string XsphubProgram();
std::string SourceDirectory();

// One xspd process. Start() runs it with --port 0 in the given working
// directory and waits for its "listening on" line.
class Xspd {
 public:
  ~Xspd();
  // false (with the output so far in error()) when it did not come up.
  bool Start(const std::string& workDir, const std::vector<std::string>& args, const std::vector<std::string>& env);
  // SIGTERM, then waits for the exit; the exit code (-1 when killed).
  int Stop(int signal = 15);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  unsigned port() const { return port_; }
  // Base URL with the trailing "/".
  std::string url() const { return url_; }
  std::string output() const { return out_; }
  std::string errors();

 private:
  void Drain(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  unsigned port_ = 0;
  std::string url_, out_, err_;
};

struct HttpResult {
  long status = 0;           // 0 when no HTTP answer came
  std::string curlError;     // transport failure, if any
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A GET of the URL exactly as given (no path normalisation).
HttpResult Get(const std::string& url);
// A POST of the body as text/xml.
HttpResult Post(const std::string& url, const std::string& body, const std::string& contentType = "text/xml");

// The same with extra request headers, each "Name: value".
HttpResult GetWith(const std::string& url, const std::vector<std::string>& headers);
HttpResult PostWith(const std::string& url, const std::string& body, const std::string& contentType,
                    const std::vector<std::string>& headers);

// A SOAP envelope around one method element.
std::string Envelope(const std::string& method);

// Several hubs: hub databases made by the hub tool (with its demo
// contents) in one store, and the hub list file that serves them.
// Creates store with one demo hub database per name. "" on success, else
// what went wrong.
std::string MakeHubStore(const std::string& store, const std::vector<std::string>& hubNames);
struct HubListEntry {
  std::string rvnName, serviceName, alias;
  bool withServiceName = true;  // false: no Service_Name element at all
};
// The text of a hub list file serving the hubs, in the editors' layout;
// prolog goes before the ENTERPRISE start tag.
std::string HubListText(const std::vector<HubListEntry>& hubs, const std::string& prolog = std::string());
// Writes a file whole; false when it cannot.
bool WriteWholeFile(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
// Copies the shipped pages (share/html) into directory, made if needed.
bool CopyShippedPages(const std::string& directory);

// Rows of a read-only query on a hub database, each row's columns joined
// by '|'.
std::vector<std::string> StoreRows(const std::string& databaseFile, const std::string& sql);

// Runs statements on an existing hub database (beside a running gateway,
// waiting for its locks): "" when they ran, else what went wrong.
std::string ChangeStore(const std::string& databaseFile, const std::string& sql);

// A socket listening on a free loopback port, held for as long as this
// lives, so that another program finds the port taken.
struct TakenPort {
  TakenPort();
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int fd = -1;
  unsigned port = 0;  // 0 when no port could be taken
};

// Number of non-overlapping occurrences.
size_t Count(const std::string& text, const std::string& what);
bool Contains(const std::string& text, const std::string& what);
// The texts of every <name>...</name> element, in order.
std::vector<std::string> ElementTexts(const std::string& xml, const std::string& name);

}  // namespace e2e
