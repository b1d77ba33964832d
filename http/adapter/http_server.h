// WSQL_HttpServer: the connection adapter every request handler writes
// through. A subclass supplies the transport (WSQL_HSVServer over the
// embedded HTTP server; tests use testing/capture_server.h); this class
// builds the answers on top of it: the response buffer, the query items,
// the first recorded error, the HTML error page, the XML prologue and the
// SOAP success and fault envelopes.
//
// An adapter belongs to one request on one thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <string>

#include "http/adapter/access_facts.h"
#include "http/adapter/answer_form.h"
#include "http/adapter/query_string.h"
#include "http/adapter/response_buffer.h"
#include "platform/hsv/hsv1.h"

class LinkedList;

// Error flags of a recorded request error.
enum : uint32_t {
  WSQL_CLIENT_ERROR = 0x80000000u,
  WSQL_SERVER_ERROR = 0x40000000u,
};

// Namespaces of the SOAP answers. The check and attribute namespaces are
// the gateway's own and never change.
#define WSQL_SOAP_ENVELOPE_NS "http://schemas.xmlsoap.org/soap/envelope/"
#define WSQL_SOAP_ENCODING_NS "http://schemas.xmlsoap.org/soap/encoding/"
#define WSQL_SOAP_CHECK_NS "urn:xsp-gateway:soap-check"
#define WSQL_SOAP_ATTRIBUTE_NS "urn:xsp-gateway:attributes"

// Pieces of the answers, as sent.
#define WSQL_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
#define WSQL_SOAP_ENVELOPE_BODY                                       \
  "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" WSQL_SOAP_ENVELOPE_NS        \
  "\"  SOAP-ENV:encodingStyle=\"" WSQL_SOAP_ENCODING_NS "\"> <SOAP-ENV:Body>"
#define WSQL_SOAP_SUCCESS_START                                                                  \
  WSQL_SOAP_ENVELOPE_BODY "<SOAP-CHK:Success xmlns:SOAP-CHK = \"" WSQL_SOAP_CHECK_NS "\" xmlns=\"" \
                          WSQL_SOAP_ATTRIBUTE_NS "\">"
#define WSQL_SOAP_SUCCESS_END "</SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>"
#define WSQL_SOAP_FAULT_START WSQL_SOAP_ENVELOPE_BODY "<SOAP-ENV:Fault>"
#define WSQL_SOAP_FAULT_END "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>"

class WSQL_HttpServer {
 public:
  WSQL_HttpServer();
  virtual ~WSQL_HttpServer();
  WSQL_HttpServer(const WSQL_HttpServer&) = delete;
  WSQL_HttpServer& operator=(const WSQL_HttpServer&) = delete;

  // --- Transport, supplied by the subclass --------------------------------
  // Request facts; "" when absent. getQueryString() returns text that the
  // adapter owns and that parseQueryString() splits in place.
  virtual const char* getRequestMethod() = 0;
  virtual char* getQueryString() = 0;
  virtual const char* getPathInfo() = 0;
  virtual const char* getPathTranslated() = 0;
  virtual const char* getRequestClient() = 0;
  // The X-Forwarded-For a call passed on to another gateway carries: the
  // list this request came with, when its peer is a trusted proxy, with
  // the peer appended. This one: the client alone.
  virtual std::string forwardedForChain();
  // Any request header by id (HSV1_HDR_*); "" when absent or unknown.
  virtual const char* getRequestHeader(HSV1_hdr_t id);
  // Starts the answer: status, media type, content length (0: unknown) and
  // extra headers. 0 or the transport's status.
  virtual int writeHeaders(HSV1_stc_t status, HSV1_media_t media, unsigned contentLength,
                           unsigned headerCount, const HSV1_sendhdr_struct* headers) = 0;
  // Sends the buffer's used bytes and clears it. 1 without a buffer.
  virtual int writeClientBuffer();
  // Sends *length bytes of data.
  virtual int writeClient(const void* data, unsigned long* length) = 0;
  // Sends length bytes of an open file from its current position, after
  // writeHeaders. A transport that can sends them from the descriptor
  // without reading them into memory; this one reads them in pieces of the
  // buffer's size and sends each with writeClient. The caller keeps and
  // closes the descriptor. 0, 8 on a read error, or the transport's status.
  virtual int writeClientFile(int fd, uint64_t length);
  // Reads the whole request body into *data (NUL-terminated, released by
  // the caller with free) and its size into *length. 7 when the memory
  // cannot be had.
  virtual int readClient(void** data, unsigned long* length) = 0;
  virtual int writeClientUTF8(const void* data, unsigned long* length) = 0;
  virtual int writeClientBufferUTF8();
  // Sends the buffer's used bytes as the last of the answer; the buffer is
  // cleared or its memory given away with them. This one: as
  // writeClientBufferUTF8.
  virtual int writeClientBufferLast();
  // Traces the request (dump class); the value of a password item of the
  // query string is masked.
  virtual void dump();

  // --- Answers ------------------------------------------------------------
  // The form the client asked its answer in (answer_form.h); XML unless
  // set. With JSON, returnError and writeErrorPage answer with the error
  // object of writeJsonError instead of their pages.
  void setAnswerForm(WSQL_AnswerForm form) { answerForm_ = form; }
  WSQL_AnswerForm answerForm() const { return answerForm_; }
  // The form was chosen by the request's Accept header (another Accept
  // would have had another answer): the HSV transport then sends
  // Vary: Accept, so that a cache keeps the forms apart.
  void setVariesOnAccept() { variesOnAccept_ = true; }
  bool variesOnAccept() const { return variesOnAccept_; }
  // {"error":{"code":code,"message":...}} sent with status (json_error.cc).
  // The message is the recorded request error's when one is set, else
  // message. The transport's status.
  int writeJsonError(HSV1_stc_t status, unsigned code, const char* message, unsigned headerCount = 0,
                     const HSV1_sendhdr_struct* headers = nullptr);
  // The "Request Failed" HTML page with the status (less kHttpStatusIdBase), the
  // code and the escaped message; sent with HTTP success. Returns 0, or the
  // transport's status when the page could not be sent.
  virtual int returnError(HSV1_stc_t status, const char* message, unsigned code);
  // A short HTML page "Error <httpCode>" with the escaped message, sent
  // with status and the extra headers; for refusals that the client is to
  // see as such (401, 403, 415, 429). Returns the transport's status.
  int writeErrorPage(HSV1_stc_t status, int httpCode, const char* message, unsigned headerCount,
                     const HSV1_sendhdr_struct* headers);
  // XML headers, the XML declaration and the lines added with
  // addXMLHeader/addRawXMLHeader/addXSLReference. The status of
  // writeHeaders.
  virtual int writeXMLHeader(unsigned headerCount, const HSV1_sendhdr_struct* headers);
  // Replaces the response buffer with a new one of size bytes (0: 10240).
  virtual void setBuffer(unsigned long size);
  // Raw text into the buffer; 1 without a buffer or when it cannot grow.
  virtual int append(const char* text);
  virtual int appendUTF8(const char* text);
  // Text into the buffer with " & ' < > escaped as XML entities.
  virtual int appendText(const char* text);
  virtual int appendTextUTF8(const char* text);

  WSQL_ResponseBuffer* getBuffer() const { return buffer_; }
  WSQL_QueryItem* getQueryItems() { return queryItems_; }
  int getNumQueryItems() const { return queryItemCount_; }
  // Splits getQueryString() into at most WSQL_MAX_QUERY_ITEMS items, once;
  // later calls return the same count.
  int parseQueryString();
  // The value of the first item named name (case-sensitive), or null.
  char* getQueryValue(const char* name) const;
  // Reads the request body, a form of at most limit bytes
  // (application/x-www-form-urlencoded), and splits it as the query items
  // in place of the URL's query string, so that a page can post what it
  // must not put into a URL. 0; kStatusNoMemory when the body is longer
  // than limit, or readClient's status (no items then). Call before any
  // parseQueryString.
  int useFormBody(unsigned long limit);

  // Records the first error of the request; later calls change nothing.
  void setRequestError(bool clientError, const char* faultstring, const char* detail, unsigned code);
  // The same for a fault of the envelope itself, with its own SOAP fault
  // code in place of Client: "VersionMismatch" or "MustUnderstand" (a
  // static text). Recorded as a client error.
  void setEnvelopeFault(const char* soapFaultCode, const char* faultstring, const char* detail);
  // The fault code of the recorded error without its prefix: "Client",
  // "Server" or that of setEnvelopeFault; "" when no error is recorded.
  const char* getFaultCode() const;
  void setRequestMemoryError();
  int isRequestErrorSet() const { return errorFlags_ != 0 ? 1 : 0; }
  uint32_t getErrorFlags() const { return errorFlags_; }
  const char* getFaultString() const { return faultstring_; }
  const char* getFaultDetail() const { return detail_; }
  unsigned getErrorCode() const { return errorCode_; }

  // A line to write after the XML declaration. addXMLHeader takes over a
  // line made with new[]; addRawXMLHeader copies text. 7 when the list or
  // copy cannot be made (addXMLHeader then deletes the line).
  int addXMLHeader(char* line);
  int addRawXMLHeader(const char* text);
  // Adds <?xml-stylesheet type="text/xsl" href="..." ?> with href escaped
  // as an attribute value.
  int addXSLReference(const char* href);

  // The HTTP status (and one extra header, id 0 for none) the fault
  // envelope is sent with; WSQL_DefaultFaultStatus() unless set. The
  // header value is kept up to 127 characters.
  void setFaultAnswer(HSV1_stc_t status, HSV1_hdr_t headerId, const char* headerValue);

  // What the access log is to tell of this request (access_facts.h). The
  // request id in it, when set, goes into the detail of every fault, and
  // the HSV transport sends it back as X-Request-Id.
  WSQL_AccessFacts& accessFacts() { return facts_; }
  const char* getRequestId() const { return facts_.requestId; }

  // The user id and password of an HTTP Basic Authorization header.
  // False when there is none or it is malformed.
  bool getBasicCredentials(std::string* user, std::string* password);

  // The SOAP answer: the fault envelope when an error is recorded, else
  // the success envelope around the buffer's contents (6 when those could
  // not be sent).
  int WriteSoapResponse();
  // The success envelope in one piece: its start and end put around the
  // buffer's contents there, the buffer sent with writeClientBufferLast.
  // Only without lines of addXMLHeader.
  int writeWholeSoapAnswer();
  int startSoapResponse();
  int finishSoapResponse();
  // The fault envelope of the recorded error (the buffer is not sent).
  int writeSoapErrorResponse();
  // The whole answer another gateway gave to this request, sent by
  // WriteSoapResponse as it came (a request forwarded to the gateway that
  // holds its handle).
  void setRelayedAnswer(long httpStatus, const std::string& body);

 protected:
  // Sends a NUL-terminated text with writeClient.
  int writeText(const char* text);
  // writeXMLHeader with the given HTTP status.
  int writeXMLHeaderWith(HSV1_stc_t status, unsigned headerCount, const HSV1_sendhdr_struct* headers);
  // Sends text escaped as appendText does.
  int writeEscaped(const char* text);

 private:
  int writeRelayedAnswer();
  bool relayed_ = false;
  long relayedStatus_ = 0;
  std::string relayedBody_;
  WSQL_ResponseBuffer* buffer_;
  WSQL_QueryItem queryItems_[WSQL_MAX_QUERY_ITEMS];
  LinkedList* xmlHeaderLines_;
  char* formBody_;  // the posted form the query items point into, or null
  int32_t queryItemCount_;
  bool queryParsed_;
  uint32_t errorFlags_;
  char* faultstring_;
  char* detail_;
  uint32_t errorCode_;
  const char* envelopeFaultCode_;  // static text, or null for Client/Server
  HSV1_stc_t faultStatus_;
  HSV1_hdr_t faultHeaderId_;
  char faultHeaderValue_[128];
  WSQL_AccessFacts facts_;
  WSQL_AnswerForm answerForm_ = WSQL_AnswerForm::kXml;
  bool variesOnAccept_ = false;
};

// The HTTP status of a SOAP fault: 500 Internal Server Error, as SOAP 1.1
// over HTTP asks and SOAP toolkits expect; XSP_SOAP_FAULT_STATUS=200 keeps
// the 200 OK that older callers may look for. Read once.
HSV1_stc_t WSQL_DefaultFaultStatus();

// Escapes " & ' < > in text as XML entities, and writes U+FFFD for every
// character XML cannot carry (see foundation/xml_escape.h).
// (A heap text released with free, or null when out of memory.)
char* WSQL_EscapeXML(const char* text);
// A copy of a query string for the trace, with the value of every item
// named "password" (any case, also when URL-encoded) shown as "xxxxxxx".
// Released with free; null when out of memory.
char* WSQL_MaskQueryString(const char* query);
