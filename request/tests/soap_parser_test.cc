// The SOAP method parser: method element, request elements, limits.
#include <stdexcept>
#include <string>
#include <vector>

#include "request/tests/request_test_util.h"

using namespace xsp_bits;

namespace {

// Returns n copies of piece joined together, or an empty string when n is zero or negative. The
// limit tests use it to go one item past a maximum.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The search goes down from the body through first children, so a method inside a wrapper is found
// but one standing after a sibling is not. Finding a method also sets a default action, which the
// rows list beside the method bits.
TEST(SoapParser, FindsTheMethodElementByFirstChildren) {
  struct Case {
    const char* what;
    std::string body;
    uint32_t methods;
    // Null means that no method was found and no action set. An empty string is a different
    // result: QX_Action is recognised but brings no default action.
    const char* action;
  };
  const std::vector<Case> cases = {
      {"get", soap("<QX_Get><object>OS_CPU</object></QX_Get>"), kGet, "start"},
      {"alert inserts", soap("<QX_Alert/>"), kAlert, "insert"},
      {"sql", soap("<QX_SQL/>"), kSQL, "sql"},
      {"action has empty action", soap("<QX_Action/>"), kAction, ""},
      {"login is a bit but no method", soap("<QX_Login/>"), kLogin, "login"},
      {"email both spellings", soap("<QX_Email/>"), kEMail, "start"},
      {"method below a wrapper", soap("<wrap><QX_WTO/></wrap>"), kWTO, "start"},
      {"no envelope: root is the method", "<QX_Reset><name>s</name></QX_Reset>", kReset | 0, "insert"},
      {"only first children are followed", soap("<other/><QX_Get/>"), 0, nullptr},
      {"names are exact", soap("<qx_get/>"), 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.body);
    EXPECT_EQ(0, p.rc);
    // The whole word is compared without a mask, so a stray bit beside the expected method fails
    // the test.
    EXPECT_EQ(c.methods, p.rec.methods);
    if (c.action) {
      ASSERT_NE(nullptr, p.action);
      EXPECT_STREQ(c.action, p.action);
      EXPECT_TRUE(p.rec.reqFlags & kFlagSoap);
    } else {
      // Without a method the parse still returns 0. The null action and the clear kFlagSoap are
      // what distinguish this outcome from a recognised request.
      EXPECT_EQ(nullptr, p.action);
      EXPECT_EQ(0u, p.rec.reqFlags & kFlagSoap);
    }
  }
}

TEST(SoapParser, RefusesBrokenDocumentsWithClientFaults) {
  {
    // The method stands directly under the Envelope with no Body between them. It must not be
    // picked up, hence the check that the method bits stay 0.
    Parsed p("<SOAP-ENV:Envelope><QX_Get/></SOAP-ENV:Envelope>");
    EXPECT_EQ(1, p.rc);
    EXPECT_EQ("Invalid SOAP message", fault(p.server));
    EXPECT_EQ(WSQL_CLIENT_ERROR, p.server.getErrorFlags());
    EXPECT_EQ(0u, p.rec.methods);
  }
  {
    // QX_Get is never closed, so the text is not well-formed XML and fails before any envelope
    // rule applies.
    Parsed p("<SOAP-ENV:Envelope><SOAP-ENV:Body><QX_Get></SOAP-ENV:Body>");
    EXPECT_EQ(1, p.rc);
    EXPECT_EQ("XML parse error", fault(p.server));
    // The wording of the detail is left open and merely has to be present.
    EXPECT_FALSE(detail(p.server).empty());
  }
}

TEST(SoapParser, ReadsMethodAttributesAndCommonElements) {
  Parsed p(soap(
      "<QX_Get persist=\"YES\" handle=\"42\"><object>OS_CPU</object><table>XLZ.CPU</table>"
      "<target>n1</target><parma>A;1</parma><parma>B;x;y</parma><hub>h2</hub><xsl>r.xsl</xsl>"
      "<history>yes</history><sql>SELECT 1</sql><thrunode>tn</thrunode><results>Parse</results>"
      "<userid>0123456789abcdef</userid><password>pw</password></QX_Get>"));
  EXPECT_EQ(0, p.rc);
  // object comes after table: the object wins and sets the object bit
  EXPECT_STREQ("OS_CPU", p.rec.table);
  EXPECT_TRUE(p.rec.elements & kElObject);
  EXPECT_TRUE(p.rec.elements & kElPersist);
  EXPECT_STREQ("42", p.rec.requestHandle);
  EXPECT_STREQ("n1", p.rec.target);
  // The target becomes a parma entry named NODELIST, placed ahead of the explicit ones. A parma is
  // split at its first semicolon, so "B;x;y" gives the name B and the value "x;y".
  EXPECT_EQ("NODELIST=n1;A=1;B=x;y;", p.parma());
  EXPECT_EQ(0u, p.rec.reqFlags & kFlagAllNodes);
  EXPECT_STREQ("h2", p.rec.hub);
  EXPECT_EQ(1, p.rec.history);
  EXPECT_STREQ("SELECT 1", p.rec.sql);
  EXPECT_STREQ("tn", p.rec.thrunode);
  EXPECT_EQ(1, p.rec.resultsParse);
  // Sixteen characters is the longest userid accepted. The length is bounded by the size of the
  // field, so the read stays inside it even if the text fills it without a terminator.
  EXPECT_EQ("0123456789abcdef", std::string(p.rec.userid, strnlen(p.rec.userid, sizeof p.rec.userid)));
  EXPECT_STREQ("pw", p.rec.password);
  // Masking with the six bits and comparing with the same six requires all of them to be set,
  // while other element bits are left unchecked.
  EXPECT_EQ(kElUserid | kElPassword | kElTarget | kElObject | kElPersist | kElResults,
            p.rec.elements & (kElUserid | kElPassword | kElTarget | kElObject | kElPersist | kElResults));
  EXPECT_FALSE(p.server.isRequestErrorSet());
}

// The all-nodes flag needs the exact text *ALL, and among these rows it is set for QX_Get and not
// for QX_SQL. When targets and target both appear, the first one here, t1, is kept.
TEST(SoapParser, TargetsAllNodesAndEmptyElements) {
  struct Case {
    std::string body;
    bool allNodes;
    const char* target;
  };
  const std::vector<Case> cases = {
      {soap("<QX_Get><target>*ALL</target></QX_Get>"), true, "*ALL"},
      {soap("<QX_Get><target>*all</target></QX_Get>"), false, "*all"},
      {soap("<QX_Get><targets>t1</targets><target>t2</target></QX_Get>"), false, "t1"},
      {soap("<QX_SQL><target>*ALL</target></QX_SQL>"), false, "*ALL"},
      {soap("<QX_Get><target></target><table></table></QX_Get>"), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Parsed p(c.body);
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(c.allNodes, (p.rec.reqFlags & kFlagAllNodes) != 0);
    // Both sides go through str(), so a null expectation matches a null target. Empty elements
    // must leave the field null and not set it to an empty string.
    EXPECT_EQ(str(c.target), str(p.rec.target));
    EXPECT_EQ(nullptr, p.rec.table);
  }
}

TEST(SoapParser, FiltersColumnsAndAttributes) {
  {
    Parsed p(soap("<QX_Get><object>OS_CPU</object><filter>CPUID;EQ;1</filter><filter>STATE;NE;a;b</filter>"
                  "<afilter>ignored;EQ;1</afilter><column>CPUID</column><column>USRCPU</column></QX_Get>"));
    EXPECT_EQ(0, p.rc);
    // A filter is cut at its first two semicolons, so "STATE;NE;a;b" keeps "a;b" as its value. The
    // afilter standing beside the plain filters adds no entry.
    EXPECT_EQ("CPUID|EQ|1;STATE|NE|a;b;", p.filters());
    EXPECT_EQ("CPUID;USRCPU;", p.columns());
    EXPECT_EQ(0, p.rec.attrNames);
  }
  {
    Parsed p(soap("<QX_Get><afilter>Idle_CPU_Percent;GT;5</afilter><attribute>OS_CPU.CPU_Id</attribute>"
                  "<attribute>User CPU Percent</attribute></QX_Get>"));
    EXPECT_EQ(0, p.rc);
    // The "a:" mark comes from isAttribute, which shows that this entry was read from an afilter
    // element.
    EXPECT_EQ("a:Idle_CPU_Percent|GT|5;", p.filters());
    // No object element is present. The table comes from the part of "OS_CPU.CPU_Id" before the
    // dot, and the object bit is set as if it had been given. A name without a dot, such as "User
    // CPU Percent", is kept whole as a column.
    EXPECT_STREQ("OS_CPU", p.rec.table);
    EXPECT_TRUE(p.rec.elements & kElObject);
    EXPECT_EQ("CPU_Id;User CPU Percent;", p.columns());
    EXPECT_EQ(1, p.rec.attrNames);
  }
  // Column lists are read for a plain QX_Get and for the action "start".
  for (const auto& c : std::vector<std::pair<std::string, unsigned>>{
           {soap("<QX_Get><action>insert</action><column>A</column></QX_Get>"), 0},
           {soap("<QX_Get><action>start</action><column>A</column></QX_Get>"), 1},
           {soap("<QX_Action><action>start</action><column>A</column></QX_Action>"), 1},
           {soap("<QX_SQL><column>A</column></QX_SQL>"), 0}}) {
    // An action element replaces the method's default action: QX_Get alone would start, but with
    // insert its column element is not read.
    Parsed p(c.first);
    EXPECT_EQ(c.second, p.rec.numColumns) << c.first;
  }
}

TEST(SoapParser, FilterErrorsStopTheList) {
  {
    // "B;EQ" lacks its third part. The filter before it stays in the record, the one after it is
    // not read, and the detail carries the offending text.
    Parsed p(soap("<QX_Get><filter>A;EQ;1</filter><filter>B;EQ</filter><filter>C;EQ;3</filter></QX_Get>"));
    EXPECT_EQ(1, p.rc);
    EXPECT_EQ("A|EQ|1;", p.filters());
    EXPECT_EQ(WSQL_CLIENT_ERROR, p.server.getErrorFlags());
    EXPECT_EQ("B;EQ", detail(p.server));
  }
  {
    // A malformed date/time variable: the filter is kept, the error recorded.
    Parsed p(soap("<QX_Get><filter>A;EQ;x$mmdd$</filter><filter>B;EQ;2</filter></QX_Get>"));
    // This code differs from the 1 of a malformed filter. The entry is already in the list when
    // its value is refused, so A remains and B is not reached.
    EXPECT_EQ(6, p.rc);
    EXPECT_EQ("A|EQ|x$mmdd$;", p.filters());
    EXPECT_EQ("Invalid afilter date/time stamp variable.", fault(p.server));
    EXPECT_EQ("x$mmdd$", detail(p.server));
  }
  {
    // The variable $yymmdd$ is accepted, and a single dollar sign with no closing one is treated
    // as ordinary text.
    Parsed p(soap("<QX_Get><filter>A;EQ;$yymmdd$</filter><filter>B;EQ;no$var</filter></QX_Get>"));
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(2, p.rec.numFilters);
  }
}

TEST(SoapParser, LimitsAreClientFaultsNamingTheLimit) {
  struct Case {
    const char* what;
    std::string body;
    std::string faultText;
  };
  // Some limits count entries from more than one source. A target takes one parma place, so ten
  // explicit ones make eleven. The name of a threshold request takes a filter place, so twenty
  // filters make twenty-one. Columns inside a row are held to the same 200 as plain ones.
  const std::vector<Case> cases = {
      {"11 parma", soap("<QX_Get>" + repeat("<parma>N;V</parma>", 11) + "</QX_Get>"),
       "Too many parma settings in request (at most 10)."},
      {"parma without ;", soap("<QX_Get><parma>NV</parma></QX_Get>"),
       "Incorrectly formatted parma: name;value expected."},
      {"10 parma plus target", soap("<QX_Get><target>t</target>" + repeat("<parma>N;V</parma>", 10) + "</QX_Get>"),
       "Too many parma settings in request (at most 10)."},
      {"21 filters", soap("<QX_Get>" + repeat("<filter>A;EQ;1</filter>", 21) + "</QX_Get>"),
       "Too many filters in request (at most 20)."},
      {"201 columns", soap("<QX_Get>" + repeat("<column>A</column>", 201) + "</QX_Get>"),
       "Too many column values in request (at most 200)."},
      {"17-character userid", soap("<QX_Get><userid>0123456789abcdefg</userid></QX_Get>"),
       "Userid length exceeds 16 characters."},
      {"17-character password", soap("<QX_Get><password>0123456789abcdefg</password></QX_Get>"),
       "Password length exceeds 16 characters."},
      {"row over 200 columns",
       soap("<QX_Action><action>insert</action><row>" + repeat("<column name=\"A\">1</column>", 201) +
            "</row></QX_Action>"),
       "Too many column values in request (at most 200)."},
      {"threshold tags over 20 filters",
       soap("<QX_Thresholds>" + repeat("<filter>A;EQ;1</filter>", 20) + "<name>s</name></QX_Thresholds>"),
       "Too many filters in request (at most 20)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.body);
    EXPECT_EQ(1, p.rc);
    EXPECT_EQ(WSQL_CLIENT_ERROR, p.server.getErrorFlags());
    EXPECT_EQ(c.faultText, fault(p.server));
    // The item that breaks a limit must not be stored, so the counts stay within bounds even after
    // a refusal.
    EXPECT_LE(p.rec.numParma, 10);
    EXPECT_LE(p.rec.numFilters, 20);
    EXPECT_LE(p.rec.numColumns, 200u);
  }
  Parsed eleven(soap("<QX_Get>" + repeat("<parma>N;V</parma>", 11) + "</QX_Get>"));
  // The loop above accepts a smaller count too. This pins it exactly: ten entries are kept and the
  // eleventh is refused.
  EXPECT_EQ(10, eleven.rec.numParma);
}

TEST(SoapParser, StatusMethodElements) {
  {
    Parsed p(soap("<QX_Alert><results>r</results><timestamp>1070101000000000</timestamp><name>sit</name>"
                  "<source>node1</source><item>atom</item><type>Pure</type><expire>5</expire></QX_Alert>"));
    EXPECT_EQ(0, p.rc);
    // The elements are stored as columns under other names, for example source as ORIGINNODE and
    // item as ATOMIZE, and the type "Pure" becomes 1. The expire value goes to its own field and
    // adds no column, while the name goes to both places.
    EXPECT_EQ("RESULTS=r;LCLTMSTMP=1070101000000000;SITNAME=sit;ORIGINNODE=node1;ATOMIZE=atom;TYPE=1;", p.columns());
    EXPECT_STREQ("sit", p.rec.sitname);
    EXPECT_STREQ("5", p.rec.expire);
    EXPECT_TRUE(p.rec.elements & kElType);
  }
  {
    // Other status methods ignore the type; a data text becomes RESULTS.
    Parsed p(soap("<QX_Reset><name>sit</name><type>pure</type><data>hello</data></QX_Reset>"));
    EXPECT_EQ("SITNAME=sit;RESULTS=hello;", p.columns());
    EXPECT_EQ(0u, p.rec.elements & kElType);
    EXPECT_TRUE(p.rec.elements & kElData);
  }
  {
    // Data children become set triples, the first ten only.
    std::string kids;
    // Twelve children with the values 0 to 11, two more than the record keeps.
    for (int i = 0; i < 12; ++i) kids += "<OS_CPU.CPU_Id>" + std::to_string(i) + "</OS_CPU.CPU_Id>";
    Parsed p(soap("<QX_Acknowledge><name>sit</name><data>" + kids + "</data></QX_Acknowledge>"));
    // Surplus children are dropped silently with rc 0, unlike the parma, filter and column limits,
    // which end in a client fault.
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(10, p.rec.numSets);
    // Index 9 is the last entry kept. Its column retains the table part before the dot, and the
    // operator "=" is supplied by the parser because the element carries none.
    EXPECT_STREQ("OS_CPU.CPU_Id", p.rec.sets[9].column);
    EXPECT_STREQ("=", p.rec.sets[9].oper);
    EXPECT_STREQ("9", p.rec.sets[9].value);
    // A data element with children fills the sets and adds no RESULTS column, in contrast to one
    // that holds plain text.
    EXPECT_EQ("SITNAME=sit;", p.columns());
  }
  {
    // The first name element in document order is used, wherever it stands.
    Parsed q(soap("<QX_Resurface><x><name>first</name></x><name>second</name></QX_Resurface>"));
    // The nested name comes first in the text, so it wins over the later one that is a direct
    // child of the method.
    EXPECT_STREQ("first", q.rec.sitname);
  }
}

TEST(SoapParser, ActivationThresholdsAndOperatorMessages) {
  {
    Parsed p(soap("<QX_Activate><name>sit</name><type>Policy</type><source>n1</source></QX_Activate>"));
    // The columns follow a fixed order and not that of the document: type stands before source in
    // the request, yet OBJCLASS comes last. Its value depends on the type, 5130 for "Policy" here
    // and 5140 for "other" below.
    EXPECT_EQ("OBJNAME=sit;NODEL=n1;OBJCLASS=5130;", p.columns());
  }
  {
    Parsed p(soap("<QX_Deactivate><name>sit</name><type>other</type></QX_Deactivate>"));
    EXPECT_EQ("OBJNAME=sit;OBJCLASS=5140;", p.columns());
  }
  {
    Parsed p(soap("<QX_Thresholds><target>t</target><name>sit</name><keyname>OS_Disk.Mount Point</keyname>"
                  "<keyvalue>/</keyvalue><thresholdname>Used_Percent</thresholdname>"
                  "<thresholdvalue>90</thresholdvalue><thresholddefault>80</thresholddefault></QX_Thresholds>"));
    EXPECT_EQ(0, p.rc);
    EXPECT_STREQ("OS_Disk", p.rec.table);
    // The table is taken from the keyname before the dot, but unlike an attribute element this
    // leaves the object bit clear.
    EXPECT_EQ(0u, p.rec.elements & kElObject);
    // Threshold elements are carried in the filter list as element name and value with an empty
    // operator, which is why two bars stand together. The target is not among them.
    EXPECT_EQ("name||sit;keyname||Mount Point;keyvalue||/;thresholdname||Used_Percent;thresholdvalue||90;"
              "thresholddefault||80;",
              p.filters());
  }
  {
    Parsed p(soap("<QX_Thresholds><target>t</target><overrides><situation name=\"s\"><threshold "
                  "column=\"C\">1</threshold></situation></overrides><thresholdname>x</thresholdname>"
                  "</QX_Thresholds>"));
    EXPECT_TRUE(p.rec.elements & kElOverrides);
    EXPECT_EQ(0u, p.rec.elements & kElThresholdName);
    // The children of overrides are kept as markup text without the enclosing element. With
    // overrides present the thresholdname beside it adds neither a filter nor its element bit.
    EXPECT_EQ("overrides||<situation name=\"s\"><threshold column=\"C\">1</threshold></situation>;", p.filters());
  }
  {
    Parsed p(soap("<QX_WTO><data>disk full</data><severity>2</severity><category>c</category></QX_WTO>"));
    EXPECT_EQ("data||disk full;severity||2;category||c;", p.filters());
    EXPECT_TRUE(p.rec.elements & kElData);
  }
}

TEST(SoapParser, ReentersAnAlreadyParsedDocument) {
  XSP_XML doc;
  std::string text = "<QX_Get><object>OS_CPU</object><column>CPUID</column></QX_Get>";
  ASSERT_EQ(0, doc.parseMessage(text.data(), text.size()));
  WSQL_CaptureServer server;
  WSQL_Request_t rec;
  std::memset(&rec, 0, sizeof rec);
  char* action = nullptr;
  char* none = nullptr;
  // The parser is about to work on this existing tree, so its position is reset first. The null
  // text and null length in the call mean that there is nothing new to parse.
  doc.resetCurrentNode();
  EXPECT_EQ(0, WSQL_ParseSoapRequest(&server, nullptr, none, nullptr, &rec, &action, &doc));
  EXPECT_EQ(kGet, rec.methods);
  EXPECT_STREQ("OS_CPU", rec.table);
  EXPECT_EQ(1u, rec.numColumns);
  // A null document does nothing.
  EXPECT_EQ(0, WSQL_ParseSoapRequest(&server, nullptr, none, nullptr, &rec, &action, nullptr));
}

// An adapter whose path throws: a fault inside the parser.
class ThrowingServer : public WSQL_CaptureServer {
 public:
  // Stands in for an adapter that fails in the middle of a request. The exception has to be caught
  // inside the parser, since one that escaped would fail the test.
  const char* getPathInfo() override { throw std::runtime_error("path unavailable"); }
};

TEST(SoapParser, FaultsEndTheParseWithAServerError) {
  // The set-up is written out by hand because Parsed holds a plain WSQL_CaptureServer, which
  // cannot be swapped for this subclass.
  ThrowingServer server;
  WSQL_Request_t rec;
  std::memset(&rec, 0, sizeof rec);
  XSP_XML doc;
  char* action = nullptr;
  // Eleven parma elements are one too many, which with a working adapter returns 1 and a client
  // fault. Here the throwing path turns the same request into code 8 and a server error.
  std::string body = soap("<QX_Get>" + repeat("<parma>N;V</parma>", 11) + "</QX_Get>");
  char* text = &body[0];
  unsigned long length = body.size();
  EXPECT_EQ(8, WSQL_ParseSoapRequest(&server, nullptr, text, &length, &rec, &action, &doc));
  EXPECT_EQ(WSQL_SERVER_ERROR, server.getErrorFlags());
  // The general text is reported in place of the message about the parma limit.
  EXPECT_EQ("Internal error parsing client XML request.", fault(server));
}

TEST(SoapParser, MetaMethodsStopAfterTheMethodElement) {
  Parsed p(soap("<QX_Export><object>OS_CPU</object></QX_Export>"));
  EXPECT_EQ(0, p.rc);
  EXPECT_EQ(kExport, p.rec.methods);
  // The request does contain an object element. A null table shows that the parser returned with
  // the method bit set and did not go on to the request elements.
  EXPECT_EQ(nullptr, p.rec.table);
}

}  // namespace
