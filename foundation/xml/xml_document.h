// XML document tree: a text parsed by expat into elements (XSP_DOMNode),
// each with its attributes (XSP_XMLAttribute), its text value and its
// children. The tree is queried by element name, written back out as XML
// text, or copied into a fragment document.
//
// Ownership: a document owns every element, fragment and text that its
// queries hand out. Pointers handed out stay valid until the document is
// destroyed (an extracted text only until the next extraction from the same
// document). Callers never free them.
//
// Threads: a document belongs to one thread at a time (the request that
// parsed it, or the holder of the lock guarding a kept one), so none of
// its lists carries a lock of its own.
//
// Result codes: 0 success; 5 not found; 6 parse error; 7 nothing more or no
// memory; 8 no parent.
//
// Hostile input: a document type declaration is refused at its start
// (parseMessage, for everything a client sends), or accepted only as long
// as it declares no entity (parseStoredFile, for files the gateway keeps,
// such as the hub list file); no external entity or DTD is ever loaded, and the nesting depth, the attributes of
// one element and the elements of one document are bounded (settings
// XSP_XML_MAX_DEPTH, XSP_XML_MAX_ATTRIBUTES, XSP_XML_MAX_NODES). Each refusal
// is an ordinary parse error (result 6, text in getParseError()). No step
// recurses over the tree, so deep documents cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/linked_list.h"
#include "foundation/xml/xml_arena.h"

class XSP_DOMNode;

// The "any parent" value of getElementValue: matches elements wherever they
// stand. A null parent matches only root-level elements.
#define XSP_XML_ANY_PARENT (reinterpret_cast<XSP_DOMNode*>(~static_cast<uintptr_t>(0)))

// Default bounds; each can be changed through its environment variable.
enum : long {
  XSP_XML_DEFAULT_MAX_DEPTH = 1000,
  XSP_XML_DEFAULT_MAX_ATTRIBUTES = 256,
  XSP_XML_DEFAULT_MAX_NODES = 60000,
};

// The bound variables are read once per thread, at its first document.
// Code that changes them while the process parses (tests) calls this after
// each change: every thread reads them again at its next document.
void XSP_XmlLimitsChanged();

class XSP_XMLAttribute {
 public:
  XSP_XMLAttribute(const char* name, const char* value);
  // The texts are copied into arena, which frees them.
  XSP_XMLAttribute(const char* name, const char* value, XSP_XMLArena* arena);
  virtual ~XSP_XMLAttribute();
  XSP_XMLAttribute(const XSP_XMLAttribute&) = delete;
  XSP_XMLAttribute& operator=(const XSP_XMLAttribute&) = delete;

  const char* getName() const { return name; }
  const char* getValue() const { return value; }
  // False when a copy could not be made (no memory).
  bool valid() const { return name != nullptr && value != nullptr; }

 private:
  char* name;
  char* value;
  bool ownsText;  // false when the texts live in the document's arena
};

class XSP_DOMNode {
 public:
  // Copies the name and each attribute of an expat attribute array
  // (name, value, name, value, ..., null).
  XSP_DOMNode(const char* name, const char** attributes);
  // Copies the name and each XSP_XMLAttribute of the list.
  XSP_DOMNode(const char* name, LinkedList* attributes);
  // The same two with the name, the attributes and the value in arena (a
  // document's elements): such a node stands in arena memory too, and only
  // its document destroys it (destroyInArena), never delete.
  XSP_DOMNode(const char* name, const char** attributes, XSP_XMLArena* arena);
  XSP_DOMNode(const char* name, LinkedList* attributes, XSP_XMLArena* arena);
  static void destroyInArena(void* node);
  virtual ~XSP_DOMNode();
  XSP_DOMNode(const XSP_DOMNode&) = delete;
  XSP_DOMNode& operator=(const XSP_DOMNode&) = delete;

  // Appends text to the value (both behave the same). 0, or 7 without memory.
  int setValue(const char* characters, int length);
  int setNativeValue(const char* characters, int length);

  const char* getName() const { return name; }
  int16_t getNameLength() const { return nameLength; }
  // Null until the first text arrives.
  const char* getValue() const { return value; }
  uint32_t getValueLength() const { return valueLength; }
  XSP_DOMNode* getParent() const { return parent; }
  void setParent(XSP_DOMNode* node) { parent = node; }
  // The element made after this one in its document, in the order they
  // were made (the document's own chain of all its elements).
  XSP_DOMNode* nextInDocument() const { return nextMade; }
  void setNextInDocument(XSP_DOMNode* node) { nextMade = node; }
  int addChild(XSP_DOMNode* node);

  // The node's own walk over its children: getFirstChild rewinds it and
  // returns the first child (or null); getNextChild returns the next one,
  // and null after the last.
  XSP_DOMNode* getFirstChild();
  XSP_DOMNode* getNextChild();
  void resetChildIter();

  // First attribute of that name (case-sensitive). 0 or 5.
  int getAttribute(const char* name, char** value);
  // Next attribute of the node's own attribute walk. 0 or 5.
  int getNextAttribute(char** name, char** value);
  int getAttributeCount() const;
  void resetAttributeListIter();

  // Lists for copying and writing (not for changing the tree).
  LinkedList* childList() { return &children; }
  LinkedList* attributeList() { return &attributes; }
  // False when the name or an attribute could not be copied (no memory).
  bool valid() const { return name != nullptr && !attributeCopyFailed; }

 private:
  void copyName(const char* n);
  bool copyAttribute(const char* name, const char* value);

  XSP_XMLArena* arena;  // where name, value and attributes live; null: the heap
  char* name;
  int16_t nameLength;
  char* value;
  uint32_t valueLength;
  XSP_DOMNode* parent;
  XSP_DOMNode* nextMade = nullptr;
  LinkedList children;
  LinkedList attributes;
  // Where the node's own walks over its children and its attributes stand
  // (null: not started). The lists are walked directly, without iterator
  // objects: a document belongs to one thread, and nothing is removed from
  // its lists.
  LinkedListElem* childAt = nullptr;
  LinkedListElem* attributeAt = nullptr;
  uint32_t valueCapacity;  // bytes allocated for value, so appends stay linear
  bool childWalkEnded;
  bool attributeWalkEnded;
  bool attributeCopyFailed;
};

class XSP_XML {
 public:
  XSP_XML();
  virtual ~XSP_XML();
  XSP_XML(const XSP_XML&) = delete;
  XSP_XML& operator=(const XSP_XML&) = delete;

  // --- Building and parsing --------------------------------------------
  // Parses length bytes of text into the document: 0, or 6 with the reason
  // in getParseError(). Elements read before an error stay in the tree.
  int parseMessage(const char* text, size_t length);
  // The same for a file the gateway keeps: a document type declaration may
  // stand in it (its external subset is never read), but an entity
  // declaration is refused.
  int parseStoredFile(const char* text, size_t length);
  // Text of the last parse error, or null.
  const char* getParseError() const { return parseError; }
  static int initializeXML();

  // expat handlers; the document is the user data.
  static void startXMLElement(void* userData, const char* name, const char** attributes);
  static void endXMLElement(void* userData, const char* name);
  static void XMLCharDataHandler(void* userData, const char* characters, int length);
  // The same steps feeding a copy (dupTree).
  static void startXMLElement(void* userData, const char* name, LinkedList* attributes);
  static void XMLNativeCharDataHandler(void* userData, const char* characters, int length);

  // The steps the handlers run. addElement returns 0, or 7 without memory.
  int addElement(const char* name, const char** attributes);
  int addElement(const char* name, LinkedList* attributes);
  void closeElement();
  int setElementValue(const char* characters, int length);
  int setNativeElementValue(const char* characters, int length);
  void setRootName(const char* name);
  const char* getRootName() const { return rootName; }
  void setXMLLength(int length) { xmlLength = length; }
  int getXMLLength() const { return xmlLength; }

  // --- Looking up -------------------------------------------------------
  // The first element named name (case-sensitive, document order) whose
  // parent is parent (XSP_XML_ANY_PARENT: anywhere; null: root level).
  // With value requested, an element without text gives 5. value, length
  // and tagname may be null.
  int getElementValue(const char* name, char** value = nullptr, int* length = nullptr,
                      char** tagname = nullptr, XSP_DOMNode* parent = XSP_XML_ANY_PARENT);
  // False when no element of the document is named name (length bytes):
  // a quick answer for names a document does not hold. True says only
  // that one may be.
  bool mayHold(const char* name, size_t length) const { return mayHoldName(name, length); }
  int testElement(const char* name);
  int testElementImmediate(const char* name);
  int getNodeValue(XSP_DOMNode* node, char** value, int* length);
  int getNodeValue(char** value, int* length);
  int getNodeTagname(char** name);
  int getAttribute(const char* name, char** value);
  int getAttributeList();
  int getNextAttribute(char** name, char** value);

  // Arrays of like elements: getArray collects the children named name of
  // the parent of the first element named name (the root-level elements of
  // that name when the first one is itself at root level);
  // getArrayImmediate those of parent (currentNode when null; 5 when both
  // are null). currentNode becomes the first of them; nextNode() moves on
  // (5 at the end, and at every call after it).
  int getArray(const char* name, int* count);
  int getArrayImmediate(const char* name, int* count, XSP_DOMNode* parent);
  int nextNode();

  XSP_DOMNode* getFirstChild();
  XSP_DOMNode* getNextChild();
  // Move openNode to its next child (7 when none) or its parent (8).
  int getChild();
  int getParent();
  void resetCurrentNode() { currentNode = nullptr; }
  XSP_DOMNode* getCurrentNode() const { return currentNode; }
  XSP_DOMNode* getRoot() const { return root; }

  // --- Copying and writing out -----------------------------------------
  // A new document, owned by this one, holding a copy of node's subtree
  // (currentNode's when null). Null when there is nothing to copy or no
  // memory.
  XSP_XML* createFragment(XSP_DOMNode* node = nullptr);
  XSP_XML* createChildFragment();
  // Copies node's subtree into target. 0; 5 without target or node; 7
  // without memory.
  int dupTree(XSP_XML* target, XSP_DOMNode* node);

  // Writes node's subtree as XML text into the document's extraction
  // buffer; text and length receive it (length without the NUL).
  int extractMessage(XSP_DOMNode* node, char** text, int* length);
  int extractChildNodeXML(char** text, int* length);
  int extractDocumentXML(char** text, int* length);
  // Writing steps; each advances the write position past what it wrote.
  // The position must have room for writtenLength(node) bytes.
  void buildXML(XSP_DOMNode* node, char** position);
  void insertTagname(XSP_DOMNode* node, char** position);
  void insertNodeValue(XSP_DOMNode* node, char** position, int leadingSpace);
  // Bytes buildXML writes for node's subtree (no NUL).
  static size_t writtenLength(XSP_DOMNode* node);

 private:
  void recordParseError(const char* text);
  void recordExpatError();
  // Stops the running parse with a reason of ours (a refused construct or
  // a bound reached); the reason becomes the parse error text.
  void refuse(const char* reason);
  static void doctypeStart(void* userData, const char* name, const char* systemId,
                           const char* publicId, int hasInternalSubset);
  static void entityDeclaration(void* userData, const char* name, int isParameterEntity, const char* value,
                                int valueLength, const char* base, const char* systemId, const char* publicId,
                                const char* notationName);
  int parse(const char* text, size_t length, bool storedFile);
  int appendNode(XSP_DOMNode* node);
  void clearArray();

  XSP_DOMNode* root;
  XSP_DOMNode* lastNode;
  XSP_DOMNode* openNode;
  XSP_DOMNode* currentNode;
  XSP_DOMNode* arrayParent;
  XSP_DOMNode* childParent;
  char* rootName;
  // The tree's memory; it outlives every element (they are destroyed from
  // the chain of elements first).
  XSP_XMLArena arena;
  // Every element in the order made, chained through the elements
  // themselves (nextInDocument): nothing is allocated to list them.
  XSP_DOMNode* firstMade = nullptr;
  XSP_DOMNode* lastMade = nullptr;
  LinkedList fragments;
  LinkedList array;
  LinkedListIter* arrayCursor;
  char* extractBuffer;
  char* parseError;
  int xmlLength;

  // Parse bookkeeping.
  void* parser;           // the running expat parser, null outside parseMessage
  char* refusal;          // why the running parse was stopped by us, or null
  int openDepth;          // elements open right now
  long nodeCount;         // elements in the document
  long maxDepth;
  long maxAttributes;
  long maxNodes;
  bool arrayEnded;        // nextNode() has passed the last element
  // Blanks without a line break that came after some of lastNode's text:
  // kept only if more text of the same run follows (a blank between two
  // references, as in "&lt;a&gt; &amp; b").
  std::string heldBlanks;
  bool blanksIndent = false;  // a line break came since lastNode's last text
  // One bit for each name key (XSP_XML::nameKey) of the elements in nodes:
  // most look-ups ask for an element the document does not have, and a
  // name whose bit is clear is known absent without walking the elements.
  uint64_t elementNameKeys = 0;
  // False when no element of the document has that name.
  bool mayHoldName(const char* name, size_t length) const {
    return name && ((elementNameKeys >> nameKey(name, length)) & 1u);
  }

 public:
  // The key of a name of length bytes (at most INT16_MAX counted, as an
  // element records it), 0 to 63; equal names have equal keys. Inline: a
  // request's parse asks for it for every element made and every name
  // looked up.
  static unsigned nameKey(const char* name, size_t length) {
    if (length > static_cast<size_t>(INT16_MAX)) length = INT16_MAX;
    if (length == 0) return 0;
    const unsigned first = static_cast<unsigned char>(name[0]);
    const unsigned last = static_cast<unsigned char>(name[length - 1]);
    return (static_cast<unsigned>(length) * 7u + first * 3u + last * 5u) & 63u;
  }
};

// Destroy callbacks of the document's lists; each ignores null.
extern "C" {
void xmlElementDestructor(void* element);
void xmlFragmentDestructor(void* fragment);
void xmlAttributeDestructor(void* attribute);
}
