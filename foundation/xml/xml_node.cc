// Elements and attributes of the XML document tree.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/xml/xml_document.h"
#include "platform/status.h"

namespace {

char* copyText(const char* s) {
  if (!s) s = "";
  size_t n = strlen(s);
  char* c = static_cast<char*>(malloc(n + 1));
  if (c) memcpy(c, s, n + 1);
  return c;
}

}  // namespace

XSP_XMLAttribute::XSP_XMLAttribute(const char* n, const char* v)
    : name(copyText(n)), value(copyText(v)), ownsText(true) {}

XSP_XMLAttribute::XSP_XMLAttribute(const char* n, const char* v, XSP_XMLArena* arena)
    : name(arena->copy(n)), value(arena->copy(v)), ownsText(false) {}

XSP_XMLAttribute::~XSP_XMLAttribute() {
  if (!ownsText) return;
  free(name);
  free(value);
}

extern "C" void xmlAttributeDestructor(void* attribute) {
  delete static_cast<XSP_XMLAttribute*>(attribute);
}

namespace {

// The step of a walk over a list's values in order, as a list iterator
// takes it: from *at (null: before the first) to the next value not
// marked removed, or null at the end.
void* StepThrough(LinkedList* list, LinkedListElem** at) {
  LinkedListElem* head = list->getHeadUnshared();
  LinkedListElem* e = *at ? (*at)->Next() : head;
  if (*at && e == head) e = nullptr;
  while (e && e->Removed()) {
    e = e->Next();
    if (e == head) e = nullptr;
  }
  *at = e;
  return e ? e->Value() : nullptr;
}

// Attributes of an arena node stand in the arena: only their destructor
// runs.
void destroyArenaAttribute(void* attribute) {
  if (attribute) static_cast<XSP_XMLAttribute*>(attribute)->~XSP_XMLAttribute();
}

}  // namespace

void XSP_DOMNode::destroyInArena(void* node) {
  if (node) static_cast<XSP_DOMNode*>(node)->~XSP_DOMNode();
}

extern "C" void xmlElementDestructor(void* element) {
  delete static_cast<XSP_DOMNode*>(element);
}

XSP_DOMNode::XSP_DOMNode(const char* n, const char** attrs) : XSP_DOMNode(n, attrs, nullptr) {}

XSP_DOMNode::XSP_DOMNode(const char* n, const char** attrs, XSP_XMLArena* a)
    : arena(a),
      name(nullptr),
      nameLength(0),
      value(nullptr),
      valueLength(0),
      parent(nullptr),
      children(nullptr, nullptr),
      attributes(nullptr, a ? destroyArenaAttribute : xmlAttributeDestructor),
      valueCapacity(0),
      childWalkEnded(false),
      attributeWalkEnded(false),
      attributeCopyFailed(false) {
  copyName(n);
  for (int i = 0; attrs && attrs[i]; i += 2) {
    if (!copyAttribute(attrs[i], attrs[i + 1])) break;
  }
}

XSP_DOMNode::XSP_DOMNode(const char* n, LinkedList* attrs) : XSP_DOMNode(n, attrs, nullptr) {}

XSP_DOMNode::XSP_DOMNode(const char* n, LinkedList* attrs, XSP_XMLArena* a)
    : XSP_DOMNode(n, static_cast<const char**>(nullptr), a) {
  if (!attrs) return;
  LinkedListIter walk(attrs);
  while (void* v = walk.Next()) {
    const XSP_XMLAttribute* from = static_cast<const XSP_XMLAttribute*>(v);
    if (!copyAttribute(from->getName(), from->getValue())) break;
  }
}

bool XSP_DOMNode::copyAttribute(const char* n, const char* v) {
  XSP_XMLAttribute* a = nullptr;
  if (arena) {
    void* memory = arena->allocate(sizeof(XSP_XMLAttribute));
    if (memory) a = new (memory) XSP_XMLAttribute(n, v, arena);
  } else {
    a = new (std::nothrow) XSP_XMLAttribute(n, v);
  }
  if (a && a->valid() && attributes.AppendEntry(a) == 0) return true;
  if (a) {
    if (arena)
      destroyArenaAttribute(a);
    else
      delete a;
  }
  attributeCopyFailed = true;
  return false;
}

// Members go in reverse order: the attribute list (which
// destroys the attributes), then the children list (the children belong to
// the document).
XSP_DOMNode::~XSP_DOMNode() {
  if (arena) return;
  free(name);
  free(value);
}

void XSP_DOMNode::copyName(const char* n) {
  name = arena ? arena->copy(n) : copyText(n);
  size_t len = name ? strlen(name) : 0;
  // The parser refuses longer names; a name handed in directly is recorded
  // at the largest length the field holds.
  nameLength = static_cast<int16_t>(len > INT16_MAX ? INT16_MAX : len);
}

int XSP_DOMNode::setValue(const char* characters, int length) {
  if (!characters || length <= 0) return 0;
  uint64_t needed = static_cast<uint64_t>(valueLength) + static_cast<uint64_t>(length) + 1;
  if (needed > UINT32_MAX) return kStatusNoMemory;
  if (needed > valueCapacity) {
    // Grow geometrically: expat hands text over in many small pieces (every
    // reference is one), and copying the whole value each time would be
    // quadratic.
    uint64_t capacity = valueCapacity ? valueCapacity : 16;
    while (capacity < needed) capacity *= 2;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    char* grown;
    if (arena) {
      // The old piece stays in the arena unused.
      grown = static_cast<char*>(arena->allocate(static_cast<size_t>(capacity)));
      if (grown && valueLength) memcpy(grown, value, valueLength);
    } else {
      grown = static_cast<char*>(realloc(value, capacity));
    }
    if (!grown) return kStatusNoMemory;
    value = grown;
    valueCapacity = static_cast<uint32_t>(capacity);
  }
  memcpy(value + valueLength, characters, static_cast<size_t>(length));
  valueLength += static_cast<uint32_t>(length);
  value[valueLength] = '\0';
  return 0;
}

int XSP_DOMNode::setNativeValue(const char* characters, int length) { return setValue(characters, length); }

int XSP_DOMNode::addChild(XSP_DOMNode* node) {
  return children.AppendEntry(node) == kStatusOk ? kStatusOk : kStatusNoMemory;
}


XSP_DOMNode* XSP_DOMNode::getFirstChild() {
  resetChildIter();
  return getNextChild();
}

XSP_DOMNode* XSP_DOMNode::getNextChild() {
  // The list iterator starts over after its end; a finished walk stays
  // finished until it is rewound.
  if (childWalkEnded) return nullptr;
  XSP_DOMNode* next = static_cast<XSP_DOMNode*>(StepThrough(&children, &childAt));
  if (!next) childWalkEnded = true;
  return next;
}

void XSP_DOMNode::resetChildIter() {
  childAt = nullptr;
  childWalkEnded = false;
}

int XSP_DOMNode::getAttribute(const char* n, char** v) {
  if (!n) return kStatusNotFound;
  LinkedListElem* at = nullptr;
  while (void* e = StepThrough(&attributes, &at)) {
    XSP_XMLAttribute* a = static_cast<XSP_XMLAttribute*>(e);
    if (strcmp(a->getName(), n) == 0) {
      if (v) *v = const_cast<char*>(a->getValue());
      return 0;
    }
  }
  return kStatusNotFound;
}

int XSP_DOMNode::getNextAttribute(char** n, char** v) {
  if (attributeWalkEnded) return kStatusNotFound;
  XSP_XMLAttribute* a = static_cast<XSP_XMLAttribute*>(StepThrough(&attributes, &attributeAt));
  if (!a) {
    attributeWalkEnded = true;
    return kStatusNotFound;
  }
  if (n) *n = const_cast<char*>(a->getName());
  if (v) *v = const_cast<char*>(a->getValue());
  return 0;
}

int XSP_DOMNode::getAttributeCount() const { return attributes.NumEntries(); }

void XSP_DOMNode::resetAttributeListIter() {
  attributeAt = nullptr;
  attributeWalkEnded = false;
}
