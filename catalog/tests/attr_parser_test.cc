/*
 * Feeds attribute text to the parser from memory and compares the resulting catalog with an
 * expected rendering. Each rendered row stands for one column and reads table[object]
 * column/attribute/type/scale/length, followed by any vale=vali pairs in braces. Most tests are
 * lists of cases run through RunCases, where an empty expectation means that nothing was stored.
 * Tests that look at several buffers, single look-ups or trace output set up their own catalog and
 * parser. An entry ends at the next entr line or at the end of its buffer, so many cases need two
 * entries to show what the first leaves behind.
 */
#include "catalog/attr_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/tests/catalog_render.h"
#include "platform/trace.h"

namespace {

// One attribute entry, with the lines given in order.
std::string Entry(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) (s += l) += '\n';
  return s;
}

// Written in lower case on purpose: the row below shows application, table and column in upper
// case, while object and attribute keep their spelling.
const std::string kCpuAttr = Entry({"entr ATTR", "appl xlz", "name OS_CPU.Idle_Time", "tabl cpu",
                                    "colu idlepct", "type 1"});
const char* const kCpuRow = "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Time/496/0/0\n";

struct Case {
  const char* what;
  std::string text;
  std::string expected;
};

// Uses EXPECT, so a failing case is reported by its description and the rest still run.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(ParseAndRender(c.text), c.expected) << c.what;
}

}  // namespace

TEST(AttrParser, EntryKindsAndRejectRules) {
  // The extra line goes last, after the application. That matters for opgr, which is judged when
  // it is read.
  auto entry = [](const char* kind, const char* appl, const char* extra = nullptr) {
    std::string s = std::string("entr ") + kind + "\nappl " + appl +
                    "\nname OS_CPU.Idle_Time\ntabl CPU\ncolu IDLEPCT\ntype 1\n";
    if (extra) (s += extra) += '\n';
    return s;
  };
  auto row = [](const char* appl) {
    return std::string(appl) + ".CPU[OS_CPU] IDLEPCT/Idle_Time/496/0/0\n";
  };
  // The two reject rules have different exceptions. A hidden entry is kept for Q9SRV and ZRB but
  // not for ZVT, while operation group 0 is kept for Q9SRV and ZVT. In the last case opgr 0 comes
  // before "appl ZVT", so the exception does not apply yet, and naming the application afterwards
  // does not undo the reject.
  RunCases({
      {"ATTR entry", kCpuAttr, kCpuRow},
      {"entry kind in any case", entry("attr", "XLZ"), row("XLZ")},
      {"hidden agent entry dropped", entry("HIDDEN", "XLZ"), ""},
      {"hidden hub entry kept", entry("HIDDEN", "Q9SRV"), row("Q9SRV")},
      {"hidden ZRB entry kept, application in any case", entry("Hidden", "zrb"), row("ZRB")},
      {"hidden ZVT entry dropped", entry("HIDDEN", "ZVT"), ""},
      {"other entry kind dropped even for the hub", entry("GROUP", "Q9SRV"), ""},
      {"attribute with a second dot dropped",
       Entry({"entr ATTR", "appl XLZ", "name OS_CPU.Idle.Time", "tabl CPU", "colu IDLEPCT", "type 1"}), ""},
      {"hidden hub entry with a second dot dropped",
       Entry({"entr HIDDEN", "appl Q9SRV", "name OS_CPU.Idle.Time", "tabl CPU", "colu IDLEPCT", "type 1"}), ""},
      {"operation group 0 dropped for an agent", entry("ATTR", "XLZ", "opgr 0"), ""},
      {"operation group 0 kept for ZVT", entry("ATTR", "ZVT", "opgr 0"), row("ZVT")},
      {"operation group 0 kept for the hub", entry("ATTR", "Q9SRV", "opgr 0"), row("Q9SRV")},
      {"hidden hub entry with operation group 0 kept", entry("HIDDEN", "Q9SRV", "opgr 0"), row("Q9SRV")},
      {"other operation groups kept", entry("ATTR", "XLZ", "opgr 3"), row("XLZ")},
      {"operation group judged by the application set so far",
       Entry({"entr ATTR", "opgr 0", "appl ZVT", "name OS_CPU.Idle_Time", "tabl CPU", "colu IDLEPCT", "type 1"}),
       ""},
  });
}

// Application, object and table pass from one entry to the next. Attribute, column, type, scale,
// length, enumeration and reject mark are cleared once an entry is complete, whether it was stored
// or rejected. An entry still lacking its column or attribute is not finished by the next entr
// line: all it has gathered, a reject included, stays and merges into what follows.
TEST(AttrParser, FieldsCarryOverBetweenEntries) {
  // In the second case the first entry sets type 1, scale 2 and the pair Idle=0 but no column; the
  // next adds only "colu IDLEPCT", and one row with all of it results. In the case of a name
  // without a dot, no object has been seen yet, so the WSQL_Table constructor puts the table name
  // in its place and the row reads XLZ.CPU[XLZ.CPU].
  RunCases({
      {"second entry inherits application, object and table",
       kCpuAttr + Entry({"entr ATTR", "name User_Time", "colu USERPCT", "type 4"}),
       "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Time/496/0/0\n"
       "XLZ.CPU[OS_CPU] USERPCT/User_Time/496/0/0\n"},
      {"entry without a column merges into the next",
       Entry({"entr ATTR", "appl XLZ", "name OS_CPU.Idle_Time", "tabl CPU", "type 1", "scal 2", "vale Idle",
              "vali 0"}) +
           Entry({"entr ATTR", "colu IDLEPCT"}),
       "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Time/496/2/0{Idle=0}\n"},
      {"entry whose attribute cleans to nothing merges into the next",
       Entry({"entr ATTR", "appl XLZ", "name OS_CPU.%%", "tabl CPU", "colu IDLEPCT", "type 1"}) +
           Entry({"entr ATTR", "name Idle"}),
       "XLZ.CPU[OS_CPU] IDLEPCT/Idle/496/0/0\n"},
      {"an incomplete hidden entry keeps its reject for the merged entry",
       Entry({"entr HIDDEN", "appl XLZ", "name OS_CPU.Idle_Time", "tabl CPU"}) + Entry({"entr ATTR", "colu X"}),
       ""},
      {"a rejected entry leaves the next one alone",
       Entry({"entr HIDDEN", "appl XLZ", "name OS_CPU.Idle_Time", "tabl CPU", "colu IDLEPCT", "type 1",
              "opgr 0", "vale A", "vali 1"}) +
           Entry({"entr ATTR", "name User_Time", "colu USERPCT", "type 2"}),
       "XLZ.CPU[OS_CPU] USERPCT/User_Time/452/0/0\n"},
      {"name without a dot keeps the object; none at all gives the table name",
       Entry({"entr ATTR", "appl XLZ", "name Idle_Time", "tabl CPU", "colu IDLEPCT", "type 1"}) +
           Entry({"entr ATTR", "name OS_Disk.Free", "tabl DISK", "colu FREE", "type 1"}) +
           Entry({"entr ATTR", "name Used", "colu USED", "type 1"}),
       "XLZ.CPU[XLZ.CPU] IDLEPCT/Idle_Time/496/0/0\n"
       "XLZ.DISK[OS_Disk] FREE/Free/496/0/0\n"
       "XLZ.DISK[OS_Disk] USED/Used/496/0/0\n"},
      {"type, scale and length do not carry over",
       Entry({"entr ATTR", "appl XLZ", "name OS_CPU.A", "tabl CPU", "colu A", "type 1", "scal 2", "slng 4"}) +
           Entry({"entr ATTR", "name B", "colu B"}),
       "XLZ.CPU[OS_CPU] A/A/496/2/4\nXLZ.CPU[OS_CPU] B/B/0/0/0\n"},
  });
}

TEST(AttrParser, EachFileStartsWithAClearedEntry) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  // Ends with an entry that has an attribute but no column. If it survived into the second buffer,
  // "colu LONELY" there would complete it and add a row to XLZ.CPU.
  std::string first = kCpuAttr + Entry({"entr ATTR", "name OS_CPU.Unfinished"});
  std::string second = Entry({"entr ATTR", "colu LONELY", "type 2"});
  parser.parseBuffer("one.atr", first.data(), first.size());
  parser.parseBuffer("two.atr", second.data(), second.size());
  EXPECT_EQ(RenderCatalog(catalog), kCpuRow);
  EXPECT_STREQ(catalog.GetTable("XLZ.CPU")->AttributeFilename(), "one.atr");
}

// A vale or vali waits for its other half, in either order. A second line of the same kind
// discards both the waiting value and itself, so pairing starts afresh with the line after it.
TEST(AttrParser, EnumerationPairing) {
  auto withEnums = [](std::initializer_list<const char*> lines) {
    std::string s = "entr ATTR\nappl Q9SRV\nname Sit.Autostart\ntabl TSITDESC\ncolu AUTOSTART\ntype 2\n";
    for (const char* l : lines) (s += l) += '\n';
    return s;
  };
  // Has no newline at the end, so that each case can add its pairs in braces.
  const std::string head = "Q9SRV.TSITDESC[Sit] AUTOSTART/Autostart/452/0/0";
  // Traced for "vale A, vale B, vali 1, vale One": B cancels A and is lost too, 1 then waits
  // alone, and One completes it as One=1. The value of 100 characters comes out with 79.
  RunCases({
      {"vale then vali", withEnums({"vale Yes", "vali *YES", "vale No", "vali *NO"}), head + "{Yes=*YES,No=*NO}\n"},
      {"vali then vale", withEnums({"vali *YES", "vale Yes"}), head + "{Yes=*YES}\n"},
      {"orders may mix", withEnums({"vale A", "vali 1", "vali 2", "vale B"}), head + "{A=1,B=2}\n"},
      {"two vale lines in a row lose both", withEnums({"vale A", "vale B", "vali 1"}), head + "\n"},
      {"two vali lines in a row lose both", withEnums({"vali 1", "vali 2", "vale One", "vali 3"}),
       head + "{One=3}\n"},
      {"a pair after two lost values", withEnums({"vale A", "vale B", "vali 1", "vale One"}), head + "{One=1}\n"},
      {"an unpaired half is dropped at the end", withEnums({"vale A", "vali 1", "vale B"}), head + "{A=1}\n"},
      {"an unpaired half does not reach the next entry",
       withEnums({"vale A"}) + Entry({"entr ATTR", "name Sit.Other", "colu OTHER", "type 2", "vali 1"}),
       head + "\n" + "Q9SRV.TSITDESC[Sit] OTHER/Other/452/0/0\n"},
      {"values are trimmed and cut to 79 characters",
       withEnums({"vale   Spaced  \r", ("vali " + std::string(100, 'v')).c_str()}),
       head + "{Spaced=" + std::string(79, 'v') + "}\n"},
  });
}

// The first letter of a keyword must be lower case and the next three may be in any case. Further
// letters up to the space are ignored, so "cOLUMN" counts as colu and "types" as type. "Colu" and
// a keyword followed by a tab are not recognised, which leaves the entry without a column and the
// catalog empty.
TEST(AttrParser, KeywordMatching) {
  RunCases({
      {"longer keywords and mixed case after the first letter",
       Entry({"entry ATTR", "application xlz", "nAMe OS_CPU.Idle_Time", "tABLE cpu", "cOLUMN idlepct",
              "types 1"}),
       kCpuRow},
      {"a capital first letter matches no keyword",
       Entry({"entr ATTR", "appl xlz", "name OS_CPU.Idle_Time", "tabl cpu", "Colu idlepct", "type 1"}), ""},
      {"a keyword and value parted by a tab is no line",
       Entry({"entr ATTR", "appl xlz", "name OS_CPU.Idle_Time", "tabl cpu", "colu\tidlepct", "type 1"}), ""},
      {"several spaces, trailing blanks and CRLF",
       "entr ATTR\r\nappl   xlz  \r\nname    OS_CPU.Idle_Time\r\ntabl cpu\r\ncolu idlepct \r\ntype 1\r\n", kCpuRow},
      {"comments and unknown keywords are ignored",
       "* comment line\n*\n" + kCpuAttr + "desc Some text\nunit percent\nxx\n\n", kCpuRow},
  });
}

// The name is split at its dot before the attribute is cleaned: "OS CPU.% Idle Time" keeps the
// object "OS CPU" with its blank, while the attribute becomes "IdleTime". Cutting counts
// characters, so "verylongtablename extra" first loses " extra" and then shrinks to the 11
// characters VERYLONGTAB.
TEST(AttrParser, NamesAreCleanedCasedAndCut) {
  RunCases({
      {"attribute cleaned, object kept as written",
       Entry({"entr ATTR", "appl XLZ", "name OS CPU.% Idle Time", "tabl CPU", "colu IDLEPCT", "type 1"}),
       "XLZ.CPU[OS CPU] IDLEPCT/IdleTime/496/0/0\n"},
      {"table cut at its first blank, application at 9, table and column at 11",
       Entry({"entr ATTR", "appl applicationcode", "name Obj.Attr", "tabl verylongtablename extra",
              "colu abcdefghijklmnop", "type 2"}),
       "APPLICATI.VERYLONGTAB[Obj] ABCDEFGHIJK/Attr/452/0/0\n"},
      {"object and attribute cut at 79",
       Entry({"entr ATTR", "appl XLZ", ("name " + std::string(90, 'o') + "." + std::string(90, 'a')).c_str(),
              "tabl CPU", "colu X", "type 2"}),
       "XLZ.CPU[" + std::string(79, 'o') + "] X/" + std::string(79, 'a') + "/452/0/0\n"},
  });
}

// Types 1 and 4 give 496, type 10 gives 1022, and 2, 3, 5 and 9 give 452. Zero, negative, unknown,
// non-numeric and overflowing values set nothing: the column is still stored, with type 0 or with
// the type an earlier line gave it. A later valid line replaces an earlier one, so "type 2"
// followed by "type 1" ends as 496.
TEST(AttrParser, TypeLines) {
  struct TypeCase {
    std::vector<const char*> lines;
    int expected;
  } cases[] = {
      {{}, 0},
      {{"type 0"}, 0},
      {{"type 1"}, 496},
      {{"type 4"}, 496},
      {{"type 2"}, 452},
      {{"type 3"}, 452},
      {{"type 5"}, 452},
      {{"type 9"}, 452},
      {{"type 10"}, 1022},
      {{"type 11"}, 0},
      {{"type -1"}, 0},
      {{"type abc"}, 0},
      {{"type 99999999999999999999"}, 0},
      {{"type 1", "type 0"}, 496},
      {{"type 10", "type 42"}, 1022},
      {{"type 2", "type 1"}, 496},
  };
  for (const TypeCase& c : cases) {
    std::string text = "entr ATTR\nappl XLZ\nname O.A\ntabl T\ncolu C\n";
    std::string shown;
    // Builds two strings at once: the text to parse and a label that names the case if a check
    // fails.
    for (const char* l : c.lines) (text += l) += '\n', shown += std::string(l) + "; ";
    WSQL_Catalog catalog;
    WSQL_AttrParser parser(&catalog);
    parser.parseBuffer("t.atr", text.data(), text.size());
    WSQL_Table* t = catalog.GetTable("XLZ.T");
    ASSERT_NE(t, nullptr) << shown;
    ASSERT_NE(t->GetColumn("C"), nullptr) << shown;
    EXPECT_EQ(t->GetColumn("C")->GetType(), c.expected) << shown;
  }
}

namespace {
// Trace sink: arg is the vector passed to TRC1_SetSink. The line is stored as a string of its own,
// so it stays readable after the call.
void Collect(const char* line, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(line); }
}  // namespace

TEST(AttrParser, UnknownTypeIsTracedWhateverTheMask) {
  std::vector<std::string> lines;
  unsigned mask = TRC1_GetMask();
  // An empty mask silences ordinary tracing, so the message about the type has to get through on
  // its own.
  TRC1_SetMask(0);
  TRC1_SetSink(Collect, &lines);
  ParseAndRender("entr ATTR\nappl XLZ\nname O.A\ntabl CPU\ncolu C\ntype 77\n");
  // Sink and mask are put back before the first check. A failing ASSERT leaves the test at once,
  // and the sink would then still point at the destroyed vector.
  TRC1_SetSink(nullptr, nullptr);
  TRC1_SetMask(mask);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Unknown column type XLZ.CPU type=77"), std::string::npos) << lines[0];
}

// A column counts as repeated when both its column and attribute names are already in the table.
// The second parse of the same text therefore adds nothing, while Idle_Time and Idle_Percent both
// stay although they share IDLEPCT.
TEST(AttrParser, RepeatedAttributesAreOneColumnAliasesStay) {
  std::string file = kCpuAttr + Entry({"entr ATTR", "name Idle_Percent", "colu IDLEPCT", "type 1"});
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  parser.parseBuffer("cpu.atr", file.data(), file.size());
  parser.parseBuffer("cpu.atr.bak", file.data(), file.size());
  EXPECT_EQ(RenderCatalog(catalog),
            "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Time/496/0/0\n"
            "XLZ.CPU[OS_CPU] IDLEPCT/Idle_Percent/496/0/0\n");
  // The alias is found by its attribute name, in another case, and leads to the shared column
  // name.
  EXPECT_EQ(catalog.GetTable("XLZ.CPU")->GetAttr("idle_percent")->ColName(), std::string("IDLEPCT"));
}

TEST(AttrParser, MalformedInputNeverLeaksIntoEntries) {
  // The star and 1022 fillers make exactly 1023 characters. A reader that split the line there
  // would take the rest, "colu EVIL", for a keyword line and complete the entry with a false
  // column.
  const std::string longComment = "*" + std::string(1022, 'x') + "colu EVIL\n";
  // "colu IDLEPCT" has 12 characters, so the blanks bring this line to 1023 before its newline and
  // the next one to 1024. Both still yield the column, because the start of an overlong line is
  // used and the excess is discarded.
  const std::string exact = "colu IDLEPCT" + std::string(1023 - 12, ' ') + "\n";
  const std::string over = "colu IDLEPCT" + std::string(1024 - 12, ' ') + "\n";
  const std::string head = "entr ATTR\nappl xlz\nname OS_CPU.Idle_Time\ntabl cpu\n";
  // An array rather than a pointer, so that sizeof counts past the NUL inside. One is taken off
  // below for the terminator the compiler adds.
  static const char nulLine[] = "colu IDLEPCT\0junk\ntype 1\n";
  static const char junk[] = "\xff\xfe\x00\x01 \x80\x81\n\x7f\x7f\x7f\x7f \xc3\n";
  RunCases({
      {"the tail of an overlong line is no keyword line", head + longComment + "type 2\n", ""},
      {"a line of 1023 characters is whole", head + exact + "type 1\n", kCpuRow},
      {"after an overlong line the next line counts", head + over + "type 1\n", kCpuRow},
      {"a NUL byte ends the text of its line only", head + std::string(nulLine, sizeof nulLine - 1), kCpuRow},
      {"binary junk around an entry", std::string(junk, sizeof junk - 1) + kCpuAttr + "\x01\x02\x03", kCpuRow},
      {"last line without a newline", kCpuAttr.substr(0, kCpuAttr.size() - 1), kCpuRow},
      {"empty file", "", ""},
      {"only keywords without values", "entr\nappl\nname\ntabl\ncolu\ntype\nvale\nvali\n", ""},
      {"keywords with empty values",
       "entr \nappl \nname \ntabl \ncolu \ntype \nslng \nscal \nopgr \nvale \nvali \nvale \n", ""},
  });
}

// Cleaning drops everything before the first letter, then keeps ASCII letters, digits and
// underscores. So "2nd_Value" becomes "nd_Value" and "_x1" becomes "x1", but the underscore at the
// end of "Disk_Used_%" stays. A name with nothing left is an empty string, and the result is still
// 0.
TEST(AttrParser, ConvertAttrCleaningRule) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"% Idle Time", "IdleTime"}, {"Disk_Used_%", "Disk_Used_"}, {"2nd_Value", "nd_Value"},
      {"123 +-", ""},              {"", ""},                      {"_x1", "x1"},
      {"Already_Clean9", "Already_Clean9"}, {"\xc3\xa9t\xc3\xa9", "t"}, {"a.b c", "abc"},
  };
  for (const auto& c : cases) {
    // The conversion rewrites its argument in place, so it needs a writable copy. It does not
    // change the size of the string object, which is why the result is compared through c_str().
    std::string s = c.in;
    EXPECT_EQ(WSQL_ConvertAttr(&s[0]), 0);
    EXPECT_STREQ(s.c_str(), c.out) << "input: " << c.in;
  }
}

TEST(AttrParser, TrimAndLineReading) {
  // trim works on writable buffers, hence arrays and not literals. A length of -1 takes the whole
  // string; with 5, "  abcdef" is first limited to "  abc" and then loses its leading blanks.
  char a[] = "  value \r\n";
  EXPECT_STREQ(WSQL_AttrParser::trim(a, -1), "value");
  char b[] = "  abcdef";
  EXPECT_STREQ(WSQL_AttrParser::trim(b, 5), "abc");
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  char line[16];
  // With no file open, reading and closing both report 2. A file that cannot be opened gives 8,
  // the same code parseFile returns for a missing one.
  EXPECT_EQ(parser.getLine(line, sizeof line), 2);
  EXPECT_EQ(parser.closeFile(), 2);
  EXPECT_EQ(parser.openFile("/nonexistent/dir/x.atr"), 8);
}
