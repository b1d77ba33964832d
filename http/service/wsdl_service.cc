/*
 * Answers a request for the service contract by reading the file, writing the service's address
 * over each mark and sending the result. The address is built from the client's Host header and
 * the service name, and both pass a character check first because they end up inside an XML
 * attribute. The file is read anew for each request, so nothing is kept between calls.
 */
#include "http/service/wsdl_service.h"

#include <cstring>
#include <string>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/files/file_directory.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// The Host header is the client's: only the characters of a host name, an
// IPv4 or bracketed IPv6 address and a port pass into the contract.
bool IsPlainHost(const char* host) {
  if (!host || !*host || std::strlen(host) > 255) return false;
  for (const char* c = host; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-' || *c == ':' || *c == '[' || *c == ']';
    if (!ok) return false;
  }
  return true;
}

// The caller rules out null and empty names first: null would be dereferenced here, and an empty
// name would pass.
bool IsPlainServiceName(const char* name) {
  for (const char* c = name; *c; ++c) {
    bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' ||
              *c == '-' || *c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool WSQL_IsWsdlQuery(const char* query) {
  if (!query || WSQL_NCaseCompare(query, "wsdl", 4) != 0) return false;
  // Reading the fifth character is within the string, since the four before it matched and so none
  // was the terminator.
  return query[4] == '\0' || query[4] == '=' || query[4] == '&';
}

std::string WSQL_ServiceAddress(const char* host, const char* serviceName) {
  std::string address = "http://";
  address += IsPlainHost(host) ? host : "localhost";
  address += "/";
  // A name with any other character is left out rather than failing the call, so the address then
  // ends after the host's slash.
  if (serviceName && *serviceName && IsPlainServiceName(serviceName)) {
    address += serviceName;
    address += "/";
  }
  return address;
}

int WSQL_ServeWsdl(WSQL_HttpServer* server, const char* serviceName) {
  TRC_FUNC();
  std::string path = std::string(WSQL_FileServerDirectory()) + "/" + WSQL_WSDL_FILE;
  std::string text;
  if (!xsp_fs::ReadWholeFile(path.c_str(), &text)) {
    TRC_PRINTF(TRC_ERROR, "Unable to read the service contract %s", path.c_str());
    server->writeErrorPage(HSV1_STC_NOT_STARTED, kHttpServerError,
                           "The service contract " WSQL_WSDL_FILE " is missing from the file directory.", 0, nullptr);
    return 0;
  }
  std::string address = WSQL_ServiceAddress(server->getRequestHeader(HSV1_HDR_HOST), serviceName);
  const std::string mark = WSQL_WSDL_ADDRESS_MARK;
  // The search resumes behind the inserted address, so new text is not scanned again. With a mark
  // of 17 characters at offset 32 and an address of 28, it goes on at 60.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + address.size()))
    text.replace(at, mark.size(), address);
  TRC_PRINTF(TRC_FLOW, "Service contract for %s", address.c_str());
  // Taken after the replacements, as the address and the mark usually differ in length.
  unsigned long length = text.size();
  int rc = server->writeHeaders(HSV1_STC_OK, HSV1_MEDIA_XML, (unsigned)length, 0, nullptr);
  if (rc == 0) server->writeClient(text.data(), &length);
  return 0;
}
