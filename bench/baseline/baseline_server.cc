// The baseline of the gateway load benchmark: what a user would write instead
// of the gateway for two fixed queries. A plain thread-per-connection HTTP/1.1
// service over blocking sockets (no HTTP library, no event loop): one thread
// and one SQLite connection per client connection, keep-alive, the body read
// by Content-Length and parsed with expat for the three elements it needs.
//
// It answers two QX_Get envelopes of the demo hub (demo_queries.h), running
// the very SQL text the gateway runs for them, with the same SQLite calls
// (prepare_v3 with SQLITE_PREPARE_PERSISTENT once, then reset,
// clear_bindings, bind_text, step, column_int64 / column_text +
// column_bytes), and writes the same answer bytes, row by row.
//
//   xsp_baseline_server --db HUB.db [--port N] [--busy-ms MS]
//   xsp_baseline_server --print-sql
//
// Prints "listening on http://127.0.0.1:PORT/" once it serves; runs until
// SIGINT or SIGTERM. --print-sql prints the SQL of both queries, one a line,
// so that the benchmark can compare them with the gateway's own trace.
#include <arpa/inet.h>
#include <expat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "bench/baseline/demo_queries.h"
#include "bench/baseline/query_store.h"
#include "platform/parse_number.h"

namespace {

using demo_queries::Column;
using demo_queries::Kind;
using demo_queries::kAtNodes;
using demo_queries::kQueries;
using demo_queries::kQueryCount;
using demo_queries::Number;
using demo_queries::Query;
using demo_queries::Shown;
using demo_queries::Store;

const char kAnswerHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>";
const char kAnswerTail[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// --- the request --------------------------------------------------------------

// The text of the elements a QX_Get names, wherever they stand.
struct Request {
  bool get = false;
  std::string object, history, afilter;
  std::string* into = nullptr;
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Request*>(data);
  if (!strcmp(name, "QX_Get")) r->get = true;
  r->into = !strcmp(name, "object") ? &r->object
            : !strcmp(name, "history") ? &r->history
            : !strcmp(name, "afilter") ? &r->afilter
                                       : nullptr;
}
void XMLCALL EndElement(void* data, const XML_Char*) { static_cast<Request*>(data)->into = nullptr; }
void XMLCALL Text(void* data, const XML_Char* s, int n) {
  auto* r = static_cast<Request*>(data);
  if (r->into) r->into->append(s, size_t(n));
}

bool ParseRequest(const std::string& body, Request* r) {
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, r);
  XML_SetElementHandler(p, StartElement, EndElement);
  XML_SetCharacterDataHandler(p, Text);
  bool ok = XML_Parse(p, body.data(), int(body.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok && r->get;
}

// The query the request names and the value of its filter, or -1.
int Choose(const Request& r, std::string* value) {
  return demo_queries::ChooseQuery(r.object, r.history, r.afilter, value);
}

// --- the answer ---------------------------------------------------------------

void Escaped(std::string* out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') *out += "\xEF\xBF\xBD";
        else *out += char(c);
    }
  }
}

void Row(std::string* out, sqlite3_stmt* stmt, const Query& query) {
  *out += "<ROW>\n";
  for (int i = 0; i < 8; ++i) {
    const Column& c = query.columns[i];
    *out += '<';
    *out += c.element;
    *out += c.kind == Kind::Number ? " dt=\"number\">" : ">";
    size_t shownLength = 0;
    const char* shown = nullptr;
    if (c.kind == Kind::Number) {
      long long value = int32_t(sqlite3_column_int64(stmt, i));
      if (c.values) {
        char stored[24];
        int n = snprintf(stored, sizeof stored, "%lld", value);
        shown = Shown(c.values, stored, size_t(n), &shownLength);
      }
      if (shown) out->append(shown, shownLength);
      else Number(out, value, c.scale);
    } else {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      size_t n = text ? size_t(sqlite3_column_bytes(stmt, i)) : 0;
      while (n > 0 && text[n - 1] == ' ') --n;  // fixed-length text: trailing blanks do not count
      if (c.values) shown = Shown(c.values, text, n, &shownLength);
      if (shown) Escaped(out, shown, shownLength);
      else Escaped(out, text ? text : "", n);
    }
    *out += "</";
    *out += c.element;
    *out += ">\n";
  }
  *out += "</ROW>\n";
}

// Appends the answer of query q with the filter value; false with the
// message on failure.
bool Answer(Store* store, int q, const std::string& value, std::string* out, std::string* error) {
  const Query& query = kQueries[q];
  sqlite3_stmt* stmt = store->Statement(q);
  if (!stmt) {
    *error = store->Error();
    return false;
  }
  sqlite3_bind_text(stmt, 1, value.data(), int(value.size()), SQLITE_TRANSIENT);
  for (int i = 0; i < 5; ++i) sqlite3_bind_text(stmt, i + 2, kAtNodes[i], -1, SQLITE_STATIC);
  *out += kAnswerHead;
  *out += "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp-gateway:soap-check\" "
          "xmlns=\"urn:xsp-gateway:attributes\"><TABLE name=\"";
  *out += query.table;
  *out += "\">\n<OBJECT>";
  *out += query.object;
  *out += "</OBJECT>\n<DATA>\n";
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) Row(out, stmt, query);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *error = store->Error();
    return false;
  }
  *out += "</DATA>\n</TABLE>\n</SOAP-CHK:Success>";
  *out += kAnswerTail;
  return true;
}

// --- HTTP ---------------------------------------------------------------------

const char* g_database = nullptr;
int g_busyMs = 5000;
constexpr size_t kMaxHead = 16 * 1024;
constexpr int64_t kMaxBody = 1 << 20;

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= size_t(k);
  }
  return true;
}

void HttpDate(char* out, size_t size) {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(out, size, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

bool Respond(int fd, int status, const std::string& body) {
  char date[64], head[256];
  HttpDate(date, sizeof date);
  int n = snprintf(head, sizeof head,
                   "HTTP/1.1 %d %s\r\nDate: %s\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                   "Cache-Control: no-cache\r\nContent-Length: %zu\r\n\r\n",
                   status, status == 200 ? "OK" : "Internal Server Error", date, body.size());
  std::string all;
  all.reserve(size_t(n) + body.size());
  all.append(head, size_t(n));
  all += body;
  return SendAll(fd, all.data(), all.size());
}

std::string Fault(const std::string& text) {
  std::string body = kAnswerHead;
  body += "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>";
  Escaped(&body, text.data(), text.size());
  body += "</faultstring></SOAP-ENV:Fault>";
  body += kAnswerTail;
  return body;
}

// The value of a header in head (case-insensitive name), or false.
bool Header(const std::string& head, const char* name, std::string* value) {
  size_t len = strlen(name);
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2)) {
    const char* line = head.c_str() + at + 2;
    if (strncasecmp(line, name, len) == 0 && line[len] == ':') {
      size_t end = head.find("\r\n", at + 2);
      *value = head.substr(at + 2 + len + 1, end - (at + 2 + len + 1));
      return true;
    }
  }
  return false;
}

void Serve(int fd) {
  Store store(g_database, g_busyMs);
  std::string buffer, answer;
  char chunk[16384];
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead) goto done;
      ssize_t k = recv(fd, chunk, sizeof chunk, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) goto done;
      buffer.append(chunk, size_t(k));
    }
    {
      std::string head = buffer.substr(0, headEnd + 2), value;
      int64_t length = 0;
      if (Header(head, "Content-Length", &value) && XSP_ParseInteger(value.c_str(), 0, kMaxBody, 0, &length) != 0)
        goto done;
      bool close = Header(head, "Connection", &value) && strcasestr(value.c_str(), "close");
      size_t need = headEnd + 4 + size_t(length);
      while (buffer.size() < need) {
        ssize_t k = recv(fd, chunk, sizeof chunk, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) goto done;
        buffer.append(chunk, size_t(k));
      }
      std::string body = buffer.substr(headEnd + 4, size_t(length));
      buffer.erase(0, need);

      Request request;
      std::string filter, error;
      answer.clear();
      int status = 200;
      int q = ParseRequest(body, &request) ? Choose(request, &filter) : -1;
      if (q < 0) {
        status = 500;
        answer = Fault("this service answers only its two QX_Get queries");
      } else if (!Answer(&store, q, filter, &answer, &error)) {
        status = 500;
        answer = Fault(error);
      }
      if (!Respond(fd, status, answer) || close) goto done;
    }
  }
done:
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  demo_queries::ServerOptions options;
  int status = demo_queries::ReadServerOptions("xsp_baseline_server", argc, argv, &options);
  if (status >= 0) return status;
  g_database = options.database;
  g_busyMs = int(options.busyMs);
  const int64_t port = options.port;
  signal(SIGPIPE, SIG_IGN);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4096) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    perror("xsp_baseline_server: listen");
    return 1;
  }
  printf("listening on http://127.0.0.1:%d/\n", ntohs(address.sin_port));
  fflush(stdout);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {  // out of descriptors: let clients close some
        usleep(1000);
        continue;
      }
      perror("xsp_baseline_server: accept");
      return 1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, fd).detach();
  }
}
