// Narrow helpers through which the request parsers reach the request
// document, the connection adapter, the catalog and the hub. Keeping these
// calls in one place keeps the parsers readable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "request/limits.h"
#include "request/record/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;
class XSP_XML;
class XSP_DOMNode;

typedef XSP_DOMNode* WSQL_DocNode;

// --- request document ---
// Parses length bytes of text into the document: 0, or the document's
// parse status.
int WSQL_DocParse(XSP_XML* doc, char* text, unsigned long length);
const char* WSQL_DocParseError(XSP_XML* doc);
// The root-level element of that name, or null.
WSQL_DocNode WSQL_DocRootElement(XSP_XML* doc, const char* name);
// The document's first element, or null.
WSQL_DocNode WSQL_DocRoot(XSP_XML* doc);
// The document's current element of queries, or null.
WSQL_DocNode WSQL_DocCurrent(XSP_XML* doc);
// The first child of node with that name, or null.
WSQL_DocNode WSQL_DocChild(WSQL_DocNode node, const char* name);
WSQL_DocNode WSQL_DocFirstChild(WSQL_DocNode node);
// The child after child (which was handed out by the previous call on parent).
WSQL_DocNode WSQL_DocNextChild(WSQL_DocNode parent, WSQL_DocNode child);
char* WSQL_DocNodeName(WSQL_DocNode node);
// The element's own text, or null when it has none.
char* WSQL_DocNodeText(WSQL_DocNode node);
char* WSQL_DocNodeAttribute(WSQL_DocNode node, const char* name);
// The first element of that name anywhere (document order), with or
// without text; null when there is none.
WSQL_DocNode WSQL_DocFind(XSP_XML* doc, const char* name);
// 0 and the text of the first element of that name when it has text, else 5.
int WSQL_DocValue(XSP_XML* doc, const char* name, char** text);
// XML text of node's first child element (of node itself without children),
// owned by the document until its next extraction; null on failure.
char* WSQL_DocChildXML(XSP_XML* doc, WSQL_DocNode node);

// Texts of the same-named siblings of the first element of a name.
class WSQL_DocArray {
 public:
  WSQL_DocArray(XSP_XML* doc, const char* name) : doc_(doc) { reset(name); }
  void reset(const char* name);
  bool found() const { return !nodes_.empty(); }
  // Text of the first, next entry (null for an entry without text).
  char* first() {
    index_ = 0;
    return current();
  }
  char* next() {
    ++index_;
    return current();
  }
  bool more() const { return index_ < nodes_.size(); }

 private:
  char* current() { return index_ < nodes_.size() ? WSQL_DocNodeText(nodes_[index_]) : nullptr; }
  XSP_XML* doc_;
  std::vector<WSQL_DocNode> nodes_;
  size_t index_ = 0;
};

// --- connection adapter ---
void WSQL_ClientError(WSQL_HttpServer* server, const char* message, const char* detail);
void WSQL_ServerError(WSQL_HttpServer* server, const char* message);
void WSQL_MemoryError(WSQL_HttpServer* server);
const char* WSQL_RequestPath(WSQL_HttpServer* server);
const char* WSQL_RequestClient(WSQL_HttpServer* server);
void WSQL_AddXSLReference(WSQL_HttpServer* server, const char* href);

// --- record ---
// The record's user id and client as texts (the fields may be full).
std::string WSQL_RecordUser(const WSQL_Request_t* record);
std::string WSQL_RecordClient(const WSQL_Request_t* record);
// Sets the record's client host from the client address text: a
// "host:port" text gives its host; the HTTP layer's own text, the address
// alone (IPv4 or IPv6), is taken whole. Cut to the field's 16 characters.
void WSQL_SetRecordClient(WSQL_Request_t* record, const char* address);

// --- hub ---
std::string WSQL_HubNodeID(WSQL_Hub* hub);

// --- catalog ---
inline WSQL_Table* WSQL_FindTableByObject(const char* name) { return name ? WSQL_GetCatalog()->GetTableByObject(name) : nullptr; }
inline WSQL_Table* WSQL_FindTableByName(const char* name) { return name ? WSQL_GetCatalog()->GetTable(name) : nullptr; }
inline void WSQL_CleanAttributeName(char* name) { WSQL_ConvertAttr(name); }
inline bool WSQL_TableHasAttribute(WSQL_Table* t, const char* name) { return t->GetAttr(name) != nullptr; }
inline bool WSQL_TableHasColumn(WSQL_Table* t, const char* name) { return t->GetColumn(name) != nullptr; }
// Column name of the attribute, or null.
inline const char* WSQL_TableAttributeColumn(WSQL_Table* t, const char* attr) {
  WSQL_Column* c = t->GetAttr(attr);
  return c ? c->ColName() : nullptr;
}
inline const char* WSQL_TableUnqualifiedName(WSQL_Table* t) { return t->UnqualifiedTableName(); }
