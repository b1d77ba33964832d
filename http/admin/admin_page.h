// The answers of the login and hub administration actions: the hub
// administration page, made from the file directory's hubadmin.htm with the
// hubs of the hub list file put into it, or any other file the request path
// names, served as it is.
#pragma once

#include <string>

#include "http/admin/admin_access.h"
#include "platform/hsv/hsv1.h"

class WSQL_HttpServer;
class WSQL_Hub;

#define WSQL_ADMIN_PAGE "hubadmin.htm"

struct WSQL_AdminAnswer {
  // The session the page is made for; the list and forms need one.
  const WSQL_AdminAccess* access = nullptr;
  // What the action did, or why it was refused (plain text).
  std::string notice;
  bool noticeIsError = false;
  // The status of the answer (the page is sent with it).
  HSV1_stc_t status = HSV1_STC_OK;
  // A Set-Cookie value to send with the answer, or "".
  std::string setCookie;
};

// Answers with the page the request path names: the hub administration
// page when it names hubadmin.htm, else the file as the file server serves
// it (with the cookie, when one is set). Returns the transport's status.
int WSQL_AnswerAdminRequest(WSQL_HttpServer* server, WSQL_Hub* hub, const WSQL_AdminAnswer& answer);

// The hub administration page's text for the answer (for tests).
std::string WSQL_MakeAdminPage(const std::string& templateText, WSQL_Hub* hub, const WSQL_AdminAnswer& answer);

// Text with & < > " ' written as HTML entities.
std::string WSQL_EscapeHtml(const std::string& text);
