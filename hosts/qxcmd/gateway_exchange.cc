#include "hosts/qxcmd/gateway_exchange.h"

#include <curl/curl.h>

#include <strings.h>

#include <cctype>
#include <mutex>

#include "foundation/xml_escape.h"

namespace qxcmd {

namespace {

// Answers larger than this are not a gateway's answer to one statement.
constexpr size_t kMaxAnswer = 64u << 20;

size_t collect(char* data, size_t size, size_t count, void* user) {
  std::string* out = static_cast<std::string*>(user);
  size_t n = size * count;
  if (out->size() + n > kMaxAnswer) return 0;  // makes curl stop with an error
  out->append(data, n);
  return n;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string xmlEscape(const std::string& text) { return WSQL_XmlEscape(text); }

std::string statementTable(const std::string& statement) {
  // Our statements carry no quoted FROM before their table, so the first
  // FROM keyword (outside an identifier) names it.
  size_t n = statement.size();
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; };
  for (size_t i = 0; i + 4 <= n; ++i) {
    if ((i > 0 && isWordChar(statement[i - 1])) || strncasecmp(statement.c_str() + i, "FROM", 4) != 0) continue;
    size_t j = i + 4;
    if (j < n && isWordChar(statement[j])) continue;
    while (j < n && std::isspace(static_cast<unsigned char>(statement[j]))) ++j;
    size_t start = j;
    while (j < n && isWordChar(statement[j])) ++j;
    return statement.substr(start, j - start);
  }
  return std::string();
}

std::string sqlEnvelope(const std::string& statement, const Credentials& credentials) {
  std::string e =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<SOAP-ENV:Body><QX_SQL>";
  if (!credentials.user.empty()) {
    e += "<userid>" + xmlEscape(credentials.user) + "</userid>";
    e += "<password>" + xmlEscape(credentials.password) + "</password>";
  }
  if (!credentials.hub.empty()) e += "<hub>" + xmlEscape(credentials.hub) + "</hub>";
  std::string table = statementTable(statement);
  if (!table.empty()) e += "<table>" + xmlEscape(table) + "</table>";
  e += "<sql>" + xmlEscape(statement) + "</sql>";
  e += "</QX_SQL></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return e;
}

HttpGatewayExchange::HttpGatewayExchange(std::string url, long timeoutSeconds)
    : url_(std::move(url)), timeoutSeconds_(timeoutSeconds) {}

bool HttpGatewayExchange::post(const std::string& envelope, std::string* answer, std::string* error) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) {
    *error = "cannot start an HTTP client";
    return false;
  }
  std::string body;
  char curlError[CURL_ERROR_SIZE] = "";
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, "SOAPAction: \"QX_SQL\"");
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The request carries the password: never follow a redirect elsewhere.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  if (timeoutSeconds_ > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds_);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    *error = curlError[0] ? curlError : curl_easy_strerror(rc);
    return false;
  }
  if (status >= 200 && status < 300) {
    *answer = std::move(body);
  } else {
    *answer = "HTTP status " + std::to_string(status) + "\n" + body;
  }
  return true;
}

}  // namespace qxcmd
