#include "subrequest/xslt/xslt_transform.h"

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <cstring>
#include <mutex>
#include <string>

#include "hub/hub_registry.h"
#include "subrequest/xslt/stylesheet_cache.h"
#include "subrequest/xslt/stylesheet_path.h"

namespace {

constexpr int kTransformFailed = 10;

xsltSecurityPrefsPtr securityPrefs = nullptr;  // set once by initOnce, then only read

// Stylesheet errors go nowhere: the request reports the failure by its
// marker, and a client's stylesheet must not fill the gateway's stderr.
void QuietError(void*, const char*, ...) {}

// Reads (document(), xsl:import, xsl:include) of a file URL or plain path
// are allowed inside the file directory only; any other scheme is refused.
int ReadInsideFileDirectory(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  if (value == nullptr) return 0;
  xmlURIPtr uri = xmlParseURI(value);
  if (uri == nullptr) return 0;
  bool allowed = false;
  if ((uri->scheme == nullptr || strcmp(uri->scheme, "file") == 0) && uri->path != nullptr &&
      (uri->server == nullptr || uri->server[0] == '\0' || strcmp(uri->server, "localhost") == 0)) {
    allowed = XSP_PathInsideDirectory(WSQL_GetFileDirectory(), uri->path);
  }
  xmlFreeURI(uri);
  return allowed ? 1 : 0;
}

void SetUpOnce() {
  xmlInitParser();
  xsltInit();
  xsltSetGenericErrorFunc(nullptr, QuietError);
  securityPrefs = xsltNewSecurityPrefs();
  xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_FILE, ReadInsideFileDirectory);
  xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  // The default rules hold for what is loaded while a stylesheet is parsed
  // (xsl:import, xsl:include), before any transform context exists.
  xsltSetDefaultSecurityPrefs(securityPrefs);
}

std::once_flag setUpFlag;

}  // namespace

int WSQL_XSLT::initOnce() {
  std::call_once(setUpFlag, SetUpOnce);
  return 0;
}

void WSQL_XSLT::freeOutput(char* output) { delete[] output; }

int WSQL_XSLT::transformObject(const char* input, int length, const char* stylesheet,
                               char** output, int* outputLength) {
  initOnce();
  if (input == nullptr || length < 0 || output == nullptr || outputLength == nullptr) {
    return kTransformFailed;
  }
  std::string path;
  if (!XSP_ResolveStylesheetName(WSQL_GetFileDirectory(), stylesheet, &path)) {
    return kTransformFailed;
  }
  XSP_Stylesheet style = XSP_CachedStylesheet(path);
  if (style == nullptr) return kTransformFailed;

  // The output is the client's: no network, no external entities, no DTD.
  xmlDocPtr doc = xmlReadMemory(input, length, nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return kTransformFailed;

  int status = kTransformFailed;
  xsltTransformContextPtr context = xsltNewTransformContext(style.get(), doc);
  if (context != nullptr) {
    xsltSetCtxtSecurityPrefs(securityPrefs, context);
    xsltSetCtxtParseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xsltSetTransformErrorFunc(context, nullptr, QuietError);
    xmlDocPtr result = xsltApplyStylesheetUser(style.get(), doc, nullptr, nullptr, nullptr, context);
    bool failed = result == nullptr || context->state == XSLT_STATE_ERROR ||
                  context->state == XSLT_STATE_STOPPED;
    if (!failed) {
      xmlChar* text = nullptr;
      int textLength = 0;
      if (xsltSaveResultToString(&text, &textLength, result, style.get()) == 0 && textLength >= 0) {
        char* copy = new char[static_cast<size_t>(textLength) + 1];
        if (textLength > 0) memcpy(copy, text, static_cast<size_t>(textLength));
        copy[textLength] = '\0';
        *output = copy;
        *outputLength = textLength;
        status = 0;
      }
      xmlFree(text);
    }
    if (result != nullptr) xmlFreeDoc(result);
    xsltFreeTransformContext(context);
  }
  xmlFreeDoc(doc);
  return status;
}
