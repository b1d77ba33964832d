// The service's SOAP contract: a GET of /<service>/?wsdl answers the WSDL
// kept in the file directory (xsp.wsdl, shipped in share/html) with the
// address of the service that was asked written into it.
#pragma once

#include <string>

class WSQL_HttpServer;

// The name of the contract in the file directory.
#define WSQL_WSDL_FILE "xsp.wsdl"
// The text of the contract that stands for the service's address.
#define WSQL_WSDL_ADDRESS_MARK "$SERVICE_ADDRESS$"

// True when a GET's query string asks for the contract ("wsdl", any case,
// with or without "=" and a value).
bool WSQL_IsWsdlQuery(const char* query);

// The address of the service: "http://" + the request's Host header + "/"
// + the service name + "/" (just "/" without a service name). A Host that
// is not a plain host name, address and port gives "localhost".
std::string WSQL_ServiceAddress(const char* host, const char* serviceName);

// Answers the contract; a missing file is answered with 404 and a short
// page. Always 0: the outcome goes to the client.
int WSQL_ServeWsdl(WSQL_HttpServer* server, const char* serviceName);
