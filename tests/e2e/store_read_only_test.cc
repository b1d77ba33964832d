// A hub store that cannot be written, served by a real xspd: reads answer
// as ever, writes answer that the store is read-only.
#include <gtest/gtest.h>

#include "hubstore/tests/read_only_mark.h"
#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kSelect[] =
    "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC</sql></QX_SQL>";
const char kDelete[] =
    "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>DELETE FROM Q9SRV.TSITDESC WHERE SITNAME = \"XLZ_CPU_Busy\""
    "</sql></QX_SQL>";

TEST(ReadOnlyStore, ReadsAnswerAndWritesSayTheStoreIsReadOnly) {
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  HttpResult warm = Post(demo->soapUrl(), Envelope(kSelect));
  ASSERT_EQ(5u, Count(warm.body, "<ROW>")) << warm.body;
  // Stopped cleanly, the hub's log is checkpointed and gone.
  ASSERT_EQ(0, demo->server.Stop()) << demo->server.errors();
  const std::string hubs = demo->dir.path() + "/xsp-demo/hubs";
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"a store directory that cannot take new files", hubs},
      {"a hub database file that cannot be written", demo->hubFile()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hubstore_test::ReadOnlyMark mark(c.path);
    if (!mark.ok()) GTEST_SKIP() << mark.why();
    Xspd server;
    ASSERT_TRUE(server.Start(demo->dir.path(), {"--demo"}, {})) << server.errors();
    const std::string soap = server.url() + "soap";
    HttpResult read = Post(soap, Envelope(kSelect));
    EXPECT_EQ(200, read.status);
    EXPECT_EQ(5u, Count(read.body, "<ROW>")) << read.body;
    HttpResult write = Post(soap, Envelope(kDelete));
    EXPECT_TRUE(Contains(write.body, "SOAP-ENV:Fault")) << write.body;
    EXPECT_TRUE(Contains(write.body, "read-only")) << write.body;
    EXPECT_FALSE(Contains(write.body, "Unable to contact RVN server")) << write.body;
    // Nothing changed, and reads still answer after the refused write.
    EXPECT_EQ(5u, Count(Post(soap, Envelope(kSelect)).body, "<ROW>"));
    EXPECT_EQ(0, server.Stop()) << server.errors();
  }
  EXPECT_EQ(1u, StoreRows(demo->hubFile(), "SELECT 1 FROM \"Q9SRV.TSITDESC\" WHERE SITNAME='XLZ_CPU_Busy'").size());
}

}  // namespace
}  // namespace e2e
