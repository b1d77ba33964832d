// Parses arbitrary bytes into a document, then runs the queries, copies and
// writers over whatever tree came out, and checks that what is written
// parses again and, from then on, writes back unchanged (the first writing
// may still change an attribute's line breaks, which parsing turns into
// spaces).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/xml/xml_document.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Small bounds so that the fuzzer reaches them.
  setenv("XSP_XML_MAX_DEPTH", "64", 1);
  setenv("XSP_XML_MAX_ATTRIBUTES", "16", 1);
  setenv("XSP_XML_MAX_NODES", "2000", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XSP_XML doc;
  int rc = doc.parseMessage(reinterpret_cast<const char*>(data), size);
  if (rc != 0 && rc != 6) abort();
  if (rc == 6 && doc.getParseError() && strlen(doc.getParseError()) >= 512) abort();

  char* text = nullptr;
  int length = 0;
  if (doc.extractDocumentXML(&text, &length) == 0) {
    if (strlen(text) != static_cast<size_t>(length)) abort();
    std::string first(text, length);
    if (rc == 0) {
      XSP_XML again;
      if (again.parseMessage(first.data(), first.size()) != 0) abort();
      char* second = nullptr;
      int n = 0;
      if (again.extractDocumentXML(&second, &n) != 0) abort();
      std::string secondText(second, n);
      XSP_XML third;
      if (third.parseMessage(secondText.data(), secondText.size()) != 0) abort();
      char* thirdText = nullptr;
      if (third.extractDocumentXML(&thirdText, &n) != 0 || secondText != std::string(thirdText, n)) abort();
    }
  }

  // Queries driven by the root's name and its first child's.
  const char* rootName = doc.getRootName();
  if (rootName) {
    std::string name(rootName);
    int count = 0;
    doc.getArray(name.c_str(), &count);
    while (doc.nextNode() == 0) {
    }
    char* v;
    int n;
    doc.getElementValue(name.c_str(), &v, &n, nullptr, XSP_XML_ANY_PARENT);
    doc.resetCurrentNode();
    for (XSP_DOMNode* c = doc.getFirstChild(); c; c = doc.getNextChild()) {
      doc.getAttributeList();
      char* an;
      while (doc.getNextAttribute(&an, &v) == 0) {
      }
      doc.extractChildNodeXML(&text, &length);
      XSP_XML* fragment = doc.createFragment(nullptr);
      if (fragment) fragment->extractDocumentXML(&text, &length);
    }
  }
  return 0;
}
