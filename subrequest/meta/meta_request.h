// WSQL_MetaRequest: the common base of the four methods that run a document
// of sub-requests (QX_Redirect, QX_EMail, QX_Export, QX_Execute) and then do
// something with their combined output.
//
// The document, as the framework reads it (names looked up anywhere,
// case-sensitively): "stylesheet" (the output is transformed by that file),
// "prefix" and "suffix" (files whose text goes before and after all output)
// and any number of "request" elements (optional attribute "id"), each
// holding one sub-request element, run in document order:
//
//   QX_Get       a query, parsed and run like the SOAP method; its result
//                XML goes to the output
//   QX_Redirect  forwarded as a route request (WSQL_RouteRequest)
//   attach       the text names a file whose whole text goes to the output
//   insert       its first child element goes to the output as XML
//   execute      the text names a stored request file, run as an execute
//                request (WSQL_ExecuteRequest)
//
// Any other name writes nothing but the id wrapper.
//
// processRequest() runs the steps parseCommonParms, parseXML, setupOutput,
// retrieveData, finishOutput, transformResults and processResults, stopping
// at the first that returns non-zero. A subclass replaces the virtual steps
// it needs (in this slot order): parseXML, setupOutput, finishOutput,
// retrieveData, insertRequestData, processResults (pure here).
//
// Output goes to the connection's response buffer. Every file a request
// names (prefix, suffix, attach, execute, stylesheet) must lie inside the
// file directory, links followed; any other name reads as a missing file.
//
// Bounds on one client call (nested meta requests and stored requests
// included): at most XSP_META_MAX_REQUESTS "request" elements run (default
// 100) and at most XSP_META_MAX_OUTPUT bytes of output (default 16 MiB),
// each a client fault past it; a file read for the output is at most the
// same size; stored requests nest at most kMaxExecuteNesting deep
// (execute/execute_request.h).
//
// One object serves one SOAP call on one thread: the request entry creates
// it, runs processRequest() once and destroys it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/request.h"
#include "request/record/request_record.h"
#include "subrequest/xslt/xslt_transform.h"

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;

// The defaults of the call's bounds.
constexpr int kDefaultMetaMaxRequests = 100;
constexpr long long kDefaultMetaMaxOutput = 16LL * 1024 * 1024;

// The bounds in force: XSP_META_MAX_REQUESTS (1 to 100000) and
// XSP_META_MAX_OUTPUT (4096 to 1 GiB), read at every call; a value that is
// not a number in range keeps the default (traced).
int WSQL_MetaMaxRequests();
long long WSQL_MetaMaxOutput();

// A file named by a request, with the text read from it.
struct WSQL_MetaFile {
  char* name = nullptr;     // into the document; null when not named
  char* text = nullptr;     // owned (new[]), null when absent or unreadable
  uint32_t length = 0;
};

class WSQL_MetaRequest : public WSQL_Request {
 public:
  WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_MetaRequest() override;

  // --- the replaceable steps, in slot order -------------------------------
  // The subclass's own elements. Base: 0.
  virtual int parseXML();
  // Writes the prefix text. 0.
  virtual int setupOutput();
  // Writes the suffix text, then results becomes this request's output
  // (what it wrote after anything an enclosing request had written). 0, or
  // 400 when the response passed the output bound (a client fault recorded).
  virtual int finishOutput();
  // Runs the "request" elements. 0, or 400 when a bound was passed (the
  // client fault recorded).
  virtual int retrieveData();
  // Called before each QX_Get sub-request runs; non-zero skips it. Base: 0.
  virtual int insertRequestData();
  // Does the subclass's work with results/resultsLength.
  virtual int processResults() = 0;

  // --- the framework ------------------------------------------------------
  // The steps above in order; the first non-zero result, or 0.
  int processRequest();
  // Reads stylesheet, prefix and suffix (an element without text counts as
  // absent) and the two files. Always 0.
  int parseCommonParms();
  // Reads the whole file name of the file directory into *text (owned by
  // the caller, freed with delete[], NUL-terminated) and *length. 0; 1 when
  // it cannot be read, lies outside the directory or is larger than the
  // output bound. A null name gives 0 and reads nothing.
  int readFile(const char* name, char** text, uint32_t* length);
  // With a stylesheet named, transforms the output: on success the
  // transformed text replaces the output; on failure
  // "<transform>FAILED</transform>" is appended for the client and results
  // keeps the untransformed output. 0, or 400 when the transformed text
  // passes the output bound.
  int transformResults();

  // --- sub-request handlers (fragment: a copy of the sub-request element,
  // owned by the document) ---------------------------------------------
  int getRequest(XSP_XML* fragment);
  int parseGetRequest(XSP_XML* fragment);
  int attachRequest(XSP_XML* fragment);
  int insertRequest(XSP_XML* fragment);
  // "<XML ID=\"id\">" and "</XML>" around a sub-request with an id. An id
  // longer than kMaxRequestIdLength is cut there.
  void insertXMLTagHeader();
  void insertXMLTagTrailer();

  static constexpr size_t kMaxRequestIdLength = 192;

  // What processResults works on: the finished (possibly transformed)
  // output, NUL-terminated, valid until the object is destroyed.
  const char* getResults() const { return results; }
  uint32_t getResultsLength() const { return resultsLength; }
  XSP_XML* getDocument() const { return document; }

 protected:
  // The text of the document's element of that name (the document's own
  // memory), or null when it is missing or empty.
  char* elementText(const char* name);
  // Records a client fault (the first error of the call wins) and returns
  // 400.
  int clientFault(const char* message, const char* detail = nullptr);
  // True (a client fault recorded) when the response buffer holds more
  // than the output bound.
  bool outputTooLarge();

  char* action;                  // of the current QX_Get sub-request
  XSP_XML* document;             // not owned
  WSQL_XSLT xslt;
  int32_t transformStatus;
  char* results;
  uint32_t resultsLength;
  char* transformed;             // owned by the transform (freeOutput)
  uint32_t transformedLength;
  char* stylesheet;              // into the document, or null
  WSQL_Request_t requestRecord;  // the current QX_Get sub-request, cleared before each
  WSQL_Hub* targetHub;           // the hub the current QX_Get runs against
  WSQL_MetaFile prefix;
  WSQL_MetaFile suffix;
  char* requestId;               // into the document, or null

 private:
  // Runs one sub-request element by its name.
  void dispatch(const char* name, XSP_XML* fragment);
  // Where this request's output begins in the response buffer: after what
  // an enclosing request wrote before it ran.
  unsigned long outputStart_ = 0;
  // The untransformed output kept when the failure marker is appended
  // after it in the response buffer.
  std::string untransformed_;
  // The call's logon, for sub-requests that bring none of their own.
  char inheritedUser_[WSQL_RECORD_USER_FIELD];
  char inheritedPassword_[WSQL_RECORD_USER_FIELD];
  bool inheritedLogon_;
};
