// The meta request framework over a demo hub store and a file directory of
// its own: the order of the output, the id wrapper, each sub-request
// element, the hub and logon of QX_Get sub-requests, persisted requests
// resumed by handle, the stylesheet step and the bounds on one call.
#include "subrequest/meta/meta_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_registry.h"
#include "request/request_runner.h"
#include "request/tests/hub_fixture.h"
#include "subrequest/meta/meta_entry.h"
#include "subrequest/xslt/stylesheet_cache.h"
#include "subrequest/meta/file_text_cache.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/scoped_env.h"

// Runs small meta request documents through processRequest and checks what a client and a subclass
// would see. MetaRun wraps the content in a SOAP message, parses it and runs it on a capturing
// server, then keeps the response buffer, the fault and the text that reached processResults for
// the assertions. The fixture gives each test its own directories and empties the process-wide
// text and stylesheet caches around it. It must set the file directory and the meta request runner
// before a MetaRun starts, because file names and stored requests resolve through them.
std::string HubStoreEnvironment::dir;
WSQL_Hub* HubStoreEnvironment::hubx = nullptr;
WSQL_Hub* HubStoreEnvironment::hubv = nullptr;
WSQL_Hub* HubStoreEnvironment::ghost = nullptr;
WSQL_Hub* HubStoreEnvironment::hubold = nullptr;

namespace {

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new HubStoreEnvironment);

using Env = HubStoreEnvironment;

// Names no hub and carries no logon, so inside a meta request it runs against the hub the call
// reached. Tests also post it directly, to get a row count to compare with.
const char kProcessGet[] =
    "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><attribute>Owner</attribute></QX_Get>";

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The search moves on by
// the size of piece, so piece must not be empty.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// A meta request that keeps what it is handed.
class KeepingMetaRequest : public WSQL_MetaRequest {
 public:
  using WSQL_MetaRequest::WSQL_MetaRequest;
  // Copies the text because the results pointer leads into the response buffer or into memory that
  // the request releases when it is destroyed.
  int processResults() override {
    handedOn.assign(getResults(), getResultsLength());
    ++processed;
    return 0;
  }
  std::string handedOn;
  // Stays 0 when an earlier step returned non-zero, since processRequest then stops before
  // processResults. Tests use it to tell a refused call from one that handed on empty output.
  int processed = 0;
};

// One meta request document run through processRequest.
struct MetaRun {
  WSQL_CaptureServer server;
  XSP_XML document;
  std::string body;
  std::string handedOn;
  int processed = 0;
  int rc = -1;

  // The content stands inside one wrapper element, which is enough because the framework looks its
  // element names up anywhere in the document.
  explicit MetaRun(const std::string& content, WSQL_Hub* hub = Env::hubx) {
    body = soap("<meta>" + content + "</meta>");
    EXPECT_EQ(0, document.parseMessage(body.data(), body.size()));
    server.setRequestClient("10.1.2.3:4567");
    server.setRequestHeader(HSV1_HDR_CONTENT_TYPE, "text/xml");
    // Lives only until the constructor ends, so its results are copied out below. Its destructor
    // also brings the thread's nesting depth back down, which lets the next MetaRun on the same
    // thread count its "request" elements from zero again.
    KeepingMetaRequest request(hub, &server, &document);
    rc = request.processRequest();
    handedOn = request.handedOn;
    processed = request.processed;
  }
  // Takes the used length from the buffer instead of stopping at a terminator. A server without a
  // buffer reads as empty output.
  std::string output() const {
    WSQL_ResponseBuffer* b = server.getBuffer();
    return b && b->getBuffer() ? std::string(b->getBuffer(), b->getLength()) : std::string();
  }
  std::string faultText() const { return fault(server); }
};

class MetaRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(files_.path().empty());
    ASSERT_FALSE(outside_.path().empty());
    // readFile resolves each name against this directory, so it has to be in place before the
    // first document runs.
    WSQL_SetFileDirectory(files_.path().c_str());
    XSP_ClearStylesheetCache();
    WSQL_XSLT::initOnce();
    // The gateway library installs it when loaded; a test program links
    // the module alone.
    WSQL_SetMetaRequestRunner(WSQL_RunSubRequestMethod);
    // The kept texts outlive a test. Emptying them before and after stops one test's files from
    // answering for another's.
    WSQL_ClearFileTexts();
  }
  void TearDown() override {
    XSP_ClearStylesheetCache();
    WSQL_ClearFileTexts();
  }

  // Replaces an existing file of that name in place, so the file keeps its inode. The assertion
  // ends only this helper on failure; the calling test goes on.
  void put(const std::string& name, const std::string& text) {
    std::ofstream out(files_.path() + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << name;
  }
  // Returns the full path, which tests use both as an absolute name in a document and as the
  // target of a link. Since it returns a value, it cannot use an ASSERT macro as put does.
  std::string outsidePath(const std::string& name, const std::string& text) {
    std::string path = outside_.path() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
  }
  xsp_test::TempDir files_{"meta_files"};
  xsp_test::TempDir outside_{"meta_outside"};
};

// With no "request" element getArray reports failure, which retrieveData treats as nothing to run
// and not as an error.
TEST_F(MetaRequestTest, WithoutRequestsOnlyThePrefixAndSuffixAreWritten) {
  put("pre.txt", "<ROOT>");
  put("post.txt", "</ROOT>");
  MetaRun run("<prefix>pre.txt</prefix><suffix>post.txt</suffix>");
  EXPECT_EQ(0, run.rc);
  EXPECT_EQ("<ROOT></ROOT>", run.output());
  EXPECT_EQ("<ROOT></ROOT>", run.handedOn);
  EXPECT_EQ(1, run.processed);

  // Names that cannot be read, or lie outside the directory, are no
  // prefix or suffix at all, and no fault.
  std::string outside = outsidePath("secret.txt", "SECRET");
  ASSERT_EQ(0, symlink(outside.c_str(), (files_.path() + "/link.txt").c_str()));
  // A missing file, a parent step, an absolute path, a link leading out and a name with
  // backslashes. parseCommonParms drops the result of readFile for each of them, so prefix.text
  // stays null, setupOutput writes nothing and the call still returns 0.
  for (const std::string& name : {std::string("missing.txt"), std::string("../") + "secret.txt", outside,
                                  std::string("link.txt"), std::string("sub\\..\\x")}) {
    SCOPED_TRACE(name);
    MetaRun other("<prefix>" + name + "</prefix><suffix>post.txt</suffix>");
    EXPECT_EQ(0, other.rc);
    EXPECT_EQ("", other.faultText());
    EXPECT_EQ("</ROOT>", other.output());
  }
}

// The suffix is named first and the prefix between the two requests, yet both land at their ends:
// they are looked up by name before any sub-request runs. Only the order among "request" elements
// shows in the output.
TEST_F(MetaRequestTest, PrefixSubRequestsAndSuffixComeInDocumentOrder) {
  put("pre.txt", "[pre]");
  put("post.txt", "[post]");
  put("a.txt", "[a]");
  MetaRun run("<suffix>post.txt</suffix><request><attach>a.txt</attach></request><prefix>pre.txt</prefix>"
              "<request><insert><b>2</b></insert></request>");
  EXPECT_EQ("[pre][a]<b>2</b>[post]", run.output());
  EXPECT_EQ(run.output(), run.handedOn);
}

TEST_F(MetaRequestTest, TheIdWrapperEnclosesOneSubRequestsOutput) {
  // Each case runs as a call of its own. An empty element comes back with separate start and end
  // tags, hence "<a></a>" for "<a/>".
  struct Case {
    std::string request;
    std::string output;
  } cases[] = {
      {"<request id=\"7\"><insert><a/></insert></request>", "<XML ID=\"7\"><a></a></XML>"},
      {"<request><insert><a/></insert></request>", "<a></a>"},
      // Another element name writes nothing but the wrapper.
      {"<request id=\"9\"><other>x</other></request>", "<XML ID=\"9\"></XML>"},
      {"<request><other>x</other></request>", ""},
      // The id is an attribute value of the output: escaped, never raw.
      {"<request id=\"a&quot;&gt;&lt;b\"><other/></request>", "<XML ID=\"a&quot;&gt;&lt;b\"></XML>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    MetaRun run(c.request);
    EXPECT_EQ(c.output, run.output());
  }
  // A long id is cut, at a whole character.
  std::string longId = "\xC3\xA9" + std::string(5000, 'i');
  MetaRun run("<request id=\"" + longId + "\"><other/></request>");
  // The two-byte character stands at the front, so byte 192 is an "i" and the full 192 bytes are
  // kept.
  std::string expected = "<XML ID=\"" + longId.substr(0, WSQL_MetaRequest::kMaxRequestIdLength) + "\"></XML>";
  EXPECT_EQ(expected, run.output());
  MetaRun odd("<request id=\"i" + longId + "\"><other/></request>");
  std::string cut = ("i" + longId).substr(0, WSQL_MetaRequest::kMaxRequestIdLength);
  EXPECT_EQ("<XML ID=\"" + cut + "\"></XML>", odd.output());
  // The opening "<XML ID=\"" is 9 bytes and the closing "\"></XML>" is 8, so the whole output is
  // 192 + 9 + 8 = 209 bytes.
  EXPECT_EQ(WSQL_MetaRequest::kMaxRequestIdLength + 9 + 8, odd.output().size());
}

TEST_F(MetaRequestTest, AQXGetSubRequestWritesItsRowsInsideItsWrapper) {
  // The same query run as an ordinary request gives the row count that the meta request has to
  // reproduce twice.
  Posted direct(soap(kProcessGet));
  ASSERT_FALSE(direct.isFault()) << direct.sent();
  size_t rows = count(direct.sent(), "<ROW>");
  // Guards the comparison below, which would also hold for two empty results.
  ASSERT_GE(rows, 10u);

  MetaRun run(std::string("<request id=\"7\">") + kProcessGet + "</request><request>" + kProcessGet + "</request>");
  EXPECT_EQ("", run.faultText());
  std::string out = run.output();
  EXPECT_EQ(0u, out.find("<XML ID=\"7\"><TABLE")) << out.substr(0, 200);
  EXPECT_EQ(2 * rows, count(out, "<ROW>"));
  EXPECT_EQ(1u, count(out, "</XML>"));
  // The last table begins after the only closing wrapper tag, so the second result, whose request
  // has no id, stands outside the wrapper.
  EXPECT_LT(out.find("</XML>"), out.rfind("<TABLE"));
}

// insertRequest appends the text that extractChildNodeXML builds from the parsed tree; the second
// child never reaches the output.
TEST_F(MetaRequestTest, InsertWritesOnlyTheFirstChildElement) {
  MetaRun two("<request><insert><first a=\"1\">one<in>x</in></first><second/></insert></request>");
  EXPECT_EQ("<first a=\"1\">one<in>x</in></first>", two.output());
  // Without child elements the insert element itself is written.
  MetaRun none("<request><insert>plain</insert></request>");
  EXPECT_EQ("<insert>plain</insert>", none.output());
}

TEST_F(MetaRequestTest, AnAttachThatCannotBeReadWritesTheErrorAndTheOthersStillRun) {
  put("a.txt", "attached text");
  std::string outside = outsidePath("secret.txt", "SECRET");
  ASSERT_EQ(0, symlink(outside.c_str(), (files_.path() + "/out.txt").c_str()));
  ASSERT_EQ(0, mkdir((files_.path() + "/dir").c_str(), 0700));
  // A FIFO nobody writes to: opening it must not wait for a writer.
  ASSERT_EQ(0, mkfifo((files_.path() + "/fifo").c_str(), 0600));
  MetaRun ok("<request><attach>a.txt</attach></request>");
  EXPECT_EQ("attached text", ok.output());
  const std::string kError = "\n<error>Unable to attach file</error>\n";
  // The directory and the FIFO exist but are not regular files, so the S_ISREG check in readFile
  // turns them away at the latest. The 3000-character name is longer than a file name may be.
  // attachRequest writes the same error text for every one, and dispatch ignores its result, so
  // the next request still runs and no fault is recorded.
  for (const std::string& name : {std::string("missing.txt"), std::string("../secret.txt"), outside,
                                  std::string("out.txt"), std::string("dir"), std::string("fifo"),
                                  std::string(3000, 'n')}) {
    SCOPED_TRACE(name.substr(0, 60));
    MetaRun run("<request><attach>" + name + "</attach></request><request><insert><after/></insert></request>");
    EXPECT_EQ(kError + "<after></after>", run.output());
    EXPECT_FALSE(contains(run.output(), "SECRET"));
    EXPECT_EQ("", run.faultText());
  }
}

TEST_F(MetaRequestTest, AQXGetSubRequestNamingAnUnknownHubIsSkippedWithAClientFault) {
  // searchHubList finds no such alias, so parseGetRequest records the fault and getRequest returns
  // before admission. The call then answers with the fault although the later insert has still
  // written its text.
  MetaRun run("<request><QX_Get><hub>nosuchhub</hub><object>OS_Process</object></QX_Get></request>"
              "<request><insert><after/></insert></request>");
  EXPECT_EQ("Invalid Hub Alias.", run.faultText());
  EXPECT_TRUE(run.server.getErrorFlags() & WSQL_CLIENT_ERROR);
  EXPECT_EQ("<after></after>", run.output());
}

TEST_F(MetaRequestTest, AQXGetSubRequestOnAnotherHubIsAdmittedByThatHub) {
  const std::string get = "<QX_Get><hub>hubv</hub><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>";
  // The call reached a hub that admits everyone; the sub-request names a
  // hub that validates users, and without a logon it is refused there.
  MetaRun refused("<request>" + get + "</request>");
  EXPECT_EQ("Missing Userid or Password for RVN validation.", refused.faultText());
  EXPECT_EQ(0u, count(refused.output(), "<ROW>"));
  // The call's logon serves sub-requests that bring none.
  MetaRun admitted("<userid>alice</userid><password>secret12</password><request>" + get + "</request>");
  EXPECT_EQ("", admitted.faultText());
  EXPECT_TRUE(contains(admitted.output(), "<TABLE")) << admitted.output().substr(0, 300);
  // An inherited logon is checked by the named hub like any other, so a wrong password must give a
  // fault and no table.
  MetaRun wrong("<userid>alice</userid><password>wrong</password><request>" + get + "</request>");
  EXPECT_NE("", wrong.faultText());
  EXPECT_FALSE(contains(wrong.output(), "<TABLE"));
}

TEST_F(MetaRequestTest, AQXGetSubRequestThatChangesDataNeedsAnAction) {
  // "drop" is not one of start, insert, delete and events, so getRequest records the fault before
  // it asks the hub for admission.
  MetaRun run("<request><QX_Get><object>OS_Process</object><action>drop</action></QX_Get></request>");
  EXPECT_EQ("Invalid or missing action in query string.", run.faultText());
}

TEST_F(MetaRequestTest, AHandleInsideAMetaRequestResumesThePersistedRequest) {
  Posted first(soap("<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute>"
                    "<afilter>Owner;EQ;root</afilter><PersistRequest/></QX_Get>"));
  ASSERT_FALSE(first.isFault()) << first.sent();
  size_t at = first.sent().find("handle=\"");
  ASSERT_NE(std::string::npos, at) << first.sent();
  // Skips the 8 characters of handle=" and takes the text up to the next quote. With the match at
  // 20 and the closing quote at 30, the handle is 30 - 20 - 8 = 2 characters long.
  std::string handle = first.sent().substr(at + 8, first.sent().find('"', at + 8) - at - 8);
  // Taken after the first request was persisted, so that one is already counted. An equal count
  // later means the resume registered nothing more.
  int before = WSQL_Request::registeredRequests();

  // Asks for owner www where the persisted request had root, so the rows expected below are those
  // of the new filter under the old handle.
  std::string resume = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute><handle>" + handle +
                       "</handle><afilter>Owner;EQ;www</afilter></QX_Get>";
  MetaRun run("<request id=\"1\">" + resume + "</request>");
  EXPECT_EQ("", run.faultText());
  EXPECT_TRUE(contains(run.output(), "handle=\"" + handle + "\"")) << run.output().substr(0, 300);
  EXPECT_EQ(4u, count(run.output(), "<ROW>")) << run.output();
  // The same request, still persisted and idle: no new one was made, and
  // the handle resumes again.
  EXPECT_EQ(before, WSQL_Request::registeredRequests());
  MetaRun again("<request>" + resume + "</request>");
  EXPECT_TRUE(contains(again.output(), "handle=\"" + handle + "\"")) << again.output().substr(0, 300);
}

TEST_F(MetaRequestTest, AnExecuteSubRequestRunsItsStoredRequestInsideItsWrapper) {
  put("stored.xml", soap(kProcessGet));
  MetaRun run("<request id=\"3\"><execute>stored.xml</execute></request>");
  EXPECT_EQ("", run.faultText());
  std::string out = run.output();
  EXPECT_EQ(0u, out.find("<XML ID=\"3\"><TABLE")) << out.substr(0, 200);
  EXPECT_GE(count(out, "<ROW>"), 10u);
  // "</XML>" is 6 characters long, so this places the closing tag at the very end, after the
  // stored request's whole output.
  EXPECT_EQ(out.size() - 6, out.rfind("</XML>"));

  // The file executes itself without holding a "request" element. The count of sub-requests
  // therefore stays at 1, and it is the nesting bound that ends the recursion.
  put("self.xml", soap("<QX_Execute><filename>self.xml</filename></QX_Execute>"));
  MetaRun loop("<request><execute>self.xml</execute></request>");
  EXPECT_EQ("Execute nesting too deep (at most 8).", loop.faultText());
  MetaRun outside("<request><execute>../stored.xml</execute></request>");
  EXPECT_EQ("Unable to open or read execute file.", outside.faultText());
  EXPECT_EQ("../stored.xml", detail(outside.server));
}

TEST_F(MetaRequestTest, TooManyRequestElementsRunNone) {
  // The bound is read from the environment at each call, so it applies to the runs below without
  // any reset.
  xsp_test::ScopedEnv bound("XSP_META_MAX_REQUESTS", "2");
  std::string two = "<request><insert><a/></insert></request><request><insert><b/></insert></request>";
  MetaRun ok(two);
  EXPECT_EQ("<a></a><b></b>", ok.output());
  // The count is checked before the loop starts: 0 + 3 is more than 2, so not even the first two
  // run, and processResults is not reached.
  MetaRun three(two + "<request><insert><c/></insert></request>");
  EXPECT_EQ("Too many sub-requests in meta request (at most 2).", three.faultText());
  EXPECT_EQ("", three.output());
  EXPECT_EQ(0, three.processed);
  // A setting that is no number in range keeps the default.
  bound.Set("0");
  EXPECT_EQ(kDefaultMetaMaxRequests, WSQL_MetaMaxRequests());
  bound.Set("lots");
  EXPECT_EQ(kDefaultMetaMaxRequests, WSQL_MetaMaxRequests());
}

TEST_F(MetaRequestTest, OutputPastItsBoundIsAClientFault) {
  // 4096 is the smallest value the setting accepts. Output of exactly that size would still pass,
  // since only more than the bound is refused.
  xsp_test::ScopedEnv bound("XSP_META_MAX_OUTPUT", "4096");
  put("3k.txt", std::string(3000, 'x'));
  put("5k.txt", std::string(5000, 'y'));
  MetaRun one("<request><attach>3k.txt</attach></request>");
  EXPECT_EQ("", one.faultText());
  EXPECT_EQ(3000u, one.output().size());
  // A file larger than the bound is not read at all.
  MetaRun big("<request><attach>5k.txt</attach></request>");
  EXPECT_EQ("\n<error>Unable to attach file</error>\n", big.output());
  // The buffer is measured after each sub-request: 3000 bytes pass, 6000 do not. The loop ends
  // there, so the third request never runs, and the buffer is cleared so that the fault stands
  // alone.
  MetaRun two("<request><attach>3k.txt</attach></request><request><attach>3k.txt</attach></request>"
              "<request><insert><never/></insert></request>");
  EXPECT_EQ("Meta request output is larger than 4096 bytes.", two.faultText());
  EXPECT_TRUE(two.server.getErrorFlags() & WSQL_CLIENT_ERROR);
  EXPECT_FALSE(contains(two.output(), "<never"));
  EXPECT_EQ(0, two.processed);
  // The suffix counts too.
  put("pre.txt", std::string(2500, 'p'));
  // 2500 bytes of prefix and 2500 of suffix make 5000. No sub-request runs here, so it is the
  // check in finishOutput that finds it.
  MetaRun framed("<prefix>pre.txt</prefix><suffix>pre.txt</suffix>");
  EXPECT_EQ("Meta request output is larger than 4096 bytes.", framed.faultText());
}

// Expects one ROOT document and turns each item into a table row.
const char kToTable[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/ROOT\"><table><xsl:for-each select=\"item\"><tr><td><xsl:value-of select=\".\"/>"
    "</td></tr></xsl:for-each></table></xsl:template></xsl:stylesheet>";

TEST_F(MetaRequestTest, AStylesheetReplacesTheOutputWithItsResult) {
  put("table.xsl", kToTable);
  MetaRun run("<stylesheet>table.xsl</stylesheet><request><insert><ROOT><item>a</item><item>b</item></ROOT>"
              "</insert></request>");
  EXPECT_EQ("", run.faultText());
  // The client's text goes inside the SOAP body: no XML declaration.
  EXPECT_EQ("<table><tr><td>a</td></tr><tr><td>b</td></tr></table>\n", run.output());
  // Looks for the table inside the text and not for equality: only the copy for the client loses a
  // leading XML declaration, while the subclass gets the transformed text as it came.
  EXPECT_TRUE(contains(run.handedOn, "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"));
}

TEST_F(MetaRequestTest, AFailedTransformAppendsTheMarkerAndHandsOnTheOutputWithout) {
  // The stylesheet element is never closed, so the file is not even well-formed XML.
  put("broken.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                    "<xsl:template match=\"/\"><xsl:bogus/></xsl:template>");
  put("table.xsl", kToTable);
  std::string outside = outsidePath("table.xsl", kToTable);
  // Output that fills the response buffer (10240 bytes) so nearly that
  // appending the marker makes it grow and move.
  std::string big(WSQL_ResponseBuffer::kDefaultSize - 1 - 26 - 5, 'z');
  const std::string content = "<request><insert><ROOT><item>" + big + "</item></ROOT></insert></request>";
  for (const std::string& sheet : {std::string("broken.xsl"), std::string("missing.xsl"), std::string("../") + "x.xsl",
                                   outside}) {
    SCOPED_TRACE(sheet);
    MetaRun run("<stylesheet>" + sheet + "</stylesheet>" + content);
    EXPECT_EQ("", run.faultText());
    std::string untransformed = "<ROOT><item>" + big + "</item></ROOT>";
    EXPECT_EQ(untransformed + "<transform>FAILED</transform>", run.output());
    // Holds only because the request copies its output before appending the marker; a pointer kept
    // into the old buffer would dangle once the buffer moved.
    EXPECT_EQ(untransformed, run.handedOn);
  }
  // Output that is no single XML document cannot be transformed either.
  MetaRun two("<stylesheet>table.xsl</stylesheet><request><insert><ROOT/></insert></request>"
              "<request><insert><ROOT/></insert></request>");
  EXPECT_EQ("<ROOT></ROOT><ROOT></ROOT><transform>FAILED</transform>", two.output());
}

// Gives a file a modification time of its own, so that a rewrite within
// the same clock tick still reads as a change.
void SetModificationTime(const std::string& path, time_t seconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // whole second.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

TEST_F(MetaRequestTest, AnUnchangedSmallFileIsReadOnceAndAChangedOneAgain) {
  xsp_test::FaultFileSystem counting;
  // Puts the counting file system in the place of the current one for the rest of the test. It is
  // declared after the object it points to, so it is gone before that object is destroyed.
  xsp_fs::ScopedFileSystem scope(&counting);
  put("kept.txt", "first");
  SetModificationTime(files_.path() + "/kept.txt", 1000000);
  const std::string attach = "<request><attach>kept.txt</attach></request>";
  EXPECT_EQ("first", MetaRun(attach).output());
  int opens = counting.Calls("open");
  // The file is still examined with Stat, but its kept text answers, so the number of opens stays
  // the same.
  EXPECT_EQ("first", MetaRun(attach).output());
  EXPECT_EQ(opens, counting.Calls("open"));

  // The same size, a new time: read anew.
  put("kept.txt", "again");
  SetModificationTime(files_.path() + "/kept.txt", 1000001);
  EXPECT_EQ("again", MetaRun(attach).output());
  // Another file renamed into its place: read anew.
  put("other.txt", "renamed");
  SetModificationTime(files_.path() + "/other.txt", 1000001);
  // The new file carries the same modification time as the one it replaces, but it is another
  // inode and 7 bytes long instead of 5.
  ASSERT_EQ(0, rename((files_.path() + "/other.txt").c_str(), (files_.path() + "/kept.txt").c_str()));
  EXPECT_EQ("renamed", MetaRun(attach).output());
  // A link out put in its place: refused, whatever was kept.
  std::string outside = outsidePath("kept.txt", "SECRET");
  ASSERT_EQ(0, unlink((files_.path() + "/kept.txt").c_str()));
  // readFile checks where the name leads before it looks for a kept text, so an earlier reading
  // cannot answer for a link that leaves the directory.
  ASSERT_EQ(0, symlink(outside.c_str(), (files_.path() + "/kept.txt").c_str()));
  EXPECT_EQ("\n<error>Unable to attach file</error>\n", MetaRun(attach).output());

  // A large file is read at every use.
  put("large.txt", std::string(kMaxCachedFileTextBytes + 1, 'l'));
  const std::string large = "<request><attach>large.txt</attach></request>";
  EXPECT_EQ(kMaxCachedFileTextBytes + 1, MetaRun(large).output().size());
  opens = counting.Calls("open");
  EXPECT_EQ(kMaxCachedFileTextBytes + 1, MetaRun(large).output().size());
  EXPECT_EQ(opens + 1, counting.Calls("open"));
}

// Request threads share the kept file texts and stylesheets while the
// files change under them: every answer is one whole version of the file.
TEST_F(MetaRequestTest, ThreadsReadingFilesThatChangeSeeWholeVersions) {
  // The versions differ in both digit and length, so a mixture of them, or a text cut to the
  // other's size, equals neither.
  const std::string one = "<ROOT><item>" + std::string(100, '1') + "</item></ROOT>";
  const std::string two = "<ROOT><item>" + std::string(300, '2') + "</item></ROOT>";
  put("changing.xml", one);
  put("table.xsl", kToTable);
  const std::string content = "<request><attach>changing.xml</attach></request>";
  std::atomic<int> readersDone{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes and ends while the
    // threads still run. Odd threads attach the file as it is, even ones also put it through the
    // stylesheet, so both caches are under load.
    readers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        MetaRun run(t % 2 ? content : "<stylesheet>table.xsl</stylesheet>" + content);
        const std::string out = run.output();
        bool whole = t % 2 ? (out == one || out == two)
                           : (out == "<table><tr><td>" + std::string(100, '1') + "</td></tr></table>\n" ||
                              out == "<table><tr><td>" + std::string(300, '2') + "</td></tr></table>\n");
        if (!whole) ++wrong;
      }
      ++readersDone;
    });
  }
  // Each version is written whole under another name and renamed into place.
  for (int i = 0; readersDone.load() < 4; ++i) {
    put("changing.tmp", i % 2 ? one : two);
    if (rename((files_.path() + "/changing.tmp").c_str(), (files_.path() + "/changing.xml").c_str()) != 0) {
      ADD_FAILURE() << "rename failed";
      // Leaves the loop instead of returning, so that the threads are still joined; destroying a
      // joinable std::thread would end the program.
      break;
    }
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
}

// A stored request that is itself a meta request transforms only what it
// wrote: the output written before it in the same answer stays as it was.
TEST_F(MetaRequestTest, ANestedMetaRequestTransformsOnlyItsOwnOutput) {
  // Matches the document root and takes ROW elements at any depth, so it does not depend on how
  // the query's result is nested.
  put("names.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><table><xsl:for-each select=\"//ROW\"><tr><td><xsl:value-of "
      "select=\"Process_Name\"/></td></tr></xsl:for-each></table></xsl:template></xsl:stylesheet>");
  put("rows_get.xml", soap(kProcessGet));
  put("inner.xml", soap("<QX_Execute><filename>rows_get.xml</filename><stylesheet>names.xsl</stylesheet></QX_Execute>"));
  // When the inner request starts, the buffer already holds "<before></before>" and the opening
  // wrapper tag, 17 + 12 = 29 bytes. That length becomes its outputStart_: the transform reads
  // only what follows, and the first 29 bytes are put back ahead of the result.
  MetaRun run("<request><insert><before/></insert></request><request id=\"2\"><execute>inner.xml</execute></request>"
              "<request><insert><after/></insert></request>");
  EXPECT_EQ("", run.faultText());
  std::string out = run.output();
  EXPECT_EQ(0u, out.find("<before></before><XML ID=\"2\"><table><tr><td>")) << out.substr(0, 300);
  const std::string tail = "</td></tr></table>\n</XML><after></after>";
  // Anchors the tail to the end of the output: the wrapper closes after the table, and the later
  // request adds its text untouched.
  EXPECT_EQ(out.size() - tail.size(), out.rfind(tail)) << out;
  EXPECT_GE(count(out, "<tr>"), 10u);
  // Had the transform been given the whole buffer, the wrapper tag still open at that point would
  // have made it malformed and brought in the failure marker.
  EXPECT_FALSE(contains(out, "FAILED"));
}

}  // namespace
