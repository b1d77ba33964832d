/*
 * Turns the outcome of a request into the bytes of its answer and hands them to the writeHeaders
 * and writeClient that a subclass supplies. Handlers fill the response buffer with append or
 * appendText, or record a failure with setRequestError; WriteSoapResponse then chooses between a
 * relayed answer, the fault envelope and the success envelope, in that order. Lines for the XML
 * prologue have to be added before the answer starts, because they go out right behind the
 * declaration. Query items come from the URL or from a posted form and point into that text, so it
 * has to outlive them. Failures are reported as non-zero status codes, and running out of memory
 * is turned into such a code or a null result.
 */
#include "http/adapter/http_server.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/linked_list.h"
#include "http/adapter/basic_credentials.h"
#include "foundation/xml_escape.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/trace.h"
#include "platform/status.h"

namespace {

// Longest replacement: the room appendText keeps before each character.
const unsigned long kLongestEntity = 6;

// The trace's own rule decides which item values are secret.
bool isSecretName(const char* name) {
  // The test compares addresses, not characters: a name is secret when TRC1_Shown hands back
  // anything but the very pointer it was given. Both uses must therefore name this one array.
  static const char kProbe[] = "";
  return TRC1_Shown(name, kProbe) != kProbe;
}

// Destroy callback of the prologue list. It fits only lines made with new[], which is why
// addRawXMLHeader and addXSLReference allocate theirs that way and not with strdup.
void destroyLine(void* line) { delete[] static_cast<char*>(line); }

// Keeps null apart from an empty text, so that writeSoapErrorResponse can tell an error without
// detail from one with it. The copy is released with free.
char* copyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

// The slots are, in order, the status, the code and the escaped message. returnError sizes its
// page for exactly two numbers, so another %d here needs more room there.
const char kErrorPage[] =
    "<HTML><HEAD><TITLE>Request Failed</TITLE></HEAD><BODY><H2>Request Failed:</H2><TABLE><TR>"
    "<TH>Error Code</TH><TH>Status</TH><TH>Message</TH></TR><TD>%d</TD><TD>%d</TD><TD>%s</TD>"
    "</TABLE></BODY></HTML>";

}  // namespace

// Null is escaped as an empty text, so a null result can only mean that memory ran out.
char* WSQL_EscapeXML(const char* text) {
  if (!text) text = "";
  try {
    // Fault texts and error pages carry what hubs and clients wrote: a
    // stored control character must not make the answer malformed.
    return strdup(WSQL_XmlSafeText(text, strlen(text), true).c_str());
  } catch (...) {
    // Building the escaped string can throw. Callers test for null and answer with
    // kStatusNoMemory, so no exception leaves here.
    return nullptr;
  }
}

// Copies the query pair by pair, cut at each '&', and replaces only the values of secret names:
// "user=a&password=b" becomes "user=a&password=xxxxxxx". Names keep the spelling they came with.
// Null gives an empty heap text, so the caller can free the result in every case.
char* WSQL_MaskQueryString(const char* query) {
  if (!query) return strdup("");
  std::string shown;
  try {
    const char* pos = query;
    bool first = true;
    while (true) {
      const char* amp = strchr(pos, '&');
      size_t pairLength = amp ? (size_t)(amp - pos) : strlen(pos);
      std::string pair(pos, pairLength);
      size_t eq = pair.find('=');
      if (!first) shown += '&';
      first = false;
      if (eq == std::string::npos) {
        shown += pair;
      } else {
        std::string name = pair.substr(0, eq);
        std::string decoded = name;
        // Decoding works in place and can only shorten the text, so the string is cut back to the
        // new terminator afterwards. For an empty name, as in "=x", the pointer is to the
        // terminator itself.
        WSQL_UnescapeURL(&decoded[0]);
        decoded.resize(strlen(decoded.c_str()));
        // Both spellings are tested, so that a name written as "pass%77ord" is masked like the
        // plain one.
        bool secret = isSecretName(name.c_str()) || isSecretName(decoded.c_str());
        shown += name;
        shown += '=';
        shown += secret ? "xxxxxxx" : pair.substr(eq + 1);
      }
      // The check comes after the pair is copied, so a trailing '&' is kept: "a=1&" has an empty
      // last pair and comes out unchanged.
      if (!amp) break;
      pos = amp + 1;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return strdup(shown.c_str());
}

namespace {
HSV1_stc_t readFaultStatus() {
  TRC_FUNC();
  const char* setting = OSL1_GetEnv("XSP_SOAP_FAULT_STATUS", "500");
  int code = 500;
  // The range alone would let 404 through, hence the second test. By then code may already hold
  // the 404, so the branch sets it back to 500.
  if (XSP_ParseInt(setting, 200, 500, &code) != 0 || (code != 200 && code != 500)) {
    TRC_PRINTF(TRC_ERROR, "XSP_SOAP_FAULT_STATUS '%.32s' is neither 200 nor 500; faults are sent with 500", setting);
    code = 500;
  }
  return code == 200 ? HSV1_STC_OK : HSV1_STC_NOT_STARTED;
}
}  // namespace

HSV1_stc_t WSQL_DefaultFaultStatus() {
  // A function-local static is initialised once, even with several threads calling. A later change
  // of the environment variable has no effect until the process restarts.
  static const HSV1_stc_t status = readFaultStatus();
  return status;
}

// errorFlags_ at 0 means that no error is recorded, and setRequestError and WriteSoapResponse rely
// on that. The members not listed here get their start values in the class.
WSQL_HttpServer::WSQL_HttpServer()
    : buffer_(nullptr),
      queryItems_(),
      xmlHeaderLines_(nullptr),
      formBody_(nullptr),
      queryItemCount_(0),
      queryParsed_(false),
      errorFlags_(0),
      faultstring_(nullptr),
      detail_(nullptr),
      errorCode_(0),
      envelopeFaultCode_(nullptr),
      faultStatus_(WSQL_DefaultFaultStatus()),
      faultHeaderId_(0),
      faultHeaderValue_() {}

const char* WSQL_HttpServer::getRequestHeader(HSV1_hdr_t) { return ""; }

// The null check is needed because a std::string must not be built from a null pointer.
std::string WSQL_HttpServer::forwardedForChain() {
  const char* client = getRequestClient();
  return client ? client : "";
}

// Pointers from getQueryValue into a posted form, and those from getFaultString and
// getFaultDetail, end with the adapter. envelopeFaultCode_ is static text and is not released.
WSQL_HttpServer::~WSQL_HttpServer() {
  delete buffer_;
  delete xmlHeaderLines_;  // deletes each line through its destroy callback
  if (formBody_) {
    // A posted form may hold a password.
    memset(formBody_, 0, strlen(formBody_));
    free(formBody_);
  }
  free(faultstring_);
  free(detail_);
}

// Text still in the old buffer is dropped, and pointers from getBuffer() become invalid. If the
// new object cannot be had, buffer_ is null and later appends return kStatusNoBuffer.
void WSQL_HttpServer::setBuffer(unsigned long size) {
  delete buffer_;
  buffer_ = new (std::nothrow) WSQL_ResponseBuffer(size);
}

// Null text counts as success and adds nothing, but a missing buffer is reported first, even for
// null.
int WSQL_HttpServer::append(const char* text) {
  if (!buffer_) return kStatusNoBuffer;
  if (!text) return 0;
  return buffer_->append(text, strlen(text));
}

int WSQL_HttpServer::appendUTF8(const char* text) { return append(text); }

// Escapes straight into the buffer's memory instead of building a second string. Before each
// character there must be room for the longest entity, so the copying below needs no check of its
// own. With a maximum of 100 and 96 used, room is 4, less than 6, and the buffer grows first.
int WSQL_HttpServer::appendText(const char* text) {
  if (!buffer_) return kStatusNoBuffer;
  if (!text) return 0;
  WSQL_ResponseBuffer& b = *buffer_;
  // The escaped text is written at the buffer's write position and counted
  // in whenever the buffer has to grow, and at the end.
  char* at = nullptr;
  unsigned long room = 0;
  unsigned long written = 0;
  // Takes the write position and the free room afresh. It has to run after every growth, since the
  // memory may have moved.
  auto open = [&] {
    at = b;
    room = at ? b.getMaxLength() - (unsigned long)(at - b.getBuffer()) : 0;
    written = 0;
  };
  // recalc is given no count, so the terminator must be in place before it is called.
  auto close = [&] {
    if (at) at[written] = '\0';
    b.recalc();
  };
  open();
  for (const char* p = text; *p; ++p) {
    // A loop, because one growth may still leave less than six bytes. The text is closed before
    // growing so that the buffer knows what to keep. Since written never passes room, the unsigned
    // subtraction cannot wrap.
    while (room - written < kLongestEntity) {
      close();
      // Doubling a very small buffer would not make room for an entity.
      unsigned long extra = b.getMaxLength() < kLongestEntity ? kLongestEntity : 0;
      // What was escaped so far has been counted in by close(), so after a failure the buffer
      // holds the first part of the text.
      if (b.reallocBuffer(extra) != 0) return kStatusNoBuffer;
      open();
    }
    const char* e = WSQL_XmlEntity(*p);
    if (e) {
      size_t n = strlen(e);
      memcpy(at + written, e, n);
      written += n;
    } else {
      at[written++] = *p;
    }
  }
  close();
  return 0;
}

int WSQL_HttpServer::appendTextUTF8(const char* text) { return appendText(text); }

// The buffer is cleared whether or not the write succeeded, so a failed piece is not sent again
// with the next one.
int WSQL_HttpServer::writeClientBuffer() {
  if (!buffer_) return kStatusNoBuffer;
  unsigned long length = buffer_->getLength();
  int rc = writeClient(buffer_->getBuffer(), &length);
  buffer_->clear();
  return rc;
}

// Uses the response buffer as its copy area, so text appended earlier and not yet sent is lost.
int WSQL_HttpServer::writeClientFile(int fd, uint64_t length) {
  TRC_FUNC();
  if (!buffer_) setBuffer(0);
  // A buffer handed on whole has no memory left until it is written again.
  if (buffer_ && !buffer_->getBuffer()) buffer_->reserve(WSQL_ResponseBuffer::kDefaultSize);
  if (!buffer_ || !buffer_->getBuffer()) return kStatusNoBuffer;
  buffer_->clear();
  char* piece = buffer_->getBuffer();
  // At least 1, because a read of 0 bytes would return 0 and look like the end of the file.
  const unsigned long size = buffer_->getMaxLength() ? buffer_->getMaxLength() : 1;
  while (length > 0) {
    // With a buffer of 10240, a length of 25000 is read as 10240, 10240 and 4520. A read may also
    // return less than asked for; length drops only by what was read.
    size_t want = length < size ? (size_t)length : (size_t)size;
    ssize_t n = xsp_fs::Current().Read(fd, piece, want);
    if (n < 0) {
      TRC_PRINTF(TRC_ERROR, "File read failed after sending part of it: errno %d", errno);
      return kStatusIoError;
    }
    // Still returns 0, so the caller does not learn from the status that the file was shorter than
    // length.
    if (n == 0) break;  // shorter than it was: what was read has gone out
    unsigned long sent = (unsigned long)n;
    int rc = writeClient(piece, &sent);
    if (rc != 0) return rc;
    length -= (uint64_t)n;
  }
  return 0;
}

int WSQL_HttpServer::writeClientBufferUTF8() {
  if (!buffer_) return kStatusNoBuffer;
  unsigned long length = buffer_->getLength();
  int rc = writeClientUTF8(buffer_->getBuffer(), &length);
  buffer_->clear();
  return rc;
}

// A separate virtual so that a transport can take over the buffer's memory with the last piece.
// That is why writeClientFile checks for a buffer without memory.
int WSQL_HttpServer::writeClientBufferLast() { return writeClientBufferUTF8(); }

// Call it before parseQueryString, which splits the same query text in place.
void WSQL_HttpServer::dump() {
  TRC_FUNC();
  if (!TRC_ON(TRC_DUMP)) return;
  TRC1_Printf(&trc1_point_, __LINE__, "Method=%s", getRequestMethod());
  char* shown = WSQL_MaskQueryString(getQueryString());
  TRC1_Printf(&trc1_point_, __LINE__, "QueryString=%s", shown ? shown : "");
  free(shown);
}

int WSQL_HttpServer::writeText(const char* text) {
  unsigned long length = strlen(text);
  return writeClient(text, &length);
}

int WSQL_HttpServer::writeEscaped(const char* text) {
  char* escaped = WSQL_EscapeXML(text);
  if (!escaped) return kStatusNoMemory;
  int rc = writeText(escaped);
  free(escaped);
  return rc;
}

// The message is escaped first, because the page is sized by the escaped length.
int WSQL_HttpServer::returnError(HSV1_stc_t status, const char* message, unsigned code) {
  TRC_FUNC();
  if (answerForm_ == WSQL_AnswerForm::kJson) return writeJsonError(status, code, message);
  char* escaped = WSQL_EscapeXML(message);
  if (!escaped) return kStatusNoMemory;
  // sizeof counts the template's terminator, and 12 bytes cover an int of up to 11 characters,
  // such as -2147483648.
  size_t size = strlen(escaped) + sizeof kErrorPage + 2 * 12;
  char* page = static_cast<char*>(malloc(size));
  if (!page) {
    free(escaped);
    return kStatusNoMemory;
  }
  snprintf(page, size, kErrorPage, (int32_t)(uint32_t)(status - kHttpStatusIdBase), (int)code, escaped);
  free(escaped);
  TRC_PRINTF(TRC_FLOW, "Request failed: status %x, code %u", (unsigned)status, code);
  int rc = writeHeaders(HSV1_STC_OK, HSV1_MEDIA_HTML, 0, 0, nullptr);
  if (rc == 0) rc = writeText(page);
  free(page);
  return rc;
}

namespace {
const char kRefusalPage[] = "<HTML><TITLE>Error</TITLE><BODY><H1>Error %d</H1><P>%s</P></BODY></HTML>";
}

// Unlike returnError, it sends the given status as the HTTP status itself and accepts a null
// message. In the JSON form httpCode serves as the error's code.
int WSQL_HttpServer::writeErrorPage(HSV1_stc_t status, int httpCode, const char* message, unsigned headerCount,
                                    const HSV1_sendhdr_struct* headers) {
  TRC_FUNC();
  if (answerForm_ == WSQL_AnswerForm::kJson)
    return writeJsonError(status, (unsigned)httpCode, message, headerCount, headers);
  char* escaped = WSQL_EscapeXML(message ? message : "");
  if (!escaped) return kStatusNoMemory;
  size_t size = strlen(escaped) + sizeof kRefusalPage + 12;
  char* page = static_cast<char*>(malloc(size));
  if (!page) {
    free(escaped);
    return kStatusNoMemory;
  }
  snprintf(page, size, kRefusalPage, httpCode, escaped);
  free(escaped);
  int rc = writeHeaders(status, HSV1_MEDIA_HTML, 0, headerCount, headers);
  if (rc == 0) rc = writeText(page);
  free(page);
  return rc;
}

// The value is copied, so the caller's text may go away. A null value also sets the id to 0, which
// makes writeSoapErrorResponse leave the header out.
void WSQL_HttpServer::setFaultAnswer(HSV1_stc_t status, HSV1_hdr_t headerId, const char* headerValue) {
  faultStatus_ = status;
  faultHeaderId_ = headerValue ? headerId : 0;
  snprintf(faultHeaderValue_, sizeof faultHeaderValue_, "%s", headerValue ? headerValue : "");
}

bool WSQL_HttpServer::getBasicCredentials(std::string* user, std::string* password) {
  return WSQL_DecodeBasicCredentials(getRequestHeader(HSV1_HDR_AUTHORIZATION), user, password);
}

int WSQL_HttpServer::writeXMLHeader(unsigned headerCount, const HSV1_sendhdr_struct* headers) {
  return writeXMLHeaderWith(HSV1_STC_OK, headerCount, headers);
}

// If the headers fail, nothing else is written and the caller gets that status.
int WSQL_HttpServer::writeXMLHeaderWith(HSV1_stc_t status, unsigned headerCount, const HSV1_sendhdr_struct* headers) {
  TRC_FUNC();
  int rc = writeHeaders(status, HSV1_MEDIA_XML, 0, headerCount, headers);
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to send XML headers, status = %x", (unsigned)rc);
    return rc;
  }
  // An XML declaration may only stand at the very start of a document, so the added lines have to
  // follow it.
  writeText(WSQL_XML_DECLARATION);
  if (xmlHeaderLines_) {
    LinkedListIter it(xmlHeaderLines_);
    while (char* line = static_cast<char*>(it.Next())) writeText(line);
  }
  return rc;
}

// The split changes the text, so a second pass would not see the original query. The flag makes
// sure there is only one.
int WSQL_HttpServer::parseQueryString() {
  if (queryParsed_) return queryItemCount_;
  queryParsed_ = true;
  queryItemCount_ = WSQL_ParseQueryString(getQueryString(), queryItems_, WSQL_MAX_QUERY_ITEMS);
  return queryItemCount_;
}

int WSQL_HttpServer::useFormBody(unsigned long limit) {
  // Set before reading, so that a later parseQueryString returns the form's count, or 0 after a
  // failure, and does not fall back to the URL's query.
  queryParsed_ = true;
  queryItemCount_ = 0;
  void* data = nullptr;
  unsigned long length = 0;
  int rc = readClient(&data, &length);
  char* body = static_cast<char*>(data);
  // The limit is checked once the body is in memory. A body that is too long then takes the same
  // path as a failed read: it is overwritten and freed.
  if (rc == 0 && length > limit) rc = kStatusNoMemory;
  if (rc != 0) {
    if (body) {
      memset(body, 0, length);
      free(body);
    }
    return rc;
  }
  if (!body) return 0;  // an empty form
  // The items point into this text, so it is kept until the destructor.
  formBody_ = body;
  queryItemCount_ = WSQL_ParseQueryString(formBody_, queryItems_, WSQL_MAX_QUERY_ITEMS);
  return 0;
}

// With duplicates the first wins: "a=1&a=2" gives "1" for a. The pointer leads into the parsed
// text, so the caller must not free it.
char* WSQL_HttpServer::getQueryValue(const char* name) const {
  if (!name) return nullptr;
  for (int i = 0; i < queryItemCount_; ++i) {
    if (strcmp(queryItems_[i].name, name) == 0) return queryItems_[i].value;
  }
  return nullptr;
}

void WSQL_HttpServer::setRequestError(bool clientError, const char* faultstring, const char* detail,
                                      unsigned code) {
  TRC_FUNC();
  // The first error is usually the cause and later ones its consequences, so the first is kept.
  if (errorFlags_ != 0) return;
  errorCode_ = 0;
  free(faultstring_);
  free(detail_);
  // If a copy cannot be made the pointer stays null, but the flags are still set below, so the
  // request ends in a fault with an empty faultstring.
  faultstring_ = copyOrNull(faultstring);
  detail_ = copyOrNull(detail);
  errorCode_ = code;
  errorFlags_ = clientError ? WSQL_CLIENT_ERROR : WSQL_SERVER_ERROR;
  TRC_PRINTF(TRC_FLOW, "Request error (%s): %s, code %u", clientError ? "client" : "server",
             faultstring ? faultstring : "", code);
}

void WSQL_HttpServer::setEnvelopeFault(const char* soapFaultCode, const char* faultstring, const char* detail) {
  // setRequestError makes the same check, but without this one a second call would put its fault
  // code on the error recorded first.
  if (errorFlags_ != 0) return;
  setRequestError(true, faultstring, detail, 0);
  envelopeFaultCode_ = soapFaultCode;
}

const char* WSQL_HttpServer::getFaultCode() const {
  if (errorFlags_ == 0) return "";
  if (envelopeFaultCode_) return envelopeFaultCode_;
  return (errorFlags_ & WSQL_CLIENT_ERROR) ? "Client" : "Server";
}

void WSQL_HttpServer::setRequestMemoryError() {
  setRequestError(false, "Unable to obtain memory.", nullptr, 0);
}

// The line belongs to this method from the call on: it ends up in the list or is deleted, so the
// caller must not touch it after a failure either.
int WSQL_HttpServer::addXMLHeader(char* line) {
  if (!line) return 0;
  if (!xmlHeaderLines_) {
    // The lock is null because an adapter stays on one thread.
    xmlHeaderLines_ = new (std::nothrow) LinkedList(static_cast<WSQL_Lock*>(nullptr), destroyLine);
    if (!xmlHeaderLines_) {
      delete[] line;
      return kStatusNoMemory;
    }
  }
  if (xmlHeaderLines_->AppendEntry(line) != 0) {
    delete[] line;
    return kStatusNoMemory;
  }
  return 0;
}

int WSQL_HttpServer::addRawXMLHeader(const char* text) {
  if (!text) return 0;
  size_t n = strlen(text) + 1;
  char* line = new (std::nothrow) char[n];
  if (!line) return kStatusNoMemory;
  memcpy(line, text, n);
  return addXMLHeader(line);
}

int WSQL_HttpServer::addXSLReference(const char* href) {
  // The reference usually comes from the request: escaped, it cannot end
  // the attribute or the processing instruction.
  char* escaped = WSQL_EscapeXML(href);
  if (!escaped) return kStatusNoMemory;
  static const char kFormat[] = "<?xml-stylesheet type=\"text/xsl\" href=\"%s\" ?>\n";
  // sizeof already counts the terminator, and the %s that the text replaces leaves two spare
  // bytes.
  size_t n = strlen(escaped) + sizeof kFormat;
  char* line = new (std::nothrow) char[n];
  if (!line) {
    free(escaped);
    return kStatusNoMemory;
  }
  snprintf(line, n, kFormat, escaped);
  free(escaped);
  return addXMLHeader(line);
}

namespace {
// 5 is the length of the value without its terminator, the same measure that strlen gives for the
// second header in writeSoapErrorResponse.
const HSV1_sendhdr_struct kNoCacheHeader = {HSV1_HDR_CACHE, 5, "cache"};
// The success envelope around an answer without lines of its own before
// it: constant texts.
const char kSoapAnswerStart[] = WSQL_XML_DECLARATION WSQL_SOAP_SUCCESS_START;
const char kSoapAnswerEnd[] = WSQL_SOAP_SUCCESS_END;
}  // namespace

// Sends everything that stands before the body. With prologue lines it goes through
// writeXMLHeader, which puts them between declaration and envelope; otherwise declaration and
// envelope start leave as one constant text. The body and finishSoapResponse must follow.
int WSQL_HttpServer::startSoapResponse() {
  TRC_FUNC();
  if (xmlHeaderLines_) {
    writeXMLHeader(1, &kNoCacheHeader);
    writeText(WSQL_SOAP_SUCCESS_START);
    return 0;
  }
  int rc = writeHeaders(HSV1_STC_OK, HSV1_MEDIA_XML, 0, 1, &kNoCacheHeader);
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to send XML headers, status = %x", (unsigned)rc);
    writeText(WSQL_SOAP_SUCCESS_START);
    return 0;
  }
  // Minus one, so that the terminator of the array is not sent.
  unsigned long length = sizeof kSoapAnswerStart - 1;
  writeClient(kSoapAnswerStart, &length);
  return 0;
}

int WSQL_HttpServer::finishSoapResponse() {
  unsigned long length = sizeof kSoapAnswerEnd - 1;
  writeClient(kSoapAnswerEnd, &length);
  return 0;
}

// buffer_ is used without a check, so it must exist with its memory; WriteSoapResponse tests both
// before calling.
int WSQL_HttpServer::writeWholeSoapAnswer() {
  TRC_FUNC();
  int rc = writeHeaders(HSV1_STC_OK, HSV1_MEDIA_XML, 0, 1, &kNoCacheHeader);
  if (rc != 0) {
    // As the answer in pieces goes: the envelope's start without the
    // declaration, then the body and the end.
    TRC_PRINTF(TRC_ERROR, "Unable to send XML headers, status = %x", (unsigned)rc);
    writeText(WSQL_SOAP_SUCCESS_START);
    if (writeClientBufferUTF8() != 0) return kStatusBadParameter;
    return finishSoapResponse();
  }
  // Putting the start into the buffer lets the answer leave in a single write instead of three.
  if (buffer_->prepend(kSoapAnswerStart, sizeof kSoapAnswerStart - 1) != 0) {
    // No room for the start before the body: each goes on its own.
    unsigned long length = sizeof kSoapAnswerStart - 1;
    writeClient(kSoapAnswerStart, &length);
    if (writeClientBufferUTF8() != 0) return kStatusBadParameter;
    return finishSoapResponse();
  }
  // The result is remembered because the buffer may be given away by the next call. If the end did
  // not fit, it is sent on its own after the body.
  const bool ended = buffer_->append(kSoapAnswerEnd, sizeof kSoapAnswerEnd - 1) == 0;
  if (writeClientBufferLast() != 0) return kStatusBadParameter;
  return ended ? 0 : finishSoapResponse();
}

void WSQL_HttpServer::setRelayedAnswer(long httpStatus, const std::string& body) {
  relayed_ = true;
  relayedStatus_ = httpStatus;
  relayedBody_ = body;
}

int WSQL_HttpServer::writeRelayedAnswer() {
  // Statuses not named below, such as 502, go out with this one, which readFaultStatus also uses
  // for 500.
  HSV1_stc_t status = HSV1_STC_NOT_STARTED;
  if (relayedStatus_ == 200) status = HSV1_STC_OK;
  else if (relayedStatus_ == 400) status = HSV1_STC_REJECTED;
  else if (relayedStatus_ == 401) status = HSV1_STC_UNAUTHORIZED;
  else if (relayedStatus_ == 403) status = HSV1_STC_FORBIDDEN;
  else if (relayedStatus_ == 429) status = HSV1_STC_TOO_MANY;
  // The whole body is at hand, so its length can be announced, unlike in the other SOAP answers,
  // which pass 0 for unknown.
  int rc = writeHeaders(status, HSV1_MEDIA_XML, (unsigned)relayedBody_.size(), 1, &kNoCacheHeader);
  if (rc != 0) return rc;
  unsigned long length = relayedBody_.size();
  return length ? writeClient(relayedBody_.data(), &length) : 0;
}

int WSQL_HttpServer::WriteSoapResponse() {
  TRC_FUNC();
  // Checked before the error flags, so a relayed answer wins even when an error was recorded here.
  if (relayed_) return writeRelayedAnswer();
  if (errorFlags_ != 0) return writeSoapErrorResponse();
  // Prologue lines belong between declaration and envelope, which the constant start text has no
  // place for, so such answers are sent in pieces below.
  if (!xmlHeaderLines_ && buffer_ && buffer_->getBuffer()) {
    int rc = writeWholeSoapAnswer();
    if (rc != 0) TRC_PRINTF(TRC_ERROR, "Unable to send the SOAP response body");
    return rc;
  }
  startSoapResponse();
  if (writeClientBufferUTF8() != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to send the SOAP response body");
    return kStatusBadParameter;
  }
  return finishSoapResponse();
}

int WSQL_HttpServer::writeSoapErrorResponse() {
  TRC_FUNC();
  bool client = (errorFlags_ & WSQL_CLIENT_ERROR) != 0;
  // The second entry is filled only when setFaultAnswer gave a header; count keeps the empty one
  // from being sent.
  HSV1_sendhdr_struct headers[2] = {kNoCacheHeader, {}};
  unsigned count = 1;
  if (faultHeaderId_ != 0)
    headers[count++] = {faultHeaderId_, (uint32_t)strlen(faultHeaderValue_), faultHeaderValue_};
  writeXMLHeaderWith(faultStatus_, count, headers);
  writeText(WSQL_SOAP_FAULT_START);
  // A code from setEnvelopeFault is used as it is: "VersionMismatch" gives
  // SOAP-ENV:VersionMismatch.
  std::string faultcode = std::string("\n<faultcode>SOAP-ENV:") + getFaultCode() + "</faultcode>";
  writeText(faultcode.c_str());
  writeText("\n<faultstring>");
  if (faultstring_) writeEscaped(faultstring_);
  writeText("</faultstring>");
  // A server error's detail stays in the trace; the request id, which
  // finds it there, goes with every fault. It is an attribute of the
  // detail: text and elements mixed in one detail are more than SOAP
  // toolkits read (node's soap package fails on them).
  bool clientDetail = client && detail_;
  // A server error with request id r1 gives an empty detail element with requestId="r1". A client
  // error with detail but no id gives the text without the attribute. With neither, the element is
  // left out.
  if (clientDetail || facts_.requestId[0]) {
    writeText("\n<detail");
    if (facts_.requestId[0]) {
      writeText(" requestId=\"");
      writeEscaped(facts_.requestId);
      writeText("\"");
    }
    writeText(">");
    if (clientDetail) writeEscaped(detail_);
    writeText("</detail>\n");
  }
  writeText(WSQL_SOAP_FAULT_END);
  return 0;
}
