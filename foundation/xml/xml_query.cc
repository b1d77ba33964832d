// Queries of the XML document tree: values, attributes, arrays and child
// walks, all driven by the document's current element.
#include <climits>
#include <cstring>
#include <new>

#include "foundation/xml/xml_document.h"
#include "platform/status.h"

namespace {

// Walks a list's values in order without an iterator object (the document
// belongs to one thread, and the walk removes nothing).
template <class T, class F>
T* findInList(LinkedList* list, F&& matches) {
  LinkedListElem* head = list->getHeadUnshared();
  if (!head) return nullptr;
  LinkedListElem* e = head;
  do {
    if (!e->Removed()) {
      T* v = static_cast<T*>(e->Value());
      if (matches(v)) return v;
    }
    e = e->Next();
  } while (e != head);
  return nullptr;
}

// The document's elements in the order made.
template <class F>
XSP_DOMNode* findElement(XSP_DOMNode* first, F&& matches) {
  for (XSP_DOMNode* n = first; n; n = n->nextInDocument())
    if (matches(n)) return n;
  return nullptr;
}

template <class T, class F>
void forEachInList(LinkedList* list, F&& visit) {
  findInList<T>(list, [&](T* v) {
    visit(v);
    return false;
  });
}

// A name looked for, with its length: look-ups walk every element of the
// document, and an element whose recorded name length differs is passed
// without comparing its name.
struct SoughtName {
  const char* text;
  size_t length;
  explicit SoughtName(const char* name) : text(name), length(name ? strlen(name) : 0) {}
};

bool named(const XSP_DOMNode* node, const SoughtName& name) {
  if (!name.text || !node->getName()) return false;
  const size_t length = static_cast<size_t>(node->getNameLength());
  // The length is recorded up to INT16_MAX; a name that long is compared whole.
  if (length >= static_cast<size_t>(INT16_MAX)) return strcmp(node->getName(), name.text) == 0;
  return length == name.length && memcmp(node->getName(), name.text, length) == 0;
}

}  // namespace

int XSP_XML::getElementValue(const char* name, char** value, int* length, char** tagname,
                             XSP_DOMNode* parent) {
  const SoughtName sought(name);
  if (!mayHoldName(sought.text, sought.length)) return kStatusNotFound;
  XSP_DOMNode* match = findElement(firstMade, [&](XSP_DOMNode* n) {
    return (parent == XSP_XML_ANY_PARENT || n->getParent() == parent) && named(n, sought);
  });
  if (!match) return kStatusNotFound;
  if (tagname) *tagname = const_cast<char*>(match->getName());
  if (value) {
    if (!match->getValue() || match->getValueLength() == 0) return kStatusNotFound;
    currentNode = match;
    *value = const_cast<char*>(match->getValue());
    if (length) *length = static_cast<int>(match->getValueLength());
    return 0;
  }
  currentNode = match;
  return 0;
}

int XSP_XML::testElement(const char* name) {
  return getElementValue(name, nullptr, nullptr, nullptr, XSP_XML_ANY_PARENT);
}

int XSP_XML::testElementImmediate(const char* name) {
  return getElementValue(name, nullptr, nullptr, nullptr, currentNode);
}

int XSP_XML::getNodeValue(XSP_DOMNode* node, char** value, int* length) {
  if (!node) return kStatusNotFound;
  const char* v = node->getValue();
  uint32_t n = node->getValueLength();
  if (value) *value = const_cast<char*>(v);
  if (length) *length = static_cast<int>(n);
  return (v && n) ? 0 : 5;
}

int XSP_XML::getNodeValue(char** value, int* length) { return getNodeValue(currentNode, value, length); }

int XSP_XML::getNodeTagname(char** name) {
  if (!currentNode) return kStatusNotFound;
  if (name) *name = const_cast<char*>(currentNode->getName());
  return 0;
}

int XSP_XML::getAttribute(const char* name, char** value) {
  return currentNode ? currentNode->getAttribute(name, value) : 5;
}

int XSP_XML::getAttributeList() {
  if (!currentNode || currentNode->getAttributeCount() == 0) return kStatusNotFound;
  currentNode->resetAttributeListIter();
  return 0;
}

int XSP_XML::getNextAttribute(char** name, char** value) {
  return currentNode ? currentNode->getNextAttribute(name, value) : 5;
}

void XSP_XML::clearArray() {
  delete arrayCursor;
  arrayCursor = nullptr;
  array.Clear();
  arrayParent = nullptr;
  arrayEnded = false;
}

int XSP_XML::getArray(const char* name, int* count) {
  const SoughtName sought(name);
  clearArray();
  arrayCursor = new (std::nothrow) LinkedListIter(&array);
  if (!arrayCursor) {
    if (count) *count = 0;
    return kStatusNoMemory;
  }
  XSP_DOMNode* first =
      mayHoldName(sought.text, sought.length) ? findElement(firstMade, [&](XSP_DOMNode* n) { return named(n, sought); }) : nullptr;
  if (!first) {
    if (count) *count = 0;
    return kStatusNotFound;
  }
  arrayParent = first->getParent();
  currentNode = nullptr;
  int result = 0;
  auto collect = [&](XSP_DOMNode* n) {
    if (!named(n, sought)) return;
    if (array.AppendEntry(n) != 0) {
      result = kStatusNoMemory;
      return;
    }
    if (!currentNode) currentNode = n;
  };
  if (arrayParent) {
    forEachInList<XSP_DOMNode>(arrayParent->childList(), collect);
  } else {
    // The first match is a root-level element: its like are the other
    // root-level elements of that name (a document parsed more than once
    // has several).
    findElement(firstMade, [&](XSP_DOMNode* n) {
      if (!n->getParent()) collect(n);
      return false;
    });
  }
  arrayCursor->Next();
  if (count) *count = array.NumEntries();
  return result;
}

int XSP_XML::getArrayImmediate(const char* name, int* count, XSP_DOMNode* parent) {
  const SoughtName sought(name);
  clearArray();
  if (count) *count = 0;
  arrayCursor = new (std::nothrow) LinkedListIter(&array);
  if (!arrayCursor) return kStatusNotFound;
  arrayParent = parent ? parent : currentNode;
  currentNode = nullptr;
  // Without a parent and a current element no element's children form the
  // array: nothing is found.
  if (!arrayParent) return kStatusNotFound;
  forEachInList<XSP_DOMNode>(arrayParent->childList(), [&](XSP_DOMNode* n) {
    if (named(n, sought) && array.AppendEntry(n) == 0 && !currentNode) currentNode = n;
  });
  arrayCursor->Next();
  if (count) *count = array.NumEntries();
  return currentNode ? 0 : 5;
}

int XSP_XML::nextNode() {
  if (!arrayCursor || arrayEnded) {
    currentNode = nullptr;
    return kStatusNotFound;
  }
  currentNode = static_cast<XSP_DOMNode*>(arrayCursor->Next());
  if (!currentNode) {
    // The list iterator would start over after its end.
    arrayEnded = true;
    return kStatusNotFound;
  }
  return 0;
}

XSP_DOMNode* XSP_XML::getFirstChild() {
  if (!currentNode) {
    childParent = nullptr;
    currentNode = root;
    return root;
  }
  childParent = currentNode;
  XSP_DOMNode* first = childParent->getFirstChild();
  if (first) currentNode = first;
  return first;
}

XSP_DOMNode* XSP_XML::getNextChild() {
  currentNode = childParent ? childParent->getNextChild() : nullptr;
  return currentNode;
}

int XSP_XML::getChild() {
  if (!openNode) {
    // Outside every element the walk starts at the root.
    if (!root) return kStatusNoMore;
    openNode = root;
    return 0;
  }
  XSP_DOMNode* child = openNode->getNextChild();
  if (!child) return kStatusNoMore;
  openNode = child;
  return 0;
}

int XSP_XML::getParent() {
  if (!openNode || !openNode->getParent()) return kStatusNoParent;
  openNode = openNode->getParent();
  return 0;
}
