// QX_Execute: runs a SOAP request stored in a file of the file directory
// through the same entry as a posted envelope; its output lands in the
// current response. As the method, the document's "filename" element names
// the file; as an "execute" sub-request, the element's own text does.
#pragma once

#include <cstdint>

#include "subrequest/meta/meta_request.h"

// A stored request may execute another (or itself): past this many nested
// executes on one thread the request ends with a client fault.
constexpr int kMaxExecuteNesting = 8;

class WSQL_ExecuteRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExecuteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_ExecuteRequest() override;

  // Finds the "filename" element (it becomes the document's current
  // element). 0, or 5 with "Execute filename tag missing." recorded.
  int parseXML() override;
  // executeRequest()'s result.
  int retrieveData() override;
  // Nothing: the stored request wrote its own output. 0.
  int processResults() override;

  // Runs the file named by the document's current element. 0, 5 (no name,
  // a file that cannot be read or lies outside the file directory), 400
  // past the nesting bound, or the stored request's result.
  int executeRequest();
};
