/*
 * Checks the values a mail needs, copies the message into the response ahead of query results, and
 * hands the finished buffer to the mail call. parseXML must succeed first, since the later steps
 * use the pointers it stores. A missing value and a failed send both end in mailFailed, whose
 * return value the callers pass on as their own.
 */
#include "subrequest/email/email_request.h"

#include <string>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "platform/mail/send_mail.h"
#include "platform/status.h"
#include "platform/trace.h"

WSQL_EMailRequest::WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document),
      mailServer(nullptr),
      sender(nullptr),
      receiver(nullptr),
      subject(nullptr),
      message(nullptr),
      attachmentTitle(nullptr) {}

WSQL_EMailRequest::~WSQL_EMailRequest() = default;

int WSQL_EMailRequest::mailFailed(const char* text, const std::string& detail) {
  TRC_FUNC();
  xsp_metrics::CountMetaFailure("mail");
  TRC_PRINTF(TRC_ERROR, "%s %s", text, detail.c_str());
  server->setRequestError(true, text, detail.empty() ? nullptr : detail.c_str(), 0);
  return kStatusBadParameter;
}

int WSQL_EMailRequest::parseXML() {
  TRC_FUNC();
  mailServer = elementText("server");
  sender = elementText("sender");
  receiver = elementText("receiver");
  subject = elementText("subject");
  attachmentTitle = elementText("attachmenttitle");
  message = elementText("message");

  // The answer carries one fault: the first missing value names it, and
  // the detail lists every one that is missing.
  const char* missing[3] = {};
  // With sender and receiver both absent, count is 2: the fault is "Email sender name missing."
  // and the detail joins both texts with a space. With one absent, the detail stays empty, as it
  // would just repeat the fault.
  int count = 0;
  if (!mailServer) missing[count++] = "Email server name/address missing.";
  if (!sender) missing[count++] = "Email sender name missing.";
  if (!receiver) missing[count++] = "Email receiver name missing.";
  if (count == 0) return 0;
  std::string all;
  for (int i = 0; i < count; ++i) all += (i ? " " : "") + std::string(missing[i]);
  return mailFailed(missing[0], count > 1 ? all : std::string());
}

int WSQL_EMailRequest::insertRequestData() {
  if (!message) return 0;
  server->append("<MESSAGE>");
  server->appendText(message);
  server->append("</MESSAGE>\n");
  return 0;
}

int WSQL_EMailRequest::processResults() {
  TRC_FUNC();
  xsp_mail::Mail mail;
  mail.server = mailServer;
  mail.sender = sender;
  mail.receiver = receiver;
  mail.subject = subject;
  mail.message = message;
  mail.attachmentTitle = attachmentTitle;
  // The results include the escaped message elements, so the mailed attachment carries them too.
  mail.data = getResults();
  mail.length = getResultsLength();
  std::string why;
  if (xsp_mail::Send(mail, &why) != 0) return mailFailed("Unable to email data.", why);
  return 0;
}
