// Envelopes as SOAP toolkits and older callers write them: prefixes bound
// to the envelope namespace, method elements in the method namespace,
// header entries, and the envelopes that are refused with their own fault.
#include <string>
#include <vector>

#include "request/soap_envelope.h"
#include "request/tests/request_test_util.h"

using namespace xsp_bits;

namespace {

// Both envelope namespaces are needed because the parser tells them apart: a request bound to
// kSoap11 is served, while one bound to kSoap12 is refused with VersionMismatch.
const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// A prefixed element such as tns:QX_Get counts as a method when its prefix resolves to this URI.
// The same name under a prefix bound to urn:other does not.
const std::string kMethodNs = "urn:xsp-gateway:soap";
// The elements carry no prefix, so they take whatever default namespace surrounds them. The object
// text is what the table column of the cases below expects back in rec.table.
const std::string kGetBody = "<QX_Get><object>OS_Process</object></QX_Get>";

// Wraps inside in an Envelope element that declares ns. For prefix "soap" the result is
// <soap:Envelope xmlns:soap="ns">inside</soap:Envelope>. With an empty prefix ns becomes the
// default namespace, so unprefixed elements inside, the method included, inherit it. The arguments
// are pasted in unescaped, and extraDeclarations must begin with a space because it follows a
// closing quote directly.
std::string envelope(const std::string& prefix, const std::string& ns, const std::string& inside,
                     const std::string& extraDeclarations = "") {
  // The colon belongs to the prefix. Adding it for an empty prefix would give the malformed name
  // ":Envelope".
  std::string p = prefix.empty() ? "" : prefix + ":";
  std::string declaration = prefix.empty() ? " xmlns=\"" + ns + "\"" : " xmlns:" + prefix + "=\"" + ns + "\"";
  return "<?xml version=\"1.0\"?><" + p + "Envelope" + declaration + extraDeclarations + ">" + inside + "</" + p +
         "Envelope>";
}

// Declares no namespace of its own, so the prefix has to be the one given to envelope(). A Body
// that resolves to another namespace is not taken as the body and the request ends in a Client
// fault.
std::string body(const std::string& prefix, const std::string& inside) {
  std::string p = prefix.empty() ? "" : prefix + ":";
  return "<" + p + "Body>" + inside + "</" + p + "Body>";
}

// Takes the same prefix as the surrounding envelope(). Empty entries give an empty Header element,
// which the case without a body uses to show that a header alone is not enough.
std::string header(const std::string& prefix, const std::string& entries) {
  std::string p = prefix.empty() ? "" : prefix + ":";
  return "<" + p + "Header>" + entries + "</" + p + "Header>";
}

// A header entry as security toolkits send it. It has no mustUnderstand attribute, so the parser
// is expected to pass over it and still find the method in the body behind it.
const char kUsernameToken[] =
    "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
    "<wsse:UsernameToken><wsse:Username>someone</wsse:Username>"
    "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordText\">secret</wsse:Password>"
    "</wsse:UsernameToken></wsse:Security>";

struct Case {
  const char* what;
  std::string text;
  int rc;
  // Compared after masking with kMethodMask. Zero together with rc 0 means that the envelope was
  // accepted but no method was recognised, which is not a fault at this stage.
  uint32_t methods;       // expected method bits
  // Compared as a C string, so the adapter has to return an empty string and not null when there
  // is no fault.
  const char* faultCode;  // "" when no fault
  // Null skips the check. It does not mean that the record's table must be null.
  const char* table;      // expected table text, or null
};

TEST(SoapEnvelope, ReadsEnvelopesByTheirNamespaces) {
  const std::string wsse = kUsernameToken;
  // The rows run from accepted envelope prefixes through header entries and refused envelopes to
  // the namespace of the method. In the rows where QX_Get has a foreign or undeclared prefix the
  // method bits stay 0 while the table is still OS_Process, so the request elements are read even
  // without a recognised method.
  const std::vector<Case> cases = {
      {"undeclared SOAP-ENV prefix, as older callers write it",
       "<SOAP-ENV:Envelope><SOAP-ENV:Body>" + kGetBody + "</SOAP-ENV:Body></SOAP-ENV:Envelope>", 0, kGet, "",
       "OS_Process"},
      {"SOAP-ENV bound to the envelope namespace", envelope("SOAP-ENV", kSoap11, body("SOAP-ENV", kGetBody)), 0,
       kGet, "", "OS_Process"},
      {"any prefix bound to the envelope namespace", envelope("soapenv", kSoap11, body("soapenv", kGetBody)), 0,
       kGet, "", "OS_Process"},
      {"envelope namespace as the default namespace", envelope("", kSoap11, body("", kGetBody)), 0, kGet, "",
       "OS_Process"},
      {"header before the body, any prefix",
       envelope("soap", kSoap11, header("soap", wsse) + body("soap", kGetBody)), 0, kGet, "", "OS_Process"},
      {"header before the body, SOAP-ENV",
       envelope("SOAP-ENV", kSoap11, header("SOAP-ENV", wsse) + body("SOAP-ENV", kGetBody)), 0, kGet, "",
       "OS_Process"},
      {"mustUnderstand=0 is ignored",
       envelope("soap", kSoap11,
                header("soap", "<x:Trace xmlns:x=\"urn:x\" soap:mustUnderstand=\"0\">t</x:Trace>") + body("soap", kGetBody)),
       0, kGet, "", "OS_Process"},
      {"mustUnderstand=1 for another actor is not for the gateway",
       envelope("soap", kSoap11,
                header("soap", "<x:Trace xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\" soap:actor=\"urn:elsewhere\">t</x:Trace>") +
                    body("soap", kGetBody)),
       0, kGet, "", "OS_Process"},
      {"an unprefixed mustUnderstand is not the envelope's attribute",
       envelope("soap", kSoap11,
                header("soap", "<x:Trace xmlns:x=\"urn:x\" mustUnderstand=\"1\">t</x:Trace>") + body("soap", kGetBody)),
       0, kGet, "", "OS_Process"},
      {"mustUnderstand=1 is answered with MustUnderstand",
       envelope("soap", kSoap11,
                header("soap", "<x:Trace xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\">t</x:Trace>") + body("soap", kGetBody)),
       1, 0, "MustUnderstand", nullptr},
      {"mustUnderstand=1 under the SOAP-ENV prefix, for the next actor",
       "<SOAP-ENV:Envelope><SOAP-ENV:Header><x:Trace SOAP-ENV:mustUnderstand=\"1\" "
       "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"/></SOAP-ENV:Header><SOAP-ENV:Body>" +
           kGetBody + "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
       1, 0, "MustUnderstand", nullptr},
      {"SOAP 1.2 envelope", envelope("env", kSoap12, body("env", kGetBody)), 1, 0, "VersionMismatch", nullptr},
      {"SOAP 1.2 envelope under the SOAP-ENV prefix", envelope("SOAP-ENV", kSoap12, body("SOAP-ENV", kGetBody)), 1, 0,
       "VersionMismatch", nullptr},
      {"envelope without a body", envelope("soap", kSoap11, header("soap", "")), 1, 0, "Client", nullptr},
      {"a Body of another namespace is no body",
       envelope("soap", kSoap11, "<x:Body xmlns:x=\"urn:x\">" + kGetBody + "</x:Body>"), 1, 0, "Client", nullptr},
      {"method in the method namespace, children unqualified",
       envelope("soap", kSoap11, body("soap", "<tns:QX_Get xmlns:tns=\"" + kMethodNs +
                                                  "\"><object>OS_Process</object></tns:QX_Get>")),
       0, kGet, "", "OS_Process"},
      {"method namespace declared on the envelope (as generated C++ clients write it)",
       envelope("SOAP-ENV", kSoap11, body("SOAP-ENV", "<ns1:QX_SQL><sql>SELECT 1</sql></ns1:QX_SQL>"),
                " xmlns:ns1=\"" + kMethodNs + "\""),
       0, kSQL, "", nullptr},
      {"method in the method namespace as the default namespace",
       envelope("soap", kSoap11, body("soap", "<QX_Get xmlns=\"" + kMethodNs + "\"><object>OS_Process</object></QX_Get>")),
       0, kGet, "", "OS_Process"},
      {"unprefixed method in a default namespace of its own, as before",
       envelope("soap", kSoap11, body("soap", "<QX_Get xmlns=\"urn:other\"><object>OS_Process</object></QX_Get>")), 0,
       kGet, "", "OS_Process"},
      {"method prefixed with another namespace is no method",
       envelope("soap", kSoap11, body("soap", "<o:QX_Get xmlns:o=\"urn:other\"><object>OS_Process</object></o:QX_Get>")),
       0, 0, "", "OS_Process"},
      {"method with an undeclared prefix is no method",
       envelope("soap", kSoap11, body("soap", "<o:QX_Get><object>OS_Process</object></o:QX_Get>")), 0, 0, "",
       "OS_Process"},
      {"the descent passes a method name of another namespace",
       envelope("soap", kSoap11, body("soap", "<o:QX_Get xmlns:o=\"urn:other\"><tns:QX_SQL xmlns:tns=\"" + kMethodNs +
                                                  "\"/></o:QX_Get>")),
       0, kSQL, "", nullptr},
      {"an inner declaration rebinds the prefix",
       envelope("soap", kSoap11, body("soap", "<p:wrap xmlns:p=\"" + kMethodNs +
                                                  "\"><p:QX_Get xmlns:p=\"urn:other\"/></p:wrap>")),
       0, 0, "", nullptr},
      {"a declaration on the envelope reaches the method",
       envelope("soap", kSoap11, body("soap", "<w><p:QX_Get/></w>"), " xmlns:p=\"" + kMethodNs + "\""), 0, kGet, "",
       nullptr},
      {"an Envelope of no namespace is searched from its root, as before",
       "<Envelope><Body>" + kGetBody + "</Body></Envelope>", 0, kGet, "", "OS_Process"},
      {"no envelope: the root is the method", kGetBody, 0, kGet, "", "OS_Process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(c.text);
    // The constructor runs the whole parse, and each case gets its own adapter, record and
    // document, so a fault from one row cannot show up in the next.
    Parsed p(c.text);
    EXPECT_EQ(c.rc, p.rc);
    EXPECT_EQ(c.methods, p.rec.methods & kMethodMask);
    EXPECT_STREQ(c.faultCode, p.server.getFaultCode());
    if (c.table) {
      // str() turns a null table into "<null>", so a missing table fails as an ordinary mismatch
      // instead of constructing a std::string from null.
      EXPECT_EQ(std::string(c.table), str(p.rec.table));
    }
  }
}

// The requests use the prefixes env and soap, yet the reply must come back under SOAP-ENV and the
// 1.1 namespace, even when the request was a 1.2 envelope. Callers that match on the literal
// prefix depend on this.
TEST(SoapEnvelope, FaultsOfTheEnvelopeKeepTheSoapEnvPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {envelope("env", kSoap12, body("env", kGetBody)), "<faultcode>SOAP-ENV:VersionMismatch</faultcode>"},
      {envelope("soap", kSoap11,
                header("soap", "<x:Trace xmlns:x=\"urn:x\" soap:mustUnderstand=\"1\"/>") + body("soap", kGetBody)),
       "<faultcode>SOAP-ENV:MustUnderstand</faultcode>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Parsed p(c.first);
    // Parsing leaves the fault on the adapter. The reply has to be written before sent() is read,
    // or there would be no text to search.
    p.server.WriteSoapResponse();
    const std::string& sent = p.server.sent();
    EXPECT_NE(std::string::npos, sent.find(c.second)) << sent;
    EXPECT_NE(std::string::npos, sent.find("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoap11 + "\"")) << sent;
  }
}

TEST(SoapEnvelope, NamespacesResolveFromTheNearestDeclaration) {
  // Here a binds p and the default namespace, b rebinds p, and c cancels the default with an empty
  // xmlns. Looking up from different nodes therefore gives different answers for the same prefix.
  std::string text = "<a xmlns:p=\"urn:outer\" xmlns=\"urn:default\"><b xmlns:p=\"urn:inner\"><c xmlns=\"\"/></b></a>";
  XSP_XML doc;
  ASSERT_EQ(0, doc.parseMessage(text.data(), text.size()));
  WSQL_DocNode a = doc.getRoot();
  WSQL_DocNode b = WSQL_DocFirstChild(a);
  WSQL_DocNode c = WSQL_DocFirstChild(b);
  // The last argument is the length of the prefix: 1 for "p" and 0 for the default namespace.
  EXPECT_STREQ("urn:outer", WSQL_NamespaceOf(a, "p", 1));
  EXPECT_STREQ("urn:inner", WSQL_NamespaceOf(c, "p", 1));
  EXPECT_STREQ("urn:default", WSQL_NamespaceOf(b, "", 0));
  // An empty declaration yields an empty string, which differs from the null returned below for a
  // prefix that is not declared at all.
  EXPECT_STREQ("", WSQL_NamespaceOf(c, "", 0));
  EXPECT_EQ(nullptr, WSQL_NamespaceOf(c, "q", 1));
}

// Envelopes of generated clients can declare many prefixes on one element
// and nest deeply: bindings past the first few on an element, and
// ancestors far above, resolve like near ones, the nearest declaration of
// a prefix winning.
TEST(SoapEnvelope, ManyDeclarationsAndDeepNestingResolve) {
  std::string declarations;
  // Produces n0 to n11, twelve bindings on a single element.
  for (int i = 0; i < 12; ++i) declarations += " xmlns:n" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"";
  std::string open, close;
  for (int depth = 0; depth < 40; ++depth) {
    // Two levels rebind a prefix of the root: d2 gives n3 a new value and d30 does the same for
    // n5. The parentheses are required because + binds tighter than the conditional operator.
    open += "<d" + std::to_string(depth) + (depth == 30 ? " xmlns:n5=\"urn:deep\"" : depth == 2 ? " xmlns:n3=\"urn:again\"" : "") + ">";
    // Each closing tag goes in front of the earlier ones, so that d39 closes first and d0 last,
    // the reverse of the opening order.
    close = "</d" + std::to_string(depth) + ">" + close;
  }
  std::string text = "<a" + declarations + ">" + open + "<leaf/>" + close + "</a>";
  XSP_XML doc;
  ASSERT_EQ(0, doc.parseMessage(text.data(), text.size()));
  WSQL_DocNode leaf = doc.getRoot();
  while (WSQL_DocFirstChild(leaf)) leaf = WSQL_DocFirstChild(leaf);
  // Makes sure the walk down the first children ended at the innermost element. The lookups below
  // would otherwise start from the wrong depth.
  ASSERT_STREQ("leaf", WSQL_DocNodeName(leaf));
  EXPECT_STREQ("urn:n0", WSQL_NamespaceOf(leaf, "n0", 2));
  EXPECT_STREQ("urn:n11", WSQL_NamespaceOf(leaf, "n11", 3));
  // The leaf's parent is d39, so d2 is 38 levels up. Its binding still hides the one that the
  // root, further away, has for n3.
  EXPECT_STREQ("urn:again", WSQL_NamespaceOf(leaf, "n3", 2));
  EXPECT_STREQ("urn:deep", WSQL_NamespaceOf(leaf, "n5", 2));
  // Looked up from the root, n5 keeps the root's own value, since a declaration on a descendant
  // must not affect its ancestors.
  EXPECT_STREQ("urn:n5", WSQL_NamespaceOf(doc.getRoot(), "n5", 2));
  // The declarations end at n11. Because n1 is declared, a match on the first two characters alone
  // would wrongly find a binding here.
  EXPECT_EQ(nullptr, WSQL_NamespaceOf(leaf, "n12", 3));

  // The same nesting placed in a request: the method lies below 40 wrappers, and its prefix m is
  // bound on the Envelope, 42 levels above it. Both the search for the method and the lookup of
  // its namespace must reach that far.
  const std::string method = envelope("soap", kSoap11, body("soap", open + "<m:QX_Get/>" + close),
                                      declarations + " xmlns:m=\"" + kMethodNs + "\"");
  Parsed p(method);
  EXPECT_EQ(0, p.rc);
  EXPECT_EQ(kGet, p.rec.methods & kMethodMask);
}

}  // namespace
