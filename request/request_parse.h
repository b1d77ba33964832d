// Request parsing: the SOAP method parser, the per-method defaults and the
// QX_Get set-up. They need no hub connection (a hub is passed through to
// the records they fill), so the fuzz target and the parser tests link
// them alone.
#pragma once

#include "request/method_table.h"

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;
struct WSQL_Request_t;

// Size of the buffer in which the method defaults build their texts.
constexpr int WSQL_DEFAULTS_BUFFER_SIZE = 4096;

extern "C" {
// Fills the record from the envelope's method element. With a null text the
// document is taken as already parsed (its current element reset by the
// caller). 0 success, 1 parse error, 6 malformed date/time variable in a
// filter value, 8 fault.
int WSQL_ParseSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, char*& text, unsigned long* length,
                          WSQL_Request_t* record, char** action, XSP_XML* document);

// Completes the record of QX_Thresholds, QX_WTO, activation and status
// methods; method is methods masked with xsp_bits::kMethodMask.
// 0; 1 invalid alert attribute; 7 no room; 400 invalid object, key or
// threshold name; 8 fault. Non-zero results are recorded on the server.
int WSQL_SetupMethodDefaults(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* buffer,
                             int size, unsigned method);

// Completes and checks a QX_Get record against the catalog.
// 0; 7 parma list full; 400 unknown table, object, column or attribute;
// 8 fault. Non-zero results are recorded on the server.
int WSQL_SetupGetMethod(WSQL_HttpServer* server, WSQL_Request_t* record);
}
