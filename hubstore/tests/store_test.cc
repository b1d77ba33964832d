// Hub databases: creation from the attribute files, the demo enterprise,
// the hub's own behaviour (current status, commands), users and properties.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "hubstore/execution.h"
#include "hubstore/log_index_mark.h"
#include "hubstore/sqlite_access.h"
#include "hubstore/store.h"
#include "hubstore/store_shared.h"
#include "hubstore/tests/temp_store.h"

namespace hubstore {
namespace {

using hubstore_test::MakeHub;
using hubstore_test::ProjectSchema;
using hubstore_test::TempDir;

// Opens an existing hub file with a busy timeout of 5000 ms. A failure is recorded here with the
// store's message but does not stop the test, and the caller gets a null pointer, so callers
// assert on the result before they use it.
std::unique_ptr<Connection> Open(const std::string& dir, const std::string& hub) {
  int status = 0;
  std::string error;
  auto c = Connection::Open(HubFile(dir, hub), 5000, &status, &error);
  EXPECT_TRUE(c) << error;
  return c;
}

// Runs a dialect statement; the rows as "a|b" lines (texts unpadded).
std::vector<std::string> RunHub(Connection* c, const std::string& text, const std::vector<InputValue>& inputs = {},
                             int* status = nullptr) {
  // The schema comes from the open database on each call, not from ProjectSchema(), so the text is
  // translated against the tables this hub really carries.
  Schema schema;
  std::string error;
  EXPECT_EQ(LoadSchema(hubstore::DatabaseOf(*c), &schema, &error), kOk) << error;
  auto tr = std::make_shared<Translation>();
  std::vector<std::string> rows;
  // A refused translation ends the call before anything runs. A caller that passes status gets
  // kRefused and no rows; without status the refusal fails the test, so a test that expects one
  // has to pass the pointer.
  if (!Translate(schema, text, tr.get(), &error)) {
    if (status) *status = kRefused;
    else ADD_FAILURE() << text << ": " << error;
    return rows;
  }
  // Start already stands on the first row when there is one, so the loop below reads the row
  // before it calls Next. Calling Next first would lose a row.
  Execution ex;
  int st = ex.Start(c, tr, inputs, &error);
  if (status) *status = st;
  else EXPECT_EQ(st, kOk) << text << ": " << error;
  while (st == kOk && ex.HasRow()) {
    std::string line;
    for (int i = 0; i < int(tr->output.size()); ++i) {
      // Values are read straight from the SQLite statement, so this helper serves hub files only.
      // A null column is written as the word NULL to keep it apart from an empty text, and
      // trailing blanks go, so a value of blanks alone becomes empty.
      const unsigned char* t = sqlite3_column_text(hubstore::StatementOf(ex), i);
      std::string v = t ? reinterpret_cast<const char*>(t) : "NULL";
      while (!v.empty() && v.back() == ' ') v.pop_back();
      // The separator stands before each column but the first, so empty values keep their place:
      // S1, N2, an empty text and Y become "S1|N2||Y".
      line += (i ? "|" : "") + v;
    }
    rows.push_back(line);
    st = ex.Next(&error);
  }
  return rows;
}

// Runs plain SQL on the raw handle, past the dialect, which is how tests look into the xsphub_
// tables. It gives the first column of the first row, or -1 when the statement cannot be prepared
// or yields no row, so a mistyped query is not taken for an empty table. Finalizing the null
// statement of a failed prepare does nothing.
long Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  long n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

// A round trip of the schema: the one built from the project's attribute files is written into a
// new hub, loaded back from the database and compared table by table. The rest checks what the
// schema alone does not show, namely the history table, the journal mode, the catalogue rows and
// the default properties.
TEST(HubStore, CreatesEveryTableFromTheAttributeFiles) {
  const Schema& schema = ProjectSchema();
  for (const char* t : {"Q9SRV.TSITDESC", "Q9SRV.TSITSTSH", "Q9SRV.ISITSTSH", "Q9SRV.TOBJACCL", "Q9SRV.TOBJCOBJ",
                        "Q9SRV.TNODELST", "Q9SRV.INODESTS", "Q9SRV.TTMPLSIT", "Q9SRV.TMANOBJS", "Q9SRV.CLACTRMT",
                        "Q9SRV.CLACTLCL", "SYSTEM.SYSAPPLS", "SYSTEM.SYSTABLES", "XLZ.CPU", "XLZ.DISK",
                        "XLZ.PROCESS", "XDB.INSTANCE", "XDB.TBSPACE"})
    EXPECT_TRUE(schema.find(t)) << t;
  const TableDef* status = schema.find("Q9SRV.TSITSTSH");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->columns[status->columnIndex("ATOMIZE")].sqlType, kTypeNChar);
  EXPECT_EQ(status->columns[status->columnIndex("SITNAME")].length, 32);

  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "HUB_A", "HUBNODE", false, &error)) << error;
  auto c = Open(dir.path(), "HUB_A");
  ASSERT_TRUE(c);
  Schema loaded;
  ASSERT_EQ(LoadSchema(hubstore::DatabaseOf(*c), &loaded, &error), kOk) << error;
  EXPECT_EQ(loaded.hubNode, "HUBNODE");
  // The loop below walks only the expected tables, so a surplus table in the hub would pass unseen
  // without this comparison of the counts.
  ASSERT_EQ(loaded.tables().size(), schema.tables().size());
  for (const TableDef& t : schema.tables()) {
    const TableDef* l = loaded.find(t.name);
    ASSERT_TRUE(l) << t.name;
    ASSERT_EQ(l->columns.size(), t.columns.size());
    // Columns are compared by position, so a changed column order fails as well as a changed
    // definition. The assertion on the sizes above keeps the index within both lists.
    for (size_t i = 0; i < t.columns.size(); ++i) {
      EXPECT_EQ(l->columns[i].name, t.columns[i].name);
      EXPECT_EQ(l->columns[i].sqlType, t.columns[i].sqlType);
      EXPECT_EQ(l->columns[i].length, t.columns[i].length);
      EXPECT_EQ(l->columns[i].scale, t.columns[i].scale);
    }
  }
  // Qualified names as SQLite identifiers, history with WRITETIME first, WAL.
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"XLZ.CPU\""), 0);
  sqlite3_stmt* s = nullptr;
  // Preparing is enough to learn the column names, so the statement is never stepped and the table
  // may be empty. SELECT * expands in declaration order, which makes column 0 the first one
  // declared.
  ASSERT_EQ(sqlite3_prepare_v2(hubstore::DatabaseOf(*c), "SELECT * FROM \"XLZ.CPU$HIST\"", -1, &s, nullptr), SQLITE_OK);
  EXPECT_STREQ(sqlite3_column_name(s, 0), "WRITETIME");
  sqlite3_finalize(s);
  ASSERT_EQ(sqlite3_prepare_v2(hubstore::DatabaseOf(*c), "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  // SYSTEM.SYSTABLES lists every table.
  EXPECT_EQ(RunHub(c.get(), "SELECT OBJ_NAME FROM SYSTEM.SYSTABLES WHERE APPL_NAME = \"XLZ\" AND TABL_NAME = \"CPU\""),
            std::vector<std::string>{"OS_CPU"});
  // Defaults: national-language capable, not validating.
  std::map<int, int> props;
  ASSERT_EQ(ReadProperties(hubstore::DatabaseOf(*c), &props), kOk);
  // operator[] gives 0 for an id that is not in the map, so the greater-than checks also fail when
  // the property is missing. For 108, 110 and 111 only their presence matters, hence count().
  EXPECT_GT(props[100], 350);
  EXPECT_GT(props[103], 399);
  EXPECT_EQ(props[112], 0);
  EXPECT_GT(props[11], 0);
  EXPECT_GT(props[12], 0);
  for (int id : {110, 111, 108}) EXPECT_TRUE(props.count(id)) << id;
}

TEST(HubStore, CreationRefusesBadNamesAndExistingHubs) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "HUB_A", "", false, &error)) << error;
  // The inode is taken before and after the refused creation. An equal number shows that the
  // existing file stayed in place and was not swapped for a new one.
  struct stat before, after;
  ASSERT_EQ(stat(HubFile(dir.path(), "HUB_A").c_str(), &before), 0);
  EXPECT_NE(CreateHub(dir.path(), "HUB_A", ProjectSchema(), "", &error), kOk);
  EXPECT_NE(error.find("already exists"), std::string::npos);
  ASSERT_EQ(stat(HubFile(dir.path(), "HUB_A").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Each name breaks a rule of ValidHubName: it is empty, starts with a dot, or holds a slash, a
  // blank or a semicolon. The two with a slash would otherwise lead to a path outside the
  // directory or below it.
  for (const char* bad : {"", "../x", "a/b", ".hidden", "a b", "x;y"})
    EXPECT_EQ(CreateHub(dir.path(), bad, ProjectSchema(), "", &error), kBadArgument) << bad;
  // Here the name is valid and the schema has no tables, so the refusal is due to the schema
  // alone.
  EXPECT_EQ(CreateHub(dir.path(), "EMPTY", Schema(), "", &error), kBadArgument);
  // Only the hub's file is left: no temporary files.
  std::vector<std::string> names;
  // The listing comes last so that it covers every refused creation above. The test opens no
  // connection of its own: a WAL database in use has -wal and -shm files beside it, and they would
  // appear in this list.
  DIR* d = opendir(dir.path().c_str());
  ASSERT_TRUE(d);
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"HUB_A.db"});
}

// Builds two demo hubs with the same node name and compares the first column of each table between
// them, then checks that the tables the gateway reads hold enough rows. Demo data that depended on
// the clock or on chance in those columns would make the two differ.
TEST(HubStore, DemoEnterpriseIsCompleteAndDeterministic) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "ONE", "HUBNODE", true, &error)) << error;
  ASSERT_TRUE(MakeHub(dir.path(), "TWO", "HUBNODE", true, &error)) << error;
  auto one = Open(dir.path(), "ONE");
  auto two = Open(dir.path(), "TWO");
  ASSERT_TRUE(one && two);
  for (const TableDef& t : ProjectSchema().tables()) {
    std::string sql = "SELECT count(*), total(length(quote(" + std::string(t.columns[0].name) + "))) FROM \"" +
                      t.name + "\"";
    // Folds the first column of a table into one text in scan order, so the order of the rows
    // counts too. quote() keeps kinds of values apart: the text a and a null become 'a'/NULL,
    // whereas a bare null would be left out by group_concat.
    std::string dump = "SELECT group_concat(x, '/') FROM (SELECT quote(\"" + t.columns[0].name + "\") || '' AS x FROM \"" +
                       t.name + "\")";
    sqlite3_stmt *a = nullptr, *b = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(hubstore::DatabaseOf(*one), dump.c_str(), -1, &a, nullptr), SQLITE_OK) << t.name;
    ASSERT_EQ(sqlite3_prepare_v2(hubstore::DatabaseOf(*two), dump.c_str(), -1, &b, nullptr), SQLITE_OK);
    // An aggregate without GROUP BY yields one row even for an empty table, so a row is expected
    // from every table.
    ASSERT_EQ(sqlite3_step(a), SQLITE_ROW);
    ASSERT_EQ(sqlite3_step(b), SQLITE_ROW);
    // The text belongs to the statement and is valid only until it is stepped or finalized, which
    // is why both statements are finalized after the comparison. For an empty table the pointer is
    // null, and it is turned into an empty string before the comparison.
    const unsigned char* ta = sqlite3_column_text(a, 0);
    const unsigned char* tb = sqlite3_column_text(b, 0);
    EXPECT_EQ(std::string(ta ? (const char*)ta : ""), std::string(tb ? (const char*)tb : "")) << t.name;
    sqlite3_finalize(a);
    sqlite3_finalize(b);
  }
  Connection* c = one.get();
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.TNODELST\" WHERE NODELIST = '*ALL_RVN'"), 5);
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(DISTINCT NODELIST) FROM \"Q9SRV.TNODELST\""), 2);
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.INODESTS\" WHERE NODE = 'HUBNODE' AND PRODUCT = 'EM'"), 1);
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"SYSTEM.SYSAPPLS\""), 5);
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.TSITDESC\""), 3);
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.TTMPLSIT\""), 3);
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.TMANOBJS\""), 3);
  // The comparison is strict: the demo has to contain at least one status that a later one
  // superseded, or the history and the current status would have the same number of rows.
  EXPECT_GT(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.TSITSTSH\""),
            Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"Q9SRV.ISITSTSH\""));
  // A simulated day of samples: 96 quarter hours of history per system.
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(DISTINCT WRITETIME) FROM \"XLZ.CPU$HIST\""), 96);
  // 96 quarter hours make 24 hours. At least 1000 rows over 96 times means more than ten rows per
  // time on average, so the history has to cover several systems or processors.
  EXPECT_GE(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM \"XLZ.CPU$HIST\""), 1000);
}

TEST(HubStore, CurrentStatusIsTheLatestRowPerSituationNodeAndAtom) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "HUBNODE", false, &error)) << error;
  auto c = Open(dir.path(), "H");
  ASSERT_TRUE(c);
  const char* insert =
      "INSERT INTO Q9SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,DELTASTAT,GBLTMSTMP) VALUES( ?, ?, ?, ?, ? )";
  // Wraps a text as an input value. The inputs are matched to the question marks by position, so
  // the order in the call below has to follow the column list of the insert.
  auto text = [](const char* s) {
    InputValue v;
    v.kind = InputValue::Text;
    v.text = s;
    return v;
  };
  // Situation S1 on node N1 with an empty atom occurs three times, with Y, A and N at times 1, 2
  // and 6. The row with atom a is a status of its own. Times rise in the order of insertion, so
  // both readings of "latest" agree here.
  const char* rows[][5] = {{"S1", "N1", "", "Y", "1"}, {"S1", "N1", "", "A", "2"},  {"S1", "N2", "", "Y", "3"},
                           {"S1", "N1", "a", "Y", "4"}, {"S2", "N1", "", "Y", "5"}, {"S1", "N1", "", "N", "6"}};
  for (const auto& r : rows) RunHub(c.get(), insert, {text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4])});
  // Six inserts leave four current rows, at times 3, 4, 5 and 6. The N of time 6 has replaced the
  // Y and the A of the same key, and it comes last because of the ordering by time.
  EXPECT_EQ(RunHub(c.get(), "SELECT SITNAME,ORIGINNODE,ATOMIZE,DELTASTAT FROM Q9SRV.ISITSTSH ORDER BY GBLTMSTMP"),
            (std::vector<std::string>{"S1|N2||Y", "S1|N1|a|Y", "S2|N1||Y", "S1|N1||N"}));
  // TYPE was not among the inserted columns and comes back as null, which the helper prints as
  // NULL. The query also exercises the AT clause and a national literal, N"a", against the stored
  // atom.
  EXPECT_EQ(RunHub(c.get(),
                "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE SITNAME = "
                "\"S1\" AND DELTASTAT = \"Y\" AND ORIGINNODE = \"N1\" AND ATOMIZE = N\"a\""),
            std::vector<std::string>{"S1|N1|a|NULL|Y"});
  // Passing the status keeps the helper from failing the test on the expected refusal: the current
  // status can be read through the dialect but not deleted from.
  int status = 0;
  RunHub(c.get(), "DELETE FROM Q9SRV.ISITSTSH", {}, &status);
  EXPECT_EQ(status, kRefused);
}

TEST(HubStore, CommandTablesLogTheCommandAndAnswerOneRow) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "HUBNODE", false, &error)) << error;
  auto c = Open(dir.path(), "H");
  ASSERT_TRUE(c);
  // Shell syntax in a command is only data: it is logged, never run.
  const std::string command = "message:severity=1;Category= ;message=$(touch " + dir.path() + "/pwned); `id`";
  // The command is pasted between double quotes, which works because it contains none itself. Its
  // semicolons, blanks, backquotes and parentheses have to arrive unchanged inside the literal.
  auto rows = RunHub(c.get(), "SELECT ACTSECURE,CLCMD,RC,MESSAGE FROM Q9SRV.CLACTLCL WHERE  ACTSECURE = \"ops\" AND CLCMD = \"" +
                               command + "\"");
  ASSERT_EQ(rows.size(), 1u);
  // The row repeats the user and the command from the WHERE clause and adds the answer. The
  // comparison of the whole line shows that the command was neither cut nor altered.
  EXPECT_EQ(rows[0], "ops|" + command + "|0|Operator message logged");
  // This document contains double quotes, so it is passed through markers instead of being pasted
  // into the text. The expected answer differs from the first one because the command starts with
  // thresh: and not with message:.
  InputValue user, doc;
  user.kind = doc.kind = InputValue::Text;
  user.text = "admin";
  doc.text = "thresh:<?xml version=\"1.0\"?><overrides></overrides>";
  rows = RunHub(c.get(), "SELECT RC, MESSAGE FROM Q9SRV.CLACTRMT WHERE  ACTSECURE = ? AND CLCMD = ?", {user, doc});
  EXPECT_EQ(rows, std::vector<std::string>{"0|Threshold overrides accepted"});
  // One log row per SELECT, two in all. The second count shows that the user taken from a marker
  // and the table addressed are stored with the command.
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM xsphub_commands"), 2);
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM xsphub_commands WHERE user = 'admin' AND tablename = 'Q9SRV.CLACTRMT'"),
            1);
  // Had a shell seen the command, its touch would have created this file. That the file cannot be
  // opened shows that it did not.
  std::ifstream pwned(dir.path() + "/pwned");
  EXPECT_FALSE(pwned.good());
}

TEST(HubStore, UsersKeepOnlySaltedHashes) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", false, &error)) << error;
  auto c = Open(dir.path(), "H");
  ASSERT_TRUE(c);
  const std::string secret = "Zq7#secretPW";
  // Both users get the same password on purpose: only then does the count of distinct hashes below
  // show that each one has its own salt.
  ASSERT_EQ(AddUser(hubstore::DatabaseOf(*c), "alice", secret, &error), kOk) << error;
  ASSERT_EQ(AddUser(hubstore::DatabaseOf(*c), "bob", secret, &error), kOk) << error;
  EXPECT_TRUE(CheckUser(hubstore::DatabaseOf(*c), "alice", secret));
  EXPECT_FALSE(CheckUser(hubstore::DatabaseOf(*c), "alice", secret + "x"));
  EXPECT_FALSE(CheckUser(hubstore::DatabaseOf(*c), "alice", ""));
  EXPECT_FALSE(CheckUser(hubstore::DatabaseOf(*c), "carol", secret));
  // Same password, different salts: different hashes, of a strong method.
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(DISTINCT hash) FROM xsphub_users"), 2);
  // $y$ is the prefix crypt gives to yescrypt hashes, and % matches the rest, so both stored
  // hashes have to be of that method.
  EXPECT_EQ(Count(hubstore::DatabaseOf(*c), "SELECT count(*) FROM xsphub_users WHERE hash LIKE '$y$%'"), 2);
  // The refused user ids are an empty one, one with a blank and one of 17 characters.
  for (const char* bad : {"", "a b", "seventeen-chars-x"}) EXPECT_EQ(AddUser(hubstore::DatabaseOf(*c), bad, "pw", &error), kBadArgument);
  // The remembered logons never outlive a password change or the user.
  LogonCache cache;
  // The first check has to derive the hash; the second may be answered from what the cache
  // remembers. The wrong passwords that follow show that a remembered success does not extend to
  // another password.
  EXPECT_TRUE(cache.Check(c.get(), "alice", secret));
  EXPECT_TRUE(cache.Check(c.get(), "alice", secret));
  EXPECT_FALSE(cache.Check(c.get(), "alice", secret + "x"));
  EXPECT_FALSE(cache.Check(c.get(), "bob", secret + "x"));
  // Replacing a user's password makes the old one fail.
  ASSERT_EQ(AddUser(hubstore::DatabaseOf(*c), "alice", "other", &error), kOk);
  EXPECT_FALSE(CheckUser(hubstore::DatabaseOf(*c), "alice", secret));
  // The cache remembered this password as good a few lines above. It has to fail now because the
  // stored hash is part of what is remembered, and that hash has changed.
  EXPECT_FALSE(cache.Check(c.get(), "alice", secret));
  EXPECT_TRUE(CheckUser(hubstore::DatabaseOf(*c), "alice", "other"));
  EXPECT_TRUE(cache.Check(c.get(), "bob", secret));
  // Bob's log-on was accepted and remembered just before, so the refusal after the delete tests a
  // remembered user and not merely an unknown one.
  ASSERT_EQ(sqlite3_exec(hubstore::DatabaseOf(*c), "DELETE FROM xsphub_users WHERE name = 'bob'", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(cache.Check(c.get(), "bob", secret));
  // The connection is closed before the files are read. When the last connection closes, SQLite
  // normally moves the log into the database and deletes it; a missing -wal file then reads as no
  // bytes and passes.
  c.reset();
  // The clear text is nowhere in the database files.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream f(HubFile(dir.path(), "H") + suffix, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << suffix;
  }
}

// What a log-on leaves remembered answers only that user, that password
// and that stored hash, whichever part changes and however the parts'
// bytes could be regrouped: a stored hash that gains the bytes a password
// lost gives nothing away.
TEST(HubStore, RememberedLogonsMatchOnlyTheirOwnUserPasswordAndHash) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", false, &error)) << error;
  auto c = Open(dir.path(), "H");
  ASSERT_TRUE(c);
  sqlite3* db = hubstore::DatabaseOf(*c);
  // A password holding the byte that could join the parts.
  const std::string password = std::string("A\x01" "alice\x01" "pw");
  ASSERT_EQ(AddUser(db, "alice", password, &error), kOk) << error;
  ASSERT_EQ(AddUser(db, "bob", "bob-pw", &error), kOk) << error;
  // Uses EXPECT because a gtest ASSERT can stand only in a function that returns void. On failure
  // an empty hash is returned.
  auto hashOf = [&](const char* user) {
    std::string hash;
    EXPECT_TRUE(ReadUserHash(c.get(), user, &hash));
    return hash;
  };
  // Writes a chosen hash directly, since AddUser would derive a fresh one with a new salt. An
  // ASSERT in here leaves only the lambda, not the test.
  auto setHash = [&](const char* user, const std::string& hash) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE xsphub_users SET hash = ? WHERE name = ?", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, user, -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  };
  const std::string aliceHash = hashOf("alice"), bobHash = hashOf("bob");
  struct Case {
    const char* what;
    std::string user, password;
  };
  const std::vector<Case> strangers = {
      {"the password with its last byte dropped", "alice", password.substr(0, password.size() - 1)},
      {"the password with a byte added", "alice", password + "\x01"},
      {"the password after the joining byte", "alice", "pw"},
      {"another user with that password", "bob", password},
      {"a user name the joining byte extends", "alice\x01", password},
      {"a user name in other case", "ALICE", password},
  };
  LogonCache cache;
  // Both genuine log-ons are remembered before the strangers are tried, so that each stranger
  // meets a cache with something to confuse it with.
  EXPECT_TRUE(cache.Check(c.get(), "alice", password));
  EXPECT_TRUE(cache.Check(c.get(), "bob", "bob-pw"));
  for (const Case& k : strangers) EXPECT_FALSE(cache.Check(c.get(), k.user, k.password)) << k.what;
  // The refusals in between must not have disturbed what was remembered for the genuine log-on.
  EXPECT_TRUE(cache.Check(c.get(), "alice", password));
  // The stored hash grown by what the password had after "alice\x01":
  // the bytes of hash, user and password joined with that byte read the
  // same as before, yet the hash is another one.
  setHash("alice", aliceHash + "\x01" "alice\x01" "A");
  // Take H as the old hash and | as byte 1. Before, hash, user and password joined to
  // H|alice|A|alice|pw. Now the hash is H|alice|A and the password pw, which joins to the same
  // bytes. Only the length before each part tells the two apart.
  EXPECT_FALSE(cache.Check(c.get(), "alice", "pw"));
  EXPECT_FALSE(cache.Check(c.get(), "alice", password));
  // Bob's hash put in for alice's: bob's password logs on as alice, hers
  // no longer.
  setHash("alice", bobHash);
  EXPECT_FALSE(cache.Check(c.get(), "alice", password));
  // Checked twice so that the success is seen both when it is first established and when it may
  // come from the cache, where it now stands for alice with bob's hash.
  EXPECT_TRUE(cache.Check(c.get(), "alice", "bob-pw"));
  EXPECT_TRUE(cache.Check(c.get(), "alice", "bob-pw"));
  setHash("alice", aliceHash);
  EXPECT_TRUE(cache.Check(c.get(), "alice", password));
}

// A connection keeps the properties it read until another connection
// commits: a change by the hub tool is seen on the next look.
TEST(HubStore, KeptPropertiesFollowChangesFromOtherConnections) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", false, &error)) << error;
  auto reader = Open(dir.path(), "H");
  auto tool = Open(dir.path(), "H");
  ASSERT_TRUE(reader && tool);
  const std::map<int, int>* props = nullptr;
  // The first call reads the properties; nothing commits before the second, which may answer from
  // the connection's kept copy. Both have to show validation off.
  ASSERT_EQ(reader->Properties(&props), kOk);
  EXPECT_EQ(props->at(kPropValidation), 0);
  ASSERT_EQ(reader->Properties(&props), kOk);
  EXPECT_EQ(props->at(kPropValidation), 0);
  ASSERT_EQ(SetValidation(hubstore::DatabaseOf(*tool), true), kOk);
  ASSERT_EQ(reader->Properties(&props), kOk);
  EXPECT_EQ(props->at(kPropValidation), 1);
  // A second change, to another property, shows that the reader keeps noticing commits after it
  // has refreshed once.
  ASSERT_EQ(SetProperty(hubstore::DatabaseOf(*tool), 100, 7), kOk);
  ASSERT_EQ(reader->Properties(&props), kOk);
  EXPECT_EQ(props->at(100), 7);
}

// The mark of the log index stands while nothing commits, whatever is
// read, and moves with every commit of any connection; users' hashes
// remembered at a mark follow a change as the properties do.
TEST(HubStore, TheLogIndexMarkMovesWithEveryCommitOnly) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", true, &error)) << error;
  auto reader = Open(dir.path(), "H");
  auto writer = Open(dir.path(), "H");
  ASSERT_TRUE(reader && writer);
  LogIndexMark before, now;
  ASSERT_TRUE(ReadLogIndexMark(LogIndexOf(*reader), &before));
  // The hub was made with demo data, so both queries return rows and really read pages. Neither
  // commits anything, and the mark has to stay as it was.
  EXPECT_FALSE(RunHub(reader.get(), "SELECT ORIGINNODE FROM XLZ.CPU").empty());
  EXPECT_FALSE(RunHub(writer.get(), "SELECT ORIGINNODE FROM XLZ.CPU").empty());
  ASSERT_TRUE(ReadLogIndexMark(LogIndexOf(*reader), &now));
  EXPECT_EQ(now, before);
  ASSERT_EQ(AddUser(writer.get(), "alice", "first-pw", &error), kOk) << error;
  std::string hash, firstHash;
  // This read also leaves alice's hash remembered on the reader, which the last checks need: they
  // show that it is not used after her password changes.
  ASSERT_TRUE(ReadUserHash(reader.get(), "alice", &firstHash));
  ASSERT_TRUE(ReadLogIndexMark(LogIndexOf(*reader), &now));
  EXPECT_NE(now, before);
  before = now;
  RunHub(writer.get(), "INSERT INTO Q9SRV.TSITSTSH (SITNAME, ORIGINNODE) VALUES (\"S\", \"N\")");
  // The mark is now read through the writer and compared with one read through the reader, which
  // makes sense because both connections share one log index.
  ASSERT_TRUE(ReadLogIndexMark(LogIndexOf(*writer), &now));
  EXPECT_NE(now, before);
  // Bob is looked up before he exists, so that an absence, too, must not outlast the commit that
  // adds him.
  EXPECT_FALSE(ReadUserHash(reader.get(), "bob", &hash));
  ASSERT_EQ(AddUser(writer.get(), "bob", "bobs-pw", &error), kOk) << error;
  ASSERT_EQ(AddUser(writer.get(), "alice", "second-pw", &error), kOk) << error;
  EXPECT_TRUE(ReadUserHash(reader.get(), "bob", &hash));
  ASSERT_TRUE(ReadUserHash(reader.get(), "alice", &hash));
  EXPECT_NE(hash, firstHash);
  // A new salt alone would make the hash differ, so the new password is checked as well.
  EXPECT_TRUE(CheckUser(DatabaseOf(*reader), "alice", "second-pw"));
}

// A writer half-way, whose pages already spill into the log, moves
// nothing a log-on reads: the old hash stands until it commits, and its
// commit is seen at once; one that rolls back leaves the old hash.
TEST(HubStore, AWriterHalfWayIsNotSeenUntilItCommits) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", true, &error)) << error;
  auto reader = Open(dir.path(), "H");
  auto writer = Open(dir.path(), "H");
  ASSERT_TRUE(reader && writer);
  ASSERT_EQ(AddUser(writer.get(), "alice", "first-pw", &error), kOk) << error;
  std::string hash;
  sqlite3* w = DatabaseOf(*writer);
  // A page cache of two pages forces SQLite to write changed pages into the log before the commit.
  // The filler table is created outside the rounds, so its own commit is over before anything is
  // measured.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, "PRAGMA cache_size=2; CREATE TABLE filler(x)", nullptr, nullptr, nullptr));
  const std::string log = HubFile(dir.path(), "H") + "-wal";
  struct Round {
    const char* end;
    const char* password;
    bool seen;  // the new hash is read after the end
  } rounds[] = {{"COMMIT", "second-pw", true}, {"ROLLBACK", "third-pw", false}};
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.end);
    std::string standing;
    // Read anew in each round: in the second one the standing hash is that of second-pw, which the
    // first round committed.
    ASSERT_TRUE(ReadUserHash(reader.get(), "alice", &standing));
    struct stat before, during;
    ASSERT_EQ(0, stat(log.c_str(), &before));
    // Takes the write lock at once. AddUser on the same handle then works inside this transaction,
    // so the new hash waits for the COMMIT or ROLLBACK at the end of the round.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    ASSERT_EQ(AddUser(w, "alice", r.password, &error), kOk) << error;
    // The blob of 400000 bytes fills at least seven pages even at SQLite's largest page size of
    // 65536 bytes, more than the cache of two can hold.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, "INSERT INTO filler VALUES(zeroblob(400000))", nullptr, nullptr, nullptr));
    ASSERT_EQ(0, stat(log.c_str(), &during));
    EXPECT_GT(during.st_size, before.st_size) << "the open transaction's pages are in the log";
    // Two reads, because the first may ask the database and the second may use the remembered
    // hash. Neither may show the uncommitted one.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(ReadUserHash(reader.get(), "alice", &hash));
      EXPECT_EQ(standing, hash);
    }
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(w, r.end, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ReadUserHash(reader.get(), "alice", &hash));
    // One comparison serves both endings: after COMMIT the hash has to differ from the standing
    // one, after ROLLBACK it has to be the same.
    EXPECT_EQ(r.seen, hash != standing);
    EXPECT_EQ(r.seen, CheckUser(DatabaseOf(*reader), "alice", r.password));
  }
}

TEST(HubStore, TranslatedStatementsCannotReachSqliteOrBookkeeping) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(MakeHub(dir.path(), "H", "", false, &error)) << error;
  auto c = Open(dir.path(), "H");
  ASSERT_TRUE(c);
  // Even a statement text that slipped past the translator is refused when
  // it is prepared: only the hub's tables and a few functions are allowed.
  for (const char* sql : {"SELECT * FROM xsphub_users", "SELECT * FROM sqlite_master", "ATTACH ':memory:' AS x",
                          "PRAGMA journal_mode=DELETE", "CREATE TABLE \"X.Y\"(a)", "DROP TABLE \"XLZ.CPU\"",
                          "SELECT load_extension('x')", "SELECT readfile('/etc/passwd')"}) {
    // The text goes directly to the connection's statement cache without passing Translate, so a
    // null here means that the connection itself refused it.
    EXPECT_EQ(hubstore::CachedStatement(*c, sql, &error), nullptr) << sql;
  }
  // The counterpart to the refusals: an ordinary query takes the same route and is prepared, so
  // the nulls above are not due to a connection that refuses everything.
  EXPECT_NE(hubstore::CachedStatement(*c, "SELECT count(*) FROM \"XLZ.CPU\"", &error), nullptr) << error;
  // The hub's own functions still write the bookkeeping on the same connection after those
  // refusals. Reading the properties back shows that the changes of 112 and 103 were stored.
  EXPECT_EQ(SetValidation(hubstore::DatabaseOf(*c), true), kOk);
  std::map<int, int> props;
  ASSERT_EQ(ReadProperties(hubstore::DatabaseOf(*c), &props), kOk);
  EXPECT_EQ(props[112], 1);
  EXPECT_EQ(SetProperty(hubstore::DatabaseOf(*c), 103, 300), kOk);
  ASSERT_EQ(ReadProperties(hubstore::DatabaseOf(*c), &props), kOk);
  EXPECT_EQ(props[103], 300);
}

}  // namespace
}  // namespace hubstore
