// Reading a SOAP envelope with its namespaces: where the method element is
// looked for, and the faults of the envelope itself.
//
// The envelope is read by namespace, not by its prefix: any prefix bound
// to the SOAP 1.1 envelope namespace names the Envelope, Header and Body,
// and the prefix "SOAP-ENV" still does so undeclared, as callers have
// always written it. A SOAP 1.2 envelope is answered with VersionMismatch.
// Header entries are ignored unless one that is meant for this gateway
// says mustUnderstand="1": no header entry is understood, so that is
// answered with MustUnderstand.
//
// A method element is one of the method table's names, unprefixed (in no
// namespace or in a default namespace, as callers have always sent it) or
// with a prefix bound to the gateway's method namespace, the target
// namespace of the published WSDL.
//
// Namespace bindings are gathered once per element looked at, never by
// walking up from each name, so the work stays in proportion to the
// document however deep or wide a client makes it.
#pragma once

#include "request/method_table.h"
#include "request/record_access.h"

// The target namespace of the gateway's WSDL and of its method elements.
#define WSQL_SOAP_METHOD_NS "urn:xsp-gateway:soap"
#define WSQL_SOAP12_ENVELOPE_NS "http://www.w3.org/2003/05/soap-envelope"

// Where the search for the method element starts in a parsed request: the
// Body of an envelope, or the root element of any other document (which
// may itself be the method element). 0 with *start set; 1 with a client
// fault recorded on the server: "Invalid SOAP message" for an envelope
// without a Body, a VersionMismatch or a MustUnderstand fault.
int WSQL_ReadSoapEnvelope(WSQL_HttpServer* server, XSP_XML* doc, WSQL_DocNode* start);

// The method element: from start, only first children are followed until
// an element stands for a method of the method table (its name when
// unprefixed, its local name when its prefix is bound to
// WSQL_SOAP_METHOD_NS). Null when there is none.
const WSQL_QXMethod* WSQL_FindMethodElement(WSQL_DocNode start, WSQL_DocNode* method);

// The namespace a prefix ("" for the default namespace) is bound to where
// node stands, or null when it is not declared there. No default namespace
// (or "xmlns=''") gives "".
const char* WSQL_NamespaceOf(WSQL_DocNode node, const char* prefix, size_t prefixLength);
