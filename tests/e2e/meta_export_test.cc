// QX_Export over real HTTP: the output of the sub-requests goes to a file
// named with a date/time variable in the export directory, to a path only
// inside the allowed export directories, whole or not at all; or, as one
// snapshot, into the warehouse database beside the hub store.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// Exports process rows through a running gateway, then looks at the disk and the warehouse
// database directly instead of relying on the answer alone. The MetaExport tests share one gateway
// and two directories, one allowed for exports and one not, so files and rows left by a test are
// still there for the next. Export and ToFile build the requests, ExpectFault judges refusals, and
// Exists and Names show what was or was not written. The header test at the end starts gateways of
// its own.
const char kProcessNames[] = "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>";
// A second query with another element name, so that the concurrent test can tell whose output a
// row holds.
const char kProcessOwners[] = "<QX_Get><object>OS_Process</object><attribute>Owner</attribute></QX_Get>";

// The target is raw XML placed before the request; an empty one makes an export without any
// target.
std::string Export(const std::string& target, const std::string& get = kProcessNames) {
  return Envelope("<QX_Export>" + target + "<request>" + get + "</request></QX_Export>");
}
std::string ToFile(const std::string& name, const std::string& get = kProcessNames) {
  return Export("<filename>" + name + "</filename>", get);
}

// Links are followed, and every failure of stat counts as absent, so a link to nothing does not
// exist here.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Hidden names are included and the order is that of readdir. A directory that cannot be opened
// gives an empty list, just like an empty one.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The code is a parameter because a full disk is a Server fault while refused names are Client
// faults. Exactly one of each element must be present.
void ExpectFault(const HttpResult& r, const std::string& code, const std::string& faultstring) {
  ASSERT_NE(0, r.status) << r.curlError;
  EXPECT_EQ(std::vector<std::string>{code}, ElementTexts(r.body, "faultcode")) << r.body;
  EXPECT_EQ(std::vector<std::string>{faultstring}, ElementTexts(r.body, "faultstring")) << r.body;
}

// Local time, so the test and the gateway must agree on the time zone. Plain characters in the
// format are copied, and the result must fit in 32 bytes with its terminator.
std::string Today(const char* format) {
  time_t now = time(nullptr);
  struct tm f;
  localtime_r(&now, &f);
  char text[32];
  strftime(text, sizeof text, format, &f);
  return text;
}

// One gateway serves all tests of the suite, and its allowed export directories are fixed when it
// starts. The demo's file directory is given as a relative path, the extra one as an absolute
// path.
class MetaExport : public ::testing::Test {
 protected:
  // The directories come first because the path of allowed_ goes into the gateway's environment.
  // The raw pointers own their objects until TearDownTestSuite.
  static void SetUpTestSuite() {
    outside_ = new TempDir("export-outside");
    allowed_ = new TempDir("export-allowed");
    // The file directory and one more directory take paths.
    demo_ = StartDemo({"XSP_EXPORT_DIRS=xsp-demo/html:" + allowed_->path()}).release();
  }
  // The gateway is stopped before the directories it writes to are removed, and an exit code other
  // than 0 is reported here. A gateway that never came up is only deleted.
  static void TearDownTestSuite() {
    if (demo_ && demo_->up) {
      int rc = demo_->server.Stop();
      EXPECT_EQ(0, rc) << "the gateway did not stop cleanly:\n" << demo_->server.errors();
    }
    delete demo_;
    delete outside_;
    delete allowed_;
  }
  // Static because googletest makes a new fixture object for each test, while these must outlive
  // them all.
  static DemoInstance* demo_;
  static TempDir* outside_;
  static TempDir* allowed_;
};
DemoInstance* MetaExport::demo_ = nullptr;
TempDir* MetaExport::outside_ = nullptr;
TempDir* MetaExport::allowed_ = nullptr;

TEST_F(MetaExport, NameWithADateVariableLandsInTheFileDirectory) {
  ASSERT_TRUE(demo_->up) << demo_->server.errors();
  // The date is read before and after the request, since midnight may pass in between; a file
  // named with either date is accepted.
  std::string before = Today("%y%m%d");
  HttpResult r = Post(demo_->soapUrl(), ToFile("export_$yymmdd$.xml"));
  std::string after = Today("%y%m%d");
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  std::string path = demo_->htmlDir() + "/export_" + before + ".xml";
  if (!Exists(path)) path = demo_->htmlDir() + "/export_" + after + ".xml";
  ASSERT_TRUE(Exists(path)) << path;
  std::string written = ReadWholeFile(path);
  EXPECT_GE(ElementTexts(written, "Process_Name").size(), 10u) << written;
  EXPECT_EQ(ElementTexts(r.body, "Process_Name"), ElementTexts(written, "Process_Name"));
  EXPECT_TRUE(Contains(r.body, written)) << "the file holds the output the response carries";
  // No name with .part may remain once the answer is in.
  for (const std::string& name : Names(demo_->htmlDir())) EXPECT_EQ(std::string::npos, name.find(".part")) << name;
}

TEST_F(MetaExport, ShortNamesAndTheLengthBound) {
  ASSERT_TRUE(demo_->up);
  // Two characters: the export directory, not the server's working directory.
  HttpResult two = Post(demo_->soapUrl(), ToFile("ab"));
  ASSERT_EQ(200, two.status) << two.body;
  EXPECT_FALSE(Contains(two.body, "<SOAP-ENV:Fault>")) << two.body;
  EXPECT_TRUE(Exists(demo_->htmlDir() + "/ab"));
  EXPECT_FALSE(Exists(demo_->dir.path() + "/ab"));
  // One character: never written, and the answer is the output.
  HttpResult one = Post(demo_->soapUrl(), ToFile("q"));
  ASSERT_EQ(200, one.status) << one.body;
  EXPECT_FALSE(Contains(one.body, "<SOAP-ENV:Fault>")) << one.body;
  EXPECT_GE(ElementTexts(one.body, "Process_Name").size(), 10u);
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/q"));
  EXPECT_FALSE(Exists(demo_->dir.path() + "/q"));

  // The built name (directory, '/', name) is at most 260 characters.
  const std::string directory = "xsp-demo/html/";  // as the demo names its file directory
  // The directory with its slash is 14 characters, so the name gets 246 and the built name is
  // exactly 260. One more letter makes 261 and must be refused.
  std::string fits(260 - directory.size(), 'f');
  HttpResult atBound = Post(demo_->soapUrl(), ToFile(fits));
  EXPECT_FALSE(Contains(atBound.body, "<SOAP-ENV:Fault>")) << atBound.body;
  HttpResult past = Post(demo_->soapUrl(), ToFile(fits + "g"));
  ExpectFault(past, "SOAP-ENV:Client", "Export filename too long (at most 260 characters).");
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/" + fits + "g"));
}

TEST_F(MetaExport, PathsOnlyInsideTheExportDirectories) {
  ASSERT_TRUE(demo_->up);
  HttpResult inside = Post(demo_->soapUrl(), ToFile(allowed_->path() + "/out.xml"));
  ASSERT_EQ(200, inside.status) << inside.body;
  EXPECT_FALSE(Contains(inside.body, "<SOAP-ENV:Fault>")) << inside.body;
  EXPECT_GE(ElementTexts(ReadWholeFile(allowed_->path() + "/out.xml"), "Process_Name").size(), 10u);

  // A link inside an allowed directory that leads out of it.
  ASSERT_EQ(0, symlink(outside_->path().c_str(), (allowed_->path() + "/out-link").c_str()));
  // In order: a directory that is not allowed, a step up out of an allowed one, a link leading
  // out, a missing directory, and a last segment that is itself "..". All get the same
  // faultstring, so the answer does not tell a missing directory from a forbidden one.
  const std::string refused[] = {
      outside_->path() + "/out.xml",
      allowed_->path() + "/../out.xml",
      allowed_->path() + "/out-link/out.xml",
      allowed_->path() + "/no-such-dir/out.xml",
      allowed_->path() + "/..",
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    HttpResult r = Post(demo_->soapUrl(), ToFile(name));
    ExpectFault(r, "SOAP-ENV:Client", "Export filename is outside the export directories.");
  }
  // Both the direct path and the link lead into this directory, so its being empty covers the two.
  // The ".." path is checked separately below.
  EXPECT_TRUE(Names(outside_->path()).empty());
  EXPECT_FALSE(Exists(allowed_->path() + "/../out.xml"));
}

// The hub list file is the gateway's configuration, changed only by the
// hub administration actions: an export never writes over it, nor over the
// temporary and backup files its editors use, by any name that reaches it.
TEST_F(MetaExport, TheHubListFileIsNeverAnExportTarget) {
  ASSERT_TRUE(demo_->up);
  const std::string hubFile = demo_->htmlDir() + "/xspxhubs.xml";
  const std::string before = ReadWholeFile(hubFile);
  // Guards the comparison at the end: a file that could not be read both times could otherwise
  // look unchanged.
  ASSERT_TRUE(Contains(before, "<HUB>")) << before;
  // Bare names, an absolute path, one with a "./" segment and a relative path: several spellings
  // reach the same file, so comparing the text of the name alone would not be enough.
  const std::string refused[] = {
      "xspxhubs.xml",
      "_xspxhubs.xml",
      "_xspxhubs.xml~",
      demo_->htmlDir() + "/xspxhubs.xml",
      demo_->htmlDir() + "/./xspxhubs.xml",
      "xsp-demo/html/xspxhubs.xml",
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    HttpResult r = Post(demo_->soapUrl(), ToFile(name));
    ExpectFault(r, "SOAP-ENV:Client", "Export filename is outside the export directories.");
  }
  EXPECT_EQ(before, ReadWholeFile(hubFile));
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/_xspxhubs.xml"));
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/_xspxhubs.xml~"));
  // Other names of the directory are exports as before.
  HttpResult other = Post(demo_->soapUrl(), ToFile("xspxhubs.xml.export"));
  EXPECT_FALSE(Contains(other.body, "<SOAP-ENV:Fault>")) << other.body;
  EXPECT_TRUE(Exists(demo_->htmlDir() + "/xspxhubs.xml.export"));
}

TEST_F(MetaExport, MalformedVariablesAndMissingTargets) {
  ASSERT_TRUE(demo_->up);
  HttpResult bad = Post(demo_->soapUrl(), ToFile("x_$yym$.xml"));
  ExpectFault(bad, "SOAP-ENV:Client", "Invalid export filename date/time stamp variable.");
  std::vector<std::string> detail = ElementTexts(bad.body, "detail");
  ASSERT_EQ(1u, detail.size()) << bad.body;
  // Position 0 means that the detail starts with the name as it was sent, its variable not
  // expanded.
  EXPECT_EQ(0u, detail[0].find("x_$yym$.xml")) << detail[0];
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/x_$yym$.xml"));

  // With neither a file name nor a warehouse only a fault is required; its wording is left open.
  HttpResult neither = Post(demo_->soapUrl(), Export(""));
  ASSERT_NE(0, neither.status);
  EXPECT_TRUE(Contains(neither.body, "<SOAP-ENV:Fault>")) << neither.body;
}

TEST_F(MetaExport, AFullDiskLeavesTheOldFileAndAnswersAFault) {
  ASSERT_TRUE(demo_->up);
  const std::string mountPoint = allowed_->path() + "/small";
  ASSERT_EQ(0, mkdir(mountPoint.c_str(), 0755));
  // The small file system makes the disk run full for real. Mounting needs a privilege, so the
  // test is skipped where it is refused.
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN): " << strerror(errno);
  // Unmounts on every way out, also when an ASSERT returns early, so that the mount is gone before
  // allowed_ is removed. MNT_DETACH works even if something still holds the mount busy.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  // An earlier file must be in place, or the test could not show that a failed export leaves it
  // alone.
  ASSERT_TRUE(WriteWholeFile(mountPoint + "/rows.xml", "old contents"));
  // Far more than 16 KiB of rows: the process table, many times over.
  std::string requests;
  for (int i = 0; i < 40; ++i) requests += "<request>" + std::string(kProcessNames) + "</request>";
  HttpResult r = Post(demo_->soapUrl(), Envelope("<QX_Export><filename>" + mountPoint + "/rows.xml</filename>" +
                                                 requests + "</QX_Export>"));
  ExpectFault(r, "SOAP-ENV:Server", "Error writing to file.");
  EXPECT_EQ("old contents", ReadWholeFile(mountPoint + "/rows.xml"));
  EXPECT_EQ(std::vector<std::string>{"rows.xml"}, Names(mountPoint)) << "no partial file is left";
}

// Each row comes back as one string with its columns joined by "|", which the tests below rely on.
std::vector<std::string> WarehouseRows(const std::string& database, const std::string& sql) {
  return StoreRows(database, sql);
}

// Follows one snapshot through the header, the flat record, the database row and the hub tool. It
// expects exactly one record and one row, so it has to run before the other test that exports to
// the warehouse of this gateway.
TEST_F(MetaExport, WarehouseSnapshotsAreRowsOfTheWarehouse) {
  ASSERT_TRUE(demo_->up);
  const std::string base = demo_->dir.path() + "/xsp-demo";
  // The user id sits in the sub-request, and it is this one that the snapshot must carry.
  HttpResult r = Post(demo_->soapUrl(),
                      Export("<warehouse/><filename>ignored.xml</filename>",
                             "<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute>"
                             "<userid>snapuser</userid></QX_Get>"));
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_FALSE(Contains(r.body, "<SOAP-ENV:Fault>")) << r.body;
  EXPECT_FALSE(Exists(demo_->htmlDir() + "/ignored.xml")) << "with a warehouse the file name is not read";

  EXPECT_EQ("SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)",
            ReadWholeFile(base + "/xspsnap.hdr"));
  std::string record = ReadWholeFile(base + "/xspsnap");
  // The header gives each column's offset and length: 16 for the user id, 16 for the time and
  // 32000 for the data, so a record is 32032 bytes whatever the output's size.
  ASSERT_EQ(32032u, record.size());
  // The eight letters are padded with eight NUL bytes. The explicit length 16 is needed, as a
  // plain literal would end at the first NUL.
  EXPECT_EQ(std::string("snapuser\0\0\0\0\0\0\0\0", 16), record.substr(0, 16));
  // WRITETIME starts at offset 16 with a 1 and the date as yymmdd, so 5 March 2024 gives 1240305.
  // Its last three characters, at offsets 29 to 31, are zeros.
  EXPECT_EQ(Today("1%y%m%d"), record.substr(16, 7));
  EXPECT_EQ("000", record.substr(29, 3));

  std::vector<std::string> rows = WarehouseRows(base + "/warehouse.db",
                                                "SELECT ORIGINNODE, HUBS, \"SNAPSHOT.USERID\", WRITETIME, "
                                                "instr(\"SNAPSHOT.XMLDATA\", '<Process_Name>') > 0 FROM xspsnap");
  ASSERT_EQ(1u, rows.size()) << (rows.empty() ? "" : rows[0]);
  // The time is taken from the flat record, which ties the row to that same snapshot. The search
  // leaves ORIGINNODE, the first column, open.
  EXPECT_NE(std::string::npos, rows[0].find("|HUB_DEMO|snapuser|" + record.substr(16, 16) + "|1")) << rows[0];

  // The hub tool lists them.
  RunResult listed = RunProgram({XsphubProgram(), "snapshots", base + "/hubs"}, {});
  EXPECT_EQ(0, listed.exitCode) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "snapuser")) << listed.out;
}

TEST_F(MetaExport, ConcurrentWarehouseExportsGiveARowEach) {
  ASSERT_TRUE(demo_->up);
  const std::string database = demo_->dir.path() + "/xsp-demo/warehouse.db";
  std::vector<std::string> before = WarehouseRows(database, "SELECT count(*) FROM xspsnap");
  // Rows of earlier tests are left out by their number: with one row present, only ids above 1 are
  // read below. An empty result or a text starting with "<" counts as no rows, which keeps
  // std::stoi from throwing on it.
  int start = before.empty() || before[0][0] == '<' ? 0 : std::stoi(before[0]);
  const int kEach = 5;
  // Each thread fills a vector of its own, so no lock is needed; the vectors are read only after
  // both joins.
  auto exportMany = [&](const char* get, std::vector<int>* statuses) {
    for (int i = 0; i < kEach; ++i) statuses->push_back(int(Post(demo_->soapUrl(), Export("<warehouse/>", get)).status));
  };
  std::vector<int> a, b;
  std::thread names(exportMany, kProcessNames, &a);
  std::thread owners(exportMany, kProcessOwners, &b);
  names.join();
  owners.join();
  for (int s : a) EXPECT_EQ(200, s);
  for (int s : b) EXPECT_EQ(200, s);
  // In SQLite || joins text, so a row reads "10" with process names only and "01" with owners
  // only. A mixed snapshot would read "11" and one without either "00". Two threads with five
  // exports each must give ten rows, five of each kind.
  std::vector<std::string> rows = WarehouseRows(
      database, "SELECT (instr(\"SNAPSHOT.XMLDATA\", '<Process_Name>') > 0) || (instr(\"SNAPSHOT.XMLDATA\", '<Owner>') > 0) "
                "FROM xspsnap WHERE SNAPSHOT_ID > " + std::to_string(start));
  ASSERT_EQ(size_t(2 * kEach), rows.size());
  EXPECT_EQ(size_t(kEach), size_t(std::count(rows.begin(), rows.end(), "10")));
  EXPECT_EQ(size_t(kEach), size_t(std::count(rows.begin(), rows.end(), "01")));
}

// The snapshot header is the gateway's to write when it starts, before any
// export runs, and each start writes it whole again.
TEST(MetaExportStart, EachStartWritesTheSnapshotHeader) {
  const std::string header =
      "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";
  // Made outside the loop, so that the second start finds the files the first one left.
  TempDir work("export-start");
  const std::string file = work.path() + "/xsp-demo/xspsnap.hdr";
  for (const char* what : {"a fresh start", "a start over a spoilt header"}) {
    SCOPED_TRACE(what);
    Xspd server;
    ASSERT_TRUE(server.Start(work.path(), {"--demo"}, {})) << server.errors();
    EXPECT_EQ(header, ReadWholeFile(file));
    EXPECT_FALSE(Exists(work.path() + "/xsp-demo/xspsnap")) << "no snapshot was exported";
    EXPECT_EQ(0, server.Stop()) << server.errors();
    // Done after the stop, so only the next start can put the header right; the second round fails
    // if an existing file is kept.
    ASSERT_TRUE(WriteWholeFile(file, "spoilt"));
  }
}

}  // namespace
}  // namespace e2e
