/*
 * Decides from a request's headers whether it may change data. The Origin header, the gateway's
 * own origin built from Host, and the entries of the configured list all pass through the same
 * canonicalising function, so the comparison is plain string equality. An empty canonical form
 * stands for unreadable text and never counts as a match.
 */
#include "request/origin_check.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "http/adapter/http_server.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/trace.h"

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a signed char above 127 would
  // become without the cast.
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

std::string trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Host and port of "host[:port]" (an IPv6 host in brackets); false when
// malformed. port is "" when none was written.
bool splitHostPort(const std::string& text, std::string* host, std::string* port) {
  if (text.empty()) return false;
  size_t colon;
  if (text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(0, close + 1);
    if (close + 1 == text.size()) {
      port->clear();
      return true;
    }
    // For "[::1]:8080" the bracket closes at 4 and the colon is at 5. Other text after the bracket
    // is refused.
    if (text[close + 1] != ':') return false;
    colon = close + 1;
  } else {
    // The first colon splits, so an unbracketed "::1" yields an empty host and is refused below.
    colon = text.find(':');
    *host = text.substr(0, colon);
    if (colon == std::string::npos) {
      port->clear();
      return !host->empty();
    }
  }
  *port = text.substr(colon + 1);
  if (host->empty()) return false;
  // "host:" with nothing after the colon counts as having no port.
  if (port->empty()) return true;
  int number = 0;
  // The port is written back from the parsed number, so different spellings of one number that the
  // parser accepts compare equal.
  if (XSP_ParseInt(port->c_str(), 1, 65535, &number) != 0) return false;
  *port = std::to_string(number);
  return true;
}

}  // namespace

std::string WSQL_CanonicalOrigin(const std::string& text) {
  std::string origin = lower(trimmed(text));
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  size_t sep = origin.find("://");
  if (sep == std::string::npos || sep == 0) return "";
  std::string scheme = origin.substr(0, sep);
  for (char c : scheme)
    if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return "";
  std::string rest = origin.substr(sep + 3);
  if (rest.find_first_of("/?#@ ") != std::string::npos) return "";
  std::string host, port;
  if (!splitHostPort(rest, &host, &port)) return "";
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool WSQL_OriginMayChangeData(WSQL_HttpServer* server) {
  TRC_FUNC();
  const char* origin = server->getRequestHeader(HSV1_HDR_ORIGIN);
  if (!origin || !*origin) {
    const char* site = server->getRequestHeader(HSV1_HDR_SEC_FETCH_SITE);
    bool otherSite = site && (strcasecmp(site, "cross-site") == 0 || strcasecmp(site, "same-site") == 0);
    return !otherSite;
  }
  std::string canonical = WSQL_CanonicalOrigin(origin);
  if (canonical.empty()) return false;  // "null" and anything unreadable
  const char* host = server->getRequestHeader(HSV1_HDR_HOST);
  // The own origin is built with http, so a page served over https is accepted only through the
  // list.
  if (host && *host && canonical == WSQL_CanonicalOrigin(std::string("http://") + host)) return true;
  const char* allowed = OSL1_GetEnv("XSP_ALLOWED_ORIGINS", "");
  std::string list = allowed ? allowed : "";
  size_t start = 0;
  // start may equal the list's size, for an empty list or after a trailing comma. The entry is
  // then empty, is skipped, and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string listed = WSQL_CanonicalOrigin(entry);
    if (!listed.empty() && listed == canonical) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}
