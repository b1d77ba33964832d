// Query-string requests (a GET whose query string begins with "action"),
// answered in the form the client asked for (http/adapter/answer_form.h):
// the XML document, the rows as JSON, or the XML transformed into an HTML
// page by the gateway itself with the stylesheet the xsl item names.
#pragma once

#include <cstddef>
#include <string>

class WSQL_HttpServer;
class WSQL_Hub;

// Transforms length bytes of XML by the stylesheet file named stylesheet
// (relative to the file directory) into *page. 0 on success; any other
// result is a failure and *page is not used.
typedef int (*WSQL_PageRenderer)(const char* xml, size_t length, const char* stylesheet, std::string* page);

// The stylesheet transform sits on this floor's other side: the gateway's
// start-up installs it. Without one, a page asked for as HTML is answered
// with its XML, the style sheet reference left for the browser.
void WSQL_SetPageRenderer(WSQL_PageRenderer renderer);

// Runs the query-string request on server and answers it.
int WSQL_AnswerQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub);
