// Request entry: the GET and POST entries that reach the hub and the
// request engine. The SOAP method parser, the per-method defaults and the
// QX_Get set-up they use are in request_parse.h.
#pragma once

class WSQL_HttpServer;
class WSQL_Hub;
struct WSQL_Request_t;

extern "C" {
// GET whose query string begins with "action": dispatch by the actions table.
int WSQL_ParseRequest(WSQL_HttpServer* server, WSQL_Hub* hub);
// POST: read the envelope, run it, send the SOAP answer.
int WSQL_ParsePostRequest(WSQL_HttpServer* server, WSQL_Hub* hub);
// Query-string actions start, insert, delete, update and events.
int WSQL_StartRequest(WSQL_HttpServer* server, WSQL_Hub* hub);
// Runs one SOAP request whose envelope is text (length bytes). The record
// must be cleared by the caller; action receives the request's action.
// The caller sends the answer.
int WSQL_StartSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, char* text, unsigned long* length,
                          WSQL_Request_t* record, char** action);
}
