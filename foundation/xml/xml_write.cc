// Writing the tree back out as XML text, and copying subtrees into
// fragment documents. Both walk the tree with an explicit stack, so a deep
// tree costs heap, not call stack.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/xml/xml_document.h"
#include "foundation/xml_escape.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// One level of a subtree walk: a node and the position in its children.
struct Level {
  XSP_DOMNode* node;
  LinkedListElem* head;
  LinkedListElem* next;  // next child element to visit, null when done
};

// The child list is circular, so the head is kept to tell when the walk has come round. A node
// without children gives a null head, and its level ends at once.
Level enter(XSP_DOMNode* node) {
  LinkedListElem* head = node->childList()->getHeadUnshared();
  return Level{node, head, head};
}

// The cursor moves on before the element is returned, so each call resumes after the last child.
// Elements marked removed are still linked in the list and are passed over here, which keeps them
// out of both the written text and the copies.
XSP_DOMNode* nextChild(Level& level) {
  while (level.next) {
    LinkedListElem* e = level.next;
    level.next = e->Next() == level.head ? nullptr : e->Next();
    if (!e->Removed()) return static_cast<XSP_DOMNode*>(e->Value());
  }
  return nullptr;
}

// Visits every node of the subtree: open(node) before its children,
// close(node) after them. False when the stack could not grow.
template <class Open, class Close>
bool walkSubtree(XSP_DOMNode* top, Open&& open, Close&& close) {
  std::vector<Level> stack;
  try {
    // An open that returns false ends the walk at once: close is not called for the nodes still on
    // the stack.
    if (!open(top)) return false;
    stack.push_back(enter(top));
    while (!stack.empty()) {
      XSP_DOMNode* child = nextChild(stack.back());
      if (child) {
        if (!open(child)) return false;
        stack.push_back(enter(child));
      } else {
        close(stack.back().node);
        stack.pop_back();
      }
    }
  } catch (const std::bad_alloc&) {
    // Catches a failed allocation inside the callbacks too, as they run within the same try.
    return false;
  }
  return true;
}


// Must count exactly what writeEscaped writes, since the output buffer is sized from it. For "a<b"
// that is 1 + 4 + 1 = 6.
size_t escapedLength(const char* s, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const char* r = WSQL_XmlEntity(s[i]);
    total += r ? strlen(r) : 1;
  }
  return total;
}

// Writes no terminator and checks no bound: the caller provides escapedLength(s, n) bytes and
// finds *position just past the last one.
void writeEscaped(const char* s, size_t n, char** position) {
  char* out = *position;
  for (size_t i = 0; i < n; ++i) {
    const char* r = WSQL_XmlEntity(s[i]);
    if (r) {
      size_t k = strlen(r);
      memcpy(out, r, k);
      out += k;
    } else {
      *out++ = s[i];
    }
  }
  *position = out;
}

void writeRaw(const char* s, size_t n, char** position) {
  memcpy(*position, s, n);
  *position += n;
}

// Counts the node's value as well as its tag, so it covers all that buildXML writes when it opens
// a node. <a x="1"> with the value "&" gives 3 + 6 + 5 = 14.
size_t openTagLength(XSP_DOMNode* node) {
  size_t total = 1 + strlen(node->getName()) + 1;  // "<" name ">"
  LinkedList* attributes = node->attributeList();
  LinkedListElem* head = attributes->getHeadUnshared();
  for (LinkedListElem* e = head; e;) {
    if (!e->Removed()) {
      auto* a = static_cast<XSP_XMLAttribute*>(e->Value());
      total += 1 + strlen(a->getName()) + 2 + escapedLength(a->getValue(), strlen(a->getValue())) + 1;
    }
    e = e->Next() == head ? nullptr : e->Next();
  }
  // A node's value is measured by its stored length, an attribute's by its terminator; buildXML
  // makes the same distinction.
  if (node->getValue()) total += escapedLength(node->getValue(), node->getValueLength());
  return total;
}

}  // namespace

// The terminator is not included. A walk that fails gives SIZE_MAX rather than a partial sum,
// which would pass for a usable buffer size.
size_t XSP_XML::writtenLength(XSP_DOMNode* node) {
  if (!node) return 0;
  size_t total = 0;
  bool ok = walkSubtree(
      node,
      [&](XSP_DOMNode* n) {
        total += openTagLength(n);
        return true;
      },
      [&](XSP_DOMNode* n) { total += 2 + strlen(n->getName()) + 1; });
  return ok ? total : SIZE_MAX;
}

void XSP_XML::insertTagname(XSP_DOMNode* node, char** position) {
  writeRaw(node->getName(), strlen(node->getName()), position);
}

// The leading space is not part of writtenLength, so a caller that asks for it needs one byte
// more.
void XSP_XML::insertNodeValue(XSP_DOMNode* node, char** position, int leadingSpace) {
  if (!node->getValue() || node->getValueLength() == 0) return;
  if (leadingSpace) *(*position)++ = ' ';
  writeEscaped(node->getValue(), node->getValueLength(), position);
}

// Needs writtenLength(node) bytes at *position and adds no terminator. Any change to the output
// here must be matched in openTagLength or writtenLength. An empty element comes out as <a></a>.
void XSP_XML::buildXML(XSP_DOMNode* node, char** position) {
  if (!node) return;
  walkSubtree(
      node,
      [&](XSP_DOMNode* n) {
        *(*position)++ = '<';
        insertTagname(n, position);
        LinkedList* attributes = n->attributeList();
        LinkedListElem* head = attributes->getHeadUnshared();
        for (LinkedListElem* e = head; e;) {
          if (!e->Removed()) {
            auto* a = static_cast<XSP_XMLAttribute*>(e->Value());
            *(*position)++ = ' ';
            writeRaw(a->getName(), strlen(a->getName()), position);
            writeRaw("=\"", 2, position);
            writeEscaped(a->getValue(), strlen(a->getValue()), position);
            *(*position)++ = '"';
          }
          e = e->Next() == head ? nullptr : e->Next();
        }
        *(*position)++ = '>';
        // The value always comes before the children.
        insertNodeValue(n, position, 0);
        return true;
      },
      [&](XSP_DOMNode* n) {
        writeRaw("</", 2, position);
        insertTagname(n, position);
        *(*position)++ = '>';
      });
}

// The text belongs to this object and lasts until the next extract call, which frees it even when
// that call then fails. On failure text and length are left untouched.
int XSP_XML::extractMessage(XSP_DOMNode* node, char** text, int* length) {
  TRC_FUNC();
  free(extractBuffer);
  extractBuffer = nullptr;
  if (!node) return kStatusNotFound;
  size_t size = writtenLength(node);
  // The length is handed back as an int. The same test catches the SIZE_MAX of a failed walk,
  // which would wrap to 0 in size + 1.
  if (size >= static_cast<size_t>(INT_MAX)) return kStatusNoMemory;
  extractBuffer = static_cast<char*>(malloc(size + 1));
  if (!extractBuffer) return kStatusNoMemory;
  char* position = extractBuffer;
  buildXML(node, &position);
  *position = '\0';
  if (text) *text = extractBuffer;
  if (length) *length = static_cast<int>(position - extractBuffer);
  if (TRC_ON(TRC_FLOW)) {
    TRC1_Printf(&trc1_point_, __LINE__, "XML:");
    TRC1_Printf(&trc1_point_, __LINE__, "\"%s\"", extractBuffer);
  }
  return 0;
}

int XSP_XML::extractChildNodeXML(char** text, int* length) {
  // Called for its effect on currentNode, which the next line reads; the returned node is not
  // used.
  getFirstChild();
  return extractMessage(currentNode, text, length);
}

int XSP_XML::extractDocumentXML(char** text, int* length) { return extractMessage(root, text, length); }

// Replays the subtree into target as element, character data and close calls, so the copy lands
// wherever target currently stands. The result is 7 when an element is refused or memory runs out,
// with the elements opened so far left unclosed.
int XSP_XML::dupTree(XSP_XML* target, XSP_DOMNode* node) {
  if (!target || !node) return kStatusNotFound;
  bool ok = walkSubtree(
      node,
      [&](XSP_DOMNode* n) {
        if (target->addElement(n->getName(), n->attributeList()) != 0) return false;
        if (n->getValue() && n->getValueLength())
          XMLNativeCharDataHandler(target, n->getValue(), static_cast<int>(n->getValueLength()));
        return true;
      },
      [&](XSP_DOMNode*) { target->closeElement(); });
  return ok ? 0 : 7;
}

XSP_XML* XSP_XML::createFragment(XSP_DOMNode* node) {
  if (!node) node = currentNode;
  if (!node) return nullptr;
  XSP_XML* fragment = new (std::nothrow) XSP_XML();
  if (!fragment) return nullptr;
  fragment->setXMLLength(xmlLength);
  // The fragment joins the list before it is filled, so only a failed append deletes it here.
  if (fragments.AppendEntry(fragment) != 0) {
    delete fragment;
    return nullptr;
  }
  // A failed copy stays with its maker and is destroyed with it.
  return dupTree(fragment, node) == 0 ? fragment : nullptr;
}

// When getFirstChild returns null, createFragment falls back to currentNode.
XSP_XML* XSP_XML::createChildFragment() { return createFragment(getFirstChild()); }
