// The entry of the sub-request methods: the request entry reaches it
// through the meta-request runner hook (request/request_runner.h), which
// this module installs when the gateway library is loaded.
#pragma once

#include <cstdint>

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;

// Creates the request of the method (the first of the e-mail, export,
// redirect and execute bits present in methods) with the hub, the
// connection and the parsed document, runs processRequest() and destroys
// it. Its result.
int WSQL_RunSubRequestMethod(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods);
