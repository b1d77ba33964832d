/*
 * Gives the request parsers plain functions over the document, the connection and the record.
 * Element searches use the document's own query, which leaves its hit as the current node, so a
 * later search changes what WSQL_DocCurrent returns. Child walks keep their position in the parent
 * node, so two walks over one parent must not be interleaved. Node texts are handed on without a
 * copy, while the record's user and client are copied into strings. The connection helpers accept
 * a null server.
 */
#include "request/record_access.h"

#include <cstring>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "request/record/request_record.h"

namespace {
char* text(const char* t) { return const_cast<char*>(t); }
}  // namespace

int WSQL_DocParse(XSP_XML* doc, char* t, unsigned long length) { return doc->parseMessage(t, length); }

const char* WSQL_DocParseError(XSP_XML* doc) { return doc->getParseError(); }

WSQL_DocNode WSQL_DocRootElement(XSP_XML* doc, const char* name) {
  // The query runs only for its side effect: all outputs are null, and status 0 means the current
  // node is the match.
  if (doc->getElementValue(name, nullptr, nullptr, nullptr, nullptr) != 0) return nullptr;
  return doc->getCurrentNode();
}

WSQL_DocNode WSQL_DocRoot(XSP_XML* doc) { return doc->getRoot(); }

WSQL_DocNode WSQL_DocCurrent(XSP_XML* doc) { return doc->getCurrentNode(); }

WSQL_DocNode WSQL_DocChild(WSQL_DocNode node, const char* name) {
  if (!node) return nullptr;
  for (WSQL_DocNode c = node->getFirstChild(); c; c = node->getNextChild())
    if (c->getName() && std::strcmp(c->getName(), name) == 0) return c;
  return nullptr;
}

WSQL_DocNode WSQL_DocFirstChild(WSQL_DocNode node) { return node ? node->getFirstChild() : nullptr; }

// The child argument is ignored; a WSQL_DocChild call on the same parent in between would move the
// position this continues from.
WSQL_DocNode WSQL_DocNextChild(WSQL_DocNode parent, WSQL_DocNode) { return parent ? parent->getNextChild() : nullptr; }

char* WSQL_DocNodeName(WSQL_DocNode node) { return node ? text(node->getName()) : nullptr; }

char* WSQL_DocNodeText(WSQL_DocNode node) {
  if (!node || !node->getValue() || node->getValueLength() == 0) return nullptr;
  return text(node->getValue());
}

char* WSQL_DocNodeAttribute(WSQL_DocNode node, const char* name) {
  char* value = nullptr;
  if (!node || node->getAttribute(name, &value) != 0) return nullptr;
  return value;
}

WSQL_DocNode WSQL_DocFind(XSP_XML* doc, const char* name) {
  if (doc->getElementValue(name, nullptr, nullptr, nullptr, XSP_XML_ANY_PARENT) != 0) return nullptr;
  return doc->getCurrentNode();
}

int WSQL_DocValue(XSP_XML* doc, const char* name, char** t) {
  char* value = nullptr;
  int length = 0;
  // An element without text counts as not found, and the caller's pointer then stays as it was.
  if (doc->getElementValue(name, &value, &length, nullptr, XSP_XML_ANY_PARENT) != 0 || !value || length <= 0) return kStatusNotFound;
  *t = value;
  return 0;
}

char* WSQL_DocChildXML(XSP_XML* doc, WSQL_DocNode node) {
  if (!node) return nullptr;
  WSQL_DocNode first = node->getFirstChild();
  char* xml = nullptr;
  int length = 0;
  if (doc->extractMessage(first ? first : node, &xml, &length) != 0) return nullptr;
  return xml;
}

void WSQL_DocArray::reset(const char* name) {
  nodes_.clear();
  index_ = 0;
  WSQL_DocNode first = WSQL_DocFind(doc_, name);
  if (!first) return;
  WSQL_DocNode parent = first->getParent();
  // Without a parent there are no siblings to walk, so the array holds just this element.
  if (!parent) {
    nodes_.push_back(first);
    return;
  }
  // Same-named elements under other parents are left out: children a, b, a give two entries for
  // the name a.
  for (WSQL_DocNode c = parent->getFirstChild(); c; c = parent->getNextChild())
    if (c->getName() && std::strcmp(c->getName(), name) == 0) nodes_.push_back(c);
}

void WSQL_ClientError(WSQL_HttpServer* server, const char* message, const char* detail) {
  if (server) server->setRequestError(true, message, detail, 0);
}

void WSQL_ServerError(WSQL_HttpServer* server, const char* message) {
  if (server) server->setRequestError(false, message, nullptr, 0);
}

void WSQL_MemoryError(WSQL_HttpServer* server) {
  if (server) server->setRequestMemoryError();
}

const char* WSQL_RequestPath(WSQL_HttpServer* server) {
  const char* p = server ? server->getPathInfo() : nullptr;
  return p ? p : "";
}

const char* WSQL_RequestClient(WSQL_HttpServer* server) {
  const char* p = server ? server->getRequestClient() : nullptr;
  return p ? p : "";
}

void WSQL_AddXSLReference(WSQL_HttpServer* server, const char* href) {
  if (server) server->addXSLReference(href);
}

std::string WSQL_RecordUser(const WSQL_Request_t* record) {
  return std::string(record->userid, strnlen(record->userid, sizeof(record->userid)));
}

std::string WSQL_RecordClient(const WSQL_Request_t* record) {
  return std::string(record->client, strnlen(record->client, sizeof(record->client)));
}

void WSQL_SetRecordClient(WSQL_Request_t* record, const char* address) {
  if (!address) return;
  size_t n = strlen(address);
  // For "host1:80" the first colon is at index 5 and no other follows, so n becomes 5; "1:2:3" has
  // a second colon and keeps its full length.
  const char* colon = strchr(address, ':');
  // One colon is a port after the host; several are an IPv6 address.
  if (colon && !strchr(colon + 1, ':')) n = (size_t)(colon - address);
  if (n > sizeof(record->client)) n = sizeof(record->client);
  // Zeroing first ends a short text; one of 16 or more characters fills the field and leaves no
  // terminator, hence the strnlen in WSQL_RecordClient.
  memset(record->client, 0, sizeof(record->client));
  memcpy(record->client, address, n);
}

// The hub's node id; the request module's hub glue replaces this stand-in,
// which serves builds without hubs (the parser's fuzzer and unit tests).
__attribute__((weak)) std::string WSQL_HubNodeID(WSQL_Hub*) { return std::string(); }
