// QX_Export: writes the combined output of a document of sub-requests to a
// file or to the data warehouse.
#pragma once

#include "subrequest/meta/meta_request.h"

class WSQL_ExportRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_ExportRequest() override;

  // The export's process set-up, once at gateway start. 0.
  static int initOnce();

  int parseXML() override;
  int setupOutput() override;
  int processResults() override;
};
