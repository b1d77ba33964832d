/*
 * Answers a request of the admin actions with a page. WSQL_AnswerAdminRequest looks at the last
 * segment of the request path: for the administration page it reads the template, has
 * WSQL_MakeAdminPage put the notice and the hub list between the two marks, and sends the result.
 * For another name it hands the request to the file server, wrapped in CookieServer when a cookie
 * must go along. Without a session the text between the marks stays as the template has it.
 */
#include "http/admin/admin_page.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/files/file_server.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "platform/file_system.h"
#include "platform/trace.h"

namespace {

// The part of the page the gateway fills in; the file shows what stands
// between the two marks when it is opened without a login.
const char kRegionStart[] = "<!--xsp:hubs-->";
const char kRegionEnd[] = "<!--/xsp:hubs-->";

// What the page may load and where its forms may post: its own site only,
// and never inside another site's frame.
const char kPagePolicy[] =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// Must hold both marks in this order: WSQL_MakeAdminPage calls itself with this text when a
// template lacks them, and would otherwise never return.
const char kFallbackTemplate[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Hub administration</title>\n<link rel=\"stylesheet\" href=\"xsp.css\">\n</head>\n<body>\n"
    "<h1>Hub administration</h1>\n<!--xsp:hubs--><!--/xsp:hubs-->\n</body>\n</html>\n";

std::string ReadTemplate() {
  std::string path = std::string(WSQL_GetFileDirectory()) + "/" WSQL_ADMIN_PAGE;
  std::string text;
  if (FILE* f = xsp_fs::OpenStream(path.c_str(), "r")) {
    char piece[4096];
    // Reading stops once 1 MiB (1u << 20 bytes) is held; the rest of a longer file is left out.
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) > 0 && text.size() < (1u << 20)) text.append(piece, n);
    fclose(f);
  }
  // A file that could not be opened leaves text empty and ends here too. Only the presence of the
  // marks is checked; WSQL_MakeAdminPage checks their order.
  if (text.find(kRegionStart) == std::string::npos || text.find(kRegionEnd) == std::string::npos)
    return kFallbackTemplate;
  return text;
}

// The last segment of the request path, in lower case.
std::string RequestedName(WSQL_HttpServer* server) {
  std::string path = server->getPathInfo() ? server->getPathInfo() : "";
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/huba/HubAdmin.HTM" gives "hubadmin.htm", so WSQL_ADMIN_PAGE must itself be lower case to be
  // matched. A path ending in a slash gives an empty name.
  for (char& c : name) c = (char)tolower((unsigned char)c);
  return name;
}

// Escapes the value but not the name, so the name must be a literal of this code.
std::string Hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + WSQL_EscapeHtml(value) + "\">";
}

// "HUBA[1920]" shows as the name HUBA and the port 1920.
void SplitSuffix(const std::string& rvnName, std::string* name, std::string* port) {
  // For "HUBA[1920]" open is 4 and the size 10, so the port is the 10 - 4 - 2 = 4 characters after
  // the bracket. A name with "[" but no "]" at its end is kept whole, without a port.
  size_t open = rvnName.find('[');
  if (open != std::string::npos && !rvnName.empty() && rvnName.back() == ']') {
    *name = rvnName.substr(0, open);
    *port = rvnName.substr(open + 1, rvnName.size() - open - 2);
  } else {
    *name = rvnName;
    port->clear();
  }
}

// Gives UTC, whatever time zone the gateway runs in: 86400 becomes "1970-01-02 00:00:00 UTC".
std::string TimeText(int64_t seconds) {
  time_t t = (time_t)seconds;
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Needs answer.access to be set, which WSQL_MakeAdminPage checks before the call. Without
// mayChange the user gets the list, the reason for the refusal and the logout form, but no other
// form.
std::string HubList(WSQL_Hub* hub, const WSQL_AdminAnswer& answer) {
  const WSQL_AdminAccess& access = *answer.access;
  const bool change = access.mayChange;
  // Read once, so that the rows and the version sent with the remove form come from the same
  // listing.
  WSQL_HubFileListing listing = WSQL_ListHubFile();
  std::string out;
  out += "<p class=\"status\">Logged in as <strong>" + WSQL_EscapeHtml(access.session.user) + "</strong> at hub " +
         WSQL_EscapeHtml(hub->getAliasName()) + ".</p>\n";
  if (!change)
    out += std::string("<p class=\"note\">You may see the hubs but not change them. ") +
           WSQL_EscapeHtml(WSQL_AdminRefusalText(access.changeRefusal)) + "</p>\n";
  out += "<form method=\"post\" action=\"" WSQL_ADMIN_PAGE "\" id=\"logout\">" + Hidden("action", "logout") +
         Hidden("token", access.session.token) + "<button type=\"submit\">Log out</button></form>\n";
  out += "<h2>Hubs of the hub list file</h2>\n";
  if (!listing.exists) {
    out += "<p id=\"hubfile\">There is no hub list file yet: the gateway serves the hubs it was started with. "
           "Adding a hub creates the file.</p>\n";
  } else {
    out += "<p id=\"hubfile\">File <code>" + WSQL_EscapeHtml(WSQL_HubListFilePath()) + "</code>, changed <time>" +
           TimeText(listing.modifiedSeconds) + "</time>.</p>\n";
  }
  // The token goes only into forms the session may post (logging out is
  // one every session may).
  if (change) {
    out += "<form method=\"post\" action=\"" WSQL_ADMIN_PAGE "\" id=\"remove\">\n";
    // WSQL_DeleteHub hands this version on with the positions, so that a file changed in the
    // meantime is reported instead of the positions being applied to other hubs.
    out += Hidden("action", "delhub") + Hidden("token", access.session.token) +
           Hidden("listversion", listing.version) + "\n";
  }
  out += "<div class=\"wide\"><table class=\"result\" id=\"hubs\">\n<tr>";
  if (change) out += "<th>Remove</th>";
  out += "<th>#</th><th>Alias</th><th>RVN name</th><th>Service name</th><th>Port</th><th>Served now</th></tr>\n";
  for (const WSQL_ListedHub& listed : listing.hubs) {
    std::string name, port;
    SplitSuffix(listed.rvnName, &name, &port);
    std::string alias = listed.alias;
    char aliasCopy[256];
    // Holds 255 characters and the terminator, the length the alias field of the add form allows;
    // a longer alias is looked up cut short.
    snprintf(aliasCopy, sizeof aliasCopy, "%s", alias.c_str());
    bool served = searchHubList(aliasCopy) != nullptr;
    std::string position = std::to_string(listed.position);
    out += "<tr>";
    // A checked box posts its position, such as "#2" or "#5". WSQL_DeleteHub joins them in the
    // order they arrive to "#2#5" and refuses a list that does not ascend, so the rows must stay
    // in ascending position order.
    if (change)
      out += "<td><input type=\"checkbox\" name=\"DelHubList\" value=\"#" + position + "\" aria-label=\"Remove " +
             WSQL_EscapeHtml(alias) + "\"></td>";
    out += "<td class=\"number\">" + position + "</td><td>" + WSQL_EscapeHtml(alias) + "</td><td>" +
           WSQL_EscapeHtml(name) + "</td><td>" + WSQL_EscapeHtml(listed.serviceName) + "</td><td>" +
           WSQL_EscapeHtml(port) + "</td><td>" + (served ? "yes" : "no") + "</td></tr>\n";
  }
  if (listing.hubs.empty())
    out += "<tr><td colspan=\"" + std::to_string(change ? 7 : 6) + "\">The file lists no hubs.</td></tr>\n";
  out += "</table></div>\n";
  if (change && !listing.hubs.empty()) out += "<button type=\"submit\">Remove the checked hubs</button>\n";
  // The form opened before the table ends only here, so that the check boxes in the rows are
  // posted with it.
  if (change) out += "</form>\n";
  out += "<p class=\"note\">Removing a hub edits the hub list file only: a removed hub is served until the "
         "gateway restarts.</p>\n";
  if (change) {
    out += "<h2>Add a hub</h2>\n<form method=\"post\" action=\"" WSQL_ADMIN_PAGE "\" id=\"add\">\n";
    out += Hidden("action", "addhub") + Hidden("token", access.session.token) + "\n";
    // The item names must match those WSQL_AddHub reads. The browser applies the lengths and the
    // pattern, which takes "my_hub" but not "_hub".
    out += "<p><label for=\"rvnname\">RVN name</label> <input type=\"text\" id=\"rvnname\" name=\"rvnname\" "
           "required maxlength=\"64\"></p>\n"
           "<p><label for=\"servicename\">Service name</label> <input type=\"text\" id=\"servicename\" "
           "name=\"servicename\" required maxlength=\"64\" pattern=\"[A-Za-z0-9\\-][A-Za-z0-9_\\-]*\"></p>\n"
           "<p><label for=\"aliasname\">Alias</label> <input type=\"text\" id=\"aliasname\" name=\"aliasname\" "
           "required maxlength=\"255\"></p>\n"
           "<p><label for=\"portno\">Port</label> <input type=\"text\" id=\"portno\" name=\"portno\" "
           "inputmode=\"numeric\" maxlength=\"5\"> <span class=\"status\">empty for hubs of the hub store</span></p>\n"
           "<button type=\"submit\">Add the hub</button>\n</form>\n";
    out += "<p class=\"note\">A new hub is served at once, under its service name.</p>\n";
  }
  return out;
}

}  // namespace

// Goes through the text once, so the "&" of an entity just written is not escaped again. Text that
// is escaped already would be escaped twice. Both quote marks are covered, which lets the result
// stand inside an attribute value.
std::string WSQL_EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string WSQL_MakeAdminPage(const std::string& templateText, WSQL_Hub* hub, const WSQL_AdminAnswer& answer) {
  size_t start = templateText.find(kRegionStart);
  // The end mark is looked for from the start mark on, so a template with the marks in the wrong
  // order gets the fallback as well.
  size_t end = start == std::string::npos ? std::string::npos : templateText.find(kRegionEnd, start);
  if (end == std::string::npos) return WSQL_MakeAdminPage(kFallbackTemplate, hub, answer);
  std::string region;
  if (!answer.notice.empty())
    region += std::string("<p id=\"notice\" class=\"") + (answer.noticeIsError ? "fault" : "done") + "\">" +
              WSQL_EscapeHtml(answer.notice) + "</p>\n";
  // sizeof counts the terminating zero, so the start mark is 16 - 1 = 15 characters long. With the
  // marks at 100 and 300, the template's own text is the 185 characters from 115 on.
  if (answer.access && answer.access->haveSession)
    region += HubList(hub, answer);
  else
    region += templateText.substr(start + sizeof kRegionStart - 1, end - start - (sizeof kRegionStart - 1));
  return templateText.substr(0, start) + region + templateText.substr(end + sizeof kRegionEnd - 1);
}

namespace {

// The file server's answer, with a cookie added to its headers.
class CookieServer : public WSQL_HttpServer {
 public:
  // Borrows the server, which must outlive this object, and keeps a copy of the cookie. Every
  // override but writeHeaders passes its call straight on.
  CookieServer(WSQL_HttpServer* inner, const std::string& cookie) : inner_(inner), cookie_(cookie) {}
  const char* getRequestMethod() override { return inner_->getRequestMethod(); }
  char* getQueryString() override { return inner_->getQueryString(); }
  const char* getPathInfo() override { return inner_->getPathInfo(); }
  const char* getPathTranslated() override { return inner_->getPathTranslated(); }
  const char* getRequestClient() override { return inner_->getRequestClient(); }
  std::string forwardedForChain() override { return inner_->forwardedForChain(); }
  const char* getRequestHeader(HSV1_hdr_t id) override { return inner_->getRequestHeader(id); }
  int writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned contentLength, unsigned headerCount,
                   const HSV1_sendhdr_struct* headers) override {
    // Room for seven headers and the cookie. The loop stops at seven, so the cookie has a place
    // however many headers come in; those past the seventh are not sent on.
    HSV1_sendhdr_struct all[8];
    unsigned count = 0;
    for (unsigned i = 0; i < headerCount && count < 7; ++i) all[count++] = headers[i];
    all[count++] = {HSV1_HDR_SET_COOKIE, (uint32_t)cookie_.size(), cookie_.c_str()};
    return inner_->writeHeaders(status, media, contentLength, count, all);
  }
  int writeClient(const void* data, unsigned long* length) override { return inner_->writeClient(data, length); }
  int writeClientFile(int fd, uint64_t length) override { return inner_->writeClientFile(fd, length); }
  int readClient(void** data, unsigned long* length) override { return inner_->readClient(data, length); }
  int writeClientUTF8(const void* data, unsigned long* length) override {
    return inner_->writeClientUTF8(data, length);
  }

 private:
  WSQL_HttpServer* inner_;
  std::string cookie_;
};

}  // namespace

int WSQL_AnswerAdminRequest(WSQL_HttpServer* server, WSQL_Hub* hub, const WSQL_AdminAnswer& answer) {
  TRC_FUNC();
  if (RequestedName(server) != WSQL_ADMIN_PAGE) {
    // Another page has no place for why a change was refused: the refusal
    // is the answer, so that it never looks like a change made.
    if (answer.noticeIsError)
      return server->writeErrorPage(answer.status, (int)HSV1_HttpCodeOf(answer.status), answer.notice.c_str(), 0,
                                    nullptr);
    if (answer.setCookie.empty()) return WSQL_FileServer::serveFile(server, hub);
    CookieServer withCookie(server, answer.setCookie);
    return WSQL_FileServer::serveFile(&withCookie, hub);
  }
  // The template is read again for each such request, so an edited file shows without a restart.
  std::string page = WSQL_MakeAdminPage(ReadTemplate(), hub, answer);
  // Two headers go out each time and the cookie makes the third, so a further header needs a
  // larger array.
  HSV1_sendhdr_struct headers[3];
  unsigned count = 0;
  headers[count++] = {HSV1_HDR_CACHE, 0, ""};
  headers[count++] = {HSV1_HDR_CONTENT_SECURITY, (uint32_t)(sizeof kPagePolicy - 1), kPagePolicy};
  if (!answer.setCookie.empty())
    headers[count++] = {HSV1_HDR_SET_COOKIE, (uint32_t)answer.setCookie.size(), answer.setCookie.c_str()};
  // A refused action still shows the full page, but under its refusal status. The length announced
  // must be that of the string sent below.
  int rc = server->writeHeaders(answer.status, HSV1_MEDIA_HTML, (unsigned)page.size(), count, headers);
  if (rc != 0) return rc;
  unsigned long length = page.size();
  return server->writeClient(page.data(), &length);
}
