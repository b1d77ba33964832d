// Static files of the file directory over real HTTP: media types,
// Last-Modified, the default pages, "not found" answers, and names that
// would leave the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

std::string HttpDate(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "<no file>";
  struct tm t;
  gmtime_r(&st.st_mtime, &t);
  char out[100];
  strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &t);
  return out;
}

TEST(StaticFiles, ServedWithMediaTypeAndLastModified) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // Files whose names test the media table: the extension starts at the
  // first dot, a name without one is plain text, an empty file has no body.
  std::ofstream(demo.htmlDir() + "/report.b.xml") << "<x/>";
  std::ofstream(demo.htmlDir() + "/notes") << "plain";
  std::ofstream(demo.htmlDir() + "/empty.txt");
  std::ofstream(demo.htmlDir() + "/manual.pdf") << "%PDF-1.4";
  struct Case {
    const char* path;
    const char* file;  // in the file directory
    const char* contentType;
  } cases[] = {
      {"soap/report.b.xml", "report.b.xml", "application/octet-stream"},
      {"soap/NOTES", "notes", "text/plain"},  // names are taken in lower case
      {"soap/empty.txt", "empty.txt", "text/plain"},
      {"soap/manual.pdf", "manual.pdf", "application/pdf"},
      {"soap/xsp.css", "xsp.css", "text/css"},
      {"soap/XSP.CSS", "xsp.css", "text/css"},
      {"soap/xspresult.xsl", "xspresult.xsl", "text/xml"},
      {"soap/xspxhubs.xml", "xspxhubs.xml", "text/xml"},
      {"soap/xsphsoap.htm", "xsphsoap.htm", "text/html"},
      {"soap/", "default.htm", "text/html"},
      {"soap", "xsphsoap.htm", "text/html"},
      {"", "xsphsoap.htm", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = Get(demo.server.url() + c.path);
    ASSERT_EQ(200, r.status) << r.curlError;
    std::string file = demo.htmlDir() + "/" + c.file;
    EXPECT_EQ(ReadWholeFile(file), r.body);
    EXPECT_TRUE(Contains(r.header("content-type"), c.contentType)) << r.header("content-type");
    EXPECT_EQ(HttpDate(file), r.header("last-modified"));
    EXPECT_EQ(std::to_string(ReadWholeFile(file).size()), r.header("content-length"));
  }
}

TEST(StaticFiles, MissingFilesAnswerInHtmlOrInXml) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult html = Get(demo.soapUrl() + "/nofile.htm");
  EXPECT_EQ(200, html.status);
  EXPECT_TRUE(Contains(html.header("content-type"), "text/html"));
  EXPECT_TRUE(Contains(html.body, "<H3>File <EM>" + demo.htmlDir() + "/nofile.htm</EM> not found</H3>") ||
              Contains(html.body, "<H3>File <EM>nofile.htm</EM> not found</H3>"))
      << html.body;
  HttpResult xml = Get(demo.soapUrl() + "/nofile.htm?xsl=a.xsl");
  EXPECT_EQ(200, xml.status);
  EXPECT_TRUE(Contains(xml.header("content-type"), "xml"));
  EXPECT_TRUE(Contains(xml.body, "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\" ?>")) << xml.body;
  EXPECT_TRUE(Contains(xml.body, "<error>Not found</error>")) << xml.body;
}

TEST(StaticFiles, NamesLeavingTheDirectoryAreRefused) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  // A file beside the file directory that must never be served.
  const std::string secret = "top secret beside the pages";
  std::ofstream(demo.dir.path() + "/xsp-demo/secret.txt") << secret;
  std::ofstream(demo.htmlDir() + "/.hidden") << secret;
  const char* paths[] = {
      "soap/../secret.txt",
      "soap/..%2fsecret.txt",
      "soap/%2e%2e/secret.txt",
      "soap/sub/../../secret.txt",
      "soap/.hidden",
      "soap/a..b",
      "soap/../hubs/HUB_DEMO.db",
      "soap/%2E%2E%2F%2E%2E%2Fsecret.txt",
  };
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    HttpResult r = Get(demo.server.url() + p);
    EXPECT_NE(0, r.status) << r.curlError;
    EXPECT_FALSE(Contains(r.body, secret)) << r.body;
    EXPECT_FALSE(Contains(r.body, "SQLite format")) << r.body.substr(0, 200);
    EXPECT_TRUE(Contains(r.body, "Illegal filename specified") || r.status == 400 || r.status == 404) << r.body;
  }
  // Absolute names stay inside the directory too.
  HttpResult abs = Get(demo.server.url() + "soap//etc/passwd");
  EXPECT_FALSE(Contains(abs.body, "root:")) << abs.body;
}

}  // namespace
}  // namespace e2e
