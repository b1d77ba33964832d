/*
 * Runs the server as a child process, talks to it over HTTP with libcurl, and looks into its
 * SQLite files directly. Start launches it with port 0 and polls its output until the line that
 * names the address is complete; Stop signals it and collects the exit code, and the destructor
 * kills a child that is still running. The request functions share one routine that uses a fresh
 * curl handle per call, so tests may send from several threads. Failures come back as values (a
 * text, a false, a marked row) for the test to assert on and print.
 */
#include "tests/e2e/xspd_fixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::string FromEnvOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Curl calls this once per header line. "Connection: close" is stored as "close" under
// "connection"; names are lowercased so that lookups do not depend on the server's spelling. The
// split is at the first colon, so a value may hold colons itself. A line without one is skipped,
// and a repeated header keeps its last value.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    (*headers)[name] = value;
  }
  return size * count;
}

// A null body makes a GET; any other, even an empty one, makes a POST. Curl gets pointers into r
// and body, so both have to stay in place until the transfer has ended.
HttpResult Perform(const std::string& url, const std::string* body, const std::string& contentType,
                   const std::vector<std::string>& extraHeaders = {}) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResult r;
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.curlError = "curl_easy_init failed";
    return r;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  struct curl_slist* list = nullptr;
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    list = curl_slist_append(list, ("Content-Type: " + contentType).c_str());
    // A name with no value removes the header, so curl does not hold back a larger body to wait
    // for a 100 Continue.
    list = curl_slist_append(list, "Expect:");
  }
  for (const std::string& h : extraHeaders) list = curl_slist_append(list, h.c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(curl);
  // An error and a status can come together: an answer cut off after its headers has both, while
  // one that never began leaves status 0. Callers that need a whole answer check curlError as
  // well.
  if (rc != CURLE_OK) r.curlError = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace

std::string SourceDirectory() {
#ifdef XSP_E2E_SOURCE_DIR
  return FromEnvOr("XSP_SOURCE_DIR", XSP_E2E_SOURCE_DIR);
#else
  return FromEnvOr("XSP_SOURCE_DIR", ".");
#endif
}

// A path set at build time wins outright here, whereas SourceDirectory lets the environment
// override its built-in value.
std::string XspdProgram() {
#ifdef XSP_E2E_XSPD
  return XSP_E2E_XSPD;
#else
  return FromEnvOr("XSP_BUILD_DIR", "build") + "/bin/xspd";
#endif
}

std::string QxcmdProgram() {
#ifdef XSP_E2E_QXCMD
  return XSP_E2E_QXCMD;
#else
  return FromEnvOr("XSP_BUILD_DIR", "build") + "/bin/qxcmd";
#endif
}

std::string XsphubProgram() {
#ifdef XSP_E2E_XSPHUB
  return XSP_E2E_XSPHUB;
#else
  return XspdProgram().substr(0, XspdProgram().rfind('/')) + "/xsphub";
#endif
}

std::string MakeHubStore(const std::string& store, const std::vector<std::string>& hubNames) {
  for (const std::string& hub : hubNames) {
    RunResult made = RunProgram(
        {XsphubProgram(), "init", store, "--hub", hub, "--demo", "--attr", SourceDirectory() + "/share/attr"}, {});
    if (made.exitCode != 0) return "xsphub init " + hub + ": " + made.out + made.err;
  }
  return std::string();
}

std::string HubListText(const std::vector<HubListEntry>& hubs, const std::string& prolog) {
  std::string text = prolog + "<ENTERPRISE>\n";
  for (const HubListEntry& h : hubs) {
    text += "\n<HUB>\n<RVN_Name>" + h.rvnName + "</RVN_Name>\n";
    if (h.withServiceName) text += "<Service_Name>" + h.serviceName + "</Service_Name>\n";
    text += "<Alias>" + h.alias + "</Alias>\n</HUB>\n\n";
  }
  return text + "</ENTERPRISE>\n";
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose comes first in the condition so that the file is closed after a short write too. Its
  // result counts because buffered data may fail to reach the disk only at this point.
  return fclose(f) == 0 && ok;
}

std::string ReadWholeFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

bool CopyShippedPages(const std::string& directory) {
  // The result is ignored since the directory may exist already; if it could not be made, the
  // first write below fails and reports it.
  mkdir(directory.c_str(), 0755);
  for (const char* page : {"default.htm", "xsp.css", "xsphsoap.htm", "xspresult.xsl"}) {
    std::string text = ReadWholeFile(SourceDirectory() + "/share/html/" + page);
    if (text.empty() || !WriteWholeFile(directory + "/" + page, text)) return false;
  }
  return true;
}

Xspd::~Xspd() {
  // The test for a positive pid matters: kill with 0 or -1 would signal a whole group of
  // processes. Start and Stop set pid_ to -1 once the child has been reaped.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// The timeout is a plain sleep, not a wait for data. Reading a file at its end returns 0 without
// blocking, so each call takes what is there and goes on from that point next time.
void Xspd::Drain(int timeoutMs) {
  // The streams are files: read what has been appended since last time.
  if (timeoutMs > 0) usleep(useconds_t(timeoutMs) * 1000);
  int fds[2] = {outFd_, errFd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i] < 0) continue;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[i], buffer, sizeof buffer)) > 0) sinks[i]->append(buffer, size_t(got));
  }
}

std::string Xspd::errors() {
  Drain(0);
  return err_;
}

bool Xspd::Start(const std::string& workDir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  std::vector<std::string> argv = {XspdProgram(), "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  xsp_test::ProgramRun how;
  how.argv = argv;
  how.env = env;
  how.workDir = workDir;
  pid_ = xsp_test::StartProgram(how, workDir + "/xspd", &outFd_, &errFd_);
  if (pid_ < 0) {
    err_ = "cannot start " + argv[0];
    return false;
  }
  const std::string marker = "listening on ";
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    Drain(100);
    size_t at = out_.find(marker);
    // The newline is required as well, or a half-written line could yield a port cut short, such
    // as 80 for 8080.
    if (at != std::string::npos && out_.find('\n', at) != std::string::npos) {
      std::string rest = out_.substr(at + marker.size());
      url_ = rest.substr(0, rest.find('\n'));  // http:// or https://
      size_t colon = url_.rfind(':');
      port_ = unsigned(atoi(url_.c_str() + colon + 1));
      return port_ != 0;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Drain(100);
      return false;
    }
  }
  // After a timeout the child is still running and pid_ is kept, so Stop or the destructor can end
  // it.
  return false;
}

int Xspd::Stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    Drain(50);
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // A server that has to be killed is reported as -1, the same as one that was not running, so a
    // hang cannot pass for exit code 0.
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  Drain(0);
  return xsp_test::ExitCodeOf(status);
}

HttpResult Get(const std::string& url) { return Perform(url, nullptr, std::string()); }

HttpResult Post(const std::string& url, const std::string& body, const std::string& contentType) {
  return Perform(url, &body, contentType);
}

HttpResult GetWith(const std::string& url, const std::vector<std::string>& headers) {
  return Perform(url, nullptr, std::string(), headers);
}

HttpResult PostWith(const std::string& url, const std::string& body, const std::string& contentType,
                    const std::vector<std::string>& headers) {
  return Perform(url, &body, contentType, headers);
}

std::string Envelope(const std::string& method) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         method + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Columns are joined with a bar and NULL reads as empty, so 1, NULL, a gives "1||a". A failed open
// or prepare gives one row in angle brackets, which makes a comparison fail with the reason in
// view.
std::vector<std::string> StoreRows(const std::string& databaseFile, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it has to be closed all the
    // same.
    sqlite3_close(db);
    rows.push_back("<cannot open " + databaseFile + ">");
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("<sql error: ") + sqlite3_errmsg(db) + ">");
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "";
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string ChangeStore(const std::string& databaseFile, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + databaseFile;
  }
  // The server may hold a lock on the same file; SQLite retries for up to five seconds before it
  // gives up.
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  std::string result;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    result = error ? error : "the statements failed";
  sqlite3_free(error);
  sqlite3_close(db);
  return result;
}

// Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket goes on listening until the destructor, so the port stays occupied for the object's
// lifetime.
TakenPort::TakenPort() {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
}

TakenPort::~TakenPort() {
  if (fd >= 0) close(fd);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa". The searched text must not be empty, as
  // the position would then never advance.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::vector<std::string> ElementTexts(const std::string& xml, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name, close = "</" + name + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    size_t after = at + open.size();
    // The character after the name must end it, or a search for User_CPU would also take
    // User_CPU_Percent. A space is accepted because attributes may follow.
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ')) continue;
    size_t start = xml.find('>', after);
    size_t end = xml.find(close, start);
    if (start == std::string::npos || end == std::string::npos) break;
    std::string text = xml.substr(start + 1, end - start - 1);
    // The CDATA opening has 9 characters and its end 3, hence 12: a wrapped 0.1 is 15 long and
    // leaves the 3 characters from position 9.
    if (text.compare(0, 9, "<![CDATA[") == 0 && text.size() >= 12) text = text.substr(9, text.size() - 12);
    out.push_back(text);
  }
  return out;
}

}  // namespace e2e
