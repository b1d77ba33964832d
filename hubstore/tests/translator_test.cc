// The dialect translator against a small schema of its own: what each
// addition of the dialect becomes, how markers get their types, and that
// hostile or foreign text is refused.
#include <gtest/gtest.h>

#include "hubstore/translator.h"

namespace hubstore {
namespace {

Schema TestSchema() {
  Schema s;
  TableDef agent;
  agent.name = "XLZ.CPU";
  agent.application = "XLZ";
  agent.columns = {{"ORIGINNODE", kTypeChar, 32, 0},
                   {"CPUID", kTypeInteger, 4, 0},
                   {"NAME", kTypeNChar, 64, 0},
                   {"STATE", kTypeChar, 1, 0}};
  s.add(agent);
  TableDef hub;
  hub.name = "Q9SRV.TSITDESC";
  hub.application = "Q9SRV";
  hub.columns = {{"SITNAME", kTypeChar, 32, 0}, {"ORIGINNODE", kTypeChar, 32, 0}, {"TEXT", kTypeNChar, 64, 0}};
  s.add(hub);
  TableDef lists;
  lists.name = "Q9SRV.TNODELST";
  lists.application = "Q9SRV";
  lists.columns = {{"NODELIST", kTypeChar, 32, 0}, {"NODE", kTypeChar, 32, 0}};
  s.add(lists);
  TableDef view;
  view.name = "Q9SRV.ISITSTSH";
  view.application = "Q9SRV";
  view.view = true;
  view.columns = {{"SITNAME", kTypeChar, 32, 0}};
  s.add(view);
  TableDef command;
  command.name = "Q9SRV.CLACTRMT";
  command.application = "Q9SRV";
  command.columns = {{"ACTSECURE", kTypeChar, 10, 0}, {"CLCMD", kTypeChar, 4000, 0}, {"RC", kTypeInteger, 4, 0}};
  s.add(command);
  s.hubNode = "HUB1";
  return s;
}

struct Case {
  const char* text;
  const char* sql;
  std::vector<std::string> texts;  // bound text parameters in order
};

TEST(Translator, DialectBecomesSqlite) {
  Schema schema = TestSchema();
  const Case cases[] = {
      // Literals travel as parameters; names become quoted identifiers.
      {"SELECT CPUID FROM XLZ.CPU WHERE ORIGINNODE = \"a\"\"b\"", "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"ORIGINNODE\" = ?)",
       {"a\"b"}},
      {"select cpuid from xlz.cpu where name = N\"Übersicht\" and cpuid = 3;",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"NAME\" = ? AND \"CPUID\" = 3)", {"Übersicht"}},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME='it''s'",
       "SELECT \"SITNAME\" FROM \"Q9SRV.TSITDESC\" WHERE (\"SITNAME\" = ?)", {"it's"}},
      // AT restricts agent rows to the nodes named, HISTORY() picks the history table.
      {"SELECT CPUID FROM XLZ.CPU AT (\"n1\",\"n2\") HISTORY() WHERE CPUID = 0",
       "SELECT \"CPUID\" FROM \"XLZ.CPU$HIST\" WHERE (\"CPUID\" = 0) AND (\"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ?)",
       {"n1", "n2"}},
      // Past eight nodes the list stays an IN list.
      {"SELECT CPUID FROM XLZ.CPU AT (\"n1\",\"n2\",\"n3\",\"n4\",\"n5\",\"n6\",\"n7\",\"n8\",\"n9\")",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE \"ORIGINNODE\" IN (?,?,?,?,?,?,?,?,?)",
       {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
      {"SELECT WRITETIME,CPUID FROM XLZ.CPU HISTORY()", "SELECT \"WRITETIME\", \"CPUID\" FROM \"XLZ.CPU$HIST\"", {}},
      {"SELECT CPUID FROM XLZ.CPU AT (\"n1\")", "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE \"ORIGINNODE\" IN (?)",
       {"n1"}},
      // A node list stands for its members.
      {"SELECT CPUID FROM XLZ.CPU AT (\"*LIST\",\"n1\")",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE \"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE "
       "\"NODELIST\" IN (?) UNION ALL SELECT ?)",
       {"*LIST", "n1"}},
      // The hub itself answers for all nodes; hub tables ignore AT.
      {"SELECT CPUID FROM XLZ.CPU AT (\"*HUB\")", "SELECT \"CPUID\" FROM \"XLZ.CPU\"", {}},
      {"SELECT CPUID FROM XLZ.CPU AT (\"HUB1\")", "SELECT \"CPUID\" FROM \"XLZ.CPU\"", {}},
      {"SELECT CPUID FROM XLZ.CPU AT (\"*HUB\",\"n1\")",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"ORIGINNODE\" = ? OR \"ORIGINNODE\" = ?)", {"HUB1", "n1"}},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC AT (\"n1\")  WHERE SITNAME = \"s\"",
       "SELECT \"SITNAME\" FROM \"Q9SRV.TSITDESC\" WHERE (\"SITNAME\" = ?)", {"s"}},
      // SYSTEM.PARMA: NODELIST restricts agent rows to a node list's members
      // or to the one managed system named; *ALL and other names are true.
      {"SELECT CPUID FROM XLZ.CPU WHERE  SYSTEM.PARMA(\"NODELIST\", \"L1\", 2) AND  CPUID = 1",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE "
       "\"NODELIST\" = ? UNION ALL SELECT ?) AND \"CPUID\" = 1)",
       {"L1", "L1"}},
      {"SELECT CPUID FROM XLZ.CPU WHERE SYSTEM.PARMA(\"NODELIST\", \"*ALL\", 4)",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (1)", {}},
      {"DELETE FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA('QIBUSER','&QIBUSER',10) AND SITNAME='x'",
       "DELETE FROM \"Q9SRV.TSITDESC\" WHERE (1 AND \"SITNAME\" = ?)", {"x"}},
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA(\"NODELIST\", \"L1\", 2)",
       "SELECT \"SITNAME\" FROM \"Q9SRV.TSITDESC\" WHERE (1)", {}},
      // Writes.
      {"INSERT INTO XLZ.CPU AT (\"*HUB\") ( ORIGINNODE,CPUID) VALUES(  \"n1\",  0 )",
       "INSERT INTO \"XLZ.CPU\" (\"ORIGINNODE\", \"CPUID\") VALUES (?, 0)", {"n1"}},
      {"UPDATE XLZ.CPU AT (\"n1\") SET STATE =  \"S\" ,NAME = N\"x\" WHERE CPUID = -1 ",
       "UPDATE \"XLZ.CPU\" SET \"STATE\" = ?, \"NAME\" = ? WHERE (\"CPUID\" = - 1) AND \"ORIGINNODE\" IN (?)",
       {"S", "x", "n1"}},
      {"DELETE FROM XLZ.CPU AT (\"n1\")", "DELETE FROM \"XLZ.CPU\" WHERE \"ORIGINNODE\" IN (?)", {"n1"}},
      // Qualified columns, ordering, grouping, limits.
      {"SELECT XLZ.CPU.CPUID, CPU.STATE FROM XLZ.CPU ORDER BY CPUID DESC LIMIT 5",
       "SELECT \"CPUID\", \"STATE\" FROM \"XLZ.CPU\" ORDER BY \"CPUID\" DESC LIMIT 5", {}},
      {"SELECT COUNT(DISTINCT ORIGINNODE) FROM XLZ.CPU", "SELECT COUNT (DISTINCT \"ORIGINNODE\") FROM \"XLZ.CPU\"", {}},
      {"SELECT STATE, COUNT(*) AS N FROM XLZ.CPU GROUP BY STATE HAVING COUNT(*) > 1",
       "SELECT \"STATE\", COUNT (*) AS \"N\" FROM \"XLZ.CPU\" GROUP BY \"STATE\" HAVING COUNT (*) > 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Translation tr;
    std::string error;
    ASSERT_TRUE(Translate(schema, c.text, &tr, &error)) << error;
    EXPECT_EQ(tr.sql, c.sql);
    std::vector<std::string> texts;
    for (const BoundValue& v : tr.params)
      if (v.kind == BoundValue::Text) texts.push_back(v.text);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(Translator, MarkersTakeTheTypeOfTheirColumn) {
  Schema schema = TestSchema();
  Translation tr;
  std::string error;
  ASSERT_TRUE(Translate(schema, "SELECT CPUID FROM XLZ.CPU WHERE ORIGINNODE = ? AND ? = CPUID AND NAME IN (?, ?) OR ? > 1",
                        &tr, &error))
      << error;
  ASSERT_EQ(tr.markers.size(), 5u);
  EXPECT_EQ(tr.markers[0].sqlType, kTypeChar);
  EXPECT_EQ(tr.markers[0].length, 32);
  EXPECT_EQ(tr.markers[1].sqlType, kTypeInteger);
  EXPECT_EQ(tr.markers[1].length, 4);
  EXPECT_EQ(tr.markers[2].sqlType, kTypeNChar);
  EXPECT_EQ(tr.markers[3].sqlType, kTypeNChar);
  EXPECT_EQ(tr.markers[4].column, "");  // met no column: default text

  ASSERT_TRUE(Translate(schema, "INSERT INTO XLZ.CPU ( STATE, CPUID) VALUES( ?, ? )", &tr, &error)) << error;
  ASSERT_EQ(tr.markers.size(), 2u);
  EXPECT_EQ(tr.markers[0].column, "STATE");
  EXPECT_EQ(tr.markers[0].length, 1);
  EXPECT_EQ(tr.markers[1].sqlType, kTypeInteger);

  ASSERT_TRUE(Translate(schema, "UPDATE XLZ.CPU SET NAME = ? WHERE CPUID BETWEEN ? AND ?", &tr, &error)) << error;
  ASSERT_EQ(tr.markers.size(), 3u);
  EXPECT_EQ(tr.markers[0].sqlType, kTypeNChar);
  EXPECT_EQ(tr.markers[1].sqlType, kTypeInteger);
  EXPECT_EQ(tr.markers[2].sqlType, kTypeInteger);
}

TEST(Translator, OutputColumnsCarryTypesAndLengths) {
  Schema schema = TestSchema();
  Translation tr;
  std::string error;
  ASSERT_TRUE(Translate(schema, "SELECT * FROM XLZ.CPU HISTORY()", &tr, &error)) << error;
  ASSERT_EQ(tr.output.size(), 5u);
  EXPECT_EQ(tr.output[0].name, "WRITETIME");
  EXPECT_EQ(tr.output[0].length, 16);
  EXPECT_EQ(tr.output[3].name, "NAME");
  EXPECT_EQ(tr.output[3].sqlType, kTypeNChar);
  EXPECT_EQ(tr.output[3].length, 64);
  ASSERT_TRUE(Translate(schema, "SELECT COUNT(*), MAX(STATE), CPUID AS X FROM XLZ.CPU", &tr, &error)) << error;
  ASSERT_EQ(tr.output.size(), 3u);
  EXPECT_EQ(tr.output[0].sqlType, kTypeInteger);
  EXPECT_EQ(tr.output[1].sqlType, kTypeChar);
  EXPECT_EQ(tr.output[1].length, 1);
  EXPECT_EQ(tr.output[2].name, "X");
}

TEST(Translator, CommandTablesNameTheirCommand) {
  Schema schema = TestSchema();
  Translation tr;
  std::string error;
  ASSERT_TRUE(Translate(schema, "SELECT ACTSECURE,CLCMD,RC FROM Q9SRV.CLACTRMT WHERE  ACTSECURE = ? AND CLCMD = ?", &tr,
                        &error))
      << error;
  EXPECT_TRUE(tr.command);
  ASSERT_GE(tr.commandUser, 0);
  ASSERT_GE(tr.commandText, 0);
  EXPECT_EQ(tr.params[tr.commandText].kind, BoundValue::Marker);
  EXPECT_EQ(tr.params[tr.commandText].marker, 1);
  EXPECT_EQ(tr.markers[1].length, 4000);
  EXPECT_FALSE(Translate(schema, "SELECT RC FROM Q9SRV.CLACTRMT WHERE ACTSECURE = \"u\"", &tr, &error));
}

TEST(Translator, RefusesEverythingButOneStatementOnHubTables) {
  Schema schema = TestSchema();
  const char* const hostile[] = {
      "",
      "   ;",
      "SELECT CPUID FROM XLZ.CPU; DELETE FROM XLZ.CPU",
      "SELECT CPUID FROM XLZ.CPU;;",
      "ATTACH DATABASE 'x.db' AS y",
      "PRAGMA writable_schema=1",
      "CREATE TABLE t(a)",
      "DROP TABLE \"XLZ.CPU\"",
      "VACUUM",
      "WITH x AS (SELECT 1) SELECT * FROM x",
      "SELECT * FROM sqlite_master",
      "SELECT * FROM xsphub_users",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID IN (SELECT rowid FROM sqlite_master)",
      "SELECT CPUID FROM XLZ.CPU UNION SELECT SITNAME FROM Q9SRV.TSITDESC",
      "SELECT CPUID FROM XLZ.CPU, Q9SRV.TSITDESC",
      "SELECT CPUID FROM XLZ.CPU JOIN Q9SRV.TSITDESC",
      "SELECT load_extension('x') FROM XLZ.CPU",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = char(65)",
      "SELECT rowid FROM XLZ.CPU",
      "SELECT NOPE FROM XLZ.CPU",
      "SELECT CPUID FROM XLZ.NOPE",
      "SELECT CPUID FROM \"XLZ.CPU\"",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = \"unterminated",
      "SELECT CPUID FROM XLZ.CPU -- comment",
      "SELECT CPUID FROM XLZ.CPU /* c */",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = ?1",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = :x",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = @x",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = $x",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = x'00'",
      "SELECT CPUID FROM XLZ.CPU WHERE",
      "SELECT CPUID FROM XLZ.CPU WHERE (CPUID = 1",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = 1)",
      "SELECT CPUID FROM XLZ.CPU AT (n1)",
      "SELECT CPUID FROM XLZ.CPU WHERE SYSTEM.PARMA(NODELIST, \"x\", 1)",
      "SELECT CPUID FROM XLZ.CPU WHERE SYSTEM.OTHER(\"a\")",
      "SELECT CPUID FROM XLZ.CPU LIMIT -1",
      "INSERT INTO XLZ.CPU (CPUID) VALUES (1, 2)",
      "INSERT INTO XLZ.CPU (CPUID, STATE) VALUES (1)",
      "INSERT INTO XLZ.CPU (CPUID, CPUID) VALUES (1, 2)",
      "INSERT INTO XLZ.CPU (CPUID) SELECT CPUID FROM XLZ.CPU",
      "INSERT OR REPLACE INTO XLZ.CPU (CPUID) VALUES (1)",
      "REPLACE INTO XLZ.CPU (CPUID) VALUES (1)",
      "INSERT INTO Q9SRV.ISITSTSH (SITNAME) VALUES (\"x\")",
      "DELETE FROM Q9SRV.ISITSTSH",
      "SELECT SITNAME FROM Q9SRV.ISITSTSH HISTORY()",
      "UPDATE XLZ.CPU SET CPUID = (SELECT 1)",
      "UPDATE XLZ.CPU SET rowid = 1",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = \"a\0b\"",
      "SELECT CPUID FROM XLZ.CPU ORDER BY CPUID COLLATE NOCASE",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = 1e",
      "SELECT CPUID FROM XLZ.CPU WHERE CPUID = 12abc",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = `x`",
      "SELECT CPUID FROM XLZ.CPU WHERE NAME = [x]",
  };
  for (const char* text : hostile) {
    SCOPED_TRACE(text);
    Translation tr;
    std::string error;
    EXPECT_FALSE(Translate(schema, text, &tr, &error)) << tr.sql;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(tr.sql.empty());
  }
  // A NUL inside the text is refused even when the part before it is fine.
  Translation tr;
  std::string error;
  EXPECT_FALSE(Translate(schema, std::string("SELECT CPUID FROM XLZ.CPU\0; DROP", 32), &tr, &error));
}

// The PostgreSQL text of the same statements: "$n" markers, and where the
// two databases spell a thing differently, PostgreSQL's spelling of what
// SQLite does.
TEST(Translator, DialectBecomesPostgresBesideSqlite) {
  Schema schema = TestSchema();
  const struct {
    const char* text;
    const char* postgres;
  } cases[] = {
      // Parameters are numbered; a SELECT without ORDER BY keeps the order
      // rows came in, as SQLite gives them.
      {"SELECT CPUID FROM XLZ.CPU WHERE ORIGINNODE = \"a\" AND NAME = ?",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"ORIGINNODE\" = $1 AND \"NAME\" = $2) ORDER BY xsphub_row"},
      // A node restriction: by node, then as they came (SQLite walks the node index).
      {"SELECT CPUID FROM XLZ.CPU AT (\"n1\", \"n2\")",
       "SELECT \"CPUID\" FROM \"XLZ.CPU\" WHERE (\"ORIGINNODE\" = $1 OR \"ORIGINNODE\" = $2) ORDER BY \"ORIGINNODE\", "
       "xsphub_row"},
      {"SELECT CPUID FROM XLZ.CPU HISTORY() AT (\"*LIST\")",
       "SELECT \"CPUID\" FROM \"XLZ.CPU$HIST\" WHERE \"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE "
       "\"NODELIST\" IN ($1)) ORDER BY \"ORIGINNODE\", \"WRITETIME\", xsphub_row"},
      // A SYSTEM.PARMA that holds is TRUE, not 1.
      {"DELETE FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA('QIBUSER', 'x', 1) AND SITNAME = 's'",
       "DELETE FROM \"Q9SRV.TSITDESC\" WHERE (TRUE AND \"SITNAME\" = $1)"},
      // LIKE: SQLite ignores the case of ASCII letters and has no escape
      // character unless given one.
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE TEXT LIKE \"a%\" OR SITNAME NOT LIKE ? ESCAPE '!'",
       "SELECT \"SITNAME\" FROM \"Q9SRV.TSITDESC\" WHERE (\"TEXT\" ILIKE $1 ESCAPE '' OR \"SITNAME\" NOT ILIKE $2 ESCAPE $3) "
       "ORDER BY xsphub_row"},
      // NULL sorts first in SQLite; LIMIT offset, count is SQLite's alone.
      {"SELECT SITNAME FROM Q9SRV.TSITDESC ORDER BY SITNAME, TEXT DESC LIMIT 2, 5",
       "SELECT \"SITNAME\" FROM \"Q9SRV.TSITDESC\" ORDER BY \"SITNAME\" NULLS FIRST, \"TEXT\" DESC NULLS LAST LIMIT 5 "
       "OFFSET 2"},
      // Rows of aggregates or groups have no order of their own to keep.
      {"SELECT count(*) FROM XLZ.CPU", "SELECT COUNT (*) FROM \"XLZ.CPU\""},
      {"SELECT ORIGINNODE, count(*) FROM XLZ.CPU GROUP BY ORIGINNODE",
       "SELECT \"ORIGINNODE\", COUNT (*) FROM \"XLZ.CPU\" GROUP BY \"ORIGINNODE\""},
      // A command row: every value of the type of its column, the row named.
      {"SELECT ACTSECURE, RC FROM Q9SRV.CLACTRMT WHERE CLCMD = \"x\"",
       "SELECT \"ACTSECURE\", \"RC\" FROM (SELECT CAST($1 AS TEXT) AS \"ACTSECURE\", CAST($2 AS TEXT) AS \"CLCMD\", "
       "CAST($3 AS BIGINT) AS \"RC\") AS \"command row\" WHERE (\"CLCMD\" = $4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Translation tr;
    std::string error;
    ASSERT_TRUE(Translate(schema, c.text, &tr, &error)) << error;
    EXPECT_EQ(c.postgres, tr.postgresSql);
    // One parameter each, in both texts.
    size_t markers = 0;
    for (char ch : tr.sql) markers += ch == '?';
    EXPECT_EQ(tr.params.size(), markers) << tr.sql;
    if (!tr.params.empty()) {
      EXPECT_NE(std::string::npos, tr.postgresSql.find("$" + std::to_string(tr.params.size())));
    }
  }
}

}  // namespace
}  // namespace hubstore
