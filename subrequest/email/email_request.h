// QX_EMail: runs the sub-requests of its document and mails the combined
// output as an attachment through the mail call (platform/mail). The
// document names the mail server ("server", host[:port]), "sender" and
// "receiver" (all three required), and optionally "subject",
// "attachmenttitle" and "message"; the message also goes into the output,
// XML-escaped, before each QX_Get sub-request's result. The output stays in
// the response buffer whether or not the mail went.
#pragma once

#include <string>

#include "subrequest/meta/meta_request.h"

class WSQL_EMailRequest : public WSQL_MetaRequest {
 public:
  WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_EMailRequest() override;

  // Reads the six values. 0, or 6 when the server, sender or receiver is
  // missing (nothing runs then).
  int parseXML() override;
  // Writes <MESSAGE>message</MESSAGE> before a QX_Get sub-request. 0.
  int insertRequestData() override;
  // Mails the output. 0, or 6 when it could not be sent.
  int processResults() override;

 private:
  // The one place a mail is found to have failed: records the fault.
  int mailFailed(const char* message, const std::string& detail);

  // Into the document; null when absent.
  char* mailServer;
  char* sender;
  char* receiver;
  char* subject;
  char* message;
  char* attachmentTitle;
};
