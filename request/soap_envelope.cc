#include "request/soap_envelope.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/linked_list.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "platform/trace.h"

namespace {

const char kSoap11EnvelopeNs[] = WSQL_SOAP_ENVELOPE_NS;
const char kUndeclaredEnvelopePrefix[] = "SOAP-ENV";
const char kNextActor[] = "http://schemas.xmlsoap.org/soap/actor/next";

// A qualified name split at its first colon; no colon: no prefix.
struct QName {
  std::string_view prefix;
  std::string_view local;
  explicit QName(const char* name) {
    std::string_view all = name ? name : "";
    size_t colon = all.find(':');
    if (colon == std::string_view::npos) {
      local = all;
    } else {
      prefix = all.substr(0, colon);
      local = all.substr(colon + 1);
    }
  }
};

bool SameNamespace(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// The envelope's own namespace, as read from its root element: a bound
// namespace, or null for the undeclared "SOAP-ENV" prefix.
struct EnvelopeNamespace {
  const char* uri;

  // True when the element or attribute name, seen from node, is in it.
  bool holds(WSQL_DocNode node, const QName& name) const {
    if (name.prefix.empty()) {
      // Unprefixed attributes are in no namespace; an unprefixed element
      // is in the default namespace.
      return false;
    }
    const char* ns = WSQL_NamespaceOf(node, name.prefix.data(), name.prefix.size());
    if (!ns) return !uri && name.prefix == kUndeclaredEnvelopePrefix;
    return SameNamespace(ns, uri);
  }
  bool holdsElement(WSQL_DocNode node, const char* local) const {
    QName name(WSQL_DocNodeName(node));
    if (name.local != local) return false;
    if (name.prefix.empty()) return uri && SameNamespace(WSQL_NamespaceOf(node, "", 0), uri);
    return holds(node, name);
  }
};

// The first child element of node that is the envelope's element local.
WSQL_DocNode EnvelopeChild(WSQL_DocNode node, const EnvelopeNamespace& ns, const char* local) {
  LinkedListIter walk(node->childList());
  while (void* entry = walk.Next()) {
    WSQL_DocNode child = static_cast<WSQL_DocNode>(entry);
    if (ns.holdsElement(child, local)) return child;
  }
  return nullptr;
}

// The value of entry's attribute local in the envelope namespace, or null.
const char* EnvelopeAttribute(WSQL_DocNode entry, const EnvelopeNamespace& ns, const char* local) {
  LinkedListIter walk(entry->attributeList());
  while (void* item = walk.Next()) {
    XSP_XMLAttribute* attribute = static_cast<XSP_XMLAttribute*>(item);
    QName name(attribute->getName());
    if (name.local == local && ns.holds(entry, name)) return attribute->getValue();
  }
  return nullptr;
}

// The first header entry meant for this gateway (no actor, or the next
// one) that must be understood; every such entry is one this gateway does
// not understand.
WSQL_DocNode EntryToUnderstand(WSQL_DocNode header, const EnvelopeNamespace& ns) {
  LinkedListIter walk(header->childList());
  while (void* item = walk.Next()) {
    WSQL_DocNode entry = static_cast<WSQL_DocNode>(item);
    const char* actor = EnvelopeAttribute(entry, ns, "actor");
    if (actor && std::strcmp(actor, kNextActor) != 0) continue;
    const char* must = EnvelopeAttribute(entry, ns, "mustUnderstand");
    if (must && (std::strcmp(must, "1") == 0 || std::strcmp(must, "true") == 0)) return entry;
  }
  return nullptr;
}

}  // namespace

const char* WSQL_NamespaceOf(WSQL_DocNode node, const char* prefix, size_t prefixLength) {
  std::string attribute = prefixLength == 0 ? std::string("xmlns") : "xmlns:" + std::string(prefix, prefixLength);
  if (prefixLength == 3 && std::strncmp(prefix, "xml", 3) == 0) return "http://www.w3.org/XML/1998/namespace";
  for (WSQL_DocNode at = node; at; at = at->getParent()) {
    char* value = nullptr;
    if (at->getAttribute(attribute.c_str(), &value) == 0) return value ? value : "";
  }
  return prefixLength == 0 ? "" : nullptr;
}

const char* WSQL_SoapMethodName(WSQL_DocNode node) {
  const char* name = WSQL_DocNodeName(node);
  if (!name) return nullptr;
  QName q(name);
  if (q.prefix.empty()) return name;
  const char* ns = WSQL_NamespaceOf(node, q.prefix.data(), q.prefix.size());
  if (!ns || std::strcmp(ns, WSQL_SOAP_METHOD_NS) != 0) return nullptr;
  return name + q.prefix.size() + 1;
}

int WSQL_ReadSoapEnvelope(WSQL_HttpServer* server, XSP_XML* doc, WSQL_DocNode* start) {
  TRC_FUNC();
  WSQL_DocNode root = WSQL_DocRoot(doc);
  *start = root;
  if (!root) return 0;
  QName rootName(WSQL_DocNodeName(root));
  if (rootName.local != "Envelope") return 0;
  const char* rootNs = WSQL_NamespaceOf(root, rootName.prefix.data(), rootName.prefix.size());
  if (SameNamespace(rootNs, WSQL_SOAP12_ENVELOPE_NS)) {
    TRC_PRINTF(TRC_ERROR, "SOAP 1.2 envelope refused: only SOAP 1.1 envelopes are read");
    server->setEnvelopeFault("VersionMismatch",
                             "Only SOAP 1.1 envelopes (namespace " WSQL_SOAP_ENVELOPE_NS ") are understood.", nullptr);
    return 1;
  }
  bool soap11 = SameNamespace(rootNs, kSoap11EnvelopeNs) ||
                (!rootName.prefix.empty() && rootName.prefix == kUndeclaredEnvelopePrefix);
  // Any other Envelope (no namespace, or one of its own) is searched from
  // the root, as every document that is not a SOAP 1.1 envelope is.
  if (!soap11) return 0;
  EnvelopeNamespace ns{rootNs && *rootNs ? rootNs : nullptr};
  WSQL_DocNode body = EnvelopeChild(root, ns, "Body");
  if (!body) {
    WSQL_ClientError(server, "Invalid SOAP message", nullptr);
    return 1;
  }
  if (WSQL_DocNode header = EnvelopeChild(root, ns, "Header")) {
    if (WSQL_DocNode entry = EntryToUnderstand(header, ns)) {
      TRC_PRINTF(TRC_ERROR, "SOAP header entry %s must be understood and is not", WSQL_DocNodeName(entry));
      // The entry is named in the fault string: a fault's detail is for
      // the Body's errors only.
      std::string text = std::string("SOAP header entry ") + WSQL_DocNodeName(entry) +
                         " must be understood, and this gateway understands no header entry.";
      server->setEnvelopeFault("MustUnderstand", text.c_str(), nullptr);
      return 1;
    }
  }
  *start = body;
  return 0;
}
