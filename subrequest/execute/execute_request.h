// QX_Execute: runs a SOAP request stored in a file of the file directory
// through the same entry as a posted envelope; its output lands in the
// current response.
#pragma once

#include <cstdint>

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;

// A stored request may execute another (or itself): past this many nested
// executes on one thread the request ends with a client fault.
constexpr int kMaxExecuteNesting = 8;

// The meta-request runner the request entry calls for the sub-request
// methods. QX_Execute runs; the methods not built yet answer a client fault
// that says so.
int WSQL_RunSubRequestMethod(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods);
