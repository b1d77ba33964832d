// Result XML of rows, written from a column descriptor as the hub returns
// it, compared byte for byte.
#include <expat.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "engine/request.h"
#include "engine/result_cell.h"
#include "engine/row_plan.h"
#include "engine/xml_out.h"
#include "foundation/json_value.h"
#include "engine/tests/demo_hub.h"
#include "http/adapter/testing/capture_server.h"
#include "platform/dsc/dsc1.h"

namespace {

// Gives a test the request's table and results-parse flag.
class RowWriter : public WSQL_Request {
 public:
  // Table and flag go straight into the request's own members, so a row can be written without a
  // query string being parsed first. The pointer is stored as given, so the table must live as
  // long as the writer.
  RowWriter(WSQL_HttpServer* server, WSQL_Table* t, bool parse) : WSQL_Request(nullptr, server) {
    table = t;
    resultsParse = parse ? 1 : 0;
  }
  using WSQL_Request::planRow;
  using WSQL_Request::writeRow;
  // A row written a column at a time by the full rules of a value, what
  // the plan's way of writing must come to.
  void writeByFullRules(sqlda* d, const WSQL_RowPlan& plan) {
    // writeCell leaves its element open, so this loop writes the closing tag from the name and
    // length held in the plan. The plan supplies just the column list and names here; the value
    // itself goes the long way, which makes this the yardstick for writeRow with the same plan.
    WSQL_XmlOut out(getServer());
    out.raw("<ROW>\n");
    // One row state and one cell serve all columns of the row, so both are declared outside the
    // loop.
    WSQL_RowState row;
    WSQL_ResultCell cell;
    for (size_t i = 0; i < plan.columns.size(); ++i) {
      writeCell(d, (int)i, plan.columns[i], &row, &cell);
      out.closeTag(plan.columns[i].element, plan.columns[i].elementLength);
    }
    out.raw("</ROW>\n");
  }
};

// A descriptor with one entry per added value.
class Descriptor {
 public:
  // Bytes are taken as they are, with no padding or conversion, and their count later becomes the
  // entry's length. A maxLength of 0 asks build to choose a maximum. The name is kept as a pointer
  // and has to stay valid until build has copied it; the tests pass literals.
  Descriptor& add(const char* name, int type, std::string data, int maxLength = 0) {
    values_.push_back(std::move(data));
    entries_.push_back({name, type, maxLength});
    return *this;
  }
  // Stores the value in the byte order of the machine: two bytes for type 500, four for any other
  // type. So -3 as type 500 becomes a two-byte entry, while 2 as type 497 becomes four bytes.
  Descriptor& addInt(const char* name, int type, int value) {
    std::string bytes(type == 500 ? 2 : 4, '\0');
    if (type == 500) {
      int16_t v = (int16_t)value;
      std::memcpy(&bytes[0], &v, 2);
    } else {
      int32_t v = value;
      std::memcpy(&bytes[0], &v, 4);
    }
    return add(name, type, bytes);
  }
  // The result points into memory_ and into the strings of values_, so it is valid until the next
  // add or build and no longer than this object. A further add may move the strings and leave
  // sqldata dangling.
  sqlda* build() {
    const int n = (int)entries_.size();
    // Eight-byte elements keep the block aligned for the structure laid over it, and the zero fill
    // gives fields that are not set below a known value.
    memory_.assign(DSC1_SqldaSize(n), 0);
    auto* d = reinterpret_cast<sqlda*>(memory_.data());
    d->sqln = d->sqld = (int16_t)n;
    for (int i = 0; i < n; ++i) {
      struct sqlvar* e = DSC1_Entry(d, i);
      e->sqltype = (int16_t)entries_[i].type;
      e->sqllen = (int16_t)values_[i].size();
      // Without an explicit maximum the entry gets eight bytes more than its value, so the length
      // is always within bounds. An explicit maximum can be smaller than the value: ten digits
      // with a maximum of 5 form an entry that the writer has to show as having no value.
      e->sqlmaxlen = (int16_t)(entries_[i].maxLength ? entries_[i].maxLength : (int)values_[i].size() + 8);
      // An empty string still yields a non-null pointer, so an empty value differs from an entry
      // without data. Tests that want the latter clear sqldata after build.
      e->sqldata = &values_[i][0];
      e->sqlnamel = (int16_t)std::strlen(entries_[i].name);
      // The copy is bounded by the name's own length, so a name must fit into sqlname.
      std::memcpy(e->sqlname, entries_[i].name, (size_t)e->sqlnamel);
    }
    return d;
  }

 private:
  struct Entry {
    const char* name;
    int type;
    int maxLength;
  };
  // Entry i describes value i; add appends to both vectors together, and build relies on them
  // having equal length.
  std::vector<Entry> entries_;
  std::vector<std::string> values_;
  std::vector<uint64_t> memory_;
};

// The column is handed to the table and not deleted here. The returned pointer lets a test attach
// an enumeration or look at the type afterwards.
WSQL_Column* column(WSQL_Table* t, const char* name, const char* attr, int type, int scale = 0) {
  auto* c = new WSQL_Column(name, attr, false);
  c->SetType(type);
  c->SetScale(scale);
  t->AppendColumn(c);
  return c;
}

// Writes a single row through a server and writer of its own, so nothing from an earlier call can
// show up in the text. cacheAttributes has to run first, since it fills the column list that
// writeRow matches with the descriptor's entries.
std::string writeOne(WSQL_Table* table, sqlda* d, bool parse = false) {
  WSQL_CaptureServer server;
  RowWriter writer(&server, table, parse);
  std::vector<WSQL_Column*> columns;
  writer.cacheAttributes(&columns, d);
  writer.writeRow(d, columns);
  // The text is turned into a string of its own here, before the server and its buffer are
  // destroyed.
  return server.getBuffer()->getBuffer();
}

TEST(ResultWriter, RowsAreTypedScaledEnumeratedAndQuoted) {
  WSQL_Table table("X.T", "X_Object", "test.atr");
  // A scale of 2 puts the decimal point two digits from the right: 12345 is shown as 123.45.
  column(&table, "PCT", "Percent", 496, 2);
  WSQL_Column* state = column(&table, "STATE", "State", 496);
  auto* enums = new LinkedList(destroy_WSQL_Enum);
  auto* busy = new WSQL_Enum("Busy", "");
  // The enumeration is matched against the number's text: a stored 2 is written as Busy, yet the
  // element keeps its number attribute.
  busy->addVali("2");
  enums->AppendEntry(busy);
  state->SetEnums(enums);
  column(&table, "TEXT", "Text", 452);
  column(&table, "PLAIN", "Plain", 452);
  column(&table, "NAT", "Nat", 1022);
  column(&table, "NATQ", "Nat_Quote", 1022);
  column(&table, "HIGH", "High", 452);
  column(&table, "SMALL", "Small", 500);
  column(&table, "RAW", "Raw", 1008);
  column(&table, "VAR", "Var", 448);
  column(&table, "SPLIT", "Split", 452);

  Descriptor d;
  // The entry's name is qualified, but it must still find the column PCT and be written as
  // Percent. Types 497 and 453 further down are to be treated like 496 and 452.
  d.addInt("X.PCT", 496, 12345)
      .addInt("STATE", 497, 2)
      .add("TEXT", 452, "a<b  ")
      .add("PLAIN", 452, "ab  ")
      .add("NAT", 1022, "\xC3\x9C" "bersicht ")
      .add("NATQ", 1022, "x\"y")
      .add("HIGH", 453, "donn\xC3\xA9" "es")
      .addInt("SMALL", 500, -3)
      .add("RAW", 1008, std::string("\x1f\x00", 2))
      .add("VAR", 448, "0123456789", 5)
      .add("SPLIT", 452, "a]]>b");
  // Markup, quotes and, in type 452, bytes beyond ASCII move a text into CDATA, while type 1022
  // keeps such letters plain. Type 1008 is written in hex, and its zero byte adds nothing. CDATA
  // cannot contain its own end mark, so a]]>b is split: the first section stops after the two
  // brackets and the second starts with the > sign.
  EXPECT_EQ(
      "<ROW>\n"
      "<Percent dt=\"number\">123.45</Percent>\n"
      "<State dt=\"number\">Busy</State>\n"
      "<Text><![CDATA[a<b]]></Text>\n"
      "<Plain>ab</Plain>\n"
      "<Nat>\xC3\x9C" "bersicht</Nat>\n"
      "<Nat_Quote><![CDATA[x\"y]]></Nat_Quote>\n"
      "<High><![CDATA[donn\xC3\xA9" "es]]></High>\n"
      "<Small dt=\"number\">-3</Small>\n"
      "<Raw>1f</Raw>\n"
      "<Var></Var>\n"
      "<Split><![CDATA[a]]]]><![CDATA[>b]]></Split>\n"
      "</ROW>\n",
      writeOne(&table, d.build()));
  // Values are written by the descriptor's types; the table's columns keep
  // the types the attribute files gave them.
  EXPECT_EQ(496, state->GetType());
}

// The JSON counterpart of writeOne: jsonRow returns a value instead of filling the server's
// buffer, and write turns it into text, with 0 meaning success. A failed check here is recorded,
// but the text is still returned for comparison.
std::string jsonOne(WSQL_Table* table, sqlda* d) {
  WSQL_CaptureServer server;
  RowWriter writer(&server, table, false);
  std::vector<WSQL_Column*> columns;
  writer.cacheAttributes(&columns, d);
  std::string text;
  EXPECT_EQ(0, writer.jsonRow(d, columns).write(&text));
  return text;
}

// The JSON form of the same row: the values the XML shows, numbers as
// numbers, text as it is (no entities, no CDATA), no value as null.
TEST(JsonResultWriter, RowsAreTypedScaledEnumeratedAndLeftUnquoted) {
  WSQL_Table table("X.T", "X_Object", "test.atr");
  column(&table, "PCT", "Percent", 496, 2);
  WSQL_Column* state = column(&table, "STATE", "State", 496);
  auto* enums = new LinkedList(destroy_WSQL_Enum);
  auto* busy = new WSQL_Enum("Busy", "");
  busy->addVali("2");
  enums->AppendEntry(busy);
  state->SetEnums(enums);
  // With neither scale nor enumeration the number stays an integer, so 3 must not come out as 3.0
  // or as a string.
  column(&table, "COUNT", "Count", 496);
  column(&table, "TEXT", "Text", 452);
  column(&table, "NAT", "Nat", 1022);
  column(&table, "HIGH", "High", 452);
  column(&table, "SMALL", "Small", 500);
  column(&table, "RAW", "Raw", 1008);
  column(&table, "VAR", "Var", 448);
  column(&table, "SPLIT", "Split", 452);
  // Type 2 holds text that may or may not be a number. The value decides: "0042 " becomes the
  // number 42 without its zeros and blank, and "n/a" stays a string.
  column(&table, "DIGITS", "Digits", 2);
  column(&table, "WORDS", "Words", 2);

  Descriptor d;
  d.addInt("X.PCT", 496, 12345)
      .addInt("STATE", 497, 2)
      .addInt("COUNT", 496, 3)
      .add("TEXT", 452, "a<b\\\"}  ")
      .add("NAT", 1022, "\xC3\x9C" "bersicht ")
      .add("HIGH", 453, std::string("bad\xff\x01", 5))
      .addInt("SMALL", 500, -3)
      .add("RAW", 1008, std::string("\x1f\x00", 2))
      .add("VAR", 448, "0123456789", 5)
      .add("SPLIT", 452, "a]]>b")
      .add("DIGITS", 2, "0042 ")
      .add("WORDS", 2, "n/a");
  // The two bad bytes of High part ways here. 0xFF belongs to no UTF-8 sequence and becomes
  // U+FFFD, but the control character 0x01 survives as an escape, which JSON allows and XML does
  // not. The overlong Var becomes null, where the XML form has an empty element.
  EXPECT_EQ(R"({"Percent":123.45,"State":"Busy","Count":3,"Text":"a<b\\\"}","Nat":")"
            "\xC3\x9C" R"(bersicht","High":"bad)" "\xEF\xBF\xBD"
            R"(\u0001","Small":-3,"Raw":"1f","Var":null,"Split":"a]]>b","Digits":42,"Words":"n/a"})",
            jsonOne(&table, d.build()));
}

TEST(JsonResultWriter, SystemTablesRowsCarryTheObjectAsTitle) {
  // OS_CPU stands in neither the table nor the descriptor, so the shipped attributes must be in
  // place before the row is formed.
  engine_test::useShippedAttributes();
  WSQL_Table systables("SYSTEM.SYSTABLES", "System_Tables", "test.atr");
  column(&systables, "APPL_NAME", "Appl_Name", 452);
  column(&systables, "TABL_NAME", "Table_Name", 452);
  Descriptor d;
  d.add("APPL_NAME", 452, "XLZ     ").add("TABL_NAME", 452, "CPU      ");
  EXPECT_EQ(R"({"Appl_Name":"XLZ","Table_Name":"CPU","Title":"OS_CPU"})", jsonOne(&systables, d.build()));
}

// A request that cannot run answers the error object with a server
// status, not an empty row list.
TEST(JsonResultWriter, AnswerWithoutARunnableSelectIsAnError) {
  WSQL_CaptureServer server;
  // The form is set on the server before the request runs, because it decides how the answer,
  // errors included, is written.
  server.setAnswerForm(WSQL_AnswerForm::kJson);
  server.setQueryString("action=start&table=X.T&format=json");
  server.parseQueryString();
  WSQL_Table table("X.T", "X_Object", "test.atr");
  RowWriter writer(&server, &table, false);
  // A return of 0 means that an answer was sent, not that the select worked; the failure shows in
  // the header's status and in the body.
  EXPECT_EQ(0, writer.WriteResponse());
  // Exactly one header: a good status must not go out ahead of the error. The assertion also
  // protects the indexing below.
  ASSERT_EQ(1u, server.headers().size());
  EXPECT_EQ((HSV1_media_t)HSV1_MEDIA_JSON, server.headers()[0].media);
  EXPECT_EQ((HSV1_stc_t)HSV1_STC_NOT_STARTED, server.headers()[0].status);
  // The body is parsed rather than compared, so the test fixes the shape of the error object but
  // not the wording of its message.
  nlohmann::json sent = nlohmann::json::parse(server.sent());
  EXPECT_TRUE(sent["error"]["code"].is_number_integer());
  EXPECT_TRUE(sent["error"]["message"].is_string());
}

TEST(ResultWriter, UnknownColumnsOfDynamicAndFixedTables) {
  WSQL_Table fixed("X.F", "F_Object", "test.atr");
  column(&fixed, "A", "Attr_A", 452);
  Descriptor d;
  // The length is given because the bytes contain zeros, which would otherwise end the string
  // after the first. Read as a little-endian integer they are 5. In the element name each of the
  // three characters in (*) is replaced by an underscore.
  d.add("A", 452, "1").add("COUNT(*)", 496, std::string("\x05\0\0\0", 4));
  // A fixed table keeps its columns; the stranger is written under a
  // name fit for an element.
  EXPECT_EQ("<ROW>\n<Attr_A>1</Attr_A>\n<COUNT___ dt=\"number\">5</COUNT___>\n</ROW>\n", writeOne(&fixed, d.build()));
  EXPECT_EQ(nullptr, fixed.GetColumn("COUNT(*)"));
  // A statement that returns a number under a text column's name writes a
  // number, and the column stays text for the filters of later requests.
  Descriptor numeric;
  // The entry is a number although column A was declared as text with type 452.
  numeric.add("A", 496, std::string("\x07\0\0\0", 4));
  EXPECT_EQ("<ROW>\n<Attr_A dt=\"number\">7</Attr_A>\n</ROW>\n", writeOne(&fixed, numeric.build()));
  EXPECT_EQ(452, fixed.GetColumn("A")->GetType());

  WSQL_Table dynamic("X.D", "D_Object", "DynamicObject");
  // On a dynamic table an unknown name is again used as the element name, without its qualifier.
  // The table itself must not grow by it, as the last check shows.
  dynamic.setDynamic(true);
  Descriptor e;
  e.add("X.NEWCOL", 452, "v ");
  EXPECT_EQ("<ROW>\n<NEWCOL>v</NEWCOL>\n</ROW>\n", writeOne(&dynamic, e.build()));
  EXPECT_EQ(nullptr, dynamic.GetColumn("NEWCOL"));
}

// Empty when expat reads xml as one well-formed document, else its message.
std::string ParseError(const std::string& xml) {
  // The whole text is passed in one call marked as final, so an unclosed element or an empty
  // document counts as an error too.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  std::string error;
  // Message and position are read from the parser, so they have to be fetched before it is freed.
  if (XML_Parse(parser, xml.data(), (int)xml.size(), 1) != XML_STATUS_OK)
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at column " +
            std::to_string(XML_GetCurrentColumnNumber(parser));
  XML_ParserFree(parser);
  return error;
}

TEST(ResultWriter, CharactersXmlCannotCarryAreWrittenAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A broken sequence costs one replacement for the longest part that could have begun a
  // character: E2 82 before an x gives one. In ED A0 80 the second byte cannot follow the first,
  // so all three bytes fail singly and give three; C0 AF gives two in the same way.
  struct Case {
    const char* what;
    int type;
    std::string stored;
    // Whether CDATA is used depends on the stored bytes, not on the result. A control character in
    // type 452 leaves the text plain although its replacement is not ASCII, while the stored byte
    // E9 brings CDATA even though it is replaced as well.
    std::string written;
  } cases[] = {
      {"a control character in fixed text", 452, "a\x01" "b", "a" + fffd + "b"},
      {"a control character beside markup", 452, "a\x01<b", "<![CDATA[a" + fffd + "<b]]>"},
      {"a control character in national text", 1022, "\x1b[0m", fffd + "[0m"},
      {"a NUL inside the value", 1022, std::string("x\0y", 3), "x" + fffd + "y"},
      {"tab, line feed and carriage return stay", 452, "a\tb\nc\rd", "a\tb\nc\rd"},
      {"U+FFFE and U+FFFF", 1022, "\xEF\xBF\xBE|\xEF\xBF\xBF", fffd + "|" + fffd},
      {"a byte that starts no sequence", 452, "caf\xE9", "<![CDATA[caf" + fffd + "]]>"},
      {"a sequence cut short", 1022, "\xE2\x82" "x", fffd + "x"},
      {"a sequence cut short by the end", 1022, "x\xF0\x9F\x98", "x" + fffd},
      {"an encoded surrogate", 1022, "\xED\xA0\x80", fffd + fffd + fffd},
      {"an overlong form", 1022, "\xC0\xAF", fffd + fffd},
      {"well-formed characters of every length stay", 1022, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WSQL_Table table("X.C", "C_Object", "test.atr");
    column(&table, "V", "Value", c.type);
    Descriptor d;
    d.add("V", c.type, c.stored);
    std::string row = writeOne(&table, d.build());
    EXPECT_EQ("<ROW>\n<Value>" + c.written + "</Value>\n</ROW>\n", row);
    // The exact comparison shows that the output is the expected one; expat shows that the
    // expectation is itself XML.
    EXPECT_EQ("", ParseError(row)) << row;
  }

  // Text written escaped (expanded RESULTS values, query items, events)
  // gets the same treatment.
  engine_test::useShippedAttributes();
  // Allocated on the heap because it is handed to the catalog, which outlasts this test. For the
  // same reason the name must not collide with a table that another test adds.
  auto* expanded = new WSQL_Table("TSX.U", "U_Object", "test.atr");
  column(expanded, "A", "Attr_A", 452);
  ASSERT_EQ(0, WSQL_GetCatalog()->AddTable(expanded));
  WSQL_Table status("Q9SRV.TEST3", "Status", "test.atr");
  WSQL_CaptureServer server;
  RowWriter writer(&server, &status, true);
  // The value names the table U, and the catalog entry TSX.U has to be found by the part after its
  // dot. The array is mutable because writeResultColumn takes a non-const pointer.
  std::string value = "U.A=x\x01<\xFFy;;";
  ASSERT_EQ(0, writer.writeResultColumn(&value[0], value.size(), nullptr));
  std::string xml = server.getBuffer()->getBuffer();
  // In an expanded value the < sign becomes an entity and there is no CDATA. The extra semicolon
  // at the end produces neither a column nor a row.
  EXPECT_EQ("<TABLE name=\"TSX.U\">\n<OBJECT>U_Object</OBJECT>\n<DATA>\n<ROW>\n<Attr_A>x" + fffd + "&lt;" + fffd +
                "y</Attr_A></ROW>\n</DATA>\n</TABLE>\n",
            xml);
  EXPECT_EQ("", ParseError(xml)) << xml;
}

TEST(ResultWriter, ResultsColumnExpandsIntoTables) {
  engine_test::useShippedAttributes();
  auto* t = new WSQL_Table("TST.T", "T_Object", "test.atr");
  column(t, "A", "Attr_A", 452);
  column(t, "B", "Attr_B", 452);
  ASSERT_EQ(0, WSQL_GetCatalog()->AddTable(t));

  WSQL_Table situations("Q9SRV.TEST", "Status", "test.atr");
  column(&situations, "RESULTS", "Results", 452);
  Descriptor d;
  // A semicolon ends a name=value pair, and a tilde closes the row, so T.A=3 opens the second one.
  // A name with a leading asterisk belongs to no table and becomes an element of its own ahead of
  // the table.
  d.add("RESULTS", 452, "*PREDICATE=A<1;T.A=1;T.B=2~T.A=3;T.B=4;", 200);
  EXPECT_EQ(
      "<ROW>\n<Results><PREDICATE>A&lt;1</PREDICATE>\n"
      "<TABLE name=\"TST.T\">\n<OBJECT>T_Object</OBJECT>\n<DATA>\n"
      "<ROW>\n<Attr_A>1</Attr_A><Attr_B>2</Attr_B></ROW>\n"
      "<ROW>\n<Attr_A>3</Attr_A><Attr_B>4</Attr_B></ROW>\n"
      "</DATA>\n</TABLE>\n</Results>\n</ROW>\n",
      writeOne(&situations, d.build(), true));
  // Without the parse flag the value is plain text.
  Descriptor plain;
  plain.add("RESULTS", 452, "T.A=1;", 200);
  EXPECT_EQ("<ROW>\n<Results>T.A=1;</Results>\n</ROW>\n", writeOne(&situations, plain.build(), false));

  // Status 6 goes to a tilde with no table row open, a pair without an equals sign and a name
  // without a table. A bare x returns 0 although it has no pair in it. The valid T.A=1; needs the
  // table added to the catalog above.
  struct Bad {
    const char* value;
    int status;
  } cases[] = {{"*PREDICATE=x~", 6}, {"T.A1;", 6}, {"A=1;", 6}, {"T.A=1;", 0}, {"x", 0}};
  for (const Bad& c : cases) {
    WSQL_CaptureServer server;
    RowWriter writer(&server, &situations, true);
    std::string value = c.value;
    EXPECT_EQ(c.status, writer.writeResultColumn(&value[0], value.size(), nullptr)) << c.value;
  }
}

TEST(ResultWriter, SystemTablesRowsCarryTheObjectAsTitle) {
  engine_test::useShippedAttributes();
  WSQL_Table systables("SYSTEM.SYSTABLES", "System_Tables", "test.atr");
  column(&systables, "APPL_NAME", "Appl_Name", 452);
  column(&systables, "TABL_NAME", "Table_Name", 452);
  Descriptor d;
  d.add("APPL_NAME", 452, "XLZ     ").add("TABL_NAME", 452, "CPU      ");
  // Title follows the described columns and closes without a line feed, unlike their elements.
  EXPECT_EQ("<ROW>\n<Appl_Name>XLZ</Appl_Name>\n<Table_Name>CPU</Table_Name>\n<Title>OS_CPU</Title></ROW>\n",
            writeOne(&systables, d.build()));
}

// Turns an existing entry into a four-byte number held in the caller's storage, which must stay
// alive and unchanged until the row is written. The entry's maximum length and name are left as
// build set them.
void setInt(struct sqlvar* e, int type, int32_t value, std::string* storage) {
  storage->assign(4, '\0');
  std::memcpy(&(*storage)[0], &value, 4);
  e->sqltype = (int16_t)type;
  e->sqllen = 4;
  e->sqldata = &(*storage)[0];
}

// A statement's columns are planned from its first row; every row is then
// written by that plan, and a value the plan cannot stand for (an entry
// whose type or length changed since) by the full rules of a value.
TEST(ResultWriter, RowsOfOneStatementFollowItsPlanAndItsExceptions) {
  WSQL_Table table("X.P", "P_Object", "test.atr");
  WSQL_Column* state = column(&table, "STATE", "State", 496);
  auto* enums = new LinkedList(destroy_WSQL_Enum);
  // "02" is never the text of a number, and of two entries for 2 the
  // first is shown.
  const char* const pairs[][2] = {{"Zero two", "02"}, {"Two <2>", "2"}, {"Second two", "2"}, {"Minus one", "-1"},
                                  {"Ex", "X"}};
  for (const auto& pair : pairs) {
    auto* e = new WSQL_Enum(pair[0], "");
    e->addVali(pair[1]);
    enums->AppendEntry(e);
  }
  state->SetEnums(enums);
  // Scales cover the ends of the range: with 9 the lowest int becomes -2.147483648, with 10 the
  // value 12345 needs leading zeros and becomes 0.0000012345, and with -2 the value 123 is
  // multiplied to 12300 and shown with six decimals.
  column(&table, "TENTHS", "Tenths", 496, 1);
  column(&table, "NANO", "Nano", 496, 9);
  column(&table, "TINY", "Tiny", 496, 10);
  column(&table, "WIDE", "Wide", 496, -2);
  column(&table, "NAME", "Name", 452);
  column(&table, "NOTE", "Note", 448);
  column(&table, "SMALL", "Small", 500);
  Descriptor d;
  d.addInt("STATE", 496, 2)
      .addInt("TENTHS", 496, -5)
      .addInt("NANO", 496, INT_MIN)
      .addInt("TINY", 496, 12345)
      .addInt("WIDE", 496, 123)
      .add("NAME", 452, "web01   ", 8)
      .add("NOTE", 448, "ok", 4)
      .addInt("SMALL", 500, -300);
  // All three rows reuse this one descriptor, changed in place between the writes, so d must not
  // be added to or built again from here on.
  sqlda* rows = d.build();
  WSQL_CaptureServer server;
  RowWriter writer(&server, &table, false);
  std::vector<WSQL_Column*> columns;
  writer.cacheAttributes(&columns, rows);
  WSQL_RowPlan plan;
  // The plan is made while the descriptor still holds the first row. The types and lengths seen
  // now are what later rows are measured against.
  writer.planRow(rows, columns, &plan);
  writer.writeRow(rows, plan);

  // Backing store for the changed entries, declared out here because the third row still points to
  // values set for the second.
  std::string values[8];
  setInt(DSC1_Entry(rows, 0), 496, -1, &values[0]);
  setInt(DSC1_Entry(rows, 1), 496, 0, &values[1]);
  setInt(DSC1_Entry(rows, 2), 496, 1, &values[2]);
  setInt(DSC1_Entry(rows, 3), 496, 0, &values[3]);
  setInt(DSC1_Entry(rows, 4), 496, -1, &values[4]);
  setInt(DSC1_Entry(rows, 5), 496, 42, &values[5]);  // the text column's entry now holds a number
  DSC1_Entry(rows, 6)->sqllen = 9;                   // past the entry's maximum of 4: no value
  int16_t seven = 7;
  // Just the bytes change here, while type, length and pointer stay as planned: the case in which
  // the plan still applies.
  std::memcpy(DSC1_Entry(rows, 7)->sqldata, &seven, 2);
  writer.writeRow(rows, plan);

  // 5 is in no enumeration entry, so the number itself is shown.
  setInt(DSC1_Entry(rows, 0), 496, 5, &values[0]);
  struct sqlvar* name = DSC1_Entry(rows, 5);
  name->sqltype = 452;
  // Text without data gives an empty element. The same on the number column SMALL below gives 0
  // with its attribute, so the two kinds need different handling.
  name->sqldata = nullptr;
  struct sqlvar* note = DSC1_Entry(rows, 6);
  values[6] = "a<b &";
  note->sqldata = &values[6][0];
  // The length ends the value before the ampersand, at exactly the entry's maximum of 4. What is
  // read is "a<b " and the blank is dropped, so an & in the output would mean reading past the
  // length.
  note->sqllen = 4;
  DSC1_Entry(rows, 7)->sqldata = nullptr;
  writer.writeRow(rows, plan);

  // Tenths, Nano, Tiny and Wide are equal in the second and third rows because their entries were
  // not touched in between.
  EXPECT_EQ(
      "<ROW>\n<State dt=\"number\">Two &lt;2&gt;</State>\n<Tenths dt=\"number\">-0.5</Tenths>\n"
      "<Nano dt=\"number\">-2.147483648</Nano>\n<Tiny dt=\"number\">0.0000012345</Tiny>\n"
      "<Wide dt=\"number\">12300.000000</Wide>\n<Name>web01</Name>\n<Note>ok</Note>\n"
      "<Small dt=\"number\">-300</Small>\n</ROW>\n"
      "<ROW>\n<State dt=\"number\">Minus one</State>\n<Tenths dt=\"number\">0.0</Tenths>\n"
      "<Nano dt=\"number\">0.000000001</Nano>\n<Tiny dt=\"number\">0.0000000000</Tiny>\n"
      "<Wide dt=\"number\">-100.000000</Wide>\n<Name dt=\"number\">42</Name>\n<Note></Note>\n"
      "<Small dt=\"number\">7</Small>\n</ROW>\n"
      "<ROW>\n<State dt=\"number\">5</State>\n<Tenths dt=\"number\">0.0</Tenths>\n"
      "<Nano dt=\"number\">0.000000001</Nano>\n<Tiny dt=\"number\">0.0000000000</Tiny>\n"
      "<Wide dt=\"number\">-100.000000</Wide>\n<Name></Name>\n<Note><![CDATA[a<b]]></Note>\n"
      "<Small dt=\"number\">0</Small>\n</ROW>\n",
      std::string(server.getBuffer()->getBuffer()));
}

// Entries keep the order of the pairs, which matters when two share a value: the earlier one is
// shown.
LinkedList* enumeration(const std::vector<std::pair<const char*, const char*>>& pairs) {
  auto* list = WSQL_NewEnumList();
  for (const auto& pair : pairs) {
    auto* e = new WSQL_Enum(pair.first, "");
    e->addVali(pair.second);
    list->AppendEntry(e);
  }
  return list;
}

// Same byte layout as Descriptor::addInt, but returned as a string so that the caller can pass it
// to add with a maximum of its own.
std::string intBytes(int type, int value) {
  std::string bytes(type == 500 ? 2 : 4, '\0');
  if (type == 500) {
    int16_t v = (int16_t)value;
    std::memcpy(&bytes[0], &v, 2);
  } else {
    std::memcpy(&bytes[0], &value, 4);
  }
  return bytes;
}

// Every row of a statement is written by its plan exactly as the full
// rules of a value write it: numbers scaled and enumerated, text plain,
// escaped into CDATA, enumerated (without regard to case) or too long for
// the row's room, empty values and entries without data.
TEST(ResultWriter, PlannedRowsAreWrittenAsTheFullRulesWriteThem) {
  WSQL_Table table("X.W", "W_Object", "test.atr");
  column(&table, "PCT", "Percent", 496, 2);
  column(&table, "TENTHS", "Tenths", 496, 1);
  column(&table, "NANO", "Nano", 496, 9);
  // Two entries share the value 2, so Busy must win. The markup in <Idle> checks that names are
  // escaped too: with entities for a number, with CDATA for the text column below.
  column(&table, "STATE", "State", 496)->SetEnums(enumeration({{"Busy", "2"}, {"<Idle>", "0"}, {"Two", "2"}}));
  column(&table, "SMALL", "Small", 500);
  // The rows hold "z" and "STOP" against the entries "Z" and "stop", so matching has to ignore
  // case from either side. The entry with an empty value gives an empty text the name Nothing,
  // while "X" has no entry and stays as it is.
  column(&table, "PSTATE", "Process_State", 452)
      ->SetEnums(enumeration({{"Running", "R"},
                              {"Sleep & wait", "S"},
                              {"Zombie", "Z"},
                              {"Caf\xC3\xA9", "C"},
                              {"Nothing", ""},
                              {"Stopped", "stop"}}));
  column(&table, "NAME", "Name", 452);
  column(&table, "WIDE", "Wide", 452);
  column(&table, "NOTE", "Note", 448);
  column(&table, "NAT", "Nat", 1022);
  column(&table, "RAW", "Raw", 1008);
  struct Entry {
    const char* name;
    int type;
    int maxLength;
  };
  // Maximums are fixed per column, as in a real statement, while lengths vary by row. NOTE allows
  // 4 bytes, so "waytoolong" has to come out empty.
  const Entry entries[] = {{"PCT", 496, 4},  {"TENTHS", 497, 4}, {"NANO", 496, 4},    {"STATE", 496, 4},
                           {"SMALL", 500, 2}, {"PSTATE", 453, 8}, {"X.NAME", 452, 16}, {"WIDE", 452, 2000},
                           {"NOTE", 448, 4},  {"NAT", 1022, 32},  {"RAW", 1008, 4}};
  // Together with the texts of 512 and 513 bytes below, this tries short and long values in one
  // column. Adding a < to it forces a long value through escaping as well.
  const std::string wide(600, 'w');
  struct Row {
    int pct, tenths, nano, state, small;
    std::string pstate, name, wide, note, nat;
    // Indexes of the columns whose data pointer is removed. The last two rows share the columns
    // out between them, so every column but the last is once without data.
    std::set<int> nulls;
  } rows[] = {
      {12345, -5, INT_MIN, 2, -300, "R", "web01           ", wide, "ok", "\xC3\x9C" "bersicht ", {}},
      {0, 0, INT_MAX, 0, 32767, "S       ", "a<b", wide + "<", "a<b ", "x\"y", {}},
      {-1, 7, 1, 7, 0, "z", "x]]>y", "", "waytoolong", "plain", {}},
      {INT_MAX, INT_MIN, -1, -1, -1, "c", "caf\xC3\xA9", std::string(512, 'e'), "", "", {}},
      {5, 10, 0, 2, 5, "", "tab\there", std::string(513, 'f'), "&'\"", "\xE2\x82", {}},
      {1, 1, 1, 1, 1, "X", std::string("nu\0l", 4), "ctl\x01", "q", "q", {}},
      {2, 2, 2, 2, 2, std::string("R\0", 2), "abcdefghijklmnop", "x", "y", "z", {}},
      {3, 3, 3, 3, 3, "STOP", "&amp;", "'q'", "\"dq\"", "\xF0\x9F\x98\x80", {}},
      {4, 4, 4, 0, 4, "<", "", "", "", "", {0, 3, 6, 7, 9, 10}},
      {6, 6, 6, 6, 6, "R", "", "", "", "", {1, 2, 4, 5, 8}},
  };
  // The caller supplies the Descriptor because the returned structure points into it and would
  // dangle if it were local here.
  auto build = [&](const Row& r, Descriptor* d) {
    d->add(entries[0].name, entries[0].type, intBytes(496, r.pct), entries[0].maxLength)
        .add(entries[1].name, entries[1].type, intBytes(496, r.tenths), entries[1].maxLength)
        .add(entries[2].name, entries[2].type, intBytes(496, r.nano), entries[2].maxLength)
        .add(entries[3].name, entries[3].type, intBytes(496, r.state), entries[3].maxLength)
        .add(entries[4].name, entries[4].type, intBytes(500, r.small), entries[4].maxLength)
        .add(entries[5].name, entries[5].type, r.pstate, entries[5].maxLength)
        .add(entries[6].name, entries[6].type, r.name, entries[6].maxLength)
        .add(entries[7].name, entries[7].type, r.wide, entries[7].maxLength)
        .add(entries[8].name, entries[8].type, r.note, entries[8].maxLength)
        .add(entries[9].name, entries[9].type, r.nat, entries[9].maxLength)
        .add(entries[10].name, entries[10].type, std::string("\x1f\0", 2), entries[10].maxLength);
    sqlda* built = d->build();
    // Must follow build, which sets all data pointers anew.
    for (int i : r.nulls) DSC1_Entry(built, i)->sqldata = nullptr;
    return built;
  };
  // Runs the same rows by either route on a fresh server. Both routes make the plan in the same
  // way, so a difference in the texts comes from how values are written.
  auto write = [&](bool planned) {
    WSQL_CaptureServer server;
    RowWriter writer(&server, &table, false);
    std::vector<WSQL_Column*> columns;
    WSQL_RowPlan plan;
    bool first = true;
    for (const Row& r : rows) {
      // The Descriptor dies at the end of each turn, yet the plan made from the first one serves
      // all later rows. A plan that kept pointers into the descriptor it was made from would break
      // here.
      Descriptor d;
      sqlda* descriptor = build(r, &d);
      if (first) {
        writer.cacheAttributes(&columns, descriptor);
        writer.planRow(descriptor, columns, &plan);
        first = false;
      }
      if (planned) writer.writeRow(descriptor, plan);
      else writer.writeByFullRules(descriptor, plan);
    }
    return std::string(server.getBuffer()->getBuffer());
  };
  const std::string planned = write(true);
  EXPECT_EQ(write(false), planned);
  // Ten rows have no common root, so they are wrapped in one before parsing. This catches
  // malformed output that both routes would share and the comparison would miss.
  EXPECT_EQ("", ParseError("<DATA>" + planned + "</DATA>")) << planned;
  // What the plan now writes itself, spelt out.
  for (const char* shown : {"<Process_State>Running</Process_State>\n",
                            "<Process_State><![CDATA[Sleep & wait]]></Process_State>\n",
                            "<Process_State>Zombie</Process_State>\n",
                            "<Process_State><![CDATA[Caf\xC3\xA9]]></Process_State>\n",
                            "<Process_State>Nothing</Process_State>\n", "<Process_State>X</Process_State>\n",
                            "<Process_State>Stopped</Process_State>\n",
                            "<Process_State><![CDATA[<]]></Process_State>\n", "<Percent dt=\"number\">123.45</Percent>\n",
                            "<Tenths dt=\"number\">-214748364.8</Tenths>\n", "<Nano dt=\"number\">-2.147483648</Nano>\n",
                            "<State dt=\"number\">Busy</State>\n", "<State dt=\"number\">&lt;Idle&gt;</State>\n",
                            "<Name>web01</Name>\n", "<Name><![CDATA[x]]]]><![CDATA[>y]]></Name>\n", "<Note></Note>\n"})
    EXPECT_NE(std::string::npos, planned.find(shown)) << shown;
}

TEST(ResultWriter, FixedTextLosesOnlyItsTrailingBlanks) {
  // Lengths lie on and off multiples of eight, with text ending inside and at the edge of such a
  // block. Leading and inner blanks count, so " a     b" keeps 8. A NUL is not a blank: in the
  // last case trimming stops at it and leaves 2.
  struct Case {
    std::string text;
    size_t unpadded;
  } cases[] = {{"", 0},
               {"        ", 0},
               {std::string(31, ' '), 0},
               {"a" + std::string(15, ' '), 1},
               {"abcdefgh", 8},
               {"abcdefgh" + std::string(8, ' '), 8},
               {" a     b" + std::string(9, ' '), 8},
               {std::string("x\0", 2) + std::string(14, ' '), 2}};
  for (const Case& c : cases) EXPECT_EQ(c.unpadded, WSQL_UnpaddedLength(c.text.data(), c.text.size())) << c.text;
}

TEST(ResultWriter, IntegersHistoryCopyAndLimits) {
  // Negative values in one and two bytes check that the sign is carried into the wider result; -5
  // read unsigned would be 251.
  const char one[1] = {(char)-5};
  int16_t two = -300;
  int32_t four = 123456;
  EXPECT_EQ(-5, WSQL_Request::getInt(one, 1));
  EXPECT_EQ(-300, WSQL_Request::getInt(reinterpret_cast<const char*>(&two), 2));
  EXPECT_EQ(123456, WSQL_Request::getInt(reinterpret_cast<const char*>(&four), 4));
  // There is no three-byte integer, and such a length gives 0 instead of part of the value.
  EXPECT_EQ(0, WSQL_Request::getInt(reinterpret_cast<const char*>(&four), 3));

  WSQL_Table table("X.T", "X_Object", "test.atr");
  column(&table, "A", "Attr_A", 496);
  // The caller owns the new table. It gets its own column list with the write time in front, and
  // the last check makes sure that the source table did not gain that column.
  std::unique_ptr<WSQL_Table> history(WSQL_Request::CreateHistoricalTable(&table));
  std::vector<WSQL_Column*> cols = history->ColumnList();
  ASSERT_EQ(2u, cols.size());
  EXPECT_STREQ("WRITETIME", cols[0]->ColName());
  EXPECT_STREQ("Write_Time", cols[0]->AttrName());
  EXPECT_EQ(452, cols[0]->GetType());
  EXPECT_STREQ("A", cols[1]->ColName());
  EXPECT_EQ(1u, table.ColumnList().size());
}

}  // namespace

#include "hub/hub_registry.h"

namespace {

TEST(HubWord, NodeIdOnlyForALocalHubStartedInStartMode) {
  WSQL_Hub hub("HUBX", "soap", "HUBX", nullptr);
  hub.lockAndSetServerPath("HUBX", "NODEX");
  // Without the test's anchor in place the general word is expected, even though the hub already
  // has a node in its server path.
  EXPECT_EQ("*HUB", WSQL_HubWord(&hub));
  std::vector<unsigned char> record(WSQL_LHR_SIZE);
  const char* names[] = {"HUBX"};
  // The second case differs from the first in the top bit of the record's flags alone, the third
  // in the missing start flag of the anchor. Either is enough to fall back to *HUB. The expected
  // NODEX comes from the hub's server path, not from the LOCALNODE in the record.
  struct Case {
    uint32_t anchorFlags;
    uint32_t recordFlags;
    const char* word;
  } cases[] = {
      {WSQL_ANCHOR_START, 0x110, "NODEX"},
      {WSQL_ANCHOR_START, 0x80000110u, "*HUB"},
      {0, 0x110, "*HUB"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, WSQL_BuildLocalHubRecord(record.data(), record.size(), 630, c.recordFlags, 2026, "LOCALNODE", names, 1));
    WSQL_Anchor anchor{};
    anchor.flags = c.anchorFlags;
    anchor.localHub = record.data();
    // The global points to a local of this loop turn, so it is cleared again before the turn ends.
    // The check in between is an EXPECT and not an ASSERT, so that the reset is reached even when
    // it fails.
    gAnchor = &anchor;
    EXPECT_EQ(c.word, WSQL_HubWord(&hub)) << std::hex << c.anchorFlags << " " << c.recordFlags;
    gAnchor = nullptr;
  }
}

}  // namespace

namespace {

// Malformed RESULTS values end with 6 or 0, never past their text, and
// whatever they hold is escaped.
TEST(ResultWriter, GeneratedResultsValuesAreSafe) {
  engine_test::useShippedAttributes();
  WSQL_GetCatalog();
  WSQL_Table situations("Q9SRV.TEST2", "Status", "test.atr");
  // Whole tokens instead of random characters, so many values get past the first check and fail
  // deeper in. The empty piece changes nothing but the number of draws.
  const char* pieces[] = {"*PREDICATE", "=", ";", "~", "T.", "A", "B", "<", "&", "OS_CPU.", "CPU.", "IDLEPCT", ".", ""};
  // A fixed seed makes the 500 values the same on every run, so a failure can be repeated.
  unsigned seed = 99;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    // Returns 0 to 32767 from the upper bits, since the low bits of a generator of this kind
    // repeat after a few steps. The unsigned multiplication may wrap, which is well defined.
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < 500; ++i) {
    std::string value;
    // Between 0 and 11 pieces, so the empty value is tried as well.
    int parts = (int)(next() % 12);
    for (int k = 0; k < parts; ++k) value += pieces[next() % (sizeof pieces / sizeof *pieces)];
    // The buffer holds the text and one NUL, and the length passed leaves the NUL out. A read
    // beyond it leaves the allocation instead of landing in spare string capacity, where a memory
    // checker would not see it.
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    WSQL_CaptureServer server;
    RowWriter writer(&server, &situations, true);
    int status = writer.writeResultColumn(text.data(), value.size(), nullptr);
    EXPECT_TRUE(status == 0 || status == 6) << value;
    std::string xml = server.getBuffer()->getBuffer();
    // Two < signs in a row would mean that one from the value was written raw in front of a tag.
    // The next check does the same for a lone & as the whole content of an element.
    EXPECT_EQ(std::string::npos, xml.find("<<")) << value;
    EXPECT_EQ(std::string::npos, xml.find(">&<")) << value;
  }
}

}  // namespace
