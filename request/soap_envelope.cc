#include "request/soap_envelope.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/linked_list.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "platform/trace.h"

namespace {

const char kSoap11EnvelopeNs[] = WSQL_SOAP_ENVELOPE_NS;
const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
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

// The namespace bindings in force at one element: its own declarations,
// then those of an outer scope. The texts belong to the document. An
// envelope declares a handful of prefixes, so they are kept in order in a
// small array (more spill into a vector) and looked up newest first.
class NamespaceScope {
 public:
  explicit NamespaceScope(const NamespaceScope* outer = nullptr) : outer_(outer) {}
  NamespaceScope(const NamespaceScope&) = delete;
  NamespaceScope& operator=(const NamespaceScope&) = delete;
  // Adds node's own declarations; they hide outer ones of the same prefix,
  // and a later one here replaces an earlier one (for a scope walked down
  // from an ancestor to its descendant).
  void declare(WSQL_DocNode node) {
    node->attributeList()->ForEach([this](void* item) {
      XSP_XMLAttribute* attribute = static_cast<XSP_XMLAttribute*>(item);
      std::string_view name = attribute->getName();
      if (name == "xmlns")
        bind(std::string_view(), attribute->getValue());
      else if (name.size() > 6 && name.compare(0, 6, "xmlns:") == 0)
        bind(name.substr(6), attribute->getValue());
      return true;
    });
  }
  // The namespace of prefix; null when undeclared ("" for no default).
  const char* lookup(std::string_view prefix) const {
    for (const NamespaceScope* scope = this; scope; scope = scope->outer_) {
      if (const char* found = scope->find(prefix)) return found;
    }
    if (prefix.empty()) return "";
    if (prefix == "xml") return kXmlNs;
    return nullptr;
  }

 private:
  struct Binding {
    std::string_view prefix;
    const char* uri;
  };
  static constexpr size_t kInline = 8;

  void bind(std::string_view prefix, const char* uri) {
    if (count_ < kInline) {
      inline_[count_++] = Binding{prefix, uri};
      return;
    }
    spill_.push_back(Binding{prefix, uri});
  }
  // This scope's own binding of prefix, the latest one first; null when
  // it has none (a declared namespace is never null).
  const char* find(std::string_view prefix) const {
    for (size_t i = spill_.size(); i-- > 0;)
      if (spill_[i].prefix == prefix) return spill_[i].uri;
    for (size_t i = count_; i-- > 0;)
      if (inline_[i].prefix == prefix) return inline_[i].uri;
    return nullptr;
  }

  const NamespaceScope* outer_;
  Binding inline_[kInline];
  size_t count_ = 0;
  std::vector<Binding> spill_;
};

// The scope in force at node: its ancestors' declarations and its own,
// outermost first.
void DeclareFromRoot(NamespaceScope* scope, WSQL_DocNode node) {
  constexpr size_t kInlineDepth = 16;
  WSQL_DocNode near[kInlineDepth];
  size_t depth = 0;
  std::vector<WSQL_DocNode> deeper;  // ancestors beyond the first few
  for (WSQL_DocNode at = node; at; at = at->getParent()) {
    if (depth < kInlineDepth)
      near[depth++] = at;
    else
      deeper.push_back(at);
  }
  for (auto at = deeper.rbegin(); at != deeper.rend(); ++at) scope->declare(*at);
  while (depth > 0) scope->declare(near[--depth]);
}

// The envelope's own namespace, as read from its root element: a bound
// namespace, or null for the undeclared "SOAP-ENV" prefix.
struct EnvelopeNamespace {
  const char* uri;

  // True when a prefixed name, seen in scope, is in it. Unprefixed
  // attributes are in no namespace.
  bool holdsPrefixed(const NamespaceScope& scope, const QName& name) const {
    if (name.prefix.empty()) return false;
    const char* ns = scope.lookup(name.prefix);
    if (!ns) return !uri && name.prefix == kUndeclaredEnvelopePrefix;
    return SameNamespace(ns, uri);
  }
  // True when node, a child of the element scope belongs to, is the
  // envelope's element local.
  bool holdsElement(const NamespaceScope& outer, WSQL_DocNode node, const char* local) const {
    QName name(WSQL_DocNodeName(node));
    if (name.local != local) return false;
    NamespaceScope scope(&outer);
    scope.declare(node);
    if (name.prefix.empty()) return uri && SameNamespace(scope.lookup(std::string_view()), uri);
    return holdsPrefixed(scope, name);
  }
};

// The first child element of node that is the envelope's element local.
WSQL_DocNode EnvelopeChild(WSQL_DocNode node, const NamespaceScope& scope, const EnvelopeNamespace& ns,
                           const char* local) {
  LinkedListIter walk(node->childList());
  while (void* entry = walk.Next()) {
    WSQL_DocNode child = static_cast<WSQL_DocNode>(entry);
    if (ns.holdsElement(scope, child, local)) return child;
  }
  return nullptr;
}

// The value of entry's attribute local in the envelope namespace, or null.
const char* EnvelopeAttribute(WSQL_DocNode entry, const NamespaceScope& scope, const EnvelopeNamespace& ns,
                              const char* local) {
  LinkedListIter walk(entry->attributeList());
  while (void* item = walk.Next()) {
    XSP_XMLAttribute* attribute = static_cast<XSP_XMLAttribute*>(item);
    QName name(attribute->getName());
    if (name.local == local && ns.holdsPrefixed(scope, name)) return attribute->getValue();
  }
  return nullptr;
}

// The first header entry meant for this gateway (no actor, or the next
// one) that must be understood; every such entry is one this gateway does
// not understand.
WSQL_DocNode EntryToUnderstand(WSQL_DocNode header, const NamespaceScope& headerScope, const EnvelopeNamespace& ns) {
  LinkedListIter walk(header->childList());
  while (void* item = walk.Next()) {
    WSQL_DocNode entry = static_cast<WSQL_DocNode>(item);
    NamespaceScope scope(&headerScope);
    scope.declare(entry);
    const char* actor = EnvelopeAttribute(entry, scope, ns, "actor");
    if (actor && std::strcmp(actor, kNextActor) != 0) continue;
    const char* must = EnvelopeAttribute(entry, scope, ns, "mustUnderstand");
    if (must && (std::strcmp(must, "1") == 0 || std::strcmp(must, "true") == 0)) return entry;
  }
  return nullptr;
}

}  // namespace

const char* WSQL_NamespaceOf(WSQL_DocNode node, const char* prefix, size_t prefixLength) {
  NamespaceScope scope;
  DeclareFromRoot(&scope, node);
  return scope.lookup(std::string_view(prefix, prefixLength));
}

const WSQL_QXMethod* WSQL_FindMethodElement(WSQL_DocNode start, WSQL_DocNode* method) {
  if (!start) return nullptr;
  // The descent only goes inward, so one scope grows with it.
  NamespaceScope scope;
  DeclareFromRoot(&scope, start->getParent());
  for (WSQL_DocNode node = start; node; node = WSQL_DocFirstChild(node)) {
    scope.declare(node);
    const char* name = WSQL_DocNodeName(node);
    if (!name) continue;
    QName q(name);
    if (!q.prefix.empty()) {
      if (!WSQL_FindQXMethod(name + q.prefix.size() + 1)) continue;
      const char* ns = scope.lookup(q.prefix);
      if (!ns || std::strcmp(ns, WSQL_SOAP_METHOD_NS) != 0) continue;
      name += q.prefix.size() + 1;
    }
    if (const WSQL_QXMethod* m = WSQL_FindQXMethod(name)) {
      *method = node;
      return m;
    }
  }
  return nullptr;
}

int WSQL_ReadSoapEnvelope(WSQL_HttpServer* server, XSP_XML* doc, WSQL_DocNode* start) {
  TRC_FUNC();
  WSQL_DocNode root = WSQL_DocRoot(doc);
  *start = root;
  if (!root) return 0;
  QName rootName(WSQL_DocNodeName(root));
  if (rootName.local != "Envelope") return 0;
  NamespaceScope rootScope;
  rootScope.declare(root);
  const char* rootNs = rootScope.lookup(rootName.prefix);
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
  WSQL_DocNode body = EnvelopeChild(root, rootScope, ns, "Body");
  if (!body) {
    WSQL_ClientError(server, "Invalid SOAP message", nullptr);
    return 1;
  }
  if (WSQL_DocNode header = EnvelopeChild(root, rootScope, ns, "Header")) {
    NamespaceScope headerScope(&rootScope);
    headerScope.declare(header);
    if (WSQL_DocNode entry = EntryToUnderstand(header, headerScope, ns)) {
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
