// Where an export file lands, what its date/time variable becomes, and a
// file that is written whole or not at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/time/clock.h"
#include "subrequest/export/export_file.h"
#include "subrequest/export/export_filename.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

// 9 March 2007, 14:05:06 local time.
time_t NinthOfMarch2007() {
  // The fields count from different origins: tm_year from 1900 and tm_mon from 0, so 107 and 2
  // mean March 2007.
  struct tm f = {};
  f.tm_year = 107;
  f.tm_mon = 2;
  f.tm_mday = 9;
  f.tm_hour = 14;
  f.tm_min = 5;
  f.tm_sec = 6;
  // With -1 mktime itself decides whether daylight saving applies on that day. A fixed 0 or 1
  // could move the hour away from 14 in some time zones.
  f.tm_isdst = -1;
  return mktime(&f);
}

// The clock source is shared by the whole process. The destructor takes the fixed one out again
// even when a failed ASSERT leaves the test early, so later tests don't inherit this instant.
class FixedClock {
 public:
  FixedClock() { WSQL_SetClockSource([] { return NinthOfMarch2007(); }); }
  ~FixedClock() { WSQL_SetClockSource(nullptr); }
};

// Does the two steps of naming in their order: first the date/time variable is located, then the
// name is built from it. A start of -1 stands for a name without a variable; it is set again after
// a failed parse, so that nothing half filled in reaches the builder.
WSQL_ExportNameResult Build(const char* filename, const WSQL_ExportPlaces& places, std::string* built) {
  dateTimeVariableParms dateTime = {};
  dateTime.start = -1;
  if (parseDateTimeVariable(filename, &dateTime) != 0) dateTime.start = -1;
  return WSQL_BuildExportName(filename, dateTime, places, built);
}

// The directory is joined with exactly one slash whether or not it ends in one, and an empty
// directory adds none. "$yy$" shows the variable alone making up the name: four characters before,
// "07" after.
TEST(ExportName, PlainNamesGoToTheExportDirectory) {
  FixedClock clock;
  WSQL_ExportPlaces html{"HTML", {"HTML"}, {}};
  WSQL_ExportPlaces slashed{"HTML/", {"HTML"}, {}};
  WSQL_ExportPlaces none{"", {}, {}};
  struct Case {
    const char* filename;
    const WSQL_ExportPlaces* places;
    WSQL_ExportNameResult result;
    const char* built;
  } cases[] = {
      {"export_$yymmdd$.xml", &html, kExportNameOk, "HTML/export_070309.xml"},
      {"export_$yymmdd$.xml", &slashed, kExportNameOk, "HTML/export_070309.xml"},
      {"at_$hhmmss$", &html, kExportNameOk, "HTML/at_140506"},
      {"plain.xml", &none, kExportNameOk, "plain.xml"},
      {"ab", &html, kExportNameOk, "HTML/ab"},  // two characters: the export directory too
      {"$yy$", &html, kExportNameOk, "HTML/07"},
      {"q", &html, kExportNameNotWritten, "q"},
      {"..", &html, kExportNameNotAllowed, ".."},
  };
  // The built name is compared for refused cases too, so "q" and ".." have to come back as they
  // were given.
  for (const Case& c : cases) {
    std::string built;
    EXPECT_EQ(c.result, Build(c.filename, *c.places, &built)) << c.filename;
    EXPECT_EQ(c.built, built) << c.filename;
  }
}

TEST(ExportName, BuiltNamesHoldAtMost260Characters) {
  WSQL_ExportPlaces html{"HTML", {"HTML"}, {}};
  std::string built;
  // "HTML" and its slash take 5 characters, so 255 more make exactly 260; the "g" added below
  // makes 261 and is refused.
  std::string fits(260 - 5, 'f');
  EXPECT_EQ(kExportNameOk, Build(fits.c_str(), html, &built));
  EXPECT_EQ(260u, built.size());
  EXPECT_EQ(kExportNameTooLong, Build((fits + "g").c_str(), html, &built));
  // The root directory is allowed here, so the 301 characters must be reported as too long, not as
  // a forbidden place.
  std::string longPath = "/" + std::string(300, 'p');
  EXPECT_EQ(kExportNameTooLong, Build(longPath.c_str(), {"", {"/"}, {}}, &built));
}

TEST(ExportName, PathsOnlyInsideAllowedDirectories) {
  xsp_test::TempDir allowed("export-allowed");
  xsp_test::TempDir other("export-other");
  ASSERT_EQ(0, mkdir((allowed.path() + "/sub").c_str(), 0755));
  // A link inside the allowed directory that leads out of it: "away/out.xml" begins with the
  // allowed path as text, yet resolves into the other directory.
  ASSERT_EQ(0, symlink(other.path().c_str(), (allowed.path() + "/away").c_str()));
  // The first allowed directory does not exist, so accepted cases also show that one useless entry
  // doesn't stop the search before the second.
  WSQL_ExportPlaces places{"HTML", {"/nonexistent-dir", allowed.path()}, {}};
  // What counts is where the name resolves, not how it is spelled: "sub/../out.xml" stays inside
  // and passes, "../out.xml" leaves and is refused. A missing parent directory is refused as well,
  // and so is a path ending in "/" or "..", which names no file.
  struct Case {
    std::string filename;
    WSQL_ExportNameResult result;
  } cases[] = {
      {allowed.path() + "/out.xml", kExportNameOk},
      {allowed.path() + "/sub/out_$yy$.xml", kExportNameOk},
      {allowed.path() + "/sub/../out.xml", kExportNameOk},
      {allowed.path() + "/../out.xml", kExportNameNotAllowed},
      {allowed.path() + "/away/out.xml", kExportNameNotAllowed},
      {allowed.path() + "/missing/out.xml", kExportNameNotAllowed},
      {allowed.path() + "/sub/..", kExportNameNotAllowed},
      {allowed.path() + "/", kExportNameNotAllowed},
      {other.path() + "/out.xml", kExportNameNotAllowed},
      {"/etc/passwd", kExportNameNotAllowed},
      {allowed.path() + "x/out.xml", kExportNameNotAllowed},  // a sibling whose name begins alike
  };
  for (const Case& c : cases) {
    std::string built;
    EXPECT_EQ(c.result, Build(c.filename.c_str(), places, &built)) << c.filename;
  }
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts every entry but "." and "..", hidden ones included, so a temporary file left behind
// raises the count. A directory that cannot be opened counts as 0, which also fails the expected
// 1.
int FilesIn(const std::string& directory) {
  int n = 0;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] == '.' && (!e->d_name[1] || e->d_name[1] == '.') ? 0 : 1;
    closedir(d);
  }
  return n;
}

TEST(ExportFile, WrittenWholeOrNotAtAll) {
  xsp_test::TempDir dir("export-file");
  const std::string path = dir.File("rows.xml");
  std::ofstream(path) << "old";
  {
    // The inner block ends the file object's life before the checks after it, so they see the
    // directory with its destructor already run.
    WSQL_ExportFile file(path);
    std::string why;
    ASSERT_TRUE(file.open(&why)) << why;
    ASSERT_TRUE(file.write("new rows", 8, &why)) << why;
    EXPECT_EQ("old", Read(path)) << "the name is taken only at the commit";
    ASSERT_TRUE(file.commit(&why)) << why;
  }
  EXPECT_EQ("new rows", Read(path));
  EXPECT_EQ(1, FilesIn(dir.path()));

  // Given up before the commit: nothing changes and nothing is left.
  {
    // No commit follows, so the destructor alone has to remove the temporary file.
    WSQL_ExportFile file(path);
    std::string why;
    ASSERT_TRUE(file.open(&why));
    ASSERT_TRUE(file.write("half", 4, &why));
  }
  EXPECT_EQ("new rows", Read(path));
  EXPECT_EQ(1, FilesIn(dir.path()));

  // A full disk half way through, a sync or a rename that fails.
  for (int fault = 0; fault < 3; ++fault) {
    // Declared before the file object, and therefore destroyed after it: the file's destructor
    // still runs against the substitute file system.
    xsp_test::FaultFileSystem faults;
    if (fault == 0) faults.ShortWriteTo(".part", 3, ENOSPC);
    if (fault == 1) faults.FailFsyncOf(".part", EIO);
    if (fault == 2) faults.FailRenameTo("rows.xml", EACCES);
    xsp_fs::ScopedFileSystem scope(&faults);
    WSQL_ExportFile file(path);
    std::string why;
    ASSERT_TRUE(file.open(&why));
    // A failed write skips the commit. Either step may report the fault, provided that it returns
    // false and fills in why.
    bool ok = file.write("broken", 6, &why) && file.commit(&why);
    EXPECT_FALSE(ok) << fault;
    EXPECT_FALSE(why.empty()) << fault;
    EXPECT_EQ("new rows", Read(path));
    // The file object is still alive here, so the failing call itself must have removed the
    // temporary file; waiting for the destructor would leave 2 entries.
    EXPECT_EQ(1, FilesIn(dir.path()));
  }
}

}  // namespace
