// `qxcmd deletesit` against a running demo gateway: confirmed, declined,
// forced and missing situations, checked in the hub store afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

size_t RowsFor(const std::string& db, const char* table, const char* column, const std::string& name) {
  return StoreRows(db, std::string("SELECT 1 FROM \"") + table + "\" WHERE " + column + "='" + name + "'").size();
}

TEST(DeleteSituation, ConfirmedDeclinedForcedAndMissing) {
  ASSERT_EQ(0, access(QxcmdProgram().c_str(), X_OK)) << QxcmdProgram() << " is not built";
  // A server of its own: the runs change the store.
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  const std::vector<std::string> env = {"XSP_GATEWAY=" + demo->soapUrl(), "XSP_USER=sysadmin",
                                        "XSP_PASSWORD=not-checked"};
  struct Case {
    const char* situation;
    std::vector<std::string> options;
    const char* answers;  // standard input
    int exitCode;
    bool remains;
  } cases[] = {
      {"XLZ_CPU_Busy", {}, "y\n", 0, false},
      {"XLZ_Disk_Full", {}, "n\n", 0, true},
      {"XLZ_Zombie_Process", {}, "yes\ny\n", 0, false},  // a word that is not y or n is asked again
      {"XDB_Space_Low", {"-f"}, "", 0, false},
      {"XDB_Instance_Down", {}, "", 0, true},  // end of input counts as no
      {"NO_SUCH_SITUATION", {"--force"}, "", 9, false},
      {"XLZ_CPU_Busy", {"-f"}, "", 9, false},  // already deleted above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.situation) + " answers '" + c.answers + "'");
    std::vector<std::string> argv = {QxcmdProgram(), "deletesit", "-s", c.situation};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    RunResult r = RunProgram(argv, env, c.answers);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
    const size_t expected = c.remains ? 1 : 0;
    EXPECT_EQ(expected, RowsFor(demo->hubFile(), "Q9SRV.TSITDESC", "SITNAME", c.situation));
    EXPECT_EQ(expected, RowsFor(demo->hubFile(), "Q9SRV.TOBJACCL", "OBJNAME", c.situation));
    EXPECT_EQ(expected, RowsFor(demo->hubFile(), "Q9SRV.TOBJCOBJ", "OBJNAME", c.situation));
  }
  // The situations nobody touched are all still there.
  EXPECT_EQ(2u, StoreRows(demo->hubFile(), "SELECT SITNAME FROM \"Q9SRV.TSITDESC\"").size());
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
