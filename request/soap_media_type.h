// The media types a SOAP envelope may be posted as. A browser page on
// another site can post text/plain or a form without asking the gateway
// first, but not an XML type; refusing the others keeps such pages from
// running SOAP methods.
#pragma once

// True for text/xml, application/soap+xml and application/xml (any case,
// parameters such as charset allowed); false for anything else, an absent
// type included.
bool WSQL_IsSoapMediaType(const char* contentType);

// True for application/x-www-form-urlencoded (any case, parameters
// allowed): a page's form, which may post only the login and hub
// administration actions.
bool WSQL_IsFormMediaType(const char* contentType);
