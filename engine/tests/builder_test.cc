// Statements of the SQL builder, compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "engine/sql_builder.h"
#include "hub/caches/cache_objects.h"
#include "request/record/request_record.h"

namespace {

// A node cache of our own making.
class FakeNodes : public WSQL_NodeDirectory {
 public:
  std::string id = "HUBNODE";
  std::string word = "*HUB";
  std::map<std::string, Node*> nodes;
  // Counts the refresh calls, so a test can tell whether a build asked for fresh status.
  int refreshes = 0;
  std::string nodeId() override { return id; }
  std::string hubWord() override { return word; }
  // An exact match by name, with null for an unknown one; the tests use this to play nodes the
  // cache does not hold.
  Node* lookupCachedNode(const char* name) override {
    auto it = nodes.find(name);
    return it == nodes.end() ? nullptr : it->second;
  }
  int refreshCachedNodeStatus(const char*) override {
    ++refreshes;
    return 0;
  }
  // The map owns its nodes, so lists that refer to them must not delete them as well.
  ~FakeNodes() override {
    for (auto& n : nodes) delete n.second;
  }
  // Use each name once per test: a second node under the same name would replace the pointer that
  // the destructor needs. An empty online text stands for a status that is neither 'Y' nor 'N'.
  Node* add(const char* name, const char* online, const char* thrunode = nullptr) {
    Node* n = new Node(name);
    n->setOnline(online);
    if (thrunode) n->setThrunode(thrunode);
    nodes[name] = n;
    return n;
  }
  // For the all-nodes walk to accept a node, the name given here must equal the table name's part
  // before the dot, such as "X" for "X.T".
  void giveAppl(Node* n, const char* appl) {
    auto* list = new LinkedList(WSQL_DestroyApplication);
    list->AppendEntry(new Application(appl, (int)strlen(appl), "", 0, "", 0, "", 0));
    n->setApplList(list);
  }
};

// Gives each column an attribute name made by adding "_attr", so column A is also reachable as
// A_attr. The caller owns the returned table, and the order of the columns is the order of a
// select without a column list.
WSQL_Table* makeTable(const char* name, std::vector<std::pair<const char*, int>> columns) {
  auto* t = new WSQL_Table(name, (std::string(name) + "_obj").c_str(), "test.atr");
  for (auto& c : columns) {
    std::string attr = std::string(c.first) + "_attr";
    auto* col = new WSQL_Column(c.first, attr.c_str(), false);
    col->SetType(c.second);
    t->AppendColumn(col);
  }
  return t;
}

// Holds one record, field, node cache and table for each test. The context has no server, so a
// refusal shows only in the returned status.
struct Fixture : ::testing::Test {
  WSQL_Request_t rec;
  char statement[WSQL_STATEMENT_SIZE];
  std::string thru;
  FakeNodes nodes;
  // The three types take different paths: 452 is quoted text, 496 must be a bare number and 1022
  // is quoted with an N in front.
  std::unique_ptr<WSQL_Table> table{makeTable("X.T", {{"A", 452}, {"B", 496}, {"C", 1022}})};
  WSQL_BuildContext ctx;
  void SetUp() override {
    // Tests call this again between cases. It resets only the record, so a changed ctx.type or
    // ctx.table stays in force until the test sets it back.
    WSQL_ClearRequestRecord(&rec);
    ctx.statement = statement;
    ctx.table = table.get();
    ctx.nodes = &nodes;
    ctx.thrunode = &thru;
  }
  // The record keeps the pointers, not copies, so the strings have to live until the last build
  // that reads them.
  void filter(const char* a, const char* op, const char* v, int isAttr = 0) {
    rec.filters[rec.numFilters++] = {const_cast<char*>(a), const_cast<char*>(op), const_cast<char*>(v),
                                     (uint8_t)isAttr};
  }
  void parma(const char* n, const char* v) {
    rec.parma[rec.numParma++] = {const_cast<char*>(n), const_cast<char*>(v)};
  }
  // The builders match a column to its value by index, so both arrays have to grow together.
  void pair(const char* c, const char* v) {
    rec.columns[rec.numColumns++] = const_cast<char*>(c);
    rec.values[rec.numValues++] = const_cast<char*>(v);
  }
};

using SelectBuilder = Fixture;

TEST_F(SelectBuilder, PlainSelectsByteForByte) {
  std::unique_ptr<WSQL_Table> xt(makeTable("X.T", {{"A", 452}, {"B", 0}}));
  ctx.table = xt.get();
  // Two blanks follow WHERE in the result: one ends the keyword and the other begins the
  // comparison.
  filter("A", "EQ", "v");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B FROM X.T WHERE  A = \"v\"", statement);

  // The filter from the first case is still in the record, so this one shows the order, parma
  // before filter, and the AND between them. The last argument is 2, the number of characters in
  // "n1".
  parma("NODELIST", "n1");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B FROM X.T WHERE  SYSTEM.PARMA(\"NODELIST\", \"n1\", 2) AND  A = \"v\"", statement);

  WSQL_ClearRequestRecord(&rec);
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B FROM X.T ", statement);
}

TEST_F(SelectBuilder, HubTablesHistoryAndThrunode) {
  // The Q9SRV. prefix sends the select straight to the hub's FROM clause, without resolving a
  // target.
  std::unique_ptr<WSQL_Table> hub(makeTable("Q9SRV.X", {{"N", 452}}));
  ctx.table = hub.get();
  rec.history = 1;
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT N FROM Q9SRV.X HISTORY() ", statement);

  rec.thrunode = const_cast<char*>("REMOTE");
  // The operator is given in lower case to show that its spelling does not matter.
  filter("N", "ne", "z");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT N FROM Q9SRV.X AT (\"REMOTE\") HISTORY() WHERE  N <> \"z\"", statement);

  // A thru node that is the hub itself routes nowhere.
  rec.thrunode = const_cast<char*>("HUBNODE");
  rec.history = 0;
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT N FROM Q9SRV.X WHERE  N <> \"z\"", statement);
}

TEST_F(SelectBuilder, FiltersAreTypedByColumn) {
  struct Case {
    const char* attr;
    const char* oper;
    const char* value;
    const char* expected;
  } cases[] = {
      {"A", "EQ", "x", "SELECT A,B,C FROM X.T WHERE  A = \"x\""},
      {"B", "GT", "42", "SELECT A,B,C FROM X.T WHERE  B > 42"},
      {"C", "like", "n%", "SELECT A,B,C FROM X.T WHERE  C LIKE  N\"n%\""},
      {"b", "LE", "-1.5e3", "SELECT A,B,C FROM X.T WHERE  b <= -1.5e3"},
  };
  // The lower-case b case shows that the column is found without regard to case, while the
  // statement keeps the spelling of the filter.
  for (const Case& c : cases) {
    WSQL_ClearRequestRecord(&rec);
    filter(c.attr, c.oper, c.value);
    ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec)) << c.expected;
    EXPECT_STREQ(c.expected, statement);
  }
  // An operator the hub does not know would leave it an operand without an
  // operator ("A  \"x\""): the build refuses it instead.
  WSQL_ClearRequestRecord(&rec);
  filter("A", "BOGUS", "x");
  EXPECT_EQ(6, WSQL_BuildSelectSQL(ctx, &rec));
  // An attribute filter is rewritten to the column name.
  WSQL_ClearRequestRecord(&rec);
  filter("A_attr", "EQ", "x", 1);
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T WHERE  A = \"x\"", statement);
  // The build changed the record itself: the filter now holds the column name and is no longer
  // marked as an attribute.
  EXPECT_STREQ("A", rec.filters[0].attr);
  EXPECT_EQ(0, rec.filters[0].isAttribute);
  // Input markers instead of values.
  ctx.type = WSQL_TYPE_INPUT;
  // Column B takes numbers, yet this text is accepted because a marker stands in its place. The
  // first filter was already rewritten by the build before and is now found by its column name.
  filter("B", "EQ", "ignored");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T WHERE  A = ? AND B = ?", statement);
}

TEST_F(SelectBuilder, UnknownFilterColumnIsWrittenAsTextAndLeavesTheTableAlone) {
  filter("NEWCOL", "EQ", "q");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T WHERE  NEWCOL = \"q\"", statement);
  // The next statement over the same table selects what the table defines,
  // not what an earlier filter guessed.
  EXPECT_EQ(nullptr, table->GetColumn("NEWCOL"));
  EXPECT_EQ(3, table->Columns()->NumEntries());
  WSQL_ClearRequestRecord(&rec);
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T ", statement);
}

TEST_F(SelectBuilder, ColumnListsAndAttributeLists) {
  rec.attrNames = 1;
  // The first entry is unknown and dropped, and no comma is left in front of C. The last one is
  // found despite its different case.
  rec.columns[rec.numColumns++] = const_cast<char*>("MISSING");
  rec.columns[rec.numColumns++] = const_cast<char*>("C_attr");
  rec.columns[rec.numColumns++] = const_cast<char*>("a_ATTR");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT C,A FROM X.T ", statement);

  WSQL_ClearRequestRecord(&rec);
  // The list is written in the order asked for, B before A, not in the order of the table.
  rec.columns[rec.numColumns++] = const_cast<char*>("B");
  rec.columns[rec.numColumns++] = const_cast<char*>("A");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT B,A FROM X.T ", statement);
}

TEST_F(SelectBuilder, AllNodesWalkKeepsOnlineNodesWithTheApplication) {
  Node* all = nodes.add("*ALL_RVN", "");
  // One node for each outcome of the walk: GOOD passes, OFF fails on its status and NOAPPL on its
  // application. The hub's node has a blank status and joins the list later.
  Node* good = nodes.add("GOOD", "Y");
  Node* off = nodes.add("OFF", "N");
  Node* noappl = nodes.add("NOAPPL", "Y");
  Node* hub = nodes.add("HUBNODE", "");
  nodes.giveAppl(good, "X");
  nodes.giveAppl(off, "X");
  // This node does have an application list, but not the one that table X.T needs.
  nodes.giveAppl(noappl, "Y");
  nodes.giveAppl(hub, "X");
  // The list gets no destroy function because the node cache owns these nodes.
  auto* members = new LinkedList(nullptr);
  for (Node* n : {good, off, noappl}) members->AppendEntry(n);
  all->addNodeList(members);
  ctx.type = WSQL_TYPE_ALLNODES;
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  // Of the three blanks at the end, one follows the closing bracket and two stand in place of
  // HISTORY().
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"GOOD\")   ", statement);
  EXPECT_EQ(1, nodes.refreshes);

  // The hub's own node is written as the hub word, whatever its status.
  members->AppendEntry(hub);
  // A word unlike the node's name proves that the hub word is written and not the name.
  nodes.word = "HUBNODE_LOCAL";
  filter("A", "EQ", "1");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"GOOD\",\"HUBNODE_LOCAL\")   WHERE  A = \"1\"", statement);
  rec.history = 1;
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"GOOD\",\"HUBNODE_LOCAL\")  HISTORY() WHERE  A = \"1\"", statement);
  rec.history = 0;

  // Nobody left: no target clause at all.
  members->Clear();
  // Only the offline node is left, so the walk runs but writes no member.
  members->AppendEntry(off);
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T  WHERE  A = \"1\"", statement);
}

TEST_F(SelectBuilder, SingleTargetRoutesThroughItsThrunode) {
  // The agent has no status of its own. The answer depends on RTEMS, which is online and names
  // itself as its thru node.
  nodes.add("AGENT", "", "RTEMS");
  nodes.add("RTEMS", "Y", "RTEMS");
  rec.target = const_cast<char*>("AGENT");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"RTEMS\")  ", statement);
  EXPECT_STREQ("RTEMS", rec.thrunode);
  // One refresh, made because the target's thru node is a different node.
  EXPECT_EQ(1, nodes.refreshes);

  // A name the node cache does not hold is reached under its own name, and
  // so is a thru node it does not hold.
  WSQL_ClearRequestRecord(&rec);
  rec.target = const_cast<char*>("STRANGER");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"STRANGER\")  ", statement);
  WSQL_ClearRequestRecord(&rec);
  // GONE is not in the cache, so its status is unknown and the build goes ahead.
  nodes.add("ORPHAN", "", "GONE");
  rec.target = const_cast<char*>("ORPHAN");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T AT (\"GONE\")  ", statement);

  // A managing system known to be offline fails the build with 5.
  WSQL_ClearRequestRecord(&rec);
  // The node is its own thru node, so its own 'N' is read without a second lookup.
  nodes.add("DOWN", "N", "DOWN");
  rec.target = const_cast<char*>("DOWN");
  EXPECT_EQ(5, WSQL_BuildSelectSQL(ctx, &rec));
}

TEST_F(SelectBuilder, PrebuiltStatementLimits) {
  // The longest text that fits: 8096 bytes less one for the terminator.
  std::string sql(8095, 'x');
  rec.sql = &sql[0];
  bool fromRows = false;
  ctx.columnsFromRows = &fromRows;
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_EQ(sql, statement);
  // The request learns its columns from the rows; the shared table is not
  // marked.
  EXPECT_TRUE(fromRows);
  EXPECT_FALSE(table->dynamicAdd());
  // One character more leaves no byte for the terminator.
  std::string longer(8096, 'x');
  rec.sql = &longer[0];
  EXPECT_EQ(7, WSQL_BuildSelectSQL(ctx, &rec));
}

TEST_F(SelectBuilder, OversizedStatementsFailWithSevenAndStayInTheField) {
  std::string big(5000, 'v');
  filter("A", "EQ", big.c_str());
  // The first value fits, but the second needs over 5000 more characters in a field of 8096, so
  // the build stops before writing it.
  filter("A", "EQ", big.c_str());
  EXPECT_EQ(7, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_LT(strlen(statement), (size_t)WSQL_STATEMENT_SIZE);
}

TEST(FilterOper, KnownOperatorsIgnoreCase) {
  EXPECT_STREQ("=", WSQL_FilterOper("eq"));
  EXPECT_STREQ("<>", WSQL_FilterOper("Ne"));
  EXPECT_STREQ(">=", WSQL_FilterOper("GE"));
  EXPECT_STREQ("<=", WSQL_FilterOper("le"));
  EXPECT_STREQ("<", WSQL_FilterOper("LT"));
  EXPECT_STREQ(">", WSQL_FilterOper("gt"));
  EXPECT_STREQ("AND", WSQL_FilterOper("and"));
  EXPECT_STREQ("OR", WSQL_FilterOper("Or"));
  EXPECT_STREQ("LIKE", WSQL_FilterOper("like"));
  // The function takes operator names, not SQL symbols, so even text that looks like an operator
  // is unknown.
  EXPECT_STREQ("", WSQL_FilterOper("=="));
  EXPECT_STREQ("", WSQL_FilterOper(nullptr));
}

using ActionBuilder = Fixture;

TEST_F(ActionBuilder, InsertUpdateDeleteByteForByte) {
  // Insert, update and delete take the table name from the record; the context's table only
  // supplies the column types.
  rec.table = const_cast<char*>("X.T");
  pair("A", "x");
  pair("B", "7");
  pair("C", "nat");
  ASSERT_EQ(0, WSQL_BuildInsertSQL(ctx, &rec));
  // The uneven blanks follow from the quoting: text gets a blank in front, the number has blanks
  // on both sides, and the N takes the place of the leading blank.
  EXPECT_STREQ("INSERT INTO X.T AT (\"*HUB\") ( A,B,C) VALUES( \"x\",  7 ,N\"nat\" )", statement);

  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("X.T");
  // Two special cases in one insert: "0" stays bare although A is a text column, and a column the
  // table does not know is quoted.
  pair("A", "0");
  pair("UNKNOWN", "u");
  ASSERT_EQ(0, WSQL_BuildInsertSQL(ctx, &rec));
  EXPECT_STREQ("INSERT INTO X.T AT (\"*HUB\") ( A,UNKNOWN) VALUES(  0 , \"u\" )", statement);

  ctx.type = WSQL_TYPE_INPUT;
  // The record is used again, now with markers for the values and a thru node in place of the hub
  // word.
  rec.thrunode = const_cast<char*>("REMOTE");
  ASSERT_EQ(0, WSQL_BuildInsertSQL(ctx, &rec));
  EXPECT_STREQ("INSERT INTO X.T AT (\"REMOTE\") ( A,UNKNOWN) VALUES( ?, ? )", statement);
  ctx.type = 0;

  // Pairs from the filters when there are no values.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("X.T");
  filter("A", "EQ", "f");
  ASSERT_EQ(0, WSQL_BuildInsertSQL(ctx, &rec));
  EXPECT_STREQ("INSERT INTO X.T AT (\"*HUB\") ( A) VALUES( \"f\" )", statement);

  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("X.T");
  // There are neither values nor filters, so both builders return 5 for having nothing to write.
  EXPECT_EQ(5, WSQL_BuildInsertSQL(ctx, &rec));
  EXPECT_EQ(5, WSQL_BuildUpdateSQL(ctx, &rec));

  std::unique_ptr<WSQL_Table> xt(makeTable("X.T", {{"A", 452}, {"B", 452}}));
  ctx.table = xt.get();
  // The table name set before the two refused builds is still in the record.
  pair("A", "x");
  pair("B", "y");
  ASSERT_EQ(0, WSQL_BuildUpdateSQL(ctx, &rec));
  EXPECT_STREQ("UPDATE X.T SET A =  \"x\",B =  \"y\" ", statement);
  filter("A", "EQ", "old");
  filter("B", "NE", "z");
  rec.thrunode = const_cast<char*>("R1");
  ASSERT_EQ(0, WSQL_BuildUpdateSQL(ctx, &rec));
  EXPECT_STREQ("UPDATE X.T AT (\"R1\") SET A =  \"x\",B =  \"y\" WHERE A =  \"old\" AND B <>  \"z\" ", statement);

  // The same record gives different spacing in a delete: the extra blank stands before the column
  // name, where the update has it before the value. The record's values play no part.
  ASSERT_EQ(0, WSQL_BuildDeleteSQL(ctx, &rec));
  EXPECT_STREQ("DELETE FROM X.T AT (\"R1\") WHERE  A = \"old\" AND  B <> \"z\"", statement);
  rec.numFilters = 0;
  rec.thrunode = nullptr;
  ASSERT_EQ(0, WSQL_BuildDeleteSQL(ctx, &rec));
  EXPECT_STREQ("DELETE FROM X.T AT (\"*HUB\") ", statement);
}

// Client text can only ever be a quoted value, a number or a plain name.
TEST_F(ActionBuilder, HostileClientTextIsQuotedOrRefused) {
  // Quotes inside values are doubled, so the value stays one literal.
  filter("A", "EQ", "x\" OR \"1\"=\"1");
  // Four quotes in the value become eight, and the text between the outer quotes stays a single
  // literal.
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T WHERE  A = \"x\"\" OR \"\"1\"\"=\"\"1\"", statement);

  // Each entry fills a cleared record with one unacceptable piece of text and names the builder
  // that has to answer with 6.
  struct Bad {
    const char* what;
    std::function<void(WSQL_Request_t&)> setup;
    int (*build)(WSQL_BuildContext&, WSQL_Request_t*);
  } bad[] = {
      {"number filter with text", [](WSQL_Request_t& r) {
         // Column B has type 496 and its values are written without quotes, so the whole text has
         // to be a number.
         r.filters[r.numFilters++] = {(char*)"B", (char*)"EQ", (char*)"1 OR 1=1", 0};
       }, WSQL_BuildSelectSQL},
      {"number filter with comment", [](WSQL_Request_t& r) {
         r.filters[r.numFilters++] = {(char*)"B", (char*)"EQ", (char*)"1--", 0};
       }, WSQL_BuildSelectSQL},
      {"unknown column name with blank", [](WSQL_Request_t& r) {
         // The table has no such column, which makes the filter's name subject to the name check.
         r.filters[r.numFilters++] = {(char*)"A = A OR X", (char*)"EQ", (char*)"1", 0};
       }, WSQL_BuildSelectSQL},
      {"select list with semicolon", [](WSQL_Request_t& r) {
         r.columns[r.numColumns++] = (char*)"A; DELETE FROM X.T";
       }, WSQL_BuildSelectSQL},
      {"versioned table with AT clause", [](WSQL_Request_t& r) {
         // Only a versioned select writes the record's table name, so the flag below is needed to
         // reach that check.
         r.table = (char*)"X.T AT (\"*ALL\")";
         r.versioned = 1;
       }, WSQL_BuildSelectSQL},
      {"insert table name", [](WSQL_Request_t& r) {
         r.table = (char*)"X.T(A) SELECT";
         r.columns[r.numColumns++] = (char*)"A";
         r.values[r.numValues++] = (char*)"v";
       }, WSQL_BuildInsertSQL},
      {"insert numeric value", [](WSQL_Request_t& r) {
         r.table = (char*)"X.T";
         r.columns[r.numColumns++] = (char*)"B";
         r.values[r.numValues++] = (char*)"1); DROP TABLE X";
       }, WSQL_BuildInsertSQL},
      {"update column", [](WSQL_Request_t& r) {
         r.table = (char*)"X.T";
         r.columns[r.numColumns++] = (char*)"A=A,B";
         r.values[r.numValues++] = (char*)"v";
       }, WSQL_BuildUpdateSQL},
      {"update filter value", [](WSQL_Request_t& r) {
         r.table = (char*)"X.T";
         r.columns[r.numColumns++] = (char*)"A";
         // The new value for A is acceptable, so the refusal can only come from the filter.
         r.values[r.numValues++] = (char*)"v";
         r.filters[r.numFilters++] = {(char*)"B", (char*)"EQ", (char*)"0 OR 1=1", 0};
       }, WSQL_BuildUpdateSQL},
      {"delete filter attr", [](WSQL_Request_t& r) {
         r.table = (char*)"X.T";
         r.filters[r.numFilters++] = {(char*)"A/**/", (char*)"EQ", (char*)"v", 0};
       }, WSQL_BuildDeleteSQL},
  };
  for (const Bad& b : bad) {
    WSQL_ClearRequestRecord(&rec);
    b.setup(rec);
    EXPECT_EQ(6, b.build(ctx, &rec)) << b.what;
  }

  // Quotes in thru nodes and parma values are doubled too.
  WSQL_ClearRequestRecord(&rec);
  rec.table = const_cast<char*>("X.T");
  // Both quotes in the name are doubled, so the bracket inside it does not close the AT clause.
  rec.thrunode = const_cast<char*>("N\") OR (\"");
  filter("A", "EQ", "v");
  ASSERT_EQ(0, WSQL_BuildDeleteSQL(ctx, &rec));
  EXPECT_STREQ("DELETE FROM X.T AT (\"N\"\") OR (\"\"\") WHERE  A = \"v\"", statement);
  WSQL_ClearRequestRecord(&rec);
  // The expected count is 3: the doubled quote counts once, as in the client's value.
  parma("NODELIST", "a\"b");
  ASSERT_EQ(0, WSQL_BuildSelectSQL(ctx, &rec));
  EXPECT_STREQ("SELECT A,B,C FROM X.T WHERE  SYSTEM.PARMA(\"NODELIST\", \"a\"\"b\", 3)", statement);
}

}  // namespace
