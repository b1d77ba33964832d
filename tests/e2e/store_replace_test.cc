// A hub database backed up, restored and replaced while a real xspd serves
// it under load from other threads: every copy is whole, readers never see
// a mix of the old and the new content, and the file never ends corrupt.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hubstore/backup.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"
#include "tests/support/wait_for.h"

namespace e2e {
namespace {


// USERPCT as the gateway names and scales it (1 reads 0.1).
const char kMark[] = "User_CPU_Percent";

// Both arguments go into the XML as they are, so a caller escapes markup characters itself: a
// less-than sign in a WHERE clause has to arrive here already written as an entity.
std::string Sql(const std::string& table, const std::string& statement) {
  return Envelope("<QX_SQL><table>" + table + "</table><sql>" + statement + "</sql></QX_SQL>");
}

bool Succeeded(const HttpResult& r) {
  return r.status == 200 && Contains(r.body, "<SOAP-CHK:Success") && !Contains(r.body, "SOAP-ENV:Fault");
}

// The id becomes CPUID. Tests start their ids at 1000 or 5000, so a range on CPUID tells these
// rows from the demo's own, which lie below 1000.
std::string InsertCpu(int id) {
  return Sql("XLZ.CPU", "INSERT INTO XLZ.CPU AT (\"*HUB\") ( ORIGINNODE,CPUID,USERPCT) VALUES( \"WEB01:LZ\", " +
                            std::to_string(id) + ", 0 )");
}

// Threads of load that run until stopped; stopped and joined at the end of
// the scope at the latest (also when an assertion ends the test early).
class Load {
 public:
  // The bodies hold references to the test's locals. Locals are destroyed in reverse order, so a
  // Load declared after the counters it updates joins its threads while those counters still
  // exist.
  ~Load() { Finish(); }
  template <class Body>
  void Run(Body body) {
    threads_.emplace_back([this, body] {
      while (!stop_) body();
    });
  }
  // A thread looks at stop_ only between two calls of its body, so a request under way is finished
  // and counted. After the return the counters are final. A second call does nothing, since joined
  // threads are no longer joinable.
  void Finish() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The argument is the whole clause with its WHERE. The table name is quoted because SQLite would
// otherwise read the part before the dot as a schema name.
size_t RowCount(const std::string& db, const std::string& where) {
  std::vector<std::string> r = StoreRows(db, "SELECT count(*) FROM \"XLZ.CPU\" " + where);
  return r.size() == 1 ? std::stoul(r[0]) : 0;
}

// Inserts rows with ids from `first` one after the other through the
// gateway; `committed` counts those the gateway answered with success.
class Writer {
 public:
  Writer(const std::string& url, int first) : url_(url), first_(first) {
    thread_ = std::thread([this] {
      for (int i = first_; !stop_; ++i) {
        // The next id is sent only after the answer to the last one. The stored value is the
        // distance to the last id that succeeded: with first_ 1000, success for 1004 stores 5. It
        // equals the number of rows as long as no insert failed, which the backup test checks
        // through failed().
        if (Succeeded(Post(url_, InsertCpu(i))))
          committed_.store(i - first_ + 1);
        else
          ++failed_;
      }
    });
  }
  ~Writer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int committed() const { return committed_.load(); }
  int failed() const { return failed_.load(); }
  // Compares with the total since the writer began, not with rows still to come; to wait for 20
  // further rows a caller adds 20 to committed() first.
  bool WaitFor(int rows) const {
    return xsp_test::WaitFor([&] { return committed_.load() >= rows; });
  }

 private:
  std::string url_;
  int first_;
  std::atomic<bool> stop_{false};
  std::atomic<int> committed_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

TEST(HubStoreCopies, BackupUnderLoadHoldsEveryCommittedWrite) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string store = demo->dir.path() + "/xsp-demo/hubs";
  Writer writer(demo->soapUrl(), 1000);
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(writer.WaitFor(k * 25)) << writer.failed() << " inserts failed";
    // Read before the backup starts, as inserts go on while it runs. With 27 here, the ids 1000 to
    // 1026 must be in the copy; later ones may or may not be, so the check below bounds the range
    // at both ends.
    const int before = writer.committed();
    const std::string copy = demo->dir.path() + "/backup" + std::to_string(k) + ".db";
    RunResult r = RunProgram({XsphubProgram(), "backup", store, "--hub", "HUB_DEMO", copy}, {});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ("ok", hubstore::IntegrityCheck(copy));
    EXPECT_EQ(size_t(before), RowCount(copy, "WHERE CPUID >= 1000 AND CPUID < " + std::to_string(1000 + before)))
        << "every write answered before the backup began is in it";
    EXPECT_NE(0, access((copy + "-wal").c_str(), F_OK)) << "a copy is one file";
  }
  writer.Stop();
  EXPECT_EQ(0, writer.failed());
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ("ok", hubstore::IntegrityCheck(demo->hubFile()));
  // Equality can be expected only because the writer has stopped and no insert failed; while it
  // ran, a row could be stored before its answer was counted.
  EXPECT_EQ(size_t(writer.committed()), RowCount(demo->hubFile(), "WHERE CPUID >= 1000"));
}

TEST(HubStoreCopies, RestoreUnderLoadShowsReadersTheOldOrTheNewContent) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string store = demo->dir.path() + "/xsp-demo/hubs";
  const std::string copy = demo->dir.path() + "/marked.db";
  // The backup has every CPU row marked 1; the live hub then has them all 2.
  ASSERT_TRUE(Succeeded(Post(demo->soapUrl(), Sql("XLZ.CPU", "UPDATE XLZ.CPU AT (\"*HUB\") SET USERPCT = 1"))));
  RunResult backup = RunProgram({XsphubProgram(), "backup", store, "--hub", "HUB_DEMO", copy}, {});
  ASSERT_EQ(0, backup.exitCode) << backup.err;
  ASSERT_TRUE(Succeeded(Post(demo->soapUrl(), Sql("XLZ.CPU", "UPDATE XLZ.CPU AT (\"*HUB\") SET USERPCT = 2"))));

  // Readers of every CPU row, and a writer to another table.
  std::atomic<int> mixed{0}, failed{0}, oldSeen{0}, newSeen{0}, inserted{0};
  Load load;
  for (int t = 0; t < 3; ++t)
    load.Run([&] {
      HttpResult r = Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT USERPCT FROM XLZ.CPU"));
      if (!Succeeded(r)) {
        ++failed;
        return;
      }
      std::vector<std::string> values = ElementTexts(r.body, kMark);
      size_t ones = 0, twos = 0;
      for (const std::string& v : values) {
        if (v == "0.1") ++ones;
        if (v == "0.2") ++twos;
      }
      // A whole answer has 20 rows that all carry one mark. Twelve rows of 0.1 with eight of 0.2
      // count as mixed, and so does an answer of 19 equal rows.
      if (values.size() != 20 || (ones != 20 && twos != 20)) ++mixed;
      else if (ones == 20) ++oldSeen;
      else ++newSeen;
    });
  load.Run([&] {
    const std::string name = "load" + std::to_string(inserted++);
    if (!Succeeded(Post(demo->soapUrl(), Sql("Q9SRV.TOBJCOBJ", "INSERT INTO Q9SRV.TOBJCOBJ ( OBJNAME,OBJCLASS ) "
                                                               "VALUES( \"" + name + "\", \"5140\" )"))))
      ++failed;
  });
  // The restore has to meet a busy server, so it waits until the readers have seen the new mark
  // ten times and the writer has begun ten inserts.
  ASSERT_TRUE(xsp_test::WaitFor([&] { return newSeen.load() >= 10 && inserted.load() >= 10; }));
  RunResult restore = RunProgram({XsphubProgram(), "restore", store, "--hub", "HUB_DEMO", copy}, {});
  EXPECT_EQ(0, restore.exitCode) << restore.out << restore.err;
  // Every answer begun after the restore has the backup's content.
  const int oldBefore = oldSeen.load();
  // A mixed or failed answer also ends the wait, leaving the verdict to the checks below.
  EXPECT_TRUE(xsp_test::WaitFor([&] { return oldSeen.load() >= oldBefore + 10 || mixed.load() || failed.load(); }));
  HttpResult after = Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT USERPCT FROM XLZ.CPU"));
  load.Finish();
  EXPECT_EQ(0, mixed.load());
  EXPECT_EQ(0, failed.load());
  std::vector<std::string> values = ElementTexts(after.body, kMark);
  EXPECT_EQ(std::vector<std::string>(20, "0.1"), values) << after.body;
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ("ok", hubstore::IntegrityCheck(demo->hubFile()));
}

TEST(HubStoreCopies, RestoreRefusesWhatIsNotASoundBackupOfTheHub) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string store = demo->dir.path() + "/xsp-demo/hubs";
  const std::string junk = demo->dir.path() + "/junk.db";
  FILE* f = fopen(junk.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("not a database at all, just some text that is long enough to look like a header\n", f);
  fclose(f);
  RunResult r = RunProgram({XsphubProgram(), "restore", store, "--hub", "HUB_DEMO", junk}, {});
  EXPECT_EQ(1, r.exitCode) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "cannot restore hub HUB_DEMO")) << r.err;
  // Source and destination are the same file here. This refusal exits 1 like the one for the junk
  // file; the next call, which names no destination, exits 2.
  r = RunProgram({XsphubProgram(), "backup", store, "--hub", "HUB_DEMO", demo->hubFile()}, {});
  EXPECT_EQ(1, r.exitCode) << r.err;
  EXPECT_TRUE(Contains(r.err, "is the hub database itself")) << r.err;
  r = RunProgram({XsphubProgram(), "backup", store, "--hub", "HUB_DEMO"}, {});
  EXPECT_EQ(2, r.exitCode) << r.err;
  EXPECT_TRUE(Succeeded(Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT CPUID FROM XLZ.CPU"))));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ("ok", hubstore::IntegrityCheck(demo->hubFile()));
}

TEST(HubStoreCopies, FileReplacedByRenameWhileServingIsTakenUpWhole) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::string store = demo->dir.path() + "/xsp-demo/hubs";
  // The copy lies in the store directory because rename cannot cross file systems.
  const std::string copy = store + "/replacement.db.tmp";
  RunResult backup = RunProgram({XsphubProgram(), "backup", store, "--hub", "HUB_DEMO", copy}, {});
  ASSERT_EQ(0, backup.exitCode) << backup.err;
  // The replacement is told apart by its CPU rows: 5 instead of 20.
  EXPECT_EQ("", ChangeStore(copy, "DELETE FROM \"XLZ.CPU\" WHERE rowid > 5"));
  Writer writer(demo->soapUrl(), 5000);  // writes sit in the old file's log
  std::atomic<int> newSeen{0};
  Load load;
  load.Run([&] {
    // The bound leaves out the writer's rows, so the count is 5 only when the answer comes from
    // the replacement.
    HttpResult r = Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT CPUID FROM XLZ.CPU WHERE CPUID &lt; 1000"));
    if (Succeeded(r) && Count(r.body, "<ROW>") == 5) ++newSeen;
  });
  ASSERT_TRUE(writer.WaitFor(20));
  // On POSIX systems the name now leads to the new file, while a process that has the old one open
  // goes on using it until it opens the path again.
  ASSERT_EQ(0, rename(copy.c_str(), demo->hubFile().c_str()));
  EXPECT_TRUE(xsp_test::WaitFor([&] { return newSeen.load() >= 20; }))
      << Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT CPUID FROM XLZ.CPU WHERE CPUID &lt; 1000")).body
      << demo->server.errors();
  // After the switch every request is served from the new file.
  const int committedAtSwitch = writer.committed();
  EXPECT_TRUE(writer.WaitFor(committedAtSwitch + 20));
  load.Finish();
  writer.Stop();
  // The writer's failures are not checked in this test, so an insert may fail around the switch;
  // these ten reads, made once the load has ended, must all succeed.
  int failedAfter = 0;
  for (int i = 0; i < 10; ++i)
    if (!Succeeded(Post(demo->soapUrl(), Sql("XLZ.CPU", "SELECT CPUID FROM XLZ.CPU")))) ++failedAfter;
  EXPECT_EQ(0, failedAfter);
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ("ok", hubstore::IntegrityCheck(demo->hubFile()));
  EXPECT_EQ(5u, RowCount(demo->hubFile(), "WHERE CPUID < 1000"));
  // Not compared with committed(), because inserts answered before the switch may have gone to the
  // old file.
  EXPECT_GT(RowCount(demo->hubFile(), "WHERE CPUID >= 5000"), 0u) << "writes after the switch landed in the new file";
}

}  // namespace
}  // namespace e2e
