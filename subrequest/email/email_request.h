// QX_EMail: mails the combined output of a document of sub-requests.
#pragma once

#include "subrequest/meta/meta_request.h"

class WSQL_EMailRequest : public WSQL_MetaRequest {
 public:
  WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_EMailRequest() override;

  int parseXML() override;
  int insertRequestData() override;
  int processResults() override;
};
