// The SOAP contract over real HTTP: the WSDL served with the service's
// address, envelopes as toolkits write them, the envelope's own faults,
// and the HTTP status faults are sent with.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "request/method_table.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// The SOAP 1.1 envelope namespace. It goes into the requests built by ToolkitEnvelope, and the
// same text is looked for in the answers, so both sides of the exchange are held to one version.
const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";

// Reads the WSDL from the source tree, not from a server. A file that cannot be opened gives an
// empty string rather than an error, so callers notice it only when a search in the text fails.
std::string ShippedWsdl() {
  std::ifstream in(SourceDirectory() + "/share/html/xsp.wsdl");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Inserts header and method as raw XML, so both must already be well formed. The tns prefix is
// declared on the Envelope because the method element in kGet carries it without declaring it.
std::string ToolkitEnvelope(const std::string& header, const std::string& method) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope xmlns:soapenv=\"") + kSoap11 +
         "\" xmlns:tns=\"urn:xsp-gateway:soap\"><soapenv:Header>" + header + "</soapenv:Header><soapenv:Body>" +
         method + "</soapenv:Body></soapenv:Envelope>";
}

const char kGet[] =
    "<tns:QX_Get><object>OS_Process</object><target>WEB01:LZ</target><attribute>Process_Name</attribute>"
    "</tns:QX_Get>";

TEST(SoapContract, WsdlIsServedWithTheServiceAddress) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  std::string shipped = ShippedWsdl();
  const std::string mark = "$SERVICE_ADDRESS$";
  size_t at = shipped.find(mark);
  // This must stop the test: replace() below throws when given npos as its position.
  ASSERT_NE(std::string::npos, at);
  // The Host header the client used names the service's address.
  std::string address = demo.server.url() + "soap/";
  std::string expected = shipped;
  // Only the first mark is replaced, and the served body is compared byte for byte with the
  // result. A second mark in the shipped file would therefore be expected to reach clients
  // unchanged.
  expected.replace(at, mark.size(), address);
  // The query is tried after a slash, in capitals without a slash, and below a further path
  // element. All three must give the same document.
  for (const std::string& url : {demo.soapUrl() + "/?wsdl", demo.soapUrl() + "?WSDL", demo.soapUrl() + "/x?wsdl"}) {
    SCOPED_TRACE(url);
    HttpResult r = Get(url);
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.header("content-type"), "xml")) << r.header("content-type");
    EXPECT_EQ(expected, r.body);
  }
  // Without the query the service still serves its pages.
  HttpResult page = Get(demo.soapUrl() + "/");
  EXPECT_FALSE(Contains(page.body, "wsdl:definitions"));
}

// The names of the operations of the WSDL's port type.
std::set<std::string> Operations(const std::string& wsdl) {
  std::set<std::string> out;
  size_t begin = wsdl.find("<wsdl:portType");
  // The search is bounded by the port type so that operation elements after its end tag do not
  // count. When no further mark is found, at becomes npos, which is never less than end, and the
  // loop stops.
  size_t end = wsdl.find("</wsdl:portType>", begin);
  const std::string mark = "<wsdl:operation name=\"";
  for (size_t at = wsdl.find(mark, begin); at < end; at = wsdl.find(mark, at + 1)) {
    size_t from = at + mark.size();
    out.insert(wsdl.substr(from, wsdl.find('"', from) - from));
  }
  return out;
}

// The contract offers every method a caller can run (QX_Login is refused,
// and QX_Email is the other spelling of QX_EMail); the test page lists
// them from it, and each of its samples belongs to one of them.
TEST(SoapContract, WsdlOffersEveryMethodAndThePageListsThem) {
  std::set<std::string> methods;
  // The method table ends with an entry whose name is null.
  for (const WSQL_QXMethod* m = QXMethods; m->name; ++m)
    if (std::string(m->name) != "QX_Login" && std::string(m->name) != "QX_Email") methods.insert(m->name);
  std::set<std::string> operations = Operations(ShippedWsdl());
  // Equality of the sets checks both directions: a method without an operation fails, and so does
  // an operation without a method.
  EXPECT_EQ(methods, operations);

  std::ifstream in(SourceDirectory() + "/share/html/xsphsoap.htm");
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_TRUE(Contains(page.str(), "\"?wsdl\"")) << "the page no longer reads the service's WSDL";
  size_t begin = page.str().find("const methods = {");
  size_t end = page.str().find("};", begin);
  ASSERT_NE(std::string::npos, begin);
  int samples = 0;
  // A sample is a line of the methods object indented by two spaces and opening with a quote. The
  // searched text is four characters long, so the key starts at at + 4. A key such as "QX_Get
  // (rows of a table)" is cut at its first blank to give QX_Get; a key without a blank is taken
  // whole.
  for (size_t at = page.str().find("\n  \"", begin); at < end; at = page.str().find("\n  \"", at + 1)) {
    std::string key = page.str().substr(at + 4, page.str().find('"', at + 4) - at - 4);
    std::string method = key.substr(0, key.find(' '));
    EXPECT_TRUE(operations.count(method)) << "sample " << key << " names no operation of the WSDL";
    ++samples;
  }
  // Without a lower bound the loop would pass unnoticed if the page's layout changed and no key
  // matched.
  EXPECT_GE(samples, 5) << "no samples found in the test page";
}

TEST(SoapContract, ToolkitEnvelopesAndTheirFaults) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  const std::string token =
      "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
      "<wsse:UsernameToken><wsse:Username>someone</wsse:Username><wsse:Password>secret</wsse:Password>"
      "</wsse:UsernameToken></wsse:Security>";
  struct Case {
    const char* what;
    std::string body;
    const char* contentType;
    long status;
    const char* faultcode;  // "" for a success
  };
  // The first two cases send the same method and differ only in the header entry, so the
  // MustUnderstand fault can come only from the header. The last has an acceptable envelope and
  // fails on its object name.
  const std::vector<Case> cases = {
      {"prefixed envelope, method in the method namespace, UsernameToken header", ToolkitEnvelope(token, kGet),
       "text/xml", 200, ""},
      {"a header entry that must be understood",
       ToolkitEnvelope("<x:Tx xmlns:x=\"urn:x\" soapenv:mustUnderstand=\"1\">1</x:Tx>", kGet), "text/xml", 500,
       "SOAP-ENV:MustUnderstand"},
      {"SOAP 1.2",
       "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>" + std::string(kGet) +
           "</env:Body></env:Envelope>",
       "application/soap+xml", 500, "SOAP-ENV:VersionMismatch"},
      {"a request fault", Envelope("<QX_Get><object>NoSuch_Object</object></QX_Get>"), "text/xml", 500,
       "SOAP-ENV:Client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = Post(demo.soapUrl(), c.body, c.contentType);
    EXPECT_EQ(c.status, r.status) << r.curlError << r.body;
    if (*c.faultcode) {
      // Comparing the whole list also requires that the answer holds exactly one faultcode.
      EXPECT_EQ(std::vector<std::string>{c.faultcode}, ElementTexts(r.body, "faultcode")) << r.body;
    } else {
      EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
      // The success element alone could come with an empty result, so at least one row is required
      // too.
      EXPECT_GE(Count(r.body, "<ROW>"), 1u) << r.body;
    }
    // Callers look for the answer's own prefix.
    EXPECT_TRUE(Contains(r.body, "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + std::string(kSoap11) + "\""));
  }
}

TEST(SoapContract, OlderCallersKeepTheirFaultStatusBySetting) {
  // The setting is given when the server starts, so this test runs an instance of its own instead
  // of SharedDemo, and stops it at the end.
  auto demo = StartDemo({"XSP_SOAP_FAULT_STATUS=200"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  HttpResult fault = Post(demo->soapUrl(), Envelope("<QX_Get><object>NoSuch_Object</object></QX_Get>"));
  // The same request gets status 500 in the test above. Only the HTTP status may change with the
  // setting; the fault in the body stays.
  EXPECT_EQ(200, fault.status);
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(fault.body, "faultcode")) << fault.body;
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
