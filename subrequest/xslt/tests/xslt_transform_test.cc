// The stylesheet transform over real files in a file directory of its own.
#include "subrequest/xslt/xslt_transform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_registry.h"
#include "subrequest/xslt/stylesheet_cache.h"
#include "tests/support/temp_dir.h"

namespace {

// The gateway's answer to a query: a TABLE with its rows in DATA.
const char kRows[] =
    "<TABLE name=\"O4SRV.INODESTS\">\n<DATA>\n"
    "<ROW>\n<NODE>alpha</NODE>\n<O4ONLINE>Y</O4ONLINE>\n</ROW>\n"
    "<ROW>\n<NODE>beta &amp; co</NODE>\n<O4ONLINE>N</O4ONLINE>\n</ROW>\n"
    "</DATA>\n</TABLE>\n";

// Matches /TABLE, so the root element of the input has to be TABLE for the rows to come out as an
// HTML table.
const char kRowsToHtmlTable[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"html\" omit-xml-declaration=\"yes\"/>\n"
    "<xsl:template match=\"/TABLE\"><table>"
    "<xsl:for-each select=\"DATA/ROW\"><tr><td><xsl:value-of select=\"NODE\"/></td>"
    "<td><xsl:value-of select=\"O4ONLINE\"/></td></tr></xsl:for-each>"
    "</table></xsl:template>\n</xsl:stylesheet>\n";

// The body is pasted in unescaped, so it may hold XSL elements as well as plain text. Text output
// carries no markup or XML declaration, which lets the tests compare the whole result with a short
// string.
std::string SheetWithBody(const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output method=\"text\"/><xsl:template match=\"/\">" +
         body + "</xsl:template></xsl:stylesheet>";
}

// The stream closes when the function returns, so the text has reached the file before a caller
// transforms with it. An existing file is replaced whole.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives a file a modification time of its own, so that a rewrite within
// the same clock tick still reads as a change.
void SetModificationTime(const std::string& path, time_t seconds) {
  // The first entry is the access time, the second the modification time; both are whole seconds
  // with no nanoseconds.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Each test gets two fresh directories: the one stylesheets may come from, and one beside it that
// must stay out of reach. Transform also checks that a failed call leaves its output arguments
// alone.
class XsltTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(files_.path().empty());
    ASSERT_FALSE(outside_.path().empty());
    // The file directory and the stylesheet cache are shared by the process, so each test points
    // the first at its own folder and empties the second before it starts.
    WSQL_SetFileDirectory(files_.path().c_str());
    XSP_ClearStylesheetCache();
    ASSERT_EQ(0, WSQL_XSLT::initOnce());
  }
  void TearDown() override { XSP_ClearStylesheetCache(); }

  // The status, and the output when it is 0.
  int Transform(const std::string& input, const char* stylesheet, std::string* text) {
    // The address of a member serves as a marker: it is not null, and no allocated output can
    // equal it, so any write to the pointer on a failure shows.
    char* output = reinterpret_cast<char*>(&marker_);
    int length = -7;
    int status = xslt_.transformObject(input.data(), static_cast<int>(input.size()), stylesheet,
                                       &output, &length);
    if (status == 0) {
      // The text is taken by its length, not up to the closing NUL, so a wrong length would show
      // in the comparison.
      text->assign(output, static_cast<size_t>(length));
      WSQL_XSLT::freeOutput(output);
    } else {
      // A failure leaves the caller's output untouched.
      EXPECT_EQ(reinterpret_cast<char*>(&marker_), output);
      // No successful transform can report a negative length, so -7 can only be the value set
      // above.
      EXPECT_EQ(-7, length);
    }
    return status;
  }

  // Declared as members so that both folders outlast every transform in the test body.
  xsp_test::TempDir files_{"xslt-files"};
  xsp_test::TempDir outside_{"xslt-outside"};
  WSQL_XSLT xslt_;
  int marker_ = 0;
};

TEST_F(XsltTransformTest, RowsBecomeAnHtmlTable) {
  WriteFile(files_.File("rows.xsl"), kRowsToHtmlTable);
  std::string html;
  ASSERT_EQ(0, Transform(kRows, "rows.xsl", &html));
  // The input's "&amp;" is parsed to a plain ampersand and escaped again by the HTML output, so it
  // reads the same on both sides.
  EXPECT_EQ("<table>\n<tr>\n<td>alpha</td>\n<td>Y</td>\n</tr>\n<tr>\n<td>beta &amp; co</td>\n"
            "<td>N</td>\n</tr>\n</table>\n",
            html);
}

TEST_F(XsltTransformTest, StylesheetInASubfolderIsFound) {
  ASSERT_EQ(0, mkdir(files_.File("sheets").c_str(), 0700));
  WriteFile(files_.File("sheets/rows.xsl"), kRowsToHtmlTable);
  std::string html;
  EXPECT_EQ(0, Transform(kRows, "sheets/rows.xsl", &html));
  EXPECT_NE(std::string::npos, html.find("<td>alpha</td>"));
}

// Each case fails at a different point but must give the same 10: the name, the file, the parse,
// the run of the stylesheet, or the input. The last case pairs a good stylesheet with XML that
// breaks off, so only the input can be at fault.
TEST_F(XsltTransformTest, StylesheetThatCannotBeUsedFails) {
  WriteFile(files_.File("rows.xsl"), kRowsToHtmlTable);
  WriteFile(files_.File("broken.xsl"), "<xsl:stylesheet version=\"1.0\" xmlns:xsl=");
  WriteFile(files_.File("not-xslt.xsl"), "<html><body/></html>");
  WriteFile(files_.File("bad-xpath.xsl"), SheetWithBody("<xsl:value-of select=\"((\"/>"));
  WriteFile(files_.File("terminates.xsl"),
            SheetWithBody("<xsl:message terminate=\"yes\">stop</xsl:message>"));
  ASSERT_EQ(0, mkdir(files_.File("folder.xsl").c_str(), 0700));
  struct Case {
    const char* stylesheet;
    std::string input;
  } cases[] = {
      {"broken.xsl", kRows},      {"not-xslt.xsl", kRows}, {"bad-xpath.xsl", kRows},
      {"terminates.xsl", kRows},  {"missing.xsl", kRows},  {"folder.xsl", kRows},
      {"", kRows},                {nullptr, kRows},        {"rows.xsl", "<TABLE><DATA>"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(10, Transform(c.input, c.stylesheet, &text)) << (c.stylesheet ? c.stylesheet : "null");
  }
}

// The targets outside are real, usable stylesheets, so a refusal comes from where the name leads
// and not from a missing or broken file.
TEST_F(XsltTransformTest, NamesLeadingOutOfTheFileDirectoryAreRefused) {
  WriteFile(outside_.File("rows.xsl"), kRowsToHtmlTable);
  ASSERT_EQ(0, mkdir(files_.File("sub").c_str(), 0700));
  WriteFile(files_.File("sub/rows.xsl"), kRowsToHtmlTable);
  ASSERT_EQ(0, symlink(outside_.File("rows.xsl").c_str(), files_.File("link.xsl").c_str()));
  ASSERT_EQ(0, symlink(outside_.path().c_str(), files_.File("linkdir").c_str()));
  const std::string outsideName = outside_.File("rows.xsl");
  // The way from the file directory to the outside folder, by "..".
  const std::string upAndOver = "../" + outside_.path().substr(outside_.path().rfind('/') + 1) + "/rows.xsl";
  // "sub/../sub/rows.xsl" would end at a file inside the directory, yet it is refused because it
  // holds a ".." segment. "linkdir/rows.xsl" has harmless text and fails only because a folder on
  // its way is a link.
  const char* names[] = {outsideName.c_str(), upAndOver.c_str(), "sub/../sub/rows.xsl",
                         "sub\\rows.xsl",      "link.xsl",        "linkdir/rows.xsl",
                         "..",                 "sub/.."};
  for (const char* name : names) {
    std::string text;
    EXPECT_EQ(10, Transform(kRows, name, &text)) << name;
  }
  // A link that stays inside is followed.
  ASSERT_EQ(0, symlink(files_.File("sub/rows.xsl").c_str(), files_.File("inside.xsl").c_str()));
  std::string html;
  EXPECT_EQ(0, Transform(kRows, "inside.xsl", &html));
}

// Covers reads made while a stylesheet runs, by document(), and one made while it is parsed, by
// xsl:import. The second happens before a transform context exists and so depends on the default
// security rules.
TEST_F(XsltTransformTest, DocumentReadsOnlyInsideTheFileDirectory) {
  WriteFile(files_.File("names.xml"), "<names><name>inside</name></names>");
  WriteFile(outside_.File("secret.xml"), "<names><name>secret</name></names>");
  WriteFile(files_.File("reads-inside.xsl"),
            SheetWithBody("<xsl:value-of select=\"document('names.xml')/names/name\"/>"));
  WriteFile(files_.File("reads-outside.xsl"),
            SheetWithBody("<xsl:value-of select=\"document('" + outside_.File("secret.xml") +
                          "')/names/name\"/>"));
  WriteFile(files_.File("reads-up.xsl"),
            SheetWithBody("<xsl:value-of select=\"document('../" +
                          outside_.path().substr(outside_.path().rfind('/') + 1) +
                          "/secret.xml')/names/name\"/>"));
  // The address is this machine's own, so the test needs no outside network.
  WriteFile(files_.File("reads-network.xsl"),
            SheetWithBody("<xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"));
  WriteFile(files_.File("imports-outside.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:import href=\"" + outside_.File("rows.xsl") + "\"/></xsl:stylesheet>");
  // The import's target exists and is a valid stylesheet, so the failure below cannot come from a
  // missing file.
  WriteFile(outside_.File("rows.xsl"), kRowsToHtmlTable);

  std::string text;
  ASSERT_EQ(0, Transform(kRows, "reads-inside.xsl", &text));
  EXPECT_EQ("inside", text);
  for (const char* name : {"reads-outside.xsl", "reads-up.xsl", "reads-network.xsl",
                           "imports-outside.xsl"}) {
    // A refused read must fail the whole transform, not merely yield an empty value with status 0.
    EXPECT_EQ(10, Transform(kRows, name, &text)) << name;
  }
}

TEST_F(XsltTransformTest, StylesheetWritesNoFile) {
  // The target lies inside the file directory, where reads are allowed, to show that writes are
  // refused even there.
  const std::string target = files_.File("written.txt");
  WriteFile(files_.File("writes.xsl"),
            "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:template match=\"/\"><xsl:document href=\"" + target +
            "\">text</xsl:document></xsl:template></xsl:stylesheet>");
  std::string text;
  EXPECT_EQ(10, Transform(kRows, "writes.xsl", &text));
  EXPECT_NE(0, access(target.c_str(), F_OK));
}

TEST_F(XsltTransformTest, InputEntitiesAreNotLoaded) {
  WriteFile(outside_.File("secret.txt"), "secret");
  // Prints all the text of the input, so an entity that had been loaded would appear between the
  // brackets.
  WriteFile(files_.File("all.xsl"), SheetWithBody("<xsl:value-of select=\"/\"/>"));
  const std::string input = "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + outside_.File("secret.txt") +
                            "\">]><r>[&e;]</r>";
  std::string text;
  // Either outcome is accepted, a failure or a success, as long as the file's content is not in
  // the output.
  if (Transform(input, "all.xsl", &text) == 0) {
    EXPECT_EQ(std::string::npos, text.find("secret"));
  }
}

TEST_F(XsltTransformTest, ChangedStylesheetIsParsedAgain) {
  const std::string path = files_.File("sheet.xsl");
  WriteFile(path, SheetWithBody("first"));
  // Fixed times one second apart make each rewrite differ from the last without waiting for the
  // clock.
  SetModificationTime(path, 1000000);
  std::string text;
  ASSERT_EQ(0, Transform(kRows, "sheet.xsl", &text));
  EXPECT_EQ("first", text);
  ASSERT_EQ(0, Transform(kRows, "sheet.xsl", &text));
  EXPECT_EQ("first", text);

  WriteFile(path, SheetWithBody("secnd"));  // same size: only the time tells
  SetModificationTime(path, 1000001);
  ASSERT_EQ(0, Transform(kRows, "sheet.xsl", &text));
  EXPECT_EQ("secnd", text);

  // A good version was used just before, so 10 here shows that an old parsed copy does not stand
  // in for a file that no longer parses.
  WriteFile(path, "<broken");
  SetModificationTime(path, 1000002);
  EXPECT_EQ(10, Transform(kRows, "sheet.xsl", &text));
}

TEST_F(XsltTransformTest, ManyStylesheetsStayBounded) {
  // Goes five names past the cache's limit. Each sheet prints its own number, so an entry returned
  // for the wrong path would show.
  for (size_t i = 0; i < kMaxCachedStylesheets + 5; ++i) {
    std::string name = "s" + std::to_string(i) + ".xsl";
    WriteFile(files_.File(name), SheetWithBody(std::to_string(i)));
    std::string text;
    ASSERT_EQ(0, Transform(kRows, name.c_str(), &text));
    EXPECT_EQ(std::to_string(i), text);
  }
  std::string text;
  // The first sheet has to work again whether or not the cache still holds it.
  ASSERT_EQ(0, Transform(kRows, "s0.xsl", &text));
  EXPECT_EQ("0", text);
}

TEST_F(XsltTransformTest, ThreadsShareOneStylesheet) {
  WriteFile(files_.File("rows.xsl"), kRowsToHtmlTable);
  std::vector<std::thread> threads;
  // One counter for each thread: no two threads write the same element, so no lock is needed, and
  // the main thread reads them only after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      WSQL_XSLT own;
      for (int i = 0; i < 25; ++i) {
        char* output = nullptr;
        int length = 0;
        // The array's size counts its closing NUL, which is not part of the XML, hence the minus
        // one. The output is looked at only if the call returned 0, since it is still null
        // otherwise.
        if (own.transformObject(kRows, static_cast<int>(sizeof(kRows) - 1), "rows.xsl", &output,
                                &length) != 0 ||
            std::string(output, static_cast<size_t>(length)).find("<td>beta &amp; co</td>") ==
                std::string::npos) {
          ++failures[static_cast<size_t>(t)];
        }
        WSQL_XSLT::freeOutput(output);
        // Clears at rounds 0, 5, 10, 15 and 20 of each thread, so the cache is emptied while other
        // threads may be in the middle of a transform with the same stylesheet.
        if (i % 5 == 0) XSP_ClearStylesheetCache();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(0, f);
}

}  // namespace
