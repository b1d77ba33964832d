// What a client sees of the meta request framework over real HTTP: the
// sub-requests of a document in the answer (id wrappers, insert, attach, a
// persisted request resumed by handle), the prefix and suffix files around
// a stored request's output, a stylesheet that turns rows into an HTML
// table (of a nested stored request: its own part only), the marker of a
// failed transform, the bound on output, and the other methods' checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Drives the meta request methods through a running demo gateway and checks the HTTP answers as
// raw text. The tests write their input files into the gateway's file directory with Store, post
// an envelope built by Execute or ExportOf, and cut the output out of the answer with SuccessText.
// Tests of the fixture share one gateway and its directory, so a file written by one test is still
// there for the next. The bound on output needs its own setting and therefore starts a gateway of
// its own.
const char kProcessGet[] =
    "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><attribute>Owner</attribute></QX_Get>";

// The match on //ROW finds rows at whatever depth the output puts them. Each row gives one tr with
// two cells, name first and owner second, and the tests below count on that order.
const char kRowsToTable[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><table class=\"processes\"><xsl:for-each select=\"//ROW\"><tr>"
    "<td><xsl:value-of select=\"Process_Name\"/></td><td><xsl:value-of select=\"Owner\"/></td>"
    "</tr></xsl:for-each></table></xsl:template></xsl:stylesheet>";

// Truncates, so a test can write the same file again with other content. ASSERT_TRUE needs a void
// function, and a failure here returns from this helper only; the calling test runs on with the
// failure recorded.
void Store(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// The text of the success element, the meta request's output as sent.
std::string SuccessText(const std::string& body) {
  // The tag is searched without its closing bracket, so attributes on the element don't hide it.
  const std::string open = "<SOAP-CHK:Success";
  size_t at = body.find(open);
  if (at == std::string::npos) return "";
  // Steps past the end of the opening tag, then takes everything up to the first closing tag. The
  // text is returned as sent, with entities still escaped, and a missing opening or closing tag
  // gives an empty string.
  at = body.find('>', at) + 1;
  size_t end = body.find("</SOAP-CHK:Success>", at);
  return end == std::string::npos ? "" : body.substr(at, end - at);
}

// Runs the stored_rows.xml that SetUp writes. The extra elements go in after the file name, and an
// empty string gives a plain run.
std::string Execute(const std::string& extra) {
  return Envelope("<QX_Execute><filename>stored_rows.xml</filename>" + extra + "</QX_Execute>");
}

class MetaRequestOverHttp : public ::testing::Test {
 protected:
  // Writes the stored request again before each test, so all of them start from the same query.
  void SetUp() override {
    ASSERT_TRUE(demo().up) << demo().server.errors();
    Store(demo().htmlDir() + "/stored_rows.xml", Envelope(kProcessGet));
  }
  DemoInstance& demo() { return SharedDemo(); }
};

TEST_F(MetaRequestOverHttp, PrefixAndSuffixFilesEncloseTheOutput) {
  Store(demo().htmlDir() + "/meta_pre.txt", "<report>");
  Store(demo().htmlDir() + "/meta_post.txt", "</report>");
  HttpResult r = Post(demo().soapUrl(), Execute("<prefix>meta_pre.txt</prefix><suffix>meta_post.txt</suffix>"));
  ASSERT_EQ(200, r.status) << r.curlError;
  std::string out = SuccessText(r.body);
  // Position 0 shows that nothing comes before the prefix and nothing stands between it and the
  // table.
  EXPECT_EQ(0u, out.find("<report><TABLE")) << out.substr(0, 200);
  // The suffix is 9 characters long, so in an output of 500 it has to start at 491. If it is
  // missing, rfind gives npos, which differs from size - 9 even when the output is empty.
  EXPECT_EQ(out.size() - 9, out.rfind("</report>")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  EXPECT_GE(Count(out, "<ROW>"), 10u);

  // A prefix outside the file directory, by any road, is no prefix.
  std::string outside = demo().htmlDir() + "/../meta_secret.txt";
  Store(outside, "SECRET");
  std::string link = demo().htmlDir() + "/meta_link.txt";
  // symlink fails if the name exists, so a link left by an earlier run goes first. The result is
  // ignored because on a first run there is nothing to remove.
  unlink(link.c_str());
  ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
  // Three ways to the same file: a relative path that climbs out, an absolute path, and a link
  // whose own name lies inside the directory. The last one needs a check on where the name leads,
  // since the name itself looks harmless.
  for (const std::string& name : {std::string("../meta_secret.txt"), outside, std::string("meta_link.txt")}) {
    SCOPED_TRACE(name);
    HttpResult refused = Post(demo().soapUrl(), Execute("<prefix>" + name + "</prefix>"));
    EXPECT_FALSE(Contains(refused.body, "SECRET")) << refused.body.substr(0, 400);
    // A refused prefix doesn't stop the request: the output is still there and starts directly
    // with the table.
    EXPECT_EQ(0u, SuccessText(refused.body).find("<TABLE")) << refused.body.substr(0, 400);
  }
}

TEST_F(MetaRequestOverHttp, AStylesheetTurnsTheRowsIntoAnHtmlTable) {
  Store(demo().htmlDir() + "/meta_table.xsl", kRowsToTable);
  // The same query without a stylesheet gives the names and the row count that the transformed
  // answer is measured against.
  HttpResult direct = Post(demo().soapUrl(), Envelope(kProcessGet));
  ASSERT_EQ(200, direct.status) << direct.curlError;
  std::vector<std::string> names = ElementTexts(direct.body, "Process_Name");
  ASSERT_GE(names.size(), 10u);

  HttpResult r = Post(demo().soapUrl(), Execute("<stylesheet>meta_table.xsl</stylesheet>"));
  ASSERT_EQ(200, r.status) << r.curlError;
  std::string out = SuccessText(r.body);
  EXPECT_EQ(0u, out.find("<table class=\"processes\"><tr><td>")) << out.substr(0, 300);
  EXPECT_FALSE(Contains(out, "<ROW>"));
  // The output is placed inside an envelope, where a second XML declaration would make the
  // document malformed.
  EXPECT_FALSE(Contains(out, "<?xml"));
  EXPECT_EQ(names.size(), Count(out, "<tr>"));
  // Each row's two cells, in the rows' order: the names are every other cell.
  std::vector<std::string> cells = ElementTexts(out, "td");
  ASSERT_EQ(2 * names.size(), cells.size());
  std::vector<std::string> cellNames;
  // Cells 0, 2, 4 hold names and 1, 3, 5 hold owners, following the order of the cells in the
  // stylesheet.
  for (size_t i = 0; i < cells.size(); i += 2) cellNames.push_back(cells[i]);
  // The two lists come from separate requests, so they are compared sorted and a different row
  // order doesn't matter.
  EXPECT_EQ(Sorted(names), Sorted(cellNames));
}

// A stored request that transforms its own output, run inside a request
// with a prefix and suffix: the transform replaces only the stored
// request's part of the answer.
TEST_F(MetaRequestOverHttp, AStoredRequestTransformsOnlyItsOwnPartOfTheAnswer) {
  Store(demo().htmlDir() + "/meta_table.xsl", kRowsToTable);
  Store(demo().htmlDir() + "/meta_pre.txt", "<report>");
  Store(demo().htmlDir() + "/meta_post.txt", "</report>");
  // The stylesheet belongs to the inner stored request, while the prefix and suffix are given by
  // the outer one posted below. That makes three levels: the posted request runs meta_inner.xml,
  // which runs stored_rows.xml.
  Store(demo().htmlDir() + "/meta_inner.xml",
        Envelope("<QX_Execute><filename>stored_rows.xml</filename><stylesheet>meta_table.xsl</stylesheet></QX_Execute>"));
  HttpResult r = Post(demo().soapUrl(), Envelope("<QX_Execute><filename>meta_inner.xml</filename>"
                                                 "<prefix>meta_pre.txt</prefix><suffix>meta_post.txt</suffix>"
                                                 "</QX_Execute>"));
  ASSERT_EQ(200, r.status) << r.curlError;
  std::string out = SuccessText(r.body);
  EXPECT_EQ(0u, out.find("<report><table class=\"processes\"><tr>")) << out.substr(0, 300);
  // The ending is 8 characters of table tag, a newline and 9 of suffix, 18 together. A transform
  // applied to the whole answer would have lost the report tags, as the stylesheet doesn't copy
  // them.
  EXPECT_EQ(out.size() - 18, out.rfind("</table>\n</report>")) << out.substr(0, 300);
  EXPECT_GE(Count(out, "<tr>"), 10u);
  EXPECT_FALSE(Contains(out, "FAILED"));
}

TEST_F(MetaRequestOverHttp, AStylesheetThatFailsLeavesTheOutputAndTheMarker) {
  // The text breaks off inside a tag, so it can't be parsed as XML.
  Store(demo().htmlDir() + "/meta_broken.xsl",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template");
  std::string outsideSheet = demo().htmlDir() + "/../meta_outside.xsl";
  // This sheet is valid and would work if it were loaded, so the marker in its cases comes from
  // the refusal of its place and not from its content.
  Store(outsideSheet, kRowsToTable);
  // A stylesheet inside the directory that reads a file outside it.
  Store(demo().htmlDir() + "/meta_reads_out.xsl",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><x><xsl:copy-of select=\"document('../meta_outside.xsl')\"/></x></xsl:template>"
        "</xsl:stylesheet>");
  // In order: a sheet that doesn't parse, one that isn't there, one outside by relative path, the
  // same by absolute path, and one that loads but reads outside through document().
  for (const std::string& sheet : {std::string("meta_broken.xsl"), std::string("meta_missing.xsl"),
                                   std::string("../meta_outside.xsl"), outsideSheet, std::string("meta_reads_out.xsl")}) {
    SCOPED_TRACE(sheet);
    HttpResult r = Post(demo().soapUrl(), Execute("<stylesheet>" + sheet + "</stylesheet>"));
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body.substr(0, 400);
    std::string out = SuccessText(r.body);
    EXPECT_EQ(0u, out.find("<TABLE")) << out.substr(0, 200);
    const std::string marker = "<transform>FAILED</transform>";
    // Guards the subtraction below, which would wrap around for an output shorter than the marker.
    ASSERT_GT(out.size(), marker.size());
    // find gives the first occurrence, so equality with the last possible position shows that the
    // marker appears once and ends the output.
    EXPECT_EQ(out.size() - marker.size(), out.find(marker));
    // This text stands in the outside stylesheet and would show up here if document() had been
    // allowed to copy it.
    EXPECT_FALSE(Contains(out, "xsl:template match"));
  }
}

TEST_F(MetaRequestOverHttp, TheOtherMethodsCheckTheirDocuments) {
  // Both spellings of the mail method must reach the same check and give the same fault.
  struct Case {
    std::string body;
    const char* faultcode;
    const char* faultstring;
  } cases[] = {
      {Envelope("<QX_EMail><request><QX_Get/></request></QX_EMail>"), "SOAP-ENV:Client",
       "Email server name/address missing."},
      {Envelope("<QX_Email><request><QX_Get/></request></QX_Email>"), "SOAP-ENV:Client",
       "Email server name/address missing."},
      // Neither a file name nor the warehouse: the request ends with 6.
      {Envelope("<QX_Export><request><QX_Get><object>OS_CPU</object></QX_Get></request></QX_Export>"),
       "SOAP-ENV:Server", "Unable to start request (6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResult r = Post(demo().soapUrl(), c.body);
    ASSERT_EQ(500, r.status) << r.curlError;
    // Comparing whole vectors also pins the number of elements: a second faultcode in the answer
    // would fail.
    EXPECT_EQ(std::vector<std::string>{c.faultcode}, ElementTexts(r.body, "faultcode")) << r.body;
    EXPECT_EQ(std::vector<std::string>{c.faultstring}, ElementTexts(r.body, "faultstring")) << r.body;
  }
}

// The sub-requests of a document as a client sees them in the answer of a
// QX_Export to a file, whose output stays in the response.
std::string ExportOf(const std::string& requests) {
  return Envelope("<QX_Export><filename>meta_export_out.xml</filename>" + requests + "</QX_Export>");
}

TEST_F(MetaRequestOverHttp, SubRequestsWriteTheirOutputInDocumentOrderWithTheirIds) {
  Store(demo().htmlDir() + "/meta_attach.txt", "<attached/>");
  // An id wraps the output in an XML element, and its quote stays escaped. insert writes its first
  // child element only, or itself when it holds just text. An unknown element writes nothing,
  // which leaves an empty wrapper. A failed attach leaves an error element in its place and the
  // next sub-request still runs.
  struct Case {
    std::string requests;
    std::string output;
  } cases[] = {
      {"<request id=\"7\"><insert><a x=\"1\">t</a></insert></request>", "<XML ID=\"7\"><a x=\"1\">t</a></XML>"},
      {"<request><insert><first/><second/></insert></request>", "<first></first>"},
      {"<request><insert>plain</insert></request>", "<insert>plain</insert>"},
      {"<request id=\"9\"><unknown>x</unknown></request>", "<XML ID=\"9\"></XML>"},
      {"<request id=\"q&quot;\"><unknown/></request>", "<XML ID=\"q&quot;\"></XML>"},
      {"<request><attach>meta_missing.txt</attach></request><request><attach>meta_attach.txt</attach></request>",
       "\n<error>Unable to attach file</error>\n<attached/>"},
      {"<request><attach>../meta_secret.txt</attach></request><request><insert><after/></insert></request>",
       "\n<error>Unable to attach file</error>\n<after></after>"},
  };
  // The file has to exist, so that the refused attach isn't simply a missing file.
  Store(demo().htmlDir() + "/../meta_secret.txt", "SECRET");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    HttpResult r = Post(demo().soapUrl(), ExportOf(c.requests));
    ASSERT_EQ(200, r.status) << r.curlError;
    EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body.substr(0, 400);
    EXPECT_EQ(c.output, SuccessText(r.body));
  }
}

TEST_F(MetaRequestOverHttp, AHandleInsideADocumentResumesThePersistedRequest) {
  HttpResult first = Post(demo().soapUrl(), Envelope("<QX_Get><object>OS_Process</object><attribute>Process_Name"
                                                     "</attribute><afilter>Owner;EQ;root</afilter><PersistRequest/>"
                                                     "</QX_Get>"));
  ASSERT_EQ(200, first.status) << first.curlError;
  const std::string mark = "handle=\"";
  size_t at = first.body.find(mark);
  ASSERT_NE(std::string::npos, at) << first.body;
  // The value runs from behind the mark to the next quote. With the mark at 10 and its 8
  // characters, the value starts at 18; a closing quote at 21 gives a length of 3.
  std::string handle = first.body.substr(at + mark.size(), first.body.find('"', at + mark.size()) - at - mark.size());
  // The filter differs from the one the request was persisted with: www here, root before.
  std::string resume = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><handle>" + handle +
                       "</handle><afilter>Owner;EQ;www</afilter></QX_Get>";
  HttpResult r = Post(demo().soapUrl(), ExportOf("<request id=\"1\">" + resume + "</request>"));
  ASSERT_EQ(200, r.status) << r.curlError;
  std::string out = SuccessText(r.body);
  EXPECT_EQ(0u, out.find("<XML ID=\"1\"><TABLE")) << out.substr(0, 300);
  // The same handle in the answer shows that the persisted request was taken up and no new one was
  // made.
  EXPECT_TRUE(Contains(out, mark + handle + "\"")) << out.substr(0, 300);
  EXPECT_EQ(4u, Count(out, "<ROW>")) << out;
  // Still the same request: the handle resumes again, directly.
  HttpResult again = Post(demo().soapUrl(), Envelope(resume));
  EXPECT_TRUE(Contains(again.body, mark + handle + "\"")) << again.body.substr(0, 300);
}

TEST(MetaRequestBounds, OutputPastTheBoundIsAClientFault) {
  // The bound is set in the environment of this gateway alone, so the shared one keeps its own.
  // This is a plain TEST without the fixture, hence the stored request is written here too.
  auto demo = StartDemo({"XSP_META_MAX_OUTPUT=4096"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  Store(demo->htmlDir() + "/stored_rows.xml", Envelope(kProcessGet));
  // 4000 characters stay below the bound of 4096 by themselves and leave 96 for the rows. Only
  // prefix and rows together exceed it, which shows that the bound counts the sum.
  Store(demo->htmlDir() + "/big_prefix.txt", std::string(4000, 'p'));
  // The rows alone must fit, otherwise the fault below would say nothing about the prefix.
  HttpResult small = Post(demo->soapUrl(), Execute(""));
  ASSERT_EQ(200, small.status) << small.curlError;
  EXPECT_FALSE(Contains(small.body, "<SOAP-ENV:Fault>")) << small.body.substr(0, 400);
  HttpResult big = Post(demo->soapUrl(), Execute("<prefix>big_prefix.txt</prefix>"));
  ASSERT_EQ(500, big.status) << big.curlError;
  EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(big.body, "faultcode")) << big.body;
  EXPECT_EQ(std::vector<std::string>{"Meta request output is larger than 4096 bytes."},
            ElementTexts(big.body, "faultstring"));
  // The fault replaces the output; no part of the prefix written before the bound was hit may be
  // sent.
  EXPECT_FALSE(Contains(big.body, "ppppp"));
  demo->server.Stop();
}

}  // namespace
}  // namespace e2e
