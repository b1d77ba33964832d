// Query-string answers in the forms a client asks for, over real HTTP: the
// rows as JSON (read back by Python's json module, a reader of its own),
// and pages rendered by the gateway's stylesheet transform for a client
// that asks for HTML, with the XML form left as it was for every other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// One request written byte by byte on a socket, as a client without an
// HTTP library sends it, and the whole answer read until the server closes.
struct RawAnswer {
  int status = 0;
  std::string head, body;
};

RawAnswer RawGet(unsigned port, const std::string& target, const std::string& extraHeaders) {
  RawAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Connection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += (size_t)n;
  }
  std::string all;
  char piece[8192];
  for (ssize_t n; (n = read(fd, piece, sizeof piece)) > 0;) all.append(piece, (size_t)n);
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.head = all.substr(0, end);
  answer.body = all.substr(end + 4);
  if (answer.head.compare(0, 9, "HTTP/1.1 ") == 0) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// Python fetches the URL with the Accept header given, reads the answer
// with its json module and prints what it found: the status, the media
// type, then per row one line per member, "name<TAB>type<TAB>value" with
// the Python type of the value (str, int, float, NoneType) and its text.
const char kPythonReader[] = R"PY(
import json, sys, urllib.request, urllib.error
url, accept = sys.argv[1], sys.argv[2]
request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
try:
    response = urllib.request.urlopen(request)
    status, media, body = response.status, response.headers.get("Content-Type"), response.read()
except urllib.error.HTTPError as error:
    status, media, body = error.code, error.headers.get("Content-Type"), error.read()
answer = json.loads(body.decode("utf-8"))
print("status", status)
print("media", media)
if "error" in answer:
    e = answer["error"]
    print("error", type(e["code"]).__name__, e["code"], json.dumps(e["message"]))
    sys.exit(0)
print("table", answer["table"])
print("object", answer["object"])
print("handle" in answer and "handle" or "no handle")
print("rows", len(answer["rows"]))
for row in answer["rows"]:
    print("row")
    for name, value in row.items():
        text = json.dumps(value, ensure_ascii=True) if isinstance(value, str) else repr(value)
        print("%s\t%s\t%s" % (name, type(value).__name__, text))
)PY";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ReadByPython(const std::string& url, const std::string& accept = "") {
  RunResult r = RunProgram({"/usr/bin/python3", "-c", kPythonReader, url, accept}, {});
  EXPECT_EQ(0, r.exitCode) << r.err;
  return Lines(r.out);
}

// The member lines of the reader's output ("name\ttype\tvalue").
std::vector<std::string> MemberLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find('\t') != std::string::npos) out.push_back(l);
  return out;
}

std::string Query(DemoInstance& demo, const std::string& query) { return demo.soapUrl() + "/?" + query; }

// The Python type of each attribute's values: CPU_State is a number
// column whose enumeration names its values.
std::string ExpectedKind(const std::string& attribute) {
  if (attribute == "CPU_Id") return "int";
  if (attribute == "User_CPU_Percent") return "float";
  return "str";
}

TEST(JsonAnswers, TheRowsOfTheXmlAnswerWithNumbersAsNumbers) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult xml = Get(Query(demo, "action=start&table=XLZ.CPU"));
  ASSERT_EQ(200, xml.status);
  const size_t xmlRows = Count(xml.body, "<ROW>");
  ASSERT_GT(xmlRows, 5u);

  std::vector<std::string> lines = ReadByPython(Query(demo, "action=start&table=XLZ.CPU&format=json"));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ("status 200", lines[0]);
  EXPECT_EQ("media application/json", lines[1]);
  EXPECT_EQ("table XLZ.CPU", lines[2]);
  EXPECT_EQ("object OS_CPU", lines[3]);
  EXPECT_EQ("no handle", lines[4]);
  EXPECT_EQ("rows " + std::to_string(xmlRows), lines[5]);

  // Every value the XML shows, in the same order; number columns (marked
  // dt="number" in the XML) as numbers, unless an enumeration names them.
  std::vector<std::string> members = MemberLines(lines);
  const char* const attributes[] = {"System_Name", "CPU_Id", "User_CPU_Percent", "CPU_State"};
  for (const char* attribute : attributes) {
    SCOPED_TRACE(attribute);
    std::vector<std::string> xmlValues = ElementTexts(xml.body, attribute);
    std::vector<std::string> jsonValues;
    std::string kind;
    for (const auto& m : members) {
      if (m.compare(0, std::strlen(attribute) + 1, std::string(attribute) + "\t") != 0) continue;
      size_t tab = m.find('\t', std::strlen(attribute) + 1);
      kind = m.substr(std::strlen(attribute) + 1, tab - std::strlen(attribute) - 1);
      std::string value = m.substr(tab + 1);
      if (kind == "str") value = value.substr(1, value.size() - 2);
      jsonValues.push_back(value);
    }
    EXPECT_EQ(xmlValues, jsonValues);
    EXPECT_EQ(ExpectedKind(attribute), kind);
  }
}

TEST(JsonAnswers, AskedForByTheAcceptHeaderOrTheFormatItem) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  struct Case {
    const char* query;
    const char* accept;  // "" for none
    bool json;
  } cases[] = {
      {"action=start&table=XLZ.CPU", "application/json", true},
      {"action=start&table=XLZ.CPU", "application/json, text/xml;q=0.5", true},
      {"action=start&table=XLZ.CPU", "text/xml, application/json", false},
      {"action=start&table=XLZ.CPU", "*/*", false},
      {"action=start&table=XLZ.CPU&format=xml", "application/json", false},
      {"action=start&table=XLZ.CPU&format=JSON", "text/html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " Accept: " + c.accept);
    std::string headers = *c.accept ? std::string("Accept: ") + c.accept + "\r\n" : std::string();
    RawAnswer r = RawGet(demo.server.port(), std::string("/soap/?") + c.query, headers);
    ASSERT_EQ(200, r.status) << r.head;
    if (c.json) {
      EXPECT_TRUE(Contains(r.head, "Content-Type: application/json")) << r.head;
      EXPECT_EQ(0u, r.body.find("{\"table\":\"XLZ.CPU\",\"object\":\"OS_CPU\",\"rows\":[{")) << r.body.substr(0, 200);
    } else {
      EXPECT_TRUE(Contains(r.head, "Content-Type: text/xml")) << r.head;
      EXPECT_EQ(0u, r.body.find("<?xml")) << r.body.substr(0, 200);
    }
  }
}

// Text a hub row can hold that would break a JSON writer that escaped by
// hand: quotes, backslashes, markup, control characters, and a byte that
// is not UTF-8.
TEST(JsonAnswers, HostileTextReadsBackAsItWasStored) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  ASSERT_EQ("", ChangeStore(demo->hubFile(),
                            "UPDATE \"Q9SRV.TSITDESC\" SET TEXT = 'q\"uote \\back </script>{\"x\":1}' || char(9) || "
                            "char(1) || CAST(X'FF' AS TEXT) || 'end' WHERE SITNAME = 'XLZ_CPU_Busy'"));
  std::vector<std::string> lines = ReadByPython(
      Query(*demo, "action=start&table=Q9SRV.TSITDESC&filter=SITNAME%3BEQ%3BXLZ_CPU_Busy&format=json"));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ("status 200", lines[0]);
  EXPECT_EQ("rows 1", lines[5]);
  bool found = false;
  for (const auto& m : MemberLines(lines)) {
    if (m.compare(0, 12, "Description\t") != 0) continue;
    found = true;
    EXPECT_TRUE(Contains(m, "\tstr\t\"q\\\"uote \\\\back </script>{\\\"x\\\":1}\\t\\u0001\\ufffdend\"")) << m;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

TEST(JsonAnswers, EmptyResultsAndErrors) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  std::vector<std::string> none =
      ReadByPython(Query(demo, "action=start&table=Q9SRV.TSITDESC&filter=SITNAME%3BEQ%3BNo_Such_Situation&format=json"));
  ASSERT_GE(none.size(), 6u);
  EXPECT_EQ("status 200", none[0]);
  EXPECT_EQ("rows 0", none[5]);

  struct Case {
    const char* query;
    const char* accept;
    const char* status;
  } cases[] = {
      {"action=start&table=NO.SUCH_TABLE&format=json", "", "status 400"},
      {"action=start&format=json", "", "status 400"},  // no table
      {"action=start&table=XLZ.CPU&filter=broken&format=json", "", "status 400"},
      {"action=start&table=NO.SUCH_TABLE", "application/json", "status 400"},
      {"action=events&table=Q9SRV.TSITSTSH&format=json", "", "status 400"},
      {"action=no_such_action&format=json", "", "status 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> lines = ReadByPython(Query(demo, c.query), c.accept);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(c.status, lines[0]);
    EXPECT_EQ("media application/json", lines[1]);
    EXPECT_EQ(0u, lines[2].find("error int ")) << lines[2];
  }
}

// A SOAP client's Accept header does not change the SOAP answer.
TEST(JsonAnswers, SoapAnswersStaySoap) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult r = PostWith(demo.soapUrl() + "/", Envelope("<QX_Get><object>OS_CPU</object></QX_Get>"), "text/xml",
                          {"Accept: application/json"});
  EXPECT_EQ(200, r.status) << r.curlError;
  EXPECT_TRUE(Contains(r.header("content-type"), "text/xml")) << r.header("content-type");
  EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << r.body;
}

const char kBrowserAccept[] = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";

TEST(RenderedPages, AClientAskingForHtmlGetsTheTableRenderedByTheGateway) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult xml = Get(Query(demo, "action=start&table=XLZ.CPU"));
  const size_t rows = Count(xml.body, "<ROW>");
  ASSERT_GT(rows, 0u);
  struct Case {
    const char* what;
    const char* query;
    std::string headers;
  } cases[] = {
      {"a browser's Accept header", "action=start&table=XLZ.CPU&xsl=xspresult.xsl", kBrowserAccept},
      {"render=html", "action=start&table=XLZ.CPU&xsl=xspresult.xsl&render=html", ""},
      {"a name from the site's root", "action=start&table=XLZ.CPU&xsl=%2Fxspresult.xsl&render=html", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawAnswer r = RawGet(demo.server.port(), std::string("/soap/?") + c.query, c.headers);
    ASSERT_EQ(200, r.status) << r.head;
    EXPECT_TRUE(Contains(r.head, "Content-Type: text/html")) << r.head;
    EXPECT_TRUE(Contains(r.body, "<table class=\"result\">")) << r.body.substr(0, 400);
    EXPECT_EQ(rows + 1, Count(r.body, "<tr>")) << "a header row and one row per ROW";
    EXPECT_TRUE(Contains(r.body, "<td>WEB01:LZ</td>"));
    EXPECT_FALSE(Contains(r.body, "xml-stylesheet"));
    EXPECT_FALSE(Contains(r.body, "<REQUEST"));
  }
}

TEST(RenderedPages, EveryOtherClientKeepsTheXmlWithItsStyleSheetReference) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  const char* const accepts[] = {"", "Accept: */*\r\n", "Accept: application/xml, text/html\r\n",
                                 "Accept: text/xml\r\n"};
  std::string first;
  for (const char* accept : accepts) {
    SCOPED_TRACE(accept);
    RawAnswer r = RawGet(demo.server.port(), "/soap/?action=start&table=XLZ.CPU&xsl=xspresult.xsl", accept);
    ASSERT_EQ(200, r.status) << r.head;
    EXPECT_TRUE(Contains(r.head, "Content-Type: text/xml")) << r.head;
    EXPECT_EQ(0u, r.body.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<?xml-stylesheet type=\"text/xsl\" href=\"xspresult.xsl\" ?>\n<REQUEST"))
        << r.body.substr(0, 300);
    if (first.empty()) first = r.body;
    EXPECT_EQ(first, r.body);
  }
  // Without an xsl item there is nothing to render with: HTML clients get
  // the XML too.
  RawAnswer plain = RawGet(demo.server.port(), "/soap/?action=start&table=XLZ.CPU&render=html", kBrowserAccept);
  EXPECT_TRUE(Contains(plain.head, "Content-Type: text/xml")) << plain.head;
}

// An answer whose form the Accept header chose says so with Vary: Accept,
// so that a cache in front of the gateway never hands a browser the JSON
// it kept for a script, or a script the page rendered for a browser. An
// answer the query string alone decides, a SOAP answer and a file do not.
TEST(AnswerForms, AnswersChosenByAcceptSayVaryAccept) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  struct Case {
    const char* target;
    std::string headers;
    int status;
    bool varies;
  } cases[] = {
      {"/soap/?action=start&table=XLZ.CPU", "", 200, true},
      {"/soap/?action=start&table=XLZ.CPU", "Accept: application/json\r\n", 200, true},
      {"/soap/?action=start&table=NO.SUCH_TABLE", "Accept: application/json\r\n", 400, true},
      {"/soap/?action=start&table=XLZ.CPU&xsl=xspresult.xsl", kBrowserAccept, 200, true},
      {"/soap/?action=start&table=XLZ.CPU&xsl=xspresult.xsl", "Accept: text/xml\r\n", 200, true},
      {"/soap/?action=start&table=XLZ.CPU&xsl=no_such.xsl", kBrowserAccept, 500, true},
      {"/soap/?action=start&table=XLZ.CPU&format=json", "Accept: text/html\r\n", 200, false},
      {"/soap/?action=start&table=XLZ.CPU&format=xml", "Accept: application/json\r\n", 200, false},
      {"/soap/?action=start&table=XLZ.CPU&format=yaml", "", 400, false},
      {"/soap/?action=start&table=XLZ.CPU&xsl=xspresult.xsl&render=html", "Accept: text/xml\r\n", 200, false},
      {"/soap/xsphsoap.htm", kBrowserAccept, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.headers);
    RawAnswer r = RawGet(demo.server.port(), c.target, c.headers);
    EXPECT_EQ(c.status, r.status) << r.head;
    EXPECT_EQ(c.varies, Contains(r.head + "\r\n", "\r\nVary: Accept\r\n")) << r.head;
  }
  HttpResult soap = PostWith(demo.soapUrl(), Envelope("<QX_Get><object>OS_CPU</object></QX_Get>"), "text/xml",
                             {"Accept: application/json"});
  EXPECT_EQ(200, soap.status);
  EXPECT_EQ("", soap.header("vary"));
}

TEST(RenderedPages, AStylesheetThatFailsAnswersAnErrorPageAndNoHalfPage) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // Parses, then fails half way through the rows.
  ASSERT_TRUE(WriteWholeFile(demo.htmlDir() + "/halfway.xsl",
                             "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                             "<xsl:template match=\"/\"><html><body><table><xsl:for-each select=\"//ROW\">"
                             "<tr><td><xsl:value-of select=\"CPU_Id\"/></td></tr>"
                             "<xsl:if test=\"CPU_Id = 3\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:if>"
                             "</xsl:for-each></table></body></html></xsl:template></xsl:stylesheet>"));
  ASSERT_TRUE(WriteWholeFile(demo.htmlDir() + "/broken.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http"));
  const char* const stylesheets[] = {"halfway.xsl", "broken.xsl", "missing.xsl", "..%2Fhubs%2Fsecret.xsl",
                                     "http%3A%2F%2F127.0.0.1%2Fx.xsl"};
  for (const char* stylesheet : stylesheets) {
    SCOPED_TRACE(stylesheet);
    RawAnswer r = RawGet(demo.server.port(),
                         std::string("/soap/?action=start&table=XLZ.CPU&render=html&xsl=") + stylesheet, "");
    EXPECT_EQ(500, r.status) << r.head;
    EXPECT_TRUE(Contains(r.head, "Content-Type: text/html")) << r.head;
    EXPECT_TRUE(Contains(r.body, "<h1>Rendering failed</h1>")) << r.body;
    EXPECT_FALSE(Contains(r.body, "<td>")) << r.body;
    EXPECT_FALSE(Contains(r.body, "<ROW>")) << r.body;
  }
  // The gateway goes on serving.
  EXPECT_EQ(200, Get(Query(demo, "action=start&table=XLZ.CPU")).status);
}

// A request that fails keeps its own answer: there is no result to render.
TEST(RenderedPages, AFailedRequestIsAnsweredWithItsOwnPage) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  RawAnswer r = RawGet(demo.server.port(), "/soap/?action=start&table=NO.SUCH_TABLE&xsl=xspresult.xsl", kBrowserAccept);
  EXPECT_EQ(200, r.status) << r.head;
  EXPECT_TRUE(Contains(r.body, "Request Failed")) << r.body;
}

}  // namespace
}  // namespace e2e
