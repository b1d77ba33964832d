// The steps of the request entry that reach the hub and the request engine.
#pragma once

#include <cstdint>

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;
struct WSQL_Request_t;

// Makes sure the hub has a server path, logging on over the shared path
// when it has none yet. 0, or the login status (the client error recorded).
int WSQL_EnsureHubPath(WSQL_HttpServer* server, WSQL_Hub* hub);
// True when the hub validates user ids and passwords.
bool WSQL_HubValidatesUsers(WSQL_Hub* hub);
// Makes sure the hub's validation mode is known (a shared-path log-on when
// it is not). 0, or the status when it could not be learnt.
int WSQL_ResolveHubValidation(WSQL_Hub* hub);
// Runs a parsed, checked SOAP request that is not a meta method: resumes a
// persisted request by its handle or creates one. The request result.
int WSQL_RunSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* action);
// Runs a query-string request. The request result.
int WSQL_RunQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* action);

// Sub-request methods (QX_EMail, QX_Export, QX_Redirect, QX_Execute) run
// through a runner that the sub-request module installs at start-up;
// without one they are answered with a client fault saying that the method
// is not available. The runner gets the record's unmasked methods word (the
// first of the e-mail, export, redirect and execute bits present picks the
// request) and the parsed document; its result is the request result, and
// an error it records on the server is the one answered.
typedef int (*WSQL_MetaRequestRunner)(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods);
void WSQL_SetMetaRequestRunner(WSQL_MetaRequestRunner runner);
int WSQL_RunMetaRequest(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods);
