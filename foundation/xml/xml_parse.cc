// The document itself: construction, parsing with expat and the building
// steps the expat handlers run.
#include <expat.h>
#include <sys/random.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/string_util.h"
#include "foundation/xml/expat_memory.h"
#include "foundation/xml/xml_document.h"
#include "platform/osl.h"
#include "platform/status.h"
#include "platform/setting_ranges.h"
#include "platform/trace.h"

namespace {

// LinkedList keeps a 16-bit count, so one document never holds more
// elements than that count can hold (the ceiling of XSP_XML_MAX_NODES).
static_assert(xsp_ranges::kXmlMaxNodes.high <= 65535, "more nodes than a list can count");
constexpr size_t kParseErrorSize = 512;

long boundSetting(const XSP_SettingRange& range, long fallback) {
  const long ceiling = long(range.high);
  long v = OSL1_GetEnvLong(range.name, fallback);
  if (v <= 0) v = fallback;
  if (v > ceiling) v = ceiling;
  return v;
}

// The document bounds, read from the environment once per thread rather
// than for every document (a lookup in the environment is a walk over all
// of it); XSP_XmlLimitsChanged makes every thread read them again.
std::atomic<unsigned> gLimitsGeneration{1};

struct DocumentLimits {
  unsigned generation = 0;
  long depth = XSP_XML_DEFAULT_MAX_DEPTH;
  long attributes = XSP_XML_DEFAULT_MAX_ATTRIBUTES;
  long nodes = XSP_XML_DEFAULT_MAX_NODES;
};

const DocumentLimits& CurrentLimits() {
  thread_local DocumentLimits limits;
  const unsigned generation = gLimitsGeneration.load(std::memory_order_acquire);
  if (limits.generation != generation) {
    limits.depth = boundSetting(xsp_ranges::kXmlMaxDepth, XSP_XML_DEFAULT_MAX_DEPTH);
    limits.attributes = boundSetting(xsp_ranges::kXmlMaxAttributes, XSP_XML_DEFAULT_MAX_ATTRIBUTES);
    limits.nodes = boundSetting(xsp_ranges::kXmlMaxNodes, XSP_XML_DEFAULT_MAX_NODES);
    limits.generation = generation;
  }
  return limits;
}

// The secret that seeds expat's name hashes on this thread. expat draws a
// new one from the kernel for every document it starts unless it is given
// one: a system call per request. One random draw per thread keeps the
// hashes unpredictable to a client; 0 (the draw failed) leaves the draw to
// expat.
unsigned long ThreadHashSalt() {
  thread_local const unsigned long salt = [] {
    unsigned long value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
    return value;
  }();
  return salt;
}

XML_Parser Salted(XML_Parser parser) {
  if (parser) {
    if (unsigned long salt = ThreadHashSalt()) XML_SetHashSalt(parser, salt);
  }
  return parser;
}

// One expat parser per thread, reset between documents: creating a parser
// builds its hash tables and buffers afresh, a large share of the cost of
// a small request. A parse that finds the thread's parser busy (a handler
// of one document parsing another) makes a parser of its own.
class ThreadParser {
 public:
  ThreadParser() = default;
  ~ThreadParser() {
    if (parser) XML_ParserFree(parser);
    XSP_ReleaseExpatMemory();
  }
  ThreadParser(const ThreadParser&) = delete;
  ThreadParser& operator=(const ThreadParser&) = delete;

  // A parser ready for a new document, or null without memory.
  XML_Parser acquire() {
    if (busy) return Salted(create());
    if (!parser) {
      parser = create();
    } else if (!XML_ParserReset(parser, nullptr)) {
      XML_ParserFree(parser);
      parser = create();
    }
    if (parser) busy = true;
    return Salted(parser);
  }
  void release(XML_Parser p) {
    if (p != parser) {
      XML_ParserFree(p);
      return;
    }
    busy = false;
    // A document that made expat grow its buffers far beyond a request's
    // size would keep them for the thread's life; such a parser is dropped.
    if (retainedBytes > kRetainLimit) {
      XML_ParserFree(parser);
      parser = nullptr;
    }
    retainedBytes = 0;
  }
  void noteLength(XML_Parser p, size_t length) {
    if (p == parser) retainedBytes = length;
  }

 private:
  // The small blocks of a reset parser's name tables are kept on the thread
  // for the next document (expat_memory.h).
  static XML_Parser create() { return XML_ParserCreate_MM(nullptr, XSP_ExpatMemory(), nullptr); }

  static constexpr size_t kRetainLimit = 256 * 1024;
  XML_Parser parser = nullptr;
  size_t retainedBytes = 0;
  bool busy = false;
};

thread_local ThreadParser tParser;

bool holdsLineBreak(const char* s, int length) {
  return memchr(s, '\n', static_cast<size_t>(length)) != nullptr || memchr(s, '\r', static_cast<size_t>(length)) != nullptr;
}

bool allBlank(const char* s, int length) {
  for (int i = 0; i < length; ++i) {
    char c = s[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

extern "C" void xmlFragmentDestructor(void* fragment) {
  delete static_cast<XSP_XML*>(fragment);
}

XSP_XML::XSP_XML()
    : root(nullptr),
      lastNode(nullptr),
      openNode(nullptr),
      currentNode(nullptr),
      arrayParent(nullptr),
      childParent(nullptr),
      rootName(nullptr),
      fragments(nullptr, xmlFragmentDestructor),
      array(nullptr, nullptr),
      arrayCursor(nullptr),
      extractBuffer(nullptr),
      parseError(nullptr),
      xmlLength(0),
      parser(nullptr),
      refusal(nullptr),
      openDepth(0),
      nodeCount(0),
      maxDepth(XSP_XML_DEFAULT_MAX_DEPTH),
      maxAttributes(XSP_XML_DEFAULT_MAX_ATTRIBUTES),
      maxNodes(XSP_XML_DEFAULT_MAX_NODES),
      arrayEnded(false) {
  const DocumentLimits& limits = CurrentLimits();
  maxDepth = limits.depth;
  maxAttributes = limits.attributes;
  maxNodes = limits.nodes;
}

void XSP_XmlLimitsChanged() { gLimitsGeneration.fetch_add(1, std::memory_order_acq_rel); }

XSP_XML::~XSP_XML() {
  delete arrayCursor;
  arrayCursor = nullptr;
  // Elements are destroyed from the chain of all of them, never by
  // walking the tree, so depth costs no stack here.
  for (XSP_DOMNode* node = firstMade; node;) {
    XSP_DOMNode* next = node->nextInDocument();
    XSP_DOMNode::destroyInArena(node);
    node = next;
  }
  firstMade = lastMade = nullptr;
  fragments.Clear();
  array.Clear();
  free(extractBuffer);
  free(parseError);
  free(refusal);
}

int XSP_XML::initializeXML() { return 0; }

void XSP_XML::refuse(const char* reason) {
  if (!parser || refusal) return;
  refusal = WSQL_Strdup(reason, 0);
  if (!refusal) refusal = WSQL_Strdup("out of memory", 0);
  XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

// SOAP forbids document type declarations, and refusing them at their
// start rules out every attack that needs one (entity expansion, external
// entities, attribute defaults).
void XSP_XML::doctypeStart(void* userData, const char*, const char*, const char*, int) {
  static_cast<XSP_XML*>(userData)->refuse("document type declarations are not allowed");
}

// A stored file may name its document type, but entities are what make a
// declaration dangerous (expansion, external entities): none is accepted.
void XSP_XML::entityDeclaration(void* userData, const char*, int, const char*, int, const char*, const char*,
                                const char*, const char*) {
  static_cast<XSP_XML*>(userData)->refuse("entity declarations are not allowed");
}

void XSP_XML::recordParseError(const char* text) {
  TRC_FUNC();
  free(parseError);
  parseError = WSQL_Strdup(text, 0);
  TRC_PRINTF(TRC_ALWAYS, "%s", text);
}

void XSP_XML::recordExpatError() {
  TRC_FUNC();
  XML_Parser p = static_cast<XML_Parser>(parser);
  free(parseError);
  parseError = nullptr;
  XML_Error code = XML_GetErrorCode(p);
  const char* message = refusal ? refusal : XML_ErrorString(code);
  if (!message) {
    TRC_PRINTF(TRC_ALWAYS, "(unknown message %d)\n", (int)code);
    return;
  }
  char text[kParseErrorSize];
  snprintf(text, sizeof text, "%lu:%lu: %s\n", (unsigned long)XML_GetCurrentLineNumber(p),
           (unsigned long)XML_GetCurrentColumnNumber(p), message);
  parseError = WSQL_Strdup(text, 0);
  TRC_PRINTF(TRC_ALWAYS, "%s", text);
}

int XSP_XML::parseMessage(const char* text, size_t length) { return parse(text, length, false); }

int XSP_XML::parseStoredFile(const char* text, size_t length) { return parse(text, length, true); }

int XSP_XML::parse(const char* text, size_t length, bool storedFile) {
  TRC_FUNC();
  if (parser) {
    // A handler of this very parse cannot start another one.
    refuse("nested parse");
    return kStatusBadParameter;
  }
  if ((!text && length) || length >= static_cast<size_t>(INT_MAX)) {
    recordParseError(text ? "1:0: document too large\n" : "1:0: no document text\n");
    return kStatusBadParameter;
  }
  xmlLength = static_cast<int>(length);
  XML_Parser p = tParser.acquire();
  if (!p) {
    recordParseError("1:0: out of memory\n");
    return kStatusBadParameter;
  }
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &XSP_XML::startXMLElement, &XSP_XML::endXMLElement);
  XML_SetCharacterDataHandler(p, &XSP_XML::XMLCharDataHandler);
  if (storedFile)
    XML_SetEntityDeclHandler(p, &XSP_XML::entityDeclaration);
  else
    XML_SetStartDoctypeDeclHandler(p, &XSP_XML::doctypeStart);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  parser = p;
  free(refusal);
  refusal = nullptr;
  openDepth = 0;
  heldBlanks.clear();
  blanksIndent = false;

  int result = 0;
  tParser.noteLength(p, length);
  void* buffer = XML_GetBuffer(p, static_cast<int>(length) + 1);
  if (!buffer) {
    recordParseError("1:0: out of memory\n");
    result = kStatusBadParameter;
  } else {
    if (length) memcpy(buffer, text, length);
    static_cast<char*>(buffer)[length] = '\0';
    // Only an empty text is the final buffer: a document that ends inside
    // an element is then caught below with the element's name.
    if (XML_ParseBuffer(p, static_cast<int>(length), length == 0) == XML_STATUS_ERROR) {
      recordExpatError();
      result = kStatusBadParameter;
    } else if (openNode) {
      char message[kParseErrorSize];
      snprintf(message, sizeof message, "no ending tag for tag name \"%s\"", openNode->getName());
      recordParseError(message);
      result = kStatusBadParameter;
    }
  }
  parser = nullptr;
  tParser.release(p);
  // A later parse starts outside every element, whatever this one left.
  openNode = nullptr;
  openDepth = 0;
  return result;
}

void XSP_XML::startXMLElement(void* userData, const char* name, const char** attributes) {
  XSP_XML* doc = static_cast<XSP_XML*>(userData);
  if (doc->refusal) return;
  char reason[160];
  long attributeCount = 0;
  while (attributes && attributes[2 * attributeCount]) ++attributeCount;
  if (strlen(name) > static_cast<size_t>(INT16_MAX)) {
    doc->refuse("element name too long");
  } else if (doc->openDepth >= doc->maxDepth) {
    snprintf(reason, sizeof reason, "elements nested deeper than %ld", doc->maxDepth);
    doc->refuse(reason);
  } else if (attributeCount > doc->maxAttributes) {
    snprintf(reason, sizeof reason, "more than %ld attributes on one element", doc->maxAttributes);
    doc->refuse(reason);
  } else if (doc->nodeCount >= doc->maxNodes) {
    snprintf(reason, sizeof reason, "more than %ld elements in one document", doc->maxNodes);
    doc->refuse(reason);
  } else if (doc->addElement(name, attributes) != 0) {
    doc->refuse("out of memory");
  } else {
    ++doc->openDepth;
  }
  doc->heldBlanks.clear();
  doc->blanksIndent = false;
}

void XSP_XML::startXMLElement(void* userData, const char* name, LinkedList* attributes) {
  static_cast<XSP_XML*>(userData)->addElement(name, attributes);
}

void XSP_XML::endXMLElement(void* userData, const char*) {
  XSP_XML* doc = static_cast<XSP_XML*>(userData);
  if (doc->refusal) return;
  doc->closeElement();
  if (doc->openDepth > 0) --doc->openDepth;
  doc->heldBlanks.clear();
  doc->blanksIndent = false;
}

void XSP_XML::XMLCharDataHandler(void* userData, const char* characters, int length) {
  XSP_XML* doc = static_cast<XSP_XML*>(userData);
  if (doc->refusal) return;
  if (doc->setElementValue(characters, length) != 0) doc->refuse("out of memory");
}

void XSP_XML::XMLNativeCharDataHandler(void* userData, const char* characters, int length) {
  static_cast<XSP_XML*>(userData)->setNativeElementValue(characters, length);
}

int XSP_XML::appendNode(XSP_DOMNode* node) {
  if (!node->valid()) {
    XSP_DOMNode::destroyInArena(node);
    return kStatusNoMemory;
  }
  if (lastMade)
    lastMade->setNextInDocument(node);
  else
    firstMade = node;
  lastMade = node;
  ++nodeCount;
  if (node->getName()) elementNameKeys |= uint64_t{1} << nameKey(node->getName(), node->getNameLength());
  lastNode = node;
  if (!root) root = node;
  if (openNode) {
    if (openNode->addChild(node) != 0) return kStatusNoMemory;
    node->setParent(openNode);
  }
  openNode = node;
  return 0;
}

int XSP_XML::addElement(const char* name, const char** attributes) {
  if (!rootName) setRootName(name);
  void* memory = arena.allocate(sizeof(XSP_DOMNode));
  return memory ? appendNode(new (memory) XSP_DOMNode(name, attributes, &arena)) : 7;
}

int XSP_XML::addElement(const char* name, LinkedList* attributes) {
  if (!rootName) setRootName(name);
  void* memory = arena.allocate(sizeof(XSP_DOMNode));
  return memory ? appendNode(new (memory) XSP_DOMNode(name, attributes, &arena)) : 7;
}

void XSP_XML::closeElement() {
  if (openNode) openNode = openNode->getParent();
}

void XSP_XML::setRootName(const char* name) {
  // A name set before stays in the arena unused.
  rootName = arena.copy(name);
}

int XSP_XML::setElementValue(const char* characters, int length) {
  TRC_FUNC();
  // Blank pieces (indentation, and every line break, which expat reports
  // on its own) carry no value. Blanks inside a line that follow some text
  // are held: expat reports the text around every reference as a piece of
  // its own, and a blank between two references belongs to the value.
  if (!lastNode || !characters || length <= 0) return 0;
  if (allBlank(characters, length)) {
    if (holdsLineBreak(characters, length)) {
      // What follows a line break up to the next text is indentation.
      heldBlanks.clear();
      blanksIndent = true;
    } else if (lastNode->getValue() && !blanksIndent) {
      if (heldBlanks.size() + static_cast<size_t>(length) > UINT32_MAX) return kStatusNoMemory;
      heldBlanks.append(characters, static_cast<size_t>(length));
    }
    return 0;
  }
  blanksIndent = false;
  if (!heldBlanks.empty()) {
    if (lastNode->setValue(heldBlanks.data(), static_cast<int>(heldBlanks.size())) != 0) return kStatusNoMemory;
    heldBlanks.clear();
  }
  if (lastNode->setValue(characters, length) != 0) return kStatusNoMemory;
  if (TRC_ON(TRC_FLOW)) {
    if (WSQL_CaseCompare(lastNode->getName(), "password") == 0)
      TRC1_Printf(&trc1_point_, __LINE__, "\"%s\" set to \"xxxxxxx\" ", lastNode->getName());
    else
      TRC1_Printf(&trc1_point_, __LINE__, "\"%s\" set to \"%s\"", lastNode->getName(), lastNode->getValue());
  }
  return 0;
}

int XSP_XML::setNativeElementValue(const char* characters, int length) {
  if (!lastNode || !characters || length <= 0) return 0;
  return lastNode->setNativeValue(characters, length) == kStatusOk ? kStatusOk : kStatusNoMemory;
}
