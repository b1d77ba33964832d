#include "subrequest/meta/meta_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "hub/hub_registry.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/client_admission.h"
#include "request/request_parse.h"
#include "request/request_runner.h"
#include "subrequest/execute/execute_request.h"
#include "subrequest/meta/contained_file.h"
#include "subrequest/meta/file_text_cache.h"
#include "subrequest/route/route_request.h"

namespace {

const char kTransformFailedMarker[] = "<transform>FAILED</transform>";
const char kAttachFailed[] = "\n<error>Unable to attach file</error>\n";

// One client call may hold meta requests inside meta requests (stored
// requests that run documents of their own); the bound on "request"
// elements holds for all of them together. The outermost meta request on
// the thread starts the count.
thread_local int tMetaDepth = 0;
thread_local long long tRequestsRun = 0;

// Where a text of at most limit bytes may be cut without splitting a UTF-8
// character.
size_t Utf8Prefix(const char* text, size_t limit) {
  size_t length = std::strlen(text);
  if (length <= limit) return length;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// A leading XML declaration, which cannot stand inside the SOAP body that
// carries the transformed text.
size_t DeclarationLength(const char* text, size_t length) {
  if (length < 5 || std::strncmp(text, "<?xml", 5) != 0) return 0;
  if (length > 5 && text[5] != ' ' && text[5] != '\t' && text[5] != '\r' && text[5] != '\n') return 0;
  const char* end = static_cast<const char*>(memmem(text, length, "?>", 2));
  if (!end) return 0;
  size_t skip = static_cast<size_t>(end - text) + 2;
  while (skip < length && (text[skip] == '\n' || text[skip] == '\r')) ++skip;
  return skip;
}

bool IsRunnableAction(const char* action) {
  static const char* const kActions[] = {"start", "insert", "delete", "events"};
  for (const char* a : kActions)
    if (std::strcmp(action, a) == 0) return true;
  return false;
}

// Reads the whole file at path, expected to hold size bytes, into a new[]
// text with room for a NUL (*text, *used), and the open file's status into
// *opened. False (traced) when it cannot be read or holds more than bound
// bytes.
bool ReadFileWithin(const std::string& path, size_t size, long long bound, char** text, size_t* used,
                   struct stat* opened) {
  TRC_FUNC();
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  // Without blocking: a FIFO put in the file's place must not hold the thread.
  int fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0 || fs.Fstat(fd, opened) != 0 || !S_ISREG(opened->st_mode)) {
    TRC_PRINTF(TRC_FLOW, "Unable to open \"%s\": %s", path.c_str(), std::strerror(errno));
    if (fd >= 0) fs.Close(fd);
    return false;
  }
  // One byte more than the size, so that a file grown since is seen.
  size_t capacity = size + 1;
  char* copy = new char[capacity + 1];
  size_t have = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = fs.Read(fd, copy + have, capacity - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    have += static_cast<size_t>(n);
    if (have < capacity) continue;
    if (static_cast<long long>(have) > bound) {
      ok = false;
      break;
    }
    size_t grown = std::min<size_t>(capacity * 2, static_cast<size_t>(bound) + 1);
    char* larger = new char[grown + 1];
    std::memcpy(larger, copy, have);
    delete[] copy;
    copy = larger;
    capacity = grown;
  }
  fs.Close(fd);
  if (!ok) {
    TRC_PRINTF(TRC_FLOW, "Unable to read \"%s\" whole within the output bound", path.c_str());
    delete[] copy;
    return false;
  }
  *text = copy;
  *used = have;
  return true;
}

}  // namespace

WSQL_MetaRequest::WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* doc)
    : WSQL_Request(hub, server),
      action(nullptr),
      document(doc),
      transformStatus(0),
      results(nullptr),
      resultsLength(0),
      transformed(nullptr),
      transformedLength(0),
      stylesheet(nullptr),
      targetHub(nullptr),
      requestId(nullptr),
      inheritedLogon_(false) {
  WSQL_ClearRequestRecord(&requestRecord);
  std::memset(inheritedUser_, 0, sizeof inheritedUser_);
  std::memset(inheritedPassword_, 0, sizeof inheritedPassword_);
  if (tMetaDepth++ == 0) tRequestsRun = 0;
}

WSQL_MetaRequest::~WSQL_MetaRequest() {
  delete[] prefix.text;
  delete[] suffix.text;
  WSQL_XSLT::freeOutput(transformed);
  std::memset(inheritedPassword_, 0, sizeof inheritedPassword_);
  --tMetaDepth;
}

int WSQL_MetaRequest::clientFault(const char* message, const char* detail) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "%s %.255s", message, detail ? detail : "");
  server->setRequestError(true, message, detail, 0);
  return kHttpBadRequest;
}

bool WSQL_MetaRequest::outputTooLarge() {
  WSQL_ResponseBuffer* buffer = server->getBuffer();
  long long bound = WSQL_MetaMaxOutput();
  if (!buffer || static_cast<long long>(buffer->getLength()) <= bound) return false;
  char message[96];
  std::snprintf(message, sizeof message, "Meta request output is larger than %lld bytes.", bound);
  clientFault(message);
  // The answer is the fault; the output is not sent, so let it go.
  buffer->clear();
  return true;
}

// --- steps -------------------------------------------------------------------

int WSQL_MetaRequest::processRequest() {
  TRC_FUNC();
  // A meta request run inside another (a stored request) shares the
  // response buffer: its output is what it writes after what stands there.
  WSQL_ResponseBuffer* buffer = server->getBuffer();
  outputStart_ = buffer ? buffer->getLength() : 0;
  int rc = parseCommonParms();
  if (rc == 0) rc = parseXML();
  if (rc == 0) rc = setupOutput();
  if (rc == 0) rc = retrieveData();
  if (rc == 0) rc = finishOutput();
  if (rc == 0) rc = transformResults();
  if (rc == 0) rc = processResults();
  return rc;
}

char* WSQL_MetaRequest::elementText(const char* name) {
  char* text = nullptr;
  int length = 0;
  if (document->getElementValue(name, &text, &length) != 0 || !text || length == 0) return nullptr;
  return text;
}

int WSQL_MetaRequest::parseCommonParms() {
  TRC_FUNC();
  stylesheet = elementText("stylesheet");
  prefix.name = elementText("prefix");
  suffix.name = elementText("suffix");
  readFile(prefix.name, &prefix.text, &prefix.length);
  readFile(suffix.name, &suffix.text, &suffix.length);

  // The call's logon, which a QX_Get sub-request without one of its own
  // runs with: the same elements the request entry checked the call by.
  char* user = elementText("userid");
  char* password = elementText("password");
  if (user || password) {
    inheritedLogon_ = true;
    if (user && std::strlen(user) <= sizeof inheritedUser_) std::memcpy(inheritedUser_, user, std::strlen(user));
    if (password && std::strlen(password) <= sizeof inheritedPassword_)
      std::memcpy(inheritedPassword_, password, std::strlen(password));
  }
  return 0;
}

int WSQL_MetaRequest::parseXML() { return 0; }

int WSQL_MetaRequest::readFile(const char* name, char** text, uint32_t* length) {
  TRC_FUNC();
  if (!name) return 0;
  const char* directory = WSQL_GetFileDirectory();
  std::string path;
  if (!WSQL_ContainedFilePath(directory, name, &path)) {
    // Outside the directory, or no such file: the same answer for both.
    TRC_PRINTF(TRC_FLOW, "Unable to open \"%.255s\": %s", name, "not a file of the file directory");
    return kStatusParseError;
  }
  TRC_PRINTF(TRC_FLOW, "Opening \"%s\"", path.c_str());
  long long bound = WSQL_MetaMaxOutput();
  struct stat st;
  if (xsp_fs::Current().Stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<long long>(st.st_size) > bound) {
    TRC_PRINTF(TRC_FLOW, "Unable to open \"%s\": %s", path.c_str(), "not a plain file within the output bound");
    return kStatusParseError;
  }
  TRC_PRINTF(TRC_FLOW, "File size = %d", static_cast<int>(st.st_size) + 1);
  std::string kept;
  char* copy = nullptr;
  size_t used = 0;
  if (WSQL_FindFileText(path, st, &kept)) {
    copy = new char[kept.size() + 1];
    std::memcpy(copy, kept.data(), kept.size());
    used = kept.size();
  } else {
    struct stat opened;
    if (!ReadFileWithin(path, static_cast<size_t>(st.st_size), bound, &copy, &used, &opened)) return kStatusParseError;
    // Kept only when the file read is the one measured, read whole.
    if (opened.st_ino == st.st_ino && opened.st_dev == st.st_dev && used == static_cast<size_t>(st.st_size))
      WSQL_KeepFileText(path, opened, copy, used);
  }
  copy[used] = '\0';
  // The text is not traced: a stored request may carry a logon.
  TRC_PRINTF(TRC_DETAIL, "Input:  %zu bytes", used);
  *text = copy;
  *length = static_cast<uint32_t>(std::strlen(copy));
  return 0;
}

int WSQL_MetaRequest::setupOutput() {
  if (prefix.text) server->append(prefix.text);
  return 0;
}

int WSQL_MetaRequest::retrieveData() {
  TRC_FUNC();
  int count = 0;
  if (document->getArray("request", &count) != 0) return 0;
  int bound = WSQL_MetaMaxRequests();
  if (tRequestsRun + count > bound) {
    char message[96];
    std::snprintf(message, sizeof message, "Too many sub-requests in meta request (at most %d).", bound);
    return clientFault(message);
  }
  tRequestsRun += count;
  do {
    XSP_DOMNode* element = document->getCurrentNode();
    requestId = nullptr;
    if (element && element->getAttributeCount() > 0) {
      char* id = nullptr;
      if (element->getAttribute("id", &id) == 0) requestId = id;
    }
    XSP_XML* fragment = document->createChildFragment();
    char* name = nullptr;
    if (!fragment || !fragment->getFirstChild() || fragment->getNodeTagname(&name) != 0 || !name) {
      TRC_PRINTF(TRC_ERROR, "Internal error processing sub-request");
      server->setRequestError(false, "Internal error processing sub-request", nullptr, 0);
      return 0;
    }
    insertXMLTagHeader();
    dispatch(name, fragment);
    insertXMLTagTrailer();
    if (outputTooLarge()) return kHttpBadRequest;
  } while (document->nextNode() == 0);
  return 0;
}

void WSQL_MetaRequest::dispatch(const char* name, XSP_XML* fragment) {
  TRC_FUNC();
  // The handlers' results are not used: a failing sub-request leaves the
  // others to run (an error it recorded is the call's answer).
  if (std::strcmp(name, "QX_Get") == 0) {
    getRequest(fragment);
  } else if (std::strcmp(name, "QX_Redirect") == 0) {
    WSQL_RouteRequest route(hub, server, fragment);
    route.routeRequest();
  } else if (std::strcmp(name, "attach") == 0) {
    attachRequest(fragment);
  } else if (std::strcmp(name, "insert") == 0) {
    insertRequest(fragment);
  } else if (std::strcmp(name, "execute") == 0) {
    WSQL_ExecuteRequest execute(hub, server, fragment);
    execute.executeRequest();
  }
}

int WSQL_MetaRequest::insertRequestData() { return 0; }

int WSQL_MetaRequest::finishOutput() {
  TRC_FUNC();
  if (suffix.text) server->append(suffix.text);
  if (outputTooLarge()) return kHttpBadRequest;
  WSQL_ResponseBuffer* buffer = server->getBuffer();
  static char empty[] = "";
  results = empty;
  resultsLength = 0;
  if (!buffer || !buffer->getBuffer()) return 0;
  unsigned long length = buffer->getLength();
  if (outputStart_ > length) outputStart_ = length;
  // The write position always holds a terminator after the used part.
  results = buffer->getBuffer() + outputStart_;
  resultsLength = static_cast<uint32_t>(length - outputStart_);
  return 0;
}

int WSQL_MetaRequest::transformResults() {
  TRC_FUNC();
  if (!stylesheet) return 0;
  char* output = nullptr;
  int outputLength = 0;
  transformStatus = xslt.transformObject(results ? results : "", static_cast<int>(resultsLength), stylesheet,
                                         &output, &outputLength);
  if (transformStatus != 0) {
    TRC_PRINTF(TRC_FLOW, "Transform by \"%.255s\" failed: %d", stylesheet, transformStatus);
    // The marker is the client's; what the subclass hands on is the output
    // as it stood. Appending may move the buffer, so results keeps a copy.
    untransformed_.assign(results ? results : "", resultsLength);
    results = &untransformed_[0];
    server->append(kTransformFailedMarker);
    return 0;
  }
  transformed = output;
  transformedLength = static_cast<uint32_t>(outputLength);
  if (static_cast<long long>(transformedLength) > WSQL_MetaMaxOutput()) {
    server->getBuffer()->clear();
    char message[96];
    std::snprintf(message, sizeof message, "Meta request output is larger than %lld bytes.", WSQL_MetaMaxOutput());
    return clientFault(message);
  }
  results = transformed;
  resultsLength = transformedLength;
  WSQL_ResponseBuffer* buffer = server->getBuffer();
  if (buffer) {
    // Only this request's own output is replaced.
    std::string before;
    if (outputStart_ > 0 && buffer->getBuffer()) before.assign(buffer->getBuffer(), outputStart_);
    buffer->clear();
    if (!before.empty()) buffer->append(before.data(), before.size());
    size_t skip = DeclarationLength(transformed, transformedLength);
    buffer->append(transformed + skip, transformedLength - skip);
  }
  return 0;
}

// --- sub-requests ------------------------------------------------------------

int WSQL_MetaRequest::parseGetRequest(XSP_XML* fragment) {
  TRC_FUNC();
  fragment->resetCurrentNode();
  char* noText = nullptr;
  int rc = WSQL_ParseSoapRequest(server, hub, noText, nullptr, &requestRecord, &action, fragment);
  if (rc == 0) rc = WSQL_SetupGetMethod(server, &requestRecord);
  if (rc != 0) return kStatusParseError;
  if (requestRecord.hub) {
    targetHub = searchHubList(requestRecord.hub);
    if (!targetHub) {
      clientFault("Invalid Hub Alias.");
      return kStatusParseError;
    }
  } else {
    targetHub = hub;
  }
  return 0;
}

int WSQL_MetaRequest::getRequest(XSP_XML* fragment) {
  TRC_FUNC();
  WSQL_ClearRequestRecord(&requestRecord);
  action = nullptr;
  targetHub = nullptr;
  int rc = parseGetRequest(fragment);
  if (rc != 0) return rc;
  rc = insertRequestData();
  if (rc != 0) return rc;
  if (!action || ((requestRecord.methods & WSQL_M_ACTION) && !IsRunnableAction(action))) {
    TRC_PRINTF(TRC_ERROR, "Must specify a valid action with request.");
    return clientFault("Invalid or missing action in query string.");
  }
  // A sub-request without a logon of its own runs with the call's.
  if (inheritedLogon_ && !(requestRecord.elements & (WSQL_E_USERID | WSQL_E_PASSWORD))) {
    std::memcpy(requestRecord.userid, inheritedUser_, sizeof requestRecord.userid);
    std::memcpy(requestRecord.password, inheritedPassword_, sizeof requestRecord.password);
    requestRecord.elements |= WSQL_E_USERID | WSQL_E_PASSWORD;
  }
  // The call was admitted on its own hub; a sub-request may name another,
  // which admits it by its own rules.
  rc = WSQL_EnsureHubPath(server, targetHub);
  if (rc == 0) rc = WSQL_AdmitSoapRequest(server, targetHub, &requestRecord, action);
  if (rc == 0) rc = WSQL_RunSoapRequest(server, targetHub, &requestRecord, action);
  std::memset(requestRecord.password, 0, sizeof requestRecord.password);
  return rc;
}

int WSQL_MetaRequest::attachRequest(XSP_XML* fragment) {
  TRC_FUNC();
  char* name = nullptr;
  int length = 0;
  int rc = fragment->getNodeValue(&name, &length);
  if (rc != 0 || !name) return kStatusNotFound;
  char* text = nullptr;
  uint32_t textLength = 0;
  rc = readFile(name, &text, &textLength);
  if (rc == 0 && text) {
    server->append(text);
    delete[] text;
  } else {
    server->append(kAttachFailed);
  }
  return rc;
}

int WSQL_MetaRequest::insertRequest(XSP_XML* fragment) {
  TRC_FUNC();
  char* text = nullptr;
  int length = 0;
  int rc = fragment->extractChildNodeXML(&text, &length);
  if (rc == 0 && text) server->append(text);
  return rc;
}

void WSQL_MetaRequest::insertXMLTagHeader() {
  if (!requestId) return;
  std::string id(requestId, Utf8Prefix(requestId, kMaxRequestIdLength));
  server->append("<XML ID=\"");
  server->appendText(id.c_str());
  server->append("\">");
}

void WSQL_MetaRequest::insertXMLTagTrailer() {
  if (requestId) server->append("</XML>");
}
