/*
 * Runs the file server and WSQL_File against real files in a temporary directory. The fixture
 * builds a small tree, points the process-wide file directory at it and sends requests through a
 * capture server, which keeps headers and body apart. Expected bodies are compared whole where the
 * answer is fixed, so changes to the wording of the pages show up here. The media type and name
 * conversion tests need no files.
 */
#include "http/files/file_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "http/adapter/testing/capture_server.h"
#include "http/files/file.h"
#include "hub/hub_registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

class FileServerTest : public ::testing::Test {
 protected:
  // The served directory is one level below the temporary root, which leaves room for outside.txt
  // next to it: a real file that must stay out of reach.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    dir_ = root_ + "/html";
    mkdir(dir_.c_str(), 0755);
    Write("style.css", "body{}");
    Write("default.htm", "<p>default</p>");
    Write("xsphsoap.htm", "<p>test page</p>");
    Write("a.b.xml", "<x/>");
    Write("empty.txt", "");
    Write("hubs.xml", "<ENTERPRISE/>");
    Write("readme", "plain");  // request paths are lower-cased
    mkdir((dir_ + "/sub").c_str(), 0755);
    Write(".hidden", "secret");
    Write("sub/.hidden", "secret");
    // A file outside the directory, reachable only through a link.
    std::ofstream(root_ + "/outside.txt") << "outside";
    symlink((root_ + "/outside.txt").c_str(), (dir_ + "/link.txt").c_str());
    WSQL_SetFileDirectory(dir_.c_str());
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

  // Each request uses the service name "soap". The server is passed in so that a test can look at
  // its headers afterwards.
  std::string Serve(const std::string& path, WSQL_CaptureServer& server, const std::string& query = "") {
    server.setRequestMethod("GET");
    server.setPathInfo(path);
    server.setQueryString(query);
    WSQL_FileServer::serveFileForService(&server, "soap");
    return server.sent();
  }

  xsp_test::TempDir temp_{"files"};
  // Makes a request for xspxhubs.xml read hubs.xml, while the member below unsets the default file
  // so that the built-in name applies.
  xsp_test::ScopedEnv hubFile_{"XSP_HUB_FILE", "hubs.xml"};
  xsp_test::ScopedEnv noDefaultFile_{"XSP_DEFAULTFILE", nullptr};
  std::string root_, dir_;
};

// "/soap" and "/" both reach the default file, since neither has a slash after a service name,
// while "/soap/" leaves an empty name and gets default.htm. The file a.b.xml is served, but not as
// XML, because its extension is read as "b.xml".
TEST_F(FileServerTest, ServesFilesByServicePath) {
  struct Case {
    const char* path;
    const char* body;
    HSV1_media_t media;
  } cases[] = {
      {"/soap/Style.CSS", "body{}", HSV1_MEDIA_CSS},
      {"/soap/", "<p>default</p>", HSV1_MEDIA_HTML},
      {"/soap", "<p>test page</p>", HSV1_MEDIA_HTML},
      {"/", "<p>test page</p>", HSV1_MEDIA_HTML},
      {"/soap/a.b.xml", "<x/>", HSV1_MEDIA_OTHER},
      {"/soap/README", "plain", HSV1_MEDIA_TEXT},
      {"/soap/xspxhubs.xml", "<ENTERPRISE/>", HSV1_MEDIA_XML},
  };
  for (const Case& c : cases) {
    WSQL_CaptureServer server;
    EXPECT_EQ(Serve(c.path, server), c.body) << c.path;
    ASSERT_EQ(server.headers().size(), 1u) << c.path;
    EXPECT_EQ(server.headers()[0].media, c.media) << c.path;
    EXPECT_EQ(server.headers()[0].contentLength, strlen(c.body)) << c.path;
    ASSERT_EQ(server.headers()[0].extra.size(), 1u) << c.path;
    EXPECT_EQ(server.headers()[0].extra[0].first, HSV1_HDR_LAST_MODIFIED);
    EXPECT_NE(server.headers()[0].extra[0].second.find(" GMT"), std::string::npos);
  }
}

// An empty file must not be mistaken for a missing one: headers go out with length 0 and no page
// is sent.
TEST_F(FileServerTest, EmptyFileHasHeadersAndNoBody) {
  WSQL_CaptureServer server;
  EXPECT_EQ(Serve("/soap/empty.txt", server), "");
  ASSERT_EQ(server.headers().size(), 1u);
  EXPECT_EQ(server.headers()[0].contentLength, 0u);
}

TEST_F(FileServerTest, RefusesNamesThatLeaveTheDirectory) {
  // "a..b" would stay inside the directory but is refused all the same, and the hidden file in sub
  // shows that later segments are checked too.
  for (const char* path : {"/soap/../x", "/soap/.hidden", "/soap/a..b", "/soap/sub/.hidden", "/soap/sub/../../x"}) {
    WSQL_CaptureServer server;
    std::string page = Serve(path, server);
    EXPECT_NE(page.find("Illegal filename specified"), std::string::npos) << path;
    EXPECT_NE(page.find("<TD>22</TD>"), std::string::npos) << path;
  }
  // A link out of the directory is not followed; it reads as missing.
  WSQL_CaptureServer server;
  // Nothing in the name link.txt is illegal, so it passes the name check and has to be stopped by
  // a look at the file itself.
  std::string page = Serve("/soap/link.txt", server);
  EXPECT_EQ(page.find("outside"), std::string::npos);
  EXPECT_NE(page.find("not found"), std::string::npos);
}

// The same missing name gives two answers: a plain request gets HTML, one with an xsl item gets
// XML that names the stylesheet.
TEST_F(FileServerTest, MissingFileAnswersHtmlOrXmlByXslItem) {
  WSQL_CaptureServer html;
  EXPECT_EQ(Serve("/soap/nope.htm", html),
            "<HTML><HEAD><TITLE>File nope.htm not found</TITLE></HEAD><BODY><H3>File <EM>nope.htm</EM> "
            "not found</H3> </BODY></HTML>");
  EXPECT_EQ(html.headers()[0].media, HSV1_MEDIA_HTML);

  WSQL_CaptureServer xml;
  std::string body = Serve("/soap/nope.htm", xml, "xsl=my.xsl");
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"my.xsl\" ?>\n"
            "<REQUEST>\n<PARMS>\n<error>Not found</error>\n</PARMS>\n</REQUEST>");
  EXPECT_EQ(xml.headers()[0].media, HSV1_MEDIA_XML);
}

// The name is echoed in the title and in the body; one unescaped place is enough to fail the first
// check.
TEST_F(FileServerTest, NotFoundPageEscapesTheName) {
  WSQL_CaptureServer server;
  std::string page = Serve("/soap/%3cscript%3e<b>", server);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;"), std::string::npos);
}

// The expected values are bare numbers, so renumbering the media constants fails here as well.
// Both a.b.xml and a.png give 44, the value for extensions not in the table.
TEST(MediaType, ByFirstExtension) {
  struct {
    const char* name;
    HSV1_media_t media;
  } cases[] = {{"a.htm", 6}, {"a.html", 6}, {"a.txt", 2}, {"a.kpl", 2}, {"a.xml", 17}, {"a.xsl", 17},
               {"a.xul", 17}, {"a.wsdl", 17}, {"a.css", 16}, {"a.pdf", 60}, {"a.b.xml", 44}, {"a.png", 44},
               {"noext", 2}};
  for (auto& c : cases) EXPECT_EQ(WSQL_FileServer::determineMediaType(c.name), c.media) << c.name;
}

// The longest result is 17 characters plus the NUL, so 32 bytes are ample. A null qualifier still
// leaves the dot.
TEST(MvsFilename, UpperCaseEightAndEight) {
  char out[32];
  WSQL_FileServer::convertMVSFilename("qualifier9", "longfilename.txt", out);
  EXPECT_STREQ(out, "LONGFILE.QUALIFIE");
  WSQL_FileServer::convertMVSFilename(nullptr, "a", out);
  EXPECT_STREQ(out, "A.");
}

TEST_F(FileServerTest, FileWritesReadsAndReportsFailures) {
  {
    // The inner block ends the writer's life, and its destructor closes the stream, so all 18
    // bytes are in the file before it is read.
    WSQL_File out("export.txt", WSQL_FILE_WRITE);
    ASSERT_EQ(out.open(nullptr), 0);
    EXPECT_EQ(out.write("line one\nline two\n", 18, nullptr), 0);
    EXPECT_EQ(out.getWritten(), 18u);
  }
  WSQL_File in("export.txt", WSQL_FILE_READ);
  // 18 bytes plus 1; the file need not be open for this.
  EXPECT_EQ(in.getFileSize(), 19);
  ASSERT_EQ(in.open(nullptr), 0);
  char line[64];
  EXPECT_EQ(in.readRecord(line, sizeof line, nullptr), 0);
  EXPECT_STREQ(line, "line one\n");
  WSQL_ResponseBuffer* text = nullptr;
  unsigned count = 0;
  // The first 9 bytes went to readRecord, so the second line is left. The 5 is the normal end of a
  // complete read, and the buffer then belongs to the test.
  EXPECT_EQ(in.read(&text, &count, nullptr), 5);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->getBuffer(), text->getLength()), "line two\n");
  delete text;

  WSQL_CaptureServer server;
  // The slash makes this a path of its own, not one below the file directory. The failure is also
  // recorded on the server passed to open().
  WSQL_File missing("no-such-dir/x.txt", WSQL_FILE_READ);
  EXPECT_EQ(missing.open(&server), 5);
  EXPECT_STREQ(server.getFaultString(), "Unable to open file.");
  // 3 is neither of the two modes, so open() refuses it before it tries the file.
  WSQL_File bad("x", (WSQL_File_Open_Mode)3);
  EXPECT_EQ(bad.open(nullptr), 6);
}

}  // namespace
