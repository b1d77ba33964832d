// The xsphub tool: every bad argument gives a clear message and a non-zero
// exit; init, user and sql do what they say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "hubstore/tests/temp_store.h"
#include "hubstore/postgres_store.h"
#include "tests/support/program_runner.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs the program named by XSP_TEST_XSPHUB with args behind its name and input on its standard
// input. Its error output is joined to its standard output, so a single search finds a message on
// either.
Outcome Xsphub(const std::vector<std::string>& args, const std::string& input = "") {
  xsp_test::ProgramRun how;
  how.argv = {XSP_TEST_XSPHUB};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.input = input;
  how.errorsIntoOutput = true;
  xsp_test::RunResult r = xsp_test::Run(how);
  return {r.exitCode, r.out};
}

// One command, the exit code it must end with and a piece of text its output must hold. The text
// is looked for anywhere in the output, so a case need not spell out the rest.
struct CliCase {
  std::vector<std::string> args;
  int exitCode;
  const char* says;
  std::string input = "";  // standard input of the command
};

// The rows share one directory and run from top to bottom, so later ones rest on earlier ones: the
// refused init commands come before the one that makes hub H, the next init then finds H there,
// and sql and user work on it.
TEST(Xsphub, CommandsAndTheirErrors) {
  hubstore_test::TempDir dir;
  const std::string d = dir.path();
  const std::string attr = hubstore_test::SourceDir() + "/share/attr";
  const std::string q = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = \"*DB_SERVERS\" AND NODETYPE = \"M\"";
  // Exit code 2 goes with a command line that is wrong in itself, 1 with a well-formed command
  // that could not be carried out. The count of 5 is read before the DELETE takes 4 rows out of
  // the same table, so those rows must keep their order.
  const CliCase cases[] = {
      {{}, 2, "no command given"},
      {{"--help"}, 0, "xsphub init STORE --hub NAME"},
      {{"frob", d}, 2, "unknown command frob"},
      {{"init"}, 2, "no hub store directory given"},
      {{"init", d}, 2, "--hub NAME is required"},
      {{"init", d, "--hub", "../x"}, 2, "not a valid hub name"},
      {{"init", d, "--hub", "H", "--bogus"}, 2, "unknown option --bogus"},
      {{"init", d, "--hub"}, 2, "--hub needs a value"},
      {{"init", d, "extra", "--hub", "H"}, 2, "unexpected argument extra"},
      {{"init", d, "--hub", "H", "--attr", d + "/none"}, 1, "no attribute files"},
      {{"init", d, "--hub", "H", "--node", "HUBNODE", "--demo", "--attr", attr}, 0, "created hub H (node HUBNODE"},
      {{"init", d, "--hub", "H", "--attr", attr}, 1, "already exists"},
      {{"sql", d, "--hub", "H"}, 2, "no statement given"},
      {{"sql", d, "--hub", "NOPE", q}, 1, "no hub database"},
      {{"sql", d, "--hub", "H", "DROP TABLE \"XLZ.CPU\""}, 1, "statement refused"},
      {{"sql", d, "--hub", "H", "SELECT * FROM sqlite_master"}, 1, "unknown table sqlite_master"},
      {{"sql", d, "--hub", "H", q}, 0, "NODE\nDB01:DB\nDB02:DB\n(2 rows)"},
      {{"sql", d, "--hub", "H", "SELECT CPUID FROM XLZ.CPU WHERE CPUID = ?"}, 1, "give one --input each"},
      {{"sql", d, "--hub", "H", "--input", "x", "SELECT count(*) FROM XLZ.CPU WHERE CPUID = ?"}, 1, "must be a number"},
      {{"sql", d, "--hub", "H", "--input", "2", "SELECT count(*) FROM XLZ.CPU WHERE CPUID = ?"}, 0, "COUNT\n5\n"},
      {{"sql", d, "--hub", "H", "DELETE FROM XLZ.CPU AT (\"WEB01:LZ\")"}, 0, "(4 rows changed)"},
      {{"user", d, "--hub", "H"}, 2, "needs --add USER or --validate"},
      {{"user", d, "--hub", "H", "--validate", "maybe"}, 2, "--validate takes on or off"},
      {{"user", d, "--hub", "H", "--add", "alice"}, 1, "no password on standard input"},
      {{"user", d, "--hub", "H", "--add", "a b"}, 1, "cannot add user", "pw\n"},
      {{"user", d, "--hub", "H", "--add", "alice"}, 0, "user alice added", "Pw-9x\n"},
      {{"user", d, "--hub", "H", "--validate", "on"}, 0, "user validation on"},
  };
  for (const CliCase& c : cases) {
    // The joined arguments go into the trace, so a failing row of the table can be told from the
    // others.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome o = Xsphub(c.args, c.input);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    // The password that was given on standard input must not appear in the output of a command,
    // whether it succeeds or fails.
    EXPECT_EQ(o.output.find("Pw-9x"), std::string::npos);
  }
  int status = 0;
  std::string error;
  // The hub file is opened through the library, so what follows checks what the tool stored and
  // not just what it printed.
  auto conn = hubstore::Connection::Open(hubstore::HubFile(d, "H"), 1000, &status, &error);
  ASSERT_TRUE(conn) << error;
  EXPECT_TRUE(hubstore::CheckUser(hubstore::DatabaseOf(*conn), "alice", "Pw-9x"));
  std::map<int, int> props;
  ASSERT_EQ(hubstore::ReadProperties(hubstore::DatabaseOf(*conn), &props), hubstore::kOk);
  // The last row of the table turned validation on. A property that was not stored would read as 0
  // here, because operator[] adds a missing key with 0, and so would fail too.
  EXPECT_EQ(props[112], 1);
}

#ifdef XSP_TEST_POSTGRES

// The tool on a PostgreSQL store: a hub made there with the demo
// enterprise, its users and statements, a backup as a hub file, and the
// copy from there into a directory and back into another database.
TEST(Xsphub, WorksOnAPostgresStoreAndCopiesBetweenStores) {
  xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
  // Without a usable server the test is skipped and gives the server's reason.
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string error;
  // Two databases are needed: pg holds the hub made by init, and other receives it from the
  // directory at the end of the chain.
  const std::string pg = server.NewDatabase("tool", &error), other = server.NewDatabase("tool", &error);
  ASSERT_FALSE(pg.empty() || other.empty()) << error;
  hubstore_test::TempDir dir;
  const std::string d = dir.path(), backup = dir.File("H.backup"), files = dir.File("files");
  const std::string attr = hubstore_test::SourceDir() + "/share/attr";
  const std::string q = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = \"*DB_SERVERS\" AND NODETYPE = \"M\"";
  // The hub goes from pg to the backup file and to the directory, and from the directory to other.
  // The DELETE of 4 rows comes before the copies, so both must count the same 16 rows. The second
  // copy into the directory must be refused because H is there by then.
  const CliCase cases[] = {
      {{"init", pg, "--hub", "H", "--node", "HUBNODE", "--demo", "--attr", attr}, 0, "created hub H (node HUBNODE"},
      {{"init", pg, "--hub", "H", "--attr", attr}, 1, "exist already"},
      {{"sql", pg, "--hub", "NOPE", q}, 1, "no hub NOPE"},
      {{"sql", pg, "--hub", "H", q}, 0, "NODE\nDB01:DB\nDB02:DB\n(2 rows)"},
      {{"sql", pg, "--hub", "H", "--input", "2", "SELECT count(*) FROM XLZ.CPU WHERE CPUID = ?"}, 0, "COUNT\n5\n"},
      {{"sql", pg, "--hub", "H", "DELETE FROM XLZ.CPU AT (\"WEB01:LZ\")"}, 0, "(4 rows changed)"},
      {{"user", pg, "--hub", "H", "--add", "alice"}, 0, "user alice added", "Pw-9x\n"},
      {{"user", pg, "--hub", "H", "--validate", "on"}, 0, "user validation on"},
      {{"backup", pg, "--hub", "H", backup}, 0, "hub H copied to"},
      {{"copy", pg, "--hub", "H", files}, 0, "hub H copied from"},
      {{"copy", pg, "--hub", "H", files}, 1, "already exists"},
      {{"sql", files, "--hub", "H", "SELECT count(*) FROM XLZ.CPU"}, 0, "COUNT\n16\n"},
      {{"copy", files, "--hub", "H", other}, 0, "hub H copied from"},
      {{"sql", other, "--hub", "H", "SELECT count(*) FROM XLZ.CPU"}, 0, "COUNT\n16\n"},
      {{"copy", files, "--hub", "H"}, 2, "no target store given"},
  };
  for (const CliCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome o = Xsphub(c.args, c.input);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Pw-9x"), std::string::npos);
    // The slice is the ten characters from offset 20 of the connection string, so this check
    // depends on how that string is laid out. A string shorter than 20 characters would make
    // substr throw.
    EXPECT_EQ(o.output.find(server.ConnectionString().substr(20, 10)), std::string::npos) << "the password is shown";
  }
  // The users and the validation went along with every copy, and the
  // backup is a sound hub file.
  for (const std::string& store : {other, files}) {
    SCOPED_TRACE(hubstore::DescribeStore(store));
    int status = 0;
    // In a database the hub is found by its name, in a directory by its file, so each kind of
    // store has its own way to open.
    auto conn = hubstore::IsPostgresStore(store)
                    ? hubstore::Connection::OpenPostgres(store, "H", &status, &error)
                    : hubstore::Connection::Open(hubstore::HubFile(store, "H"), 1000, &status, &error);
    ASSERT_TRUE(conn) << error;
    hubstore::LogonCache logons;
    EXPECT_TRUE(logons.Check(conn.get(), "alice", "Pw-9x"));
    // The wrong password is tried after the right one on the same cache: a logon that was accepted
    // must not let another password of that user in.
    EXPECT_FALSE(logons.Check(conn.get(), "alice", "Pw-9y"));
    std::map<int, int> props;
    ASSERT_EQ(hubstore::ReadProperties(conn.get(), &props), hubstore::kOk);
    EXPECT_EQ(props[112], 1);
  }
  int status = 0;
  // The backup command was given the path of a file, so it is opened as it stands, without
  // HubFile.
  EXPECT_TRUE(hubstore::Connection::Open(backup, 1000, &status, &error)) << error;
}

// A PostgreSQL name holds at most 63 bytes and the server cuts longer ones:
// a longer hub name would be made, and found, as the hub named by its first
// 63 bytes.
TEST(Xsphub, RefusesHubNamesLongerThanAPostgresName) {
  xsp_test::PostgresServer& server = xsp_test::PostgresServer::Shared();
  if (!server.available()) GTEST_SKIP() << server.why();
  std::string error;
  const std::string pg = server.NewDatabase("tool", &error);
  ASSERT_FALSE(pg.empty()) << error;
  const std::string attr = hubstore_test::SourceDir() + "/share/attr";
  // 63 bytes is the longest name that must still work; one more byte must be refused.
  const std::string longest(63, 'H');
  // This hub has to exist, or the refusals below would prove nothing: a cut name would have no hub
  // to reach.
  Outcome made = Xsphub({"init", pg, "--hub", longest, "--node", "N", "--attr", attr});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  Outcome longer = Xsphub({"init", pg, "--hub", longest + "2", "--node", "N", "--attr", attr});
  EXPECT_EQ(longer.exitCode, 1) << longer.output;
  // The message must be about the name. A complaint that the hub exists would mean that the name
  // had been cut to 63 bytes first.
  EXPECT_NE(longer.output.find("not a valid hub name"), std::string::npos) << longer.output;
  int status = 0;
  // Opening has to refuse the long name as well, since its first 63 bytes are the name of a hub
  // that exists.
  EXPECT_FALSE(hubstore::Connection::OpenPostgres(pg, longest + "X", &status, &error))
      << "a longer name reached hub " << longest;
  // The full 63-byte name still opens, so the refusal above comes from the extra byte.
  EXPECT_TRUE(hubstore::Connection::OpenPostgres(pg, longest, &status, &error)) << error;
}

#endif

}  // namespace
