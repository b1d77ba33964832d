/*
 * Turns a request path into a file name, checks it and sends the file. The path is lower-cased,
 * the part after the service name is taken, special names are replaced, and only then is the name
 * checked, so configured names pass the same check. The file must be a regular one that resolves
 * inside the file directory; otherwise a "not found" page is sent. Refusals and failures go to the
 * client, while the return value stays 0.
 */
#include "http/files/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/files/file_directory.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/trace.h"

// The null extension ends the table for the lookup loop. Each length must equal that of its
// extension, since the lookup compares lengths first.
const WSQL_MimeMapEntry WSQL_mime_map[] = {
    {"htm", 3, HSV1_MEDIA_HTML},  {"html", 4, HSV1_MEDIA_HTML}, {"txt", 3, HSV1_MEDIA_TEXT},
    {"kpl", 3, HSV1_MEDIA_TEXT},  {"xml", 3, HSV1_MEDIA_XML},   {"xsl", 3, HSV1_MEDIA_XML},
    {"xul", 3, HSV1_MEDIA_XML},   {"wsdl", 4, HSV1_MEDIA_XML},  {"css", 3, HSV1_MEDIA_CSS},
    {"pdf", 3, HSV1_MEDIA_PDF},   {nullptr, 0, HSV1_MEDIA_OTHER},
};

namespace {

// A name may not leave the file directory or reach hidden files: no
// segment may start with "." (which also rules out ".."), and ".." may not
// appear anywhere.
bool IsIllegalName(const std::string& name) {
  // The caller has removed the leading slash, so the first segment starts at index 0 and later
  // ones follow a "/".
  if (!name.empty() && name[0] == '.') return true;
  // Wider than a check of whole segments: "a..b" is refused as well.
  if (name.find("..") != std::string::npos) return true;
  if (name.find("/.") != std::string::npos) return true;
  if (name.find('\\') != std::string::npos) return true;
  return false;
}

void SendNotFound(WSQL_HttpServer* server, const std::string& name) {
  server->parseQueryString();
  // With an xsl item in the query the answer is an XML document that names this stylesheet;
  // without one it is an HTML page.
  const char* xsl = server->getQueryValue("xsl");
  if (!xsl) {
    server->writeHeaders(HSV1_STC_OK, HSV1_MEDIA_HTML, 0, 0, nullptr);
    // The name comes from the client: it is escaped like any other text.
    server->append("<HTML><HEAD><TITLE>File ");
    server->appendText(name.c_str());
    server->append(" not found</TITLE></HEAD><BODY><H3>File <EM>");
    server->appendText(name.c_str());
    server->append("</EM> not found</H3> </BODY></HTML>");
    server->writeClientBuffer();
    return;
  }
  server->writeXMLHeader(0, nullptr);
  server->append("<?xml-stylesheet type=\"text/xsl\" href=\"");
  server->appendText(xsl);
  server->append("\" ?>\n<REQUEST>\n<PARMS>\n<error>Not found</error>\n</PARMS>\n</REQUEST>");
  server->writeClientBuffer();
}

}  // namespace

int WSQL_FileServer::serveFile(WSQL_HttpServer* server, WSQL_Hub* hub) {
  // A null hub gives the empty service name, which matches at the start of the path.
  return serveFileForService(server, WSQL_FileServerServiceName(hub));
}

int WSQL_FileServer::serveFileForService(WSQL_HttpServer* server, const char* serviceName) {
  TRC_FUNC();
  std::string path = server->getPathInfo() ? server->getPathInfo() : "";
  TRC_PRINTF(TRC_DETAIL, "Serving file with path info = %s", path.c_str());
  // Files are therefore found only under lower-case names: "/soap/README" opens "readme". Names
  // taken from the settings below keep their case.
  for (char& c : path) c = (char)tolower((unsigned char)c);

  std::string service = serviceName ? serviceName : "";
  for (char& c : service) c = (char)tolower((unsigned char)c);

  std::string name;
  // The empty service name is found at the start of every path, as any
  // other name is found where it stands: "/" names default.htm, "/x.css"
  // names x.css.
  size_t at = path.find(service);
  // For service "soap", "/soap/style.css" matches at 1 and the slash is sought from 5, giving
  // "/style.css". "/soap" has no slash after the match and "/" has no match, so both go to the
  // default file.
  size_t slash = at == std::string::npos ? std::string::npos : path.find('/', at + service.size());
  if (slash != std::string::npos) {
    name = path.substr(slash);
  } else {
    const char* fallback = OSL1_GetEnv("XSP_DEFAULTFILE", "/xsphsoap.htm");
    if (!fallback) {
      server->returnError(HSV1_STC_REJECTED, "No file was specified.", 0);
      return 0;
    }
    name = fallback;
  }
  // Only one slash is removed. What is left is relative to the file directory, and "/soap/" leaves
  // an empty name.
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  // The public name of the hub list stands for whatever file the setting names.
  if (name == "xspxhubs.xml") name = OSL1_GetEnv("XSP_HUB_FILE", xsp_defaults::kHubFile);
  if (IsIllegalName(name)) {
    server->returnError(HSV1_STC_REJECTED, "Illegal filename specified", 0);
    return 0;
  }
  // Comes after the check, and differs from the fallback above: "/soap/" gives default.htm,
  // "/soap" the configured default file.
  if (name.empty()) name = "default.htm";

  const char* directory = WSQL_FileServerDirectory();
  std::string file = std::string(directory) + "/" + name;

  xsp_fs::FileSystem& fs = xsp_fs::Current();
  struct stat st;
  int in = -1;
  // The name check cannot see links, so the resolved location is tested too. A directory fails the
  // S_ISREG test and reads as missing.
  if (fs.Stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && xsp_fs::ResolvesInside(directory, file.c_str()))
    in = fs.Open(file.c_str(), O_RDONLY, 0);
  if (in < 0) {
    TRC_PRINTF(TRC_FLOW, "No such file: %s", file.c_str());
    SendNotFound(server, name);
    return 0;
  }

  char modified[100] = "";
  HSV1_sendhdr_struct header{};
  unsigned headerCount = 0;
  uint64_t size = 0;
  // Asks the open descriptor, so size and date belong to the file that is sent, even if the name
  // has since come to mean another one.
  if (fs.Fstat(in, &st) == 0) {
    size = (uint64_t)st.st_size;
    struct tm tm;
    gmtime_r(&st.st_mtime, &tm);
    strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    header.id = HSV1_HDR_LAST_MODIFIED;
    header.length = (uint32_t)strlen(modified);
    // The header only points at the local text, so modified has to live until writeHeaders has
    // run.
    header.value = modified;
    headerCount = 1;
  }
  // The content length is a hint of 32 bits; the file's whole size is sent.
  unsigned contentLength = (unsigned)(size & 0xFFFFFFFFu);
  HSV1_media_t media = determineMediaType(name.c_str());
  TRC_PRINTF(TRC_FLOW, "Serving file: %s, size=%llu, media=%d", file.c_str(), (unsigned long long)size, (int)media);
  server->writeHeaders(HSV1_STC_OK, media, contentLength, headerCount, headerCount ? &header : nullptr);
  // Sent from the descriptor where the transport can: a file of any size
  // costs no memory.
  int rc = size ? server->writeClientFile(in, size) : 0;
  TRC_PRINTF(TRC_DETAIL, "finished file: %s Sent %llu bytes, status = %d", file.c_str(), (unsigned long long)size, rc);
  fs.Close(in);
  return 0;
}

HSV1_media_t WSQL_FileServer::determineMediaType(const char* name) {
  // The first dot decides, so "a.b.xml" has the extension "b.xml", which is not in the table and
  // gives HSV1_MEDIA_OTHER. A name without a dot, or null, counts as text.
  const char* dot = name ? strchr(name, '.') : nullptr;
  if (!dot) return HSV1_MEDIA_TEXT;
  const char* extension = dot + 1;
  size_t length = strlen(extension);
  for (const WSQL_MimeMapEntry* e = WSQL_mime_map; e->extension; ++e) {
    // Equal lengths are needed because the comparison covers only that many characters; case does
    // not matter.
    if (e->length == length && WSQL_NCaseCompare(e->extension, extension, length) == 0) return e->media;
  }
  return HSV1_MEDIA_OTHER;
}

// The caller's buffer must hold 18 bytes: 8 + 1 + 8 characters and the NUL. A null name or
// qualifier leaves its side of the dot empty.
void WSQL_FileServer::convertMVSFilename(const char* qualifier, const char* name, char* out) {
  TRC_FUNC();
  size_t o = 0;
  for (size_t i = 0; name && name[i] && name[i] != '.' && i < 8; ++i) out[o++] = (char)toupper((unsigned char)name[i]);
  out[o++] = '.';
  for (size_t i = 0; qualifier && qualifier[i] && i < 8; ++i) out[o++] = (char)toupper((unsigned char)qualifier[i]);
  out[o] = '\0';
  TRC_PRINTF(TRC_FLOW, "\"%s\" and \"%s\" converted to \"%s\"", qualifier ? qualifier : "", name ? name : "", out);
}
