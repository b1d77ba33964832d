/*
 * Pins down how the catalog's tables, columns and enumerations behave when looked up, added,
 * removed, copied and used from several threads at once. The look-up tests run tables of name and
 * expected result against a small fixed catalog or a single table. Others change the catalog
 * between look-ups, because answers come from an index or snapshot that has to follow each change.
 * Tables are created on the heap and handed to the catalog, which lists them in table-name order,
 * not in order of addition. The last two tests run reader threads while tables and columns are
 * added, or tables are removed.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a table on the heap, with columns given as pairs of column name and attribute name, all
// of them not hidden. The result is meant to be handed straight to the catalog; while AddTable
// refuses it, it still belongs to the caller.
WSQL_Table* MakeTable(const char* name, const char* object, const char* file,
                      std::initializer_list<std::pair<const char*, const char*>> columns = {}) {
  WSQL_Table* t = new WSQL_Table(name, object, file);
  for (const auto& c : columns) t->AppendColumn(new WSQL_Column(c.first, c.second, false));
  return t;
}

// Each pair is the word shown, then the stored value it stands for. The value goes in through
// addVali because the WSQL_Enum constructor takes just the first non-empty argument, so passing
// both would lose it. The list is given destroy_WSQL_Enum so that it can dispose of its entries.
LinkedList* MakeEnums(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  LinkedList* list = new LinkedList(destroy_WSQL_Enum);
  for (const auto& p : pairs) {
    WSQL_Enum* e = new WSQL_Enum(p.first, nullptr);
    e->addVali(p.second);
    list->AppendEntry(e);
  }
  return list;
}

class CatalogLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cat.AddTable(MakeTable("XLZ.CPU", "OS_CPU", "xlz.atr", {{"IDLEPCT", "Idle_Time"}})), 0);
    ASSERT_EQ(cat.AddTable(MakeTable("XDB.CPU", "DB_CPU", "xdb.atr")), 0);
    ASSERT_EQ(cat.AddTable(MakeTable("Q9SRV.TSITDESC", "", "q9srv.atr")), 0);
    ASSERT_EQ(cat.AddTable(MakeTable("NODOT", "Plain", "x.atr")), 0);
    ASSERT_EQ(cat.AddTable(MakeTable("A.B.C", "Two_Dots", "X.ATR")), 0);
  }
  WSQL_Catalog cat;
};

}  // namespace

// Table names and unqualified names must match in case, while object names match in any case. CPU
// finds XDB.CPU although XLZ.CPU was added first, because XDB sorts before XLZ.
TEST_F(CatalogLookups, TableNamesObjectsAndUnqualifiedNames) {
  struct {
    const char* how;
    const char* name;
    const char* expected;  // table name found, or null
  } cases[] = {
      {"table", "XLZ.CPU", "XLZ.CPU"},
      {"table", "xlz.cpu", nullptr},
      {"table", "XLZ.CPU ", nullptr},
      {"table", "CPU", nullptr},
      {"object", "os_cpu", "XLZ.CPU"},
      {"object", "OS_CPU", "XLZ.CPU"},
      {"object", "Q9SRV.TSITDESC", "Q9SRV.TSITDESC"},  // empty object: the table name
      {"object", "q9srv.tsitdesc", "Q9SRV.TSITDESC"},
      {"object", "XLZ.CPU", nullptr},
      {"object", "Nothing", nullptr},
      {"unqualified", "CPU", "XDB.CPU"},  // first in walk order
      {"unqualified", "cpu", nullptr},
      {"unqualified", "TSITDESC", "Q9SRV.TSITDESC"},
      {"unqualified", "NODOT", "NODOT"},
      {"unqualified", "B.C", "A.B.C"},
      {"unqualified", "C", nullptr},
  };
  for (const auto& c : cases) {
    std::string how = c.how;
    WSQL_Table* t = how == "table" ? cat.GetTable(c.name)
                    : how == "object" ? cat.GetTableByObject(c.name)
                                      : cat.GetUnqualifiedTable(c.name);
    if (!c.expected) {
      EXPECT_EQ(t, nullptr) << how << " " << c.name;
    } else {
      // Stops the test on a miss, since the next line reads through the pointer.
      ASSERT_NE(t, nullptr) << how << " " << c.name;
      EXPECT_STREQ(t->TableName(), c.expected) << how << " " << c.name;
    }
  }
  // The name is cut at the first dot, so A.B.C gives B.C and not C; a name without a dot is
  // returned whole.
  EXPECT_STREQ(cat.GetTable("A.B.C")->UnqualifiedTableName(), "B.C");
  EXPECT_STREQ(cat.GetTable("NODOT")->UnqualifiedTableName(), "NODOT");
  EXPECT_EQ(cat.GetTable(nullptr), nullptr);
  EXPECT_EQ(cat.GetTableByObject(nullptr), nullptr);
}

TEST_F(CatalogLookups, AddRemoveAndAttributeFiles) {
  // A second table of the same name stays with the caller.
  WSQL_Table* again = MakeTable("XLZ.CPU", "Other", "y.atr");
  EXPECT_NE(cat.AddTable(again), 0);
  EXPECT_STREQ(cat.GetTable("XLZ.CPU")->ObjectName(), "OS_CPU");
  // Unlike AddTable, a name already present is no error here: the table in the catalog comes back.
  // Callers go on with the returned pointer, not the one they passed in.
  WSQL_Table* existing = cat.AddTableOrExisting(again);
  EXPECT_EQ(existing, cat.GetTable("XLZ.CPU"));
  WSQL_Table* fresh = cat.AddTableOrExisting(MakeTable("NEW.T", "New", "DynamicObject"));
  EXPECT_EQ(fresh, cat.GetTable("NEW.T"));

  // Five tables from SetUp plus NEW.T; the refused duplicate adds nothing.
  EXPECT_EQ(cat.NumTables(), 6);
  // Removal by name is case-sensitive: nodot gives 5 and leaves NODOT in place for the next line
  // to remove.
  EXPECT_EQ(cat.RemoveTable("nodot"), 5);
  EXPECT_EQ(cat.RemoveTable("NODOT"), 0);
  EXPECT_EQ(cat.GetTable("NODOT"), nullptr);
  // x.atr and X.ATR name the same file.
  EXPECT_EQ(cat.RemoveAttributeFile("x.atr"), 0);
  // NODOT, the table added with x.atr in lower case, is already gone, so the loss of A.B.C shows
  // that X.ATR was matched regardless of case.
  EXPECT_EQ(cat.GetTable("A.B.C"), nullptr);
  // A file with no tables still gives 0, whereas RemoveTable reports an unknown name.
  EXPECT_EQ(cat.RemoveAttributeFile("none.atr"), 0);
  std::vector<std::string> names;
  for (WSQL_Table* t : cat.TableList()) names.push_back(t->TableName());
  // Six tables less NODOT and A.B.C leaves four. NEW.T was added last but comes first, as the walk
  // goes by name.
  EXPECT_EQ(names, (std::vector<std::string>{"NEW.T", "Q9SRV.TSITDESC", "XDB.CPU", "XLZ.CPU"}));
}

// Object look-ups answer from an index made at the first look-up after a
// change: tables added or removed later are found or gone at the next one,
// and among tables sharing an object name (in any case) the first in walk
// order answers.
TEST_F(CatalogLookups, ObjectLookupsFollowAdditionsAndRemovals) {
  // This look-up makes the index, so the additions below have to make it out of date; without it
  // they could pass on an index built afterwards.
  ASSERT_NE(cat.GetTableByObject("os_cpu"), nullptr);
  EXPECT_EQ(cat.GetTableByObject("Shared"), nullptr);
  ASSERT_EQ(cat.AddTable(MakeTable("ZZZ.LAST", "shared", "z.atr")), 0);
  EXPECT_STREQ(cat.GetTableByObject("SHARED")->TableName(), "ZZZ.LAST");
  // Added after ZZZ.LAST but earlier in walk order, so it takes over the shared object name until
  // it is removed below.
  ASSERT_EQ(cat.AddTable(MakeTable("AAA.FIRST", "Shared", "a.atr")), 0);
  EXPECT_STREQ(cat.GetTableByObject("shared")->TableName(), "AAA.FIRST");
  WSQL_Table* dynamic = cat.AddTableOrExisting(MakeTable("MMM.MID", "Middle", "DynamicObject"));
  EXPECT_EQ(cat.GetTableByObject("middle"), dynamic);
  EXPECT_EQ(cat.RemoveTable("AAA.FIRST"), 0);
  EXPECT_STREQ(cat.GetTableByObject("Shared")->TableName(), "ZZZ.LAST");
  EXPECT_EQ(cat.RemoveAttributeFile("z.atr"), 0);
  EXPECT_EQ(cat.GetTableByObject("shared"), nullptr);
  EXPECT_EQ(cat.GetTableByObject("Shared_"), nullptr);
  EXPECT_EQ(cat.GetTableByObject("Share"), nullptr);
  // Q9SRV.TSITDESC was made with an empty object name, yet an empty search must not find it; it
  // answers to its table name instead.
  EXPECT_EQ(cat.GetTableByObject(""), nullptr);
  EXPECT_STREQ(cat.GetTableByObject("db_cpu")->TableName(), "XDB.CPU");
}

// Both look-ups ignore case. Two columns are named IDLEPCT: the column name gives the first, and
// the second is reached through its attribute Idle_Alias. A column with no attribute is not found
// by attribute, not even under its column name.
TEST(CatalogColumns, LookupsByColumnAndAttributeName) {
  WSQL_Table t("XLZ.CPU", "OS_CPU", "xlz.atr");
  t.AppendColumn(new WSQL_Column("IDLEPCT", "Idle_Time", false));
  t.AppendColumn(new WSQL_Column("NOATTR", nullptr, false));
  t.AppendColumn(new WSQL_Column("IDLEPCT", "Idle_Alias", false));
  t.InsertColumn(new WSQL_Column("FIRST", "First", true));
  struct {
    bool byAttr;
    const char* name;
    const char* column;    // expected column name, or null
    const char* attr;      // expected attribute name of that column
  } cases[] = {
      {false, "idlepct", "IDLEPCT", "Idle_Time"}, {false, "NOATTR", "NOATTR", nullptr},
      {false, "Idle_Time", nullptr, nullptr},     {true, "IDLE_TIME", "IDLEPCT", "Idle_Time"},
      {true, "idle_alias", "IDLEPCT", "Idle_Alias"}, {true, "NOATTR", nullptr, nullptr},
      {true, "", nullptr, nullptr},               {true, "first", "FIRST", "First"},
  };
  for (const auto& c : cases) {
    WSQL_Column* col = c.byAttr ? t.GetAttr(c.name) : t.GetColumn(c.name);
    if (!c.column) {
      EXPECT_EQ(col, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(col, nullptr) << c.name;
    EXPECT_STREQ(col->ColName(), c.column);
    if (c.attr) EXPECT_STREQ(col->AttrName(), c.attr);
    else EXPECT_EQ(col->AttrName(), nullptr);
  }
  EXPECT_STREQ(t.ColumnList().front()->ColName(), "FIRST");
  EXPECT_TRUE(t.ColumnList().front()->Hidden());
  WSQL_Column fresh("C", "c", false);
  EXPECT_EQ(fresh.GetType(), 2);
  EXPECT_EQ(fresh.GetScale(), 0);
  EXPECT_FALSE(fresh.Enumerated());
}

// Look-ups answer from a snapshot of the columns: a column added after a
// look-up is found by the next one, and one added at the front is found
// before a later column of the same name.
TEST(CatalogColumns, LookupsSeeColumnsAddedAfterEarlierLookups) {
  WSQL_Table t("XLZ.CPU", "OS_CPU", "xlz.atr");
  // The miss on an empty table leaves a snapshot without columns, which the append below must not
  // let later look-ups use.
  EXPECT_EQ(t.GetColumn("IDLEPCT"), nullptr);
  auto* idle = new WSQL_Column("IDLEPCT", "Idle_Time", false);
  t.AppendColumn(idle);
  EXPECT_EQ(t.GetColumn("idlepct"), idle);
  EXPECT_EQ(t.GetAttr("Busy"), nullptr);
  auto* busy = new WSQL_Column("BUSYPCT", "Busy", false);
  t.AppendColumn(busy);
  EXPECT_EQ(t.GetAttr("busy"), busy);
  auto* front = new WSQL_Column("IDLEPCT", "Idle_Front", false);
  t.InsertColumn(front);
  EXPECT_EQ(t.GetColumn("IDLEPCT"), front);
  // The column now hidden behind the new front one is still in the table and still found by its
  // own attribute.
  EXPECT_EQ(t.GetAttr("Idle_Time"), idle);
  WSQL_Table copy(t);
  EXPECT_STREQ(copy.GetColumn("IDLEPCT")->AttrName(), "Idle_Front");
  EXPECT_NE(copy.GetColumn("IDLEPCT"), front);
}

TEST(CatalogColumns, EnumerationsAndEntryPairing) {
  WSQL_Column c("STATE", "State", false);
  EXPECT_STREQ(c.GetEnumeration("1"), "1");  // no enumerations: unchanged
  // The third value has letters in it, so that the *YES case below can show that stored values
  // match in any case. Values without an entry, such as 2 and the empty string, come back
  // unchanged.
  c.SetEnums(MakeEnums({{"Open", "1"}, {"Closed", "0"}, {"Yes", "*yes"}}));
  EXPECT_TRUE(c.Enumerated());
  struct {
    const char* value;
    const char* shown;
  } cases[] = {{"1", "Open"}, {"0", "Closed"}, {"*YES", "Yes"}, {"2", "2"}, {"", ""}};
  for (const auto& k : cases) EXPECT_STREQ(c.GetEnumeration(k.value), k.shown) << k.value;

  WSQL_Enum onlyVali(nullptr, "1");
  EXPECT_STREQ(onlyVali.Vali(), "1");
  // Adding a half returns 0 once both halves are filled and 5 while the other is still empty.
  EXPECT_EQ(onlyVali.addVale("One"), 0);
  EXPECT_TRUE(onlyVali.Complete());
  WSQL_Enum onlyVale("Word", nullptr);
  // The new word replaces the one given to the constructor, even though the result is 5.
  EXPECT_EQ(onlyVale.addVale("Other"), 5);  // vali still empty
  EXPECT_STREQ(onlyVale.Vale(), "Other");
  WSQL_Enum both("Word", "1");  // only the first non-empty one is taken
  EXPECT_STREQ(both.Vale(), "Word");
  EXPECT_STREQ(both.Vali(), "");
  WSQL_Enum none("", nullptr);
  EXPECT_FALSE(none.Complete());
  EXPECT_EQ(none.addVali("x"), 5);
  // A word of 100 characters is cut to its first 79 rather than refused. The string passed in is
  // gone after this line, so the entry must hold its own copy.
  WSQL_Enum longOne(std::string(100, 'a').c_str(), nullptr);
  EXPECT_EQ(std::string(longOne.Vale()), std::string(79, 'a'));
}

TEST(CatalogColumns, CopiesAreDeep) {
  WSQL_Table original("XLZ.CPU", "OS_CPU", "xlz.atr");
  WSQL_Column* col = new WSQL_Column("STATE", "State", true);
  // Type and scale are set away from a new column's 2 and 0, so a copy that dropped them would
  // show.
  col->SetType(452);
  col->SetScale(2);
  col->SetLength(8);
  col->SetEnums(MakeEnums({{"Open", "1"}}));
  original.AppendColumn(col);
  original.setDynamic(true);

  WSQL_Table* copy = new WSQL_Table(original);
  // Changes made to the original after copying must not reach the copy: its type stays 452 and it
  // never gains MORE.
  original.GetColumn("STATE")->SetType(496);
  original.AppendColumn(new WSQL_Column("MORE", "More", false));
  WSQL_Column* copied = copy->GetColumn("STATE");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, original.GetColumn("STATE"));
  EXPECT_EQ(copied->GetType(), 452);
  EXPECT_EQ(copied->GetScale(), 2);
  EXPECT_EQ(copied->GetLength(), 8);
  EXPECT_TRUE(copied->Hidden());
  EXPECT_NE(copied->Enums(), col->Enums());
  EXPECT_STREQ(copied->GetEnumeration("1"), "Open");
  EXPECT_EQ(copy->GetColumn("MORE"), nullptr);
  EXPECT_TRUE(copy->dynamicAdd());
  EXPECT_STREQ(copy->AttributeFilename(), "xlz.atr");
  // A column or enumeration list shared between the two would be freed here, and the look-up on
  // the next line would read freed memory.
  delete copy;  // the original's columns and enumerations are untouched
  EXPECT_STREQ(original.GetColumn("STATE")->GetEnumeration("1"), "Open");
}

// Request threads look tables up and walk the catalog while others add
// tables and columns at run time. The writers begin once every reader has
// made a pass: on a busy machine the additions could otherwise all be done
// before a reader first ran, and nothing would have been looked up.
TEST(CatalogThreads, ReadersAndRunTimeAdditions) {
  WSQL_Catalog cat;
  cat.AddTable(MakeTable("XLZ.CPU", "OS_CPU", "xlz.atr", {{"IDLEPCT", "Idle_Time"}}));
  constexpr int kReaders = 4;
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::atomic<int> readersUnderWay{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      bool counted = false;
      // The body runs before stop is tested, so each reader makes at least one pass.
      do {
        WSQL_Table* t = cat.GetTableByObject("os_cpu");
        if (t && t->GetAttr("Idle_Time")) found.fetch_add(1);
        // No column is called DYN. The call is there to make look-ups read the columns while
        // writers append to the same tables, so its result is not used.
        for (WSQL_Table* each : cat.TableList()) each->GetColumn("DYN");
        cat.GetUnqualifiedTable("T5");
        if (!counted) {
          counted = true;
          readersUnderWay.fetch_add(1);
        }
      } while (!stop.load());
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      while (readersUnderWay.load() < kReaders) std::this_thread::yield();
      // Both writers use the same 200 names, so they race to create each table: one adds it and
      // the other is given the existing one. Each then appends its own column, C0 or C1.
      for (int i = 0; i < 200; ++i) {
        std::string name = "DYN.T" + std::to_string(i);
        WSQL_Table* t = cat.AddTableOrExisting(MakeTable(name.c_str(), name.c_str(), "DynamicObject"));
        ASSERT_NE(t, nullptr);
        t->setDynamic(true);
        WSQL_Column* c = new WSQL_Column(("C" + std::to_string(w)).c_str(), "c", false);
        c->SetType(452);
        t->AppendColumn(c);
        cat.GetTable("XLZ.CPU")->GetColumn("IDLEPCT")->SetType(496);
      }
    });
  // Writers are joined before stop is set, which keeps the readers running through every addition.
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(found.load(), 0);
  // 200 shared names plus XLZ.CPU make 201; a duplicate let in by the race would raise the count.
  // Each DYN table ends with two columns, one from each writer.
  EXPECT_EQ(cat.NumTables(), 201);
  EXPECT_EQ(cat.GetTable("DYN.T7")->ColumnList().size(), 2u);
}

// Readers looking up a table that stays are never led into the memory of
// tables removed meanwhile, whatever index they are still searching.
TEST(CatalogThreads, ObjectLookupsOfOneTableWhileOthersAreRemoved) {
  WSQL_Catalog cat;
  ASSERT_EQ(cat.AddTable(MakeTable("KEEP.T", "Kept", "keep.atr")), 0);
  constexpr int kRemoved = 300;
  for (int i = 0; i < kRemoved; ++i) {
    std::string name = "GONE.T" + std::to_string(i);
    ASSERT_EQ(cat.AddTable(MakeTable(name.c_str(), ("Object_" + std::to_string(i)).c_str(), "gone.atr")), 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> misses{0};
  std::atomic<int> readersUnderWay{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      readersUnderWay.fetch_add(1);
      do {
        // KEEP.T is never removed, so a null here at any moment is a failure. Misses are counted
        // and checked once the readers have finished.
        if (!cat.GetTableByObject("kept")) misses.fetch_add(1);
      } while (!stop.load());
    });
  while (readersUnderWay.load() < 4) std::this_thread::yield();
  for (int i = 0; i < kRemoved; ++i) {
    EXPECT_EQ(cat.RemoveTable(("GONE.T" + std::to_string(i)).c_str()), 0);
    // Each removal drops the index; the next look-up makes a new one.
    cat.GetTableByObject("kept");
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(cat.NumTables(), 1);
}
