/*
 * Turns an SQL statement into a SOAP request and posts it. sqlEnvelope puts the credentials, the
 * hub, the table found by statementTable and the statement into one envelope;
 * HttpGatewayExchange::post sends that text and folds the reply's status and body into a single
 * answer string.
 */
#include "hosts/qxcmd/gateway_exchange.h"

#include <strings.h>

#include <cctype>

#include "foundation/xml_escape.h"
#include "platform/http_client.h"

namespace qxcmd {

std::string xmlEscape(const std::string& text) { return WSQL_XmlEscape(text); }

std::string statementTable(const std::string& statement) {
  // Our statements carry no quoted FROM before their table, so the first
  // FROM keyword (outside an identifier) names it.
  size_t n = statement.size();
  // The dot keeps a qualified name whole; the cast is needed because isalnum is undefined for
  // negative char values.
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; };
  for (size_t i = 0; i + 4 <= n; ++i) {
    if ((i > 0 && isWordChar(statement[i - 1])) || strncasecmp(statement.c_str() + i, "FROM", 4) != 0) continue;
    size_t j = i + 4;
    if (j < n && isWordChar(statement[j])) continue;
    while (j < n && std::isspace(static_cast<unsigned char>(statement[j]))) ++j;
    // In "DELETE FROM A.B WHERE X = 1" the keyword is at 7, the name starts at 12 and "A.B" is
    // returned. If no name follows FROM the result is empty, and sqlEnvelope leaves the table
    // element out.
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
  // Escaping keeps a condition such as A < 1 from being read as the start of a tag.
  e += "<sql>" + xmlEscape(statement) + "</sql>";
  e += "</QX_SQL></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return e;
}

HttpGatewayExchange::HttpGatewayExchange(std::string url, long timeoutSeconds, std::string caFile)
    : url_(std::move(url)), timeoutSeconds_(timeoutSeconds), caFile_(std::move(caFile)) {}

bool HttpGatewayExchange::post(const std::string& envelope, std::string* answer, std::string* error) {
  xsp_http::PostRequest request;
  request.url = url_;
  request.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"QX_SQL\""};
  request.body = envelope;
  request.timeoutSeconds = timeoutSeconds_;
  request.caFile = caFile_;
  // Answers larger than this are not a gateway's answer to one statement.
  request.maxAnswer = 64u << 20;
  xsp_http::PostAnswer reply;
  if (!xsp_http::Post(request, &reply, error)) return false;
  // Only a 2xx body is passed on bare. The line put before the others is read back by httpStatusOf
  // in command_runner.cc, so the two must change together.
  if (reply.status >= 200 && reply.status < 300) {
    *answer = std::move(reply.body);
  } else {
    *answer = "HTTP status " + std::to_string(reply.status) + "\n" + reply.body;
  }
  return true;
}

}  // namespace qxcmd
