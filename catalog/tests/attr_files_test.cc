// Reading attribute files from directories: name order, the file name rule,
// directory lists and the default directory settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "catalog/attr_parser.h"
#include "catalog/tests/catalog_render.h"
#include "platform/directory_scan.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Without XSP_SOURCE_DIR the paths are relative, so the tests then have to run from the top of the
// source tree.
std::string SourceDir() {
  const char* s = getenv("XSP_SOURCE_DIR");
  return s ? s : ".";
}

std::string DataDir(const char* sub) { return SourceDir() + "/catalog/tests/data/" + sub; }

using EnvSetting = xsp_test::ScopedEnv;

class TempDir : public xsp_test::TempDir {
 public:
  TempDir() : xsp_test::TempDir("catalog") {}
  // Binary mode brings NUL and other odd bytes to the file unchanged. The stream is a temporary
  // that closes at the end of the statement, so the text is complete on disk before a parser opens
  // it.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
  }
};

}  // namespace

TEST(AttrFiles, DirectoryScanOrderAndFileNames) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  // The list holds a readable directory, a missing one, an empty element between two colons, and
  // another readable one. Neither of the middle two may stop the scan or make parseDir fail.
  std::string list = DataDir("first") + ":/nonexistent/xsp/dir::" + DataDir("second");
  EXPECT_EQ(parser.parseDir(list.c_str()), 0);
  // a_cpu.atr before b_cpu.atr; old.ATR.bak is read, mixed.Atr and notes.txt
  // are not; the second directory follows.
  EXPECT_EQ(RenderCatalog(catalog),
            "BAK.OLD[Backup] COL/Attr/452/0/0\n"
            "XLZ.CPU[OS_CPU] ORIGINNODE/System_Name/452/0/32\n"
            "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Time/496/1/4\n"
            "XLZ.DISK[OS_Disk] MOUNTPT/Mount_Point/1022/0/64\n");
  // The table records the bare file name, without its directory.
  EXPECT_STREQ(catalog.GetTable("XLZ.CPU")->AttributeFilename(), "a_cpu.atr");
  EXPECT_STREQ(catalog.GetTable("XLZ.DISK")->AttributeFilename(), "disk.atr");
}

// parseDir fails if no directory in the list can be read, whereas the test above gets 0 with one
// missing among readable ones. Bad files inside a readable directory do not make it fail.
TEST(AttrFiles, UnreadableDirectoriesAndFiles) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  EXPECT_NE(parser.parseDir("/nonexistent/xsp/dir"), 0);
  EXPECT_NE(parser.parseDir("/nonexistent/a:/nonexistent/b"), 0);
  EXPECT_EQ(parser.parseFile(DataDir("first").c_str(), "missing.atr"), 8);
  EXPECT_EQ(catalog.NumTables(), 0);

  TempDir dir;
  dir.Write("empty.atr", "");
  // The length is given because the text starts with a NUL byte, which would otherwise end it at
  // once.
  dir.Write("junk.atr", std::string("\0\xff\x01\n\n\n\xfe", 7));
  fs::create_directory(dir.path() + "/subdir.atr");  // not a file: skipped
  // Sorts after the empty file, the junk file and the subdirectory, so its table shows that the
  // scan went on past all three.
  dir.Write("z_good.atr", "entr ATTR\nappl XLZ\nname O.A\ntabl T\ncolu C\ntype 1\n");
  EXPECT_EQ(parser.parseDir(dir.path().c_str()), 0);
  EXPECT_EQ(RenderCatalog(catalog), "XLZ.T[O] C/A/496/0/0\n");
}

// Checks the order in which the directory is chosen when none is passed: QX_ATTRLIB, then ATTRLIB,
// then the working directory.
TEST(AttrFiles, DefaultDirectorySettings) {
  // Each directory's file has its own application, so finding QX.T or AL.T tells which directory
  // was read.
  TempDir qx, attr;
  qx.Write("qx.atr", "entr ATTR\nappl QX\nname O.A\ntabl T\ncolu C\ntype 2\n");
  attr.Write("attr.atr", "entr ATTR\nappl AL\nname O.A\ntabl T\ncolu C\ntype 2\n");
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  {
    EnvSetting a("QX_ATTRLIB", nullptr), b("ATTRLIB", nullptr);
    // With neither variable set, the name reported is still ATTRLIB, while the directory falls
    // back to ".".
    EXPECT_STREQ(parser.getDefaultEnv(), "ATTRLIB");
    EXPECT_STREQ(parser.getDefaultDir(), ".");
    EXPECT_EQ(parser.getFullName(nullptr, "x.atr"), "./x.atr");
    EXPECT_EQ(parser.getFullName("/d", "x.atr"), "/d/x.atr");
  }
  {
    EnvSetting a("QX_ATTRLIB", nullptr), b("ATTRLIB", attr.path().c_str());
    EXPECT_STREQ(parser.getDefaultEnv(), "ATTRLIB");
    EXPECT_EQ(std::string(parser.getDefaultDir()), attr.path());
    EXPECT_EQ(parser.parseDir(nullptr), 0);
  }
  EXPECT_NE(catalog.GetTable("AL.T"), nullptr);
  EXPECT_EQ(catalog.GetTable("QX.T"), nullptr);
  {
    // QX_ATTRLIB wins, and may list several directories.
    std::string both = qx.path() + ":" + attr.path();
    // ATTRLIB points nowhere here, so AL.T can only come from the second directory in QX_ATTRLIB.
    EnvSetting a("QX_ATTRLIB", both.c_str()), b("ATTRLIB", "/nonexistent");
    EXPECT_STREQ(parser.getDefaultEnv(), "QX_ATTRLIB");
    // A new catalog is needed, as the one above already holds AL.T and would hide a failure to
    // read it.
    WSQL_Catalog fresh;
    WSQL_AttrParser p2(&fresh);
    EXPECT_EQ(p2.parseDir(nullptr), 0);
    EXPECT_NE(fresh.GetTable("QX.T"), nullptr);
    EXPECT_NE(fresh.GetTable("AL.T"), nullptr);
  }
  {
    // Neither set: the working directory.
    EnvSetting a("QX_ATTRLIB", nullptr), b("ATTRLIB", nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(qx.path().c_str()), 0);
    WSQL_Catalog fresh;
    WSQL_AttrParser p3(&fresh);
    // The result is kept and checked after the working directory is put back. That directory
    // belongs to the whole process, and later tests may open their data by relative path.
    int rc = p3.parseDir(nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(fresh.GetTable("QX.T"), nullptr);
  }
}

// Codes of the scan calls: 6 for a null path or a buffer that is too small, 5 for a directory that
// cannot be opened. The handle stays null after a failed open.
TEST(AttrFiles, DirectoryScanCalls) {
  plxDir* d = nullptr;
  EXPECT_EQ(plxOpenDir(nullptr, 'R', &d), 6);
  EXPECT_EQ(plxOpenDir("/nonexistent/xsp", 'R', &d), 5);
  EXPECT_EQ(d, nullptr);
  std::string first = DataDir("first");
  ASSERT_EQ(plxOpenDir(first.c_str(), 'R', &d), 0);
  std::vector<std::string> names;
  const char* name;
  plxDirEntry* entry;
  while (plxReadDir(d, &name, &entry) == 0) {
    names.push_back(name);
    char path[8];
    // A failed query does not spoil the entry: the same one is asked again below with enough room.
    EXPECT_EQ(plxQueryDirEntry(entry, path, sizeof path), 6);  // does not fit
    char full[4096];
    ASSERT_EQ(plxQueryDirEntry(entry, full, sizeof full), 0);
    // The query gives the directory that was opened, not the path of the file; the file name comes
    // from plxReadDir.
    EXPECT_EQ(first, full);
  }
  plxCloseDir(d);
  // The scan returns names in sorted order and unfiltered. mixed.Atr and notes.txt appear here
  // although parseDir passes over them.
  EXPECT_EQ(names, (std::vector<std::string>{"a_cpu.atr", "b_cpu.atr", "mixed.Atr", "notes.txt", "old.ATR.bak"}));
}

// The attribute files shipped in share/attr/, the same ones the hub store
// creates its tables from.
TEST(AttrFiles, ShippedAttributeFiles) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  ASSERT_EQ(parser.parseDir((SourceDir() + "/share/attr").c_str()), 0);
  // A sample of known columns, each found by table and attribute name and then checked for its
  // column name, type, length and scale. USERPCT, for instance, is a 4-byte integer with scale 1.
  struct {
    const char* table;
    const char* object;
    const char* column;
    const char* attr;
    int type;
    int length;
    int scale;
  } cases[] = {
      {"Q9SRV.TSITDESC", "Situation_Definition", "SITNAME", "Situation_Name", 452, 32, 0},
      {"Q9SRV.TSITDESC", "Situation_Definition", "TEXT", "Description", 1022, 64, 0},
      {"SYSTEM.SYSAPPLS", "Applications", "APPL_NAME", "Application", 452, 8, 0},
      {"SYSTEM.SYSTABLES", "Tables", "TABL_NAME", "Table", 452, 12, 0},
      {"XLZ.CPU", "OS_CPU", "CPUID", "CPU_Id", 496, 4, 0},
      {"XLZ.CPU", "OS_CPU", "USERPCT", "User_CPU_Percent", 496, 4, 1},
  };
  for (const auto& c : cases) {
    WSQL_Table* t = catalog.GetTable(c.table);
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_STREQ(t->ObjectName(), c.object);
    // Compares pointers: the look-up by object has to reach the very same table, not an equal one.
    EXPECT_EQ(catalog.GetTableByObject(c.object), t) << c.object;
    WSQL_Column* col = t->GetAttr(c.attr);
    ASSERT_NE(col, nullptr) << c.table << " " << c.attr;
    EXPECT_STREQ(col->ColName(), c.column);
    EXPECT_EQ(col->GetType(), c.type) << c.column;
    EXPECT_EQ(col->GetLength(), c.length) << c.column;
    EXPECT_EQ(col->GetScale(), c.scale) << c.column;
  }
  WSQL_Column* autostart = catalog.GetTable("Q9SRV.TSITDESC")->GetColumn("AUTOSTART");
  ASSERT_NE(autostart, nullptr);
  // Stored values are matched without regard to case, so "*yes" finds the display text "Yes".
  EXPECT_STREQ(autostart->GetEnumeration("*yes"), "Yes");
  EXPECT_STREQ(autostart->GetEnumeration("*NO"), "No");

  // What a hub store needs to create each table: a known type and a length
  // for every column, column names unique within a table, object names
  // unique across tables, names within their bounds.
  std::set<std::string> objects;
  for (WSQL_Table* t : catalog.TableList()) {
    EXPECT_TRUE(objects.insert(t->ObjectName()).second) << "object used twice: " << t->ObjectName();
    // Without a dot, SchemaFromCatalog would take the whole table name for the application.
    EXPECT_NE(strchr(t->TableName(), '.'), nullptr) << t->TableName();
    std::set<std::string> columns;
    for (WSQL_Column* c : t->ColumnList()) {
      std::string where = std::string(t->TableName()) + "." + c->ColName();
      // SchemaFromCatalog keeps the first of two columns with one name and drops the other without
      // an error, so a repeat has to be caught here.
      EXPECT_TRUE(columns.insert(c->ColName()).second) << "column twice: " << where;
      EXPECT_TRUE(c->GetType() == 452 || c->GetType() == 496 || c->GetType() == 1022) << where;
      // A missing length would not show in the hub's schema either, where 32 takes its place.
      EXPECT_GT(c->GetLength(), 0) << where;
      EXPECT_NE(c->AttrName(), nullptr) << where;
      if (c->Enumerated()) {
        LinkedListIter it(c->Enums());
        while (void* v = it.Next())
          EXPECT_TRUE(static_cast<WSQL_Enum*>(v)->Complete()) << where;
      }
    }
    EXPECT_FALSE(columns.empty()) << t->TableName();
  }
  // Four is the number of different tables named in the cases above.
  EXPECT_GE(catalog.NumTables(), 4);
}
