#include "foundation/xml/xml_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace.h"
#include "tests/support/scoped_env.h"

namespace {

int parse(XSP_XML& doc, const std::string& text) { return doc.parseMessage(text.data(), text.size()); }

std::string value(XSP_XML& doc, const char* name, XSP_DOMNode* parent = XSP_XML_ANY_PARENT) {
  char* v = nullptr;
  int n = -1;
  if (doc.getElementValue(name, &v, &n, nullptr, parent) != 0) return "<none>";
  EXPECT_EQ(strlen(v), static_cast<size_t>(n));
  return std::string(v, n);
}

std::string written(XSP_XML& doc, XSP_DOMNode* node) {
  char* text = nullptr;
  int n = -1;
  EXPECT_EQ(doc.extractMessage(node, &text, &n), 0);
  return text ? std::string(text, n) : std::string();
}

std::string error(XSP_XML& doc) { return doc.getParseError() ? doc.getParseError() : ""; }

// Sets a bound for the documents made while it lives; the documents made
// after it ends have the bound from before again.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : setting_(name, value) { XSP_XmlLimitsChanged(); }

 private:
  // Members end in reverse order: the variable is restored first.
  struct ReadAgain {
    ~ReadAgain() { XSP_XmlLimitsChanged(); }
  } readAgain_;
  xsp_test::ScopedEnv setting_;
};

const char* kSample = "<a>\n  <b>1</b>\n  <b>2</b>\n  <c x=\"y\">3</c>\n</a>";

TEST(XmlQueries, ValuesArraysAndAttributesOfTheSampleDocument) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, kSample), 0);
  ASSERT_NE(doc.getRoot(), nullptr);
  EXPECT_STREQ(doc.getRoot()->getName(), "a");
  EXPECT_STREQ(doc.getRootName(), "a");
  EXPECT_EQ(doc.getRoot()->getValue(), nullptr) << "indentation is no value";
  EXPECT_EQ(value(doc, "b"), "1");

  int count = -1;
  ASSERT_EQ(doc.getArray("b", &count), 0);
  EXPECT_EQ(count, 2);
  char* v = nullptr;
  int n = 0;
  ASSERT_EQ(doc.getNodeValue(&v, &n), 0);
  EXPECT_STREQ(v, "1");
  ASSERT_EQ(doc.nextNode(), 0);
  ASSERT_EQ(doc.getNodeValue(&v, &n), 0);
  EXPECT_STREQ(v, "2");
  // Past the end the walk stays at its end instead of starting over.
  EXPECT_EQ(doc.nextNode(), 5);
  EXPECT_EQ(doc.getCurrentNode(), nullptr);
  EXPECT_EQ(doc.nextNode(), 5);
  EXPECT_EQ(doc.getCurrentNode(), nullptr);

  EXPECT_EQ(value(doc, "c"), "3");
  ASSERT_EQ(doc.getAttribute("x", &v), 0);
  EXPECT_STREQ(v, "y");
  EXPECT_EQ(doc.getAttribute("X", &v), 5) << "attribute names are case-sensitive";
  EXPECT_EQ(doc.getAttributeList(), 0);
  char* an = nullptr;
  ASSERT_EQ(doc.getNextAttribute(&an, &v), 0);
  EXPECT_STREQ(an, "x");
  EXPECT_EQ(doc.getNextAttribute(&an, &v), 5);
  EXPECT_EQ(doc.getNextAttribute(&an, &v), 5);

  EXPECT_EQ(doc.testElement("B"), 5) << "element names are case-sensitive";
  doc.resetCurrentNode();
  EXPECT_EQ(doc.getAttribute("x", &v), 5);
  EXPECT_EQ(doc.getAttributeList(), 5);
  EXPECT_EQ(doc.getNodeTagname(&an), 5);
}

TEST(XmlQueries, TextJoinsTheElementMostRecentlyStarted) {
  struct Case {
    const char* text;
    const char* element;
    const char* expected;
  } cases[] = {
      {"<a><b>x</b>y</a>", "b", "xy"},            // text after a child's end tag joins the child
      {"<a><b>x</b>y</a>", "a", "<none>"},
      {"<a>one\ntwo</a>", "a", "onetwo"},          // line breaks are dropped
      {"<a>one\r\ntwo</a>", "a", "onetwo"},
      {"<a>one two</a>", "a", "one two"},          // spaces inside a line stay
      {"<a> \t\n </a>", "a", "<none>"},            // blanks only: no value
      {"<a>&lt;&amp;&gt;&quot;&apos;</a>", "a", "<&>\"'"},
      {"<a>&lt;/s&gt; &amp; co</a>", "a", "</s> & co"},  // a blank between references stays
      {"<a>x &amp;  \t&lt;</a>", "a", "x &  \t<"},
      {"<a>&amp; </a>", "a", "&"},                // trailing blanks after a reference go
      {"<a>&amp;\n  &lt;</a>", "a", "&<"},       // a line break between them still drops
      {"<a>x&#65;y</a>", "a", "xAy"},
      {"<a><![CDATA[<raw>]]></a>", "a", "<raw>"},
      {"<?xml version=\"1.0\"?><!-- c --><a><?pi x?>v</a>", "a", "v"},
  };
  for (const Case& c : cases) {
    XSP_XML doc;
    ASSERT_EQ(parse(doc, c.text), 0) << c.text;
    EXPECT_EQ(value(doc, c.element), c.expected) << c.text;
  }
}

TEST(XmlQueries, OnlyTheFirstElementOfANameCountsAndParentsSelect) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<r><b/><b>later</b><s><k>inner</k></s><k>outer</k></r>"), 0);
  EXPECT_EQ(value(doc, "b"), "<none>") << "the first b is empty, the later one is not consulted";
  char* tag = nullptr;
  char* v = nullptr;
  EXPECT_EQ(doc.getElementValue("b", &v, nullptr, &tag, XSP_XML_ANY_PARENT), 5);
  EXPECT_STREQ(tag, "b") << "the tag name is handed out even when the value is missing";
  EXPECT_EQ(doc.testElement("b"), 0);

  EXPECT_EQ(value(doc, "k"), "inner");
  EXPECT_EQ(value(doc, "k", doc.getRoot()), "outer");
  EXPECT_EQ(value(doc, "k", nullptr), "<none>") << "a null parent matches root-level elements only";
  EXPECT_EQ(doc.getElementValue("r", nullptr, nullptr, nullptr, nullptr), 0);

  // testElementImmediate looks among currentNode's children.
  ASSERT_EQ(doc.testElement("s"), 0);
  EXPECT_EQ(doc.testElementImmediate("k"), 0);
  EXPECT_EQ(value(doc, "k", doc.getCurrentNode()->getParent()), "inner");
  ASSERT_EQ(doc.testElement("s"), 0);
  EXPECT_EQ(doc.testElementImmediate("b"), 5);
}

TEST(XmlQueries, ArraysTakeTheChildrenOfTheFirstMatchsParent) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<r><p><i>1</i><x/><i>2</i></p><q><i>3</i><i>4</i><i>5</i></q></r>"), 0);
  int count = -1;
  ASSERT_EQ(doc.getArray("i", &count), 0);
  EXPECT_EQ(count, 2);
  std::vector<std::string> seen;
  do {
    char* v;
    int n;
    if (doc.getNodeValue(&v, &n) == 0) seen.push_back(v);
  } while (doc.nextNode() == 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));

  EXPECT_EQ(doc.getArray("missing", &count), 5);
  EXPECT_EQ(count, 0);

  // Immediate arrays: children of the given parent, or of currentNode.
  ASSERT_EQ(doc.testElement("q"), 0);
  ASSERT_EQ(doc.getArrayImmediate("i", &count, nullptr), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(doc.getArrayImmediate("i", &count, doc.getRoot()), 5);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(doc.getCurrentNode(), nullptr);
  doc.resetCurrentNode();
  EXPECT_EQ(doc.getArrayImmediate("i", &count, nullptr), 5) << "no parent and no current element";

  // A root-level first match: the array is the root-level elements.
  ASSERT_EQ(doc.getArray("r", &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(doc.getCurrentNode(), doc.getRoot());
}

TEST(XmlQueries, ChildWalksAndTheOpenNodeCursor) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<r><a>1</a><b>2</b><c>3</c></r>"), 0);
  // With no current element the walk starts at the root.
  EXPECT_EQ(doc.getFirstChild(), doc.getRoot());
  std::string names;
  for (XSP_DOMNode* n = doc.getFirstChild(); n; n = doc.getNextChild()) {
    names += n->getName();
    // Writing a subtree out must not disturb the walk.
    written(doc, doc.getRoot());
  }
  EXPECT_EQ(names, "abc");
  EXPECT_EQ(doc.getNextChild(), nullptr);
  EXPECT_EQ(doc.getNextChild(), nullptr) << "a finished walk stays finished";

  // getChild and getParent move the open-element cursor, using each
  // element's own child walk.
  XSP_XML walk;
  ASSERT_EQ(parse(walk, "<r><a>1</a><b>2</b></r>"), 0);
  EXPECT_EQ(walk.getParent(), 8);
  EXPECT_EQ(walk.getChild(), 0);  // to the root
  EXPECT_EQ(walk.getChild(), 0);  // to a
  EXPECT_EQ(walk.getChild(), 7);  // a has no children
  EXPECT_EQ(walk.getParent(), 0);
  EXPECT_EQ(walk.getChild(), 0);  // to b, the root's next child
  EXPECT_EQ(walk.getParent(), 0);
  EXPECT_EQ(walk.getChild(), 7);
  EXPECT_EQ(walk.getParent(), 8);
}

TEST(XmlWriting, EscapingEmptyElementsAndValueBeforeChildren) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<a>&lt;</a>", "<a>&lt;</a>"},
      {"<a><e/></a>", "<a><e></e></a>"},
      {"<a k='1 &amp; &quot;2&quot;' j=\"&apos;&lt;&gt;\">v</a>",
       "<a k=\"1 &amp; &quot;2&quot;\" j=\"&apos;&lt;&gt;\">v</a>"},
      {"<a>\n <b>x</b>\n text\n <c/>\n</a>", "<a><b>x text</b><c></c></a>"},
      {"<p:a xmlns:p=\"urn:x\"><p:b>\"q\"</p:b></p:a>",
       "<p:a xmlns:p=\"urn:x\"><p:b>&quot;q&quot;</p:b></p:a>"},
      {"<a>v<b>w</b></a>", "<a>v<b>w</b></a>"},
  };
  for (const Case& c : cases) {
    XSP_XML doc;
    ASSERT_EQ(parse(doc, c.text), 0) << c.text;
    char* text = nullptr;
    int n = -1;
    ASSERT_EQ(doc.extractDocumentXML(&text, &n), 0);
    EXPECT_EQ(std::string(text, n), c.expected);
    EXPECT_EQ(strlen(text), static_cast<size_t>(n));
    // What we write parses back to the same text.
    XSP_XML again;
    ASSERT_EQ(again.parseMessage(text, n), 0) << text;
    char* text2 = nullptr;
    ASSERT_EQ(again.extractDocumentXML(&text2, &n), 0);
    EXPECT_STREQ(text2, c.expected);
  }
  XSP_XML empty;
  char* text = nullptr;
  int n;
  EXPECT_EQ(empty.extractDocumentXML(&text, &n), 5);
}

TEST(XmlWriting, ChildNodeXmlAndFragments) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<r><o><t a=\"1\">v<u>w</u></t></o><leaf>z</leaf></r>"), 0);
  char* text = nullptr;
  int n;
  // No current element: the root is written.
  doc.resetCurrentNode();
  ASSERT_EQ(doc.extractChildNodeXML(&text, &n), 0);
  EXPECT_STREQ(text, "<r><o><t a=\"1\">v<u>w</u></t></o><leaf>z</leaf></r>");
  // A current element with children: its first child.
  ASSERT_EQ(doc.testElement("o"), 0);
  ASSERT_EQ(doc.extractChildNodeXML(&text, &n), 0);
  EXPECT_STREQ(text, "<t a=\"1\">v<u>w</u></t>");
  // Without children: the element itself.
  ASSERT_EQ(doc.testElement("leaf"), 0);
  ASSERT_EQ(doc.extractChildNodeXML(&text, &n), 0);
  EXPECT_STREQ(text, "<leaf>z</leaf>");

  ASSERT_EQ(doc.testElement("o"), 0);
  XSP_XML* fragment = doc.createChildFragment();
  ASSERT_NE(fragment, nullptr);
  EXPECT_STREQ(fragment->getRootName(), "t");
  EXPECT_EQ(fragment->getXMLLength(), doc.getXMLLength());
  ASSERT_EQ(fragment->extractDocumentXML(&text, &n), 0);
  EXPECT_STREQ(text, "<t a=\"1\">v<u>w</u></t>");
  EXPECT_EQ(fragment->getRoot()->getParent(), nullptr);
  ASSERT_EQ(fragment->getElementValue("t", nullptr, nullptr, nullptr, nullptr), 0);
  char* v;
  ASSERT_EQ(fragment->getAttribute("a", &v), 0);
  EXPECT_STREQ(v, "1");
  // A fragment of a fragment, all owned by their makers.
  XSP_XML* inner = fragment->createFragment(fragment->getRoot()->getFirstChild());
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->extractDocumentXML(&text, &n), 0);
  EXPECT_STREQ(text, "<u>w</u>");
  doc.resetCurrentNode();
  EXPECT_EQ(doc.createFragment(nullptr), nullptr);
}

TEST(XmlParsing, MalformedAndUnclosedTextsAreParseErrors) {
  const std::regex expatForm("^[0-9]+:[0-9]+: .+\n$");
  struct Case {
    const char* text;
    const char* expected;  // exact error, or null for expat's own form
  } cases[] = {
      {"<a><b>", "no ending tag for tag name \"b\""},
      {"<a>text", "no ending tag for tag name \"a\""},
      {"<a></b>", nullptr},
      {"<a x=1/>", nullptr},
      {"<a>&undefined;</a>", nullptr},
      {"<a/><b/>", nullptr},
      {"plain text", nullptr},
      {"<a>\x01</a>", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    XSP_XML doc;
    EXPECT_EQ(parse(doc, c.text), 6) << c.text;
    if (c.expected)
      EXPECT_EQ(error(doc), c.expected) << c.text;
    else
      EXPECT_TRUE(std::regex_match(error(doc), expatForm)) << c.text << " -> " << error(doc);
  }
  // What was read before the error stays.
  XSP_XML doc;
  EXPECT_EQ(parse(doc, "<a><b>x</b><c>"), 6);
  EXPECT_EQ(value(doc, "b"), "x");
  EXPECT_EQ(doc.testElement("c"), 0);
  EXPECT_EQ(doc.parseMessage(nullptr, 5), 6);

  // A long element name does not overrun the error text.
  std::string name(5000, 'n');
  XSP_XML longName;
  EXPECT_EQ(parse(longName, "<" + name + ">"), 6);
  EXPECT_LT(error(longName).size(), 512u);
  EXPECT_EQ(error(longName).rfind("no ending tag for tag name \"nnn", 0), 0u);
}

TEST(XmlParsing, SecondParseAddsRootLevelElements) {
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<a><v>1</v></a>"), 0);
  ASSERT_EQ(parse(doc, "<b><v>2</v></b>"), 0);
  EXPECT_STREQ(doc.getRootName(), "a");
  EXPECT_STREQ(doc.getRoot()->getName(), "a");
  EXPECT_EQ(doc.getElementValue("b", nullptr, nullptr, nullptr, nullptr), 0);
  int count = 0;
  ASSERT_EQ(doc.getArray("v", &count), 0);
  EXPECT_EQ(count, 1);
  // An unclosed text leaves no element open for the next parse.
  EXPECT_EQ(parse(doc, "<c>"), 6);
  ASSERT_EQ(parse(doc, "<d/>"), 0);
  EXPECT_EQ(doc.getElementValue("d", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(XmlParsing, DocumentTypeDeclarationsAreRefused) {
  const char* texts[] = {
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>",
      ("<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">]><lolz>&lol2;</lolz>"),
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x\"> %p;]><a/>",
  };
  for (const char* t : texts) {
    XSP_XML doc;
    EXPECT_EQ(parse(doc, t), 6) << t;
    EXPECT_NE(error(doc).find("document type declarations are not allowed"), std::string::npos) << error(doc);
    EXPECT_EQ(doc.getRoot(), nullptr) << t;
  }
}

// Documents parsed one after another on a thread share its expat parser:
// nothing of one (a stop half-way, a refusal, an encoding, an open
// element) may reach the next.
TEST(XmlParsing, EachDocumentStartsFromACleanParser) {
  struct Step {
    std::string text;
    bool stored;
    int result;
    const char* value;  // the value of <v>, when the parse succeeds
  } steps[] = {
      {"<a><v>1</v><b>", false, 6, nullptr},
      {"<a><v>2</v></a>", false, 0, "2"},
      {"<!DOCTYPE a><a><v>3</v></a>", false, 6, nullptr},
      {"<!DOCTYPE a><a><v>4</v></a>", true, 0, "4"},
      {"<!DOCTYPE a><a><v>5</v></a>", false, 6, nullptr},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><v>\xe9</v></a>", false, 0, "\xc3\xa9"},
      {"<a><v>\xc3\xa9</v></a>", false, 0, "\xc3\xa9"},
      {"<a><v>" + std::string(400 * 1024, 'x') + "</v></a>", false, 0, nullptr},
      {"<a></b>", false, 6, nullptr},
      {"<a><v>6</v></a>", false, 0, "6"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text.substr(0, 60));
    XSP_XML doc;
    int rc = s.stored ? doc.parseStoredFile(s.text.data(), s.text.size()) : parse(doc, s.text);
    EXPECT_EQ(rc, s.result) << error(doc);
    if (s.value) {
      EXPECT_EQ(value(doc, "v"), s.value);
    }
  }
}

// A file the gateway keeps may name its document type; what makes a
// declaration dangerous, an entity, is still refused, and nothing outside
// the text is ever read.
TEST(XmlParsing, StoredFilesMayNameTheirDocumentTypeButDeclareNoEntity) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"<!DOCTYPE ENTERPRISE>\n<ENTERPRISE><HUB/></ENTERPRISE>", true},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE ENTERPRISE SYSTEM \"file:///etc/passwd\"><ENTERPRISE><HUB/></ENTERPRISE>", true},
      {"<!DOCTYPE ENTERPRISE [<!ELEMENT ENTERPRISE ANY>]><ENTERPRISE><HUB/></ENTERPRISE>", true},
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", false},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>", false},
      {"<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;&lol;\">]><lolz>&lol1;</lolz>", false},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x\"> %p;]><a/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XSP_XML stored;
    int rc = stored.parseStoredFile(c.text, strlen(c.text));
    if (c.accepted) {
      EXPECT_EQ(rc, 0) << error(stored);
      int count = 0;
      EXPECT_EQ(stored.getArray("HUB", &count), 0);
      EXPECT_EQ(count, 1);
    } else {
      EXPECT_EQ(rc, 6);
      EXPECT_NE(error(stored).find("entity declarations are not allowed"), std::string::npos) << error(stored);
    }
    // What a client sends never carries one.
    XSP_XML message;
    EXPECT_EQ(parse(message, c.text), 6);
  }
}

TEST(XmlParsing, DeepNestingIsBoundedAndNeverRecurses) {
  auto nested = [](int depth, bool closed) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<d>";
    s += "x";
    if (closed)
      for (int i = 0; i < depth; ++i) s += "</d>";
    return s;
  };
  {
    XSP_XML doc;
    EXPECT_EQ(parse(doc, nested(200000, true)), 6);
    EXPECT_NE(error(doc).find("elements nested deeper than 1000"), std::string::npos) << error(doc);
  }
  {
    ScopedSetting depth("XSP_XML_MAX_DEPTH", "10");
    XSP_XML ok;
    EXPECT_EQ(parse(ok, nested(10, true)), 0);
    XSP_XML refused;
    EXPECT_EQ(parse(refused, nested(11, true)), 6);
    EXPECT_NE(error(refused).find("nested deeper than 10"), std::string::npos);
  }
  // Within a raised bound a very deep tree is copied, written and destroyed
  // without exhausting the stack.
  ScopedSetting depth("XSP_XML_MAX_DEPTH", "100000");
  const int levels = 60000;
  XSP_XML doc;
  ASSERT_EQ(parse(doc, nested(levels, true)), 0) << error(doc);
  char* text = nullptr;
  int n = 0;
  ASSERT_EQ(doc.extractDocumentXML(&text, &n), 0);
  EXPECT_EQ(n, levels * 7 + 1);
  XSP_XML* copy = doc.createFragment(doc.getRoot());
  ASSERT_NE(copy, nullptr);
  char* copied = nullptr;
  ASSERT_EQ(copy->extractDocumentXML(&copied, &n), 0);
  EXPECT_EQ(std::string(copied), std::string(text));
}

TEST(XmlParsing, AttributeAndElementCountsAreBounded) {
  auto withAttributes = [](int count) {
    std::string s = "<a";
    for (int i = 0; i < count; ++i) s += " k" + std::to_string(i) + "=\"v\"";
    return s + "/>";
  };
  {
    XSP_XML ok;
    EXPECT_EQ(parse(ok, withAttributes(256)), 0);
    XSP_XML refused;
    EXPECT_EQ(parse(refused, withAttributes(257)), 6);
    EXPECT_NE(error(refused).find("more than 256 attributes"), std::string::npos) << error(refused);
  }
  auto withElements = [](int count) {
    std::string s = "<r>";
    for (int i = 1; i < count; ++i) s += "<e/>";
    return s + "</r>";
  };
  {
    XSP_XML ok;
    EXPECT_EQ(parse(ok, withElements(60000)), 0);
    XSP_XML refused;
    EXPECT_EQ(parse(refused, withElements(60001)), 6);
    EXPECT_NE(error(refused).find("more than 60000 elements"), std::string::npos) << error(refused);
  }
  {
    // The element bound holds across parses into one document, and a
    // setting above what the lists can count is held to their ceiling.
    ScopedSetting nodes("XSP_XML_MAX_NODES", "3");
    XSP_XML doc;
    EXPECT_EQ(parse(doc, "<a><b/></a>"), 0);
    EXPECT_EQ(parse(doc, "<c/>"), 0);
    EXPECT_EQ(parse(doc, "<d/>"), 6);
  }
  {
    ScopedSetting nodes("XSP_XML_MAX_NODES", "1000000");
    XSP_XML doc;
    EXPECT_EQ(parse(doc, withElements(70000)), 6);
  }
}

TEST(XmlParsing, ReusedParsersOnManyThreadsReadEveryDocumentOfItsOwnNames) {
  // Each thread's parser is reset between documents and gets the blocks of
  // the last document's names back for the next one's: documents whose
  // names, attributes and prefixes differ each time, some with more names
  // than the thread keeps blocks for and long names that grow a block, come
  // out whole; the threads then end and leave nothing allocated (ASan).
  auto document = [](int thread, int round) {
    std::string names = "p" + std::to_string(round % 3) + ":r";
    std::string s = "<" + names + " xmlns:p" + std::to_string(round % 3) + "=\"urn:x\">";
    const int count = round % 4 == 0 ? 400 : 5;
    for (int i = 0; i < count; ++i) {
      std::string name = "e" + std::to_string(thread) + "_" + std::to_string(round) + "_" + std::to_string(i);
      if (i % 7 == 0) name += std::string(200, 'x');
      s += "<" + name + " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\">" + std::to_string(i) + "</" +
           name + ">";
    }
    return s + "</" + names + ">";
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        XSP_XML doc;
        if (parse(doc, document(t, round)) != 0) {
          ++wrong;
          continue;
        }
        std::string last = "e" + std::to_string(t) + "_" + std::to_string(round) + "_4";
        if (value(doc, last.c_str()) != "4") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(XmlParsing, ManySmallPiecesBuildOneValue) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "&amp;";
  XSP_XML doc;
  ASSERT_EQ(parse(doc, "<a>" + body + "</a>"), 0);
  char* v;
  int n;
  ASSERT_EQ(doc.getElementValue("a", &v, &n, nullptr, XSP_XML_ANY_PARENT), 0);
  EXPECT_EQ(n, 100000);
  EXPECT_EQ(std::string(v, n), std::string(100000, '&'));
}

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* line, void*) {
  std::lock_guard<std::mutex> g(gLinesMutex);
  gLines.push_back(line);
}

TEST(XmlParsing, FlowTraceShowsValuesButNeverPasswords) {
  unsigned saved = TRC1_GetMask();
  TRC1_SetSink(captureLine, nullptr);
  TRC1_SetMask(0x90);
  {
    XSP_XML doc;
    ASSERT_EQ(parse(doc, "<r><userid>bob</userid><password>s3cret</password></r>"), 0);
    EXPECT_EQ(value(doc, "password"), "s3cret");
  }
  TRC1_SetMask(saved);
  TRC1_SetSink(nullptr, nullptr);
  bool sawUser = false;
  for (const std::string& l : gLines) {
    EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    if (l.find("\"userid\" set to \"bob\"") != std::string::npos) sawUser = true;
  }
  EXPECT_TRUE(sawUser);
}

// A document's elements, names, attributes and values share its memory
// blocks: small and large texts side by side, elements spread over many
// blocks, several documents alive at once and documents destroyed on
// another thread than the one that parsed them all keep their texts.
TEST(XmlParsing, DocumentsKeepTheirTextsAcrossMemoryBlocks) {
  const std::string big(20000, 'v');
  std::string text = "<root big=\"" + big + "\">";
  for (int i = 0; i < 500; ++i)
    text += "<item n=\"" + std::to_string(i) + "\">value " + std::to_string(i) + "&amp;more</item>";
  text += "<tail>" + big + "</tail></root>";
  auto check = [&](XSP_XML& doc) {
    int count = 0;
    ASSERT_EQ(doc.getArray("item", &count), 0);
    ASSERT_EQ(count, 500);
    for (int i = 0; i < 500; ++i) {
      char* v = nullptr;
      int n = 0;
      ASSERT_EQ(doc.getNodeValue(&v, &n), 0);
      EXPECT_EQ(std::string(v, n), "value " + std::to_string(i) + "&more");
      ASSERT_EQ(doc.getAttribute("n", &v), 0);
      EXPECT_EQ(std::string(v), std::to_string(i));
      doc.nextNode();
    }
    EXPECT_EQ(value(doc, "tail"), big);
    ASSERT_EQ(doc.getElementValue("root"), 0);
    char* attribute = nullptr;
    ASSERT_EQ(doc.getAttribute("big", &attribute), 0);
    EXPECT_EQ(std::string(attribute), big);
    EXPECT_STREQ(doc.getRootName(), "root");
  };
  auto* first = new XSP_XML();
  ASSERT_EQ(parse(*first, text), 0);
  XSP_XML second;
  ASSERT_EQ(parse(second, "<a><b x=\"1\">2</b></a>"), 0);
  check(*first);
  XSP_XML* fragment = first->createFragment(first->getRoot());
  ASSERT_NE(fragment, nullptr);
  check(*fragment);
  std::thread other([first] { delete first; });
  other.join();
  EXPECT_EQ(value(second, "b"), "2");
  XSP_XML third;
  ASSERT_EQ(parse(third, text), 0);
  check(third);
}

}  // namespace
