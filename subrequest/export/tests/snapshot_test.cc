// The warehouse snapshot byte for byte, and its way into the warehouse
// database: one row per export, with write time, origin node and hubs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/warehouse/warehouse.h"
#include "subrequest/export/warehouse_snapshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// The value 107 for the year is also what the write time shows: the stamp begins with "107", not
// with "2007".
time_t NinthOfMarch2007() {
  struct tm f = {};
  f.tm_year = 107;
  f.tm_mon = 2;
  f.tm_mday = 9;
  f.tm_hour = 14;
  f.tm_min = 5;
  f.tm_sec = 6;
  f.tm_isdst = -1;
  return mktime(&f);
}

TEST(Snapshot, TheRecordByteForByte) {
  // The initialiser fills the remaining 11 bytes with zeros, and the comparison below covers all
  // 16, so the zeros must reach the record and not become spaces.
  const char userid[16] = {'a', 'l', 'i', 'c', 'e'};
  const time_t when = NinthOfMarch2007();
  std::string ten = "0123456789";
  std::string record = WSQL_SnapshotRecord(userid, when, ten.data(), ten.size());
  // 16 bytes of user id, 16 of time stamp and 32000 of data make 32032, however short the output
  // is.
  ASSERT_EQ(32032u, record.size());
  EXPECT_EQ(std::string(userid, 16), record.substr(0, 16));
  // The pieces are 107, 03, 09, 14, 05, 06 and a constant 000, together 16 digits.
  EXPECT_EQ("1070309140506000", record.substr(16, 16));
  EXPECT_EQ(ten, record.substr(32, 10));
  // The ten data bytes end at 32 + 10 = 42; everything after that is padding.
  EXPECT_EQ(std::string(32032 - 42, ' '), record.substr(42));

  std::string big(40000, 'x');
  // Marks both sides of the cut: "y" at index 31999 is the last byte kept, "z" at index 32000 the
  // first one dropped.
  big.replace(31999, 2, "yz");
  record = WSQL_SnapshotRecord(userid, when, big.data(), big.size());
  ASSERT_EQ(32032u, record.size());
  EXPECT_EQ(big.substr(0, 32000), record.substr(32));
  EXPECT_EQ('y', record.back());

  // Without a user id the field holds zero bytes, not spaces. An empty output leaves one zero byte
  // at 32 and 31999 spaces behind it.
  record = WSQL_SnapshotRecord(nullptr, when, "", 0);
  EXPECT_EQ(std::string(16, '\0'), record.substr(0, 16));
  EXPECT_EQ('\0', record[32]);
  EXPECT_EQ(std::string(31999, ' '), record.substr(33));
  EXPECT_EQ(80u, std::string(kSnapshotHeader).size());
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Snapshot, ExportsAppendARowEach) {
  xsp_test::TempDir dir("warehouse");
  xsp_test::ScopedEnv warehouse("XSP_WAREHOUSE", dir.File("wh.db"));
  const char userid[16] = {'b', 'o', 'b'};
  // Put together piece by piece, because a single literal turned into a string would end at its
  // first zero byte. Each name has its own zero byte and the last one closes the list.
  const std::string names = std::string("HUB_A") + '\0' + "HUB_B" + '\0' + '\0';
  std::string why;
  ASSERT_EQ(kSnapshotExported,
            WSQL_ExportSnapshot(WSQL_SnapshotRecord(userid, NinthOfMarch2007(), "<a/>", 4), "NODE1", names, &why))
      << why;
  EXPECT_EQ(kSnapshotHeader, Read(dir.File("xspsnap.hdr")));
  // The record file is replaced by each export and has no line end, so its size is exactly that of
  // one record.
  EXPECT_EQ(32032u, Read(dir.File("xspsnap")).size());

  // Two threads at once: each row holds its own data.
  std::thread other([&] {
    // The thread has its own reason string, since the main thread may be writing to why at the
    // same moment. The user id and the names are shared, but only read.
    std::string w;
    EXPECT_EQ(kSnapshotExported, WSQL_ExportSnapshot(WSQL_SnapshotRecord(userid, 0, "<b/>", 4), "NODE2", names, &w));
  });
  ASSERT_EQ(kSnapshotExported, WSQL_ExportSnapshot(WSQL_SnapshotRecord(userid, 0, "<c/>", 4), "NODE3", names, &why));
  other.join();

  std::vector<xsp_warehouse::Snapshot> rows;
  ASSERT_EQ(0, xsp_warehouse::ListSnapshots(dir.File("wh.db"), "xspsnap", &rows, &why)) << why;
  // The first export had finished before the thread started, so its row is rows[0]. The other two
  // may come in either order.
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("1070309140506000", rows[0].writeTime);
  EXPECT_EQ("NODE1", rows[0].originNode);
  EXPECT_EQ("HUB_A,HUB_B", rows[0].hubs);
  // The row holds the bare values: the zero bytes after "bob" and the spaces after "<a/>" are
  // gone.
  EXPECT_EQ("bob", rows[0].userId);
  EXPECT_EQ("<a/>", rows[0].data);
  // Picks the expected data by origin node, because the order of the two concurrent rows is not
  // fixed.
  for (const auto& row : rows) EXPECT_EQ(row.originNode == "NODE2" ? "<b/>" : row.originNode == "NODE3" ? "<c/>" : "<a/>", row.data);

  // A database that cannot be written: the warehouse refuses, the files stand.
  xsp_test::ScopedEnv broken("XSP_WAREHOUSE", dir.File("wh.db") + "/not-a-dir/wh.db");
  // wh.db is a regular file, so no directory can exist below it. Writing the snapshot files fails
  // and the export ends before the warehouse is called.
  EXPECT_EQ(kSnapshotNotWritten, WSQL_ExportSnapshot(WSQL_SnapshotRecord(userid, 0, "x", 1), "N", names, &why));
}

// Each start of the gateway writes the header whole, also a second start
// in the same process over a header spoilt since the first.
TEST(Snapshot, EachWriteOfTheHeaderWritesItWhole) {
  xsp_test::TempDir dir("warehouse-header");
  xsp_test::ScopedEnv warehouse("XSP_WAREHOUSE", dir.File("wh.db"));
  for (const char* what : {"a first start", "a start over a spoilt header"}) {
    SCOPED_TRACE(what);
    // The second round uses the same directory as the first, so it passes only if the remembered
    // directory is forgotten and the header written again.
    ASSERT_EQ(0, WSQL_WriteSnapshotHeader());
    EXPECT_EQ(kSnapshotHeader, Read(dir.File("xspsnap.hdr")));
    // Leaves wrong contents for the next round to replace.
    std::ofstream(dir.File("xspsnap.hdr"), std::ios::binary | std::ios::trunc) << "spoilt";
  }
}

TEST(Warehouse, MalformedSnapshotFilesAreRefused) {
  xsp_test::TempDir dir("warehouse-bad");
  xsp_test::ScopedEnv warehouse("XSP_WAREHOUSE", dir.File("wh.db"));
  // A column reads name(type,offset,length), and offset plus length must stay within the record:
  // 16 + 32 = 48 is past 20 bytes, while 2 + 2 = 4 just fits "abcd". A missing header file gives
  // 8, a malformed one 6.
  struct Case {
    const char* name;
    std::string header;
    std::string record;
    int status;
  } cases[] = {
      {"no header file", "", "", 8},
      {"no type", "A(0,16)", std::string(16, ' '), 6},
      {"past the record", "A(char,0,16)\tB(char,16,32)", std::string(20, ' '), 6},
      {"length zero", "A(char,0,0)", std::string(4, ' '), 6},
      {"huge offset", "A(char,99999999999,4)", std::string(4, ' '), 6},
      {"quote in a name", "A\"x(char,0,4)", std::string(4, ' '), 6},
      {"fits", "A(char,0,2)\tB(char,2,2)", "abcd", 0},
  };
  for (const Case& c : cases) {
    // Without this a header left by an earlier case would serve a case that is meant to have none.
    // An empty header string means that no file is made.
    std::remove(dir.File("t1.hdr").c_str());
    if (!c.header.empty()) std::ofstream(dir.File("t1.hdr"), std::ios::binary) << c.header;
    std::ofstream(dir.File("t1"), std::ios::binary) << c.record;
    // The array is a single zero byte, which is a name list that ends at once.
    const char names[] = "";
    EXPECT_EQ(c.status, WHX_ExportHistory(0x80000000u, "t1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          "N", nullptr, nullptr, nullptr, names, nullptr, nullptr))
        << c.name;
  }
  // A table name that climbs out of the warehouse directory is refused with the same 6 as a
  // malformed header.
  EXPECT_EQ(6, WHX_ExportHistory(0, "../t1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "N", nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
