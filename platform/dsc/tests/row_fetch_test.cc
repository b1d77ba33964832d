// Fetching rows: cursors fetched in turn on one thread, a cursor released
// while another thread has fetched from it, a cursor's head back with the
// same tag, and output entries a caller changes between rows or
// descriptors of its own.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubstore/tests/temp_store.h"
#include "platform/dsc/dsc1.h"
#include "platform/dsc/tests/remote_path.h"

namespace {

using hubstore_test::MakeHub;
using hubstore_test::TempDir;

const char kHub[] = "HUB_MAIN";

using dsc_test::RemotePath;

// An entry's value as text: integers of either width, text as it stands
// (fixed text keeps its padding, so the padding is checked too).
std::string Value(const sqlvar* v) {
  int type = v->sqltype > 383 ? (v->sqltype & ~1) : v->sqltype;
  if (type == DSC1_TYPE_INTEGER && v->sqllen == 4) {
    int32_t x;
    memcpy(&x, v->sqldata, 4);
    return std::to_string(x);
  }
  if ((type == DSC1_TYPE_INTEGER || type == DSC1_TYPE_SMALLINT) && v->sqllen == 2) {
    int16_t x;
    memcpy(&x, v->sqldata, 2);
    return std::to_string(x);
  }
  return std::string(v->sqldata, size_t(v->sqllen));
}

std::string Row(const sqlda* out) {
  std::string line;
  for (int i = 0; i < out->sqld; ++i) line += (i ? "|" : "") + Value(DSC1_Entry(out, i));
  return line;
}

// One opened request and its cursor.
struct Query {
  DSC1_Handle request{}, cursor{};
  sqlda* out = nullptr;
  int status = -1;

  Query(DSC1_Handle* path, const std::string& text) {
    DSC1_Handle stmt{};
    DSC1_Handle* where = &cursor;
    status = DSC1_Prepare(path, text.c_str(), &stmt);
    if (status == 0) status = DSC1_CreateRequest(path, &request, 0, nullptr, &stmt, &where);
    if (DSC1_IsLive(&stmt)) DSC1_ReleaseStatement(&stmt);
    if (status == 0) status = DSC1_GetOutputSqlda(&cursor, &out);
    if (status == 0) status = DSC1_Open(&request, nullptr);
  }
  ~Query() {
    if (DSC1_IsLive(&request)) DSC1_ReleaseRequest(&request);
  }
  // The next row as text, or "" at the end (status() says why).
  std::string Next() {
    status = DSC1_Fetch(&cursor, out);
    return status == 0 ? Row(out) : "";
  }
  std::vector<std::string> Rest() {
    std::vector<std::string> rows;
    for (std::string row = Next(); status == 0; row = Next()) rows.push_back(row);
    return rows;
  }
};

class RowFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeHub(dir_.path(), kHub, "HUBNODE", true, &error)) << error;
    DSC1_SetHubStore(dir_.path().c_str());
    ASSERT_EQ(DSC1_CreatePath(RemotePath(kHub).c_str(), DSC1_GetLogonInfo(), &path_), 0);
  }
  void TearDown() override {
    if (DSC1_IsLive(&path_)) DSC1_ReleasePath(&path_);
    DSC1_Quiesce();
    DSC1_SetHubStore(nullptr);
  }
  TempDir dir_;
  DSC1_Handle path_{};
};

std::string HistoryOf(const char* node, int cpu) {
  return std::string("SELECT WRITETIME,ORIGINNODE,CPUID,USERPCT FROM XLZ.CPU AT (\"") + node +
         "\") HISTORY() WHERE CPUID = " + std::to_string(cpu);
}

// More cursors than a thread keeps at hand, fetched a row each in turn, get
// the rows each gets alone; one released half-way is dead, and a request
// made after it (on a recycled head) gets its own rows.
TEST_F(RowFetch, CursorsFetchedInTurnOnOneThreadEachGetTheirOwnRows) {
  const char* nodes[] = {"WEB01:LZ", "WEB02:LZ"};
  std::vector<std::string> texts;
  for (const char* node : nodes)
    for (int cpu = 0; cpu < 4; ++cpu) texts.push_back(HistoryOf(node, cpu));
  std::vector<std::vector<std::string>> alone;
  for (const std::string& text : texts) {
    Query q(&path_, text);
    ASSERT_EQ(q.status, 0) << text;
    alone.push_back(q.Rest());
    ASSERT_EQ(q.status, DSC1_NO_MORE_ROWS);
    ASSERT_GT(alone.back().size(), 2u) << text;
  }
  ASSERT_NE(alone[0], alone[1]);

  std::vector<std::unique_ptr<Query>> queries;
  for (const std::string& text : texts) {
    queries.emplace_back(new Query(&path_, text));
    ASSERT_EQ(queries.back()->status, 0);
  }
  std::vector<std::vector<std::string>> inTurn(texts.size());
  const size_t released = 3;
  DSC1_Handle releasedCursor{};
  std::unique_ptr<Query> later;
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < queries.size(); ++i) {
      Query& q = *queries[i];
      if (q.status != 0) continue;
      std::string row = q.Next();
      if (q.status == 0) {
        inTurn[i].push_back(row);
        more = true;
      } else {
        EXPECT_EQ(q.status, DSC1_NO_MORE_ROWS) << texts[i];
      }
      if (i == released && inTurn[i].size() == 2) {
        releasedCursor = q.cursor;
        ASSERT_EQ(DSC1_ReleaseRequest(&q.request), 0);
        EXPECT_EQ(DSC1_Fetch(&releasedCursor, q.out), DSC1_DEAD_HANDLE);
        q.status = DSC1_DEAD_HANDLE;
        later.reset(new Query(&path_, texts[0]));
        ASSERT_EQ(later->status, 0);
      }
    }
    if (later) {
      EXPECT_EQ(DSC1_Fetch(&releasedCursor, later->out), DSC1_DEAD_HANDLE);
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i == released) {
      EXPECT_EQ(inTurn[i], std::vector<std::string>(alone[i].begin(), alone[i].begin() + 2));
      continue;
    }
    EXPECT_EQ(inTurn[i], alone[i]) << texts[i];
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Rest(), alone[0]);
}

// A cursor one thread fetched from and another released is dead for the
// first thread too.
TEST_F(RowFetch, CursorReleasedByAnotherThreadIsDeadForTheThreadThatFetched) {
  Query q(&path_, HistoryOf("WEB01:LZ", 1));
  ASSERT_EQ(q.status, 0);
  std::string first;
  std::thread([&] { first = q.Next(); }).join();
  EXPECT_EQ(q.status, 0);
  EXPECT_FALSE(first.empty());
  ASSERT_EQ(DSC1_ReleaseRequest(&q.request), 0);
  int after = 0;
  std::thread([&] { after = DSC1_Fetch(&q.cursor, q.out); }).join();
  EXPECT_EQ(after, DSC1_DEAD_HANDLE);
}

// Entries are filled by the type and room they have at each fetch: a
// caller may point an entry at a smaller buffer of its own, change its type,
// or fetch into a descriptor of its own, between rows.
TEST_F(RowFetch, EntriesChangedBetweenRowsAreFilledByWhatTheyAreNow) {
  Query q(&path_, "SELECT ORIGINNODE, CPUID FROM XLZ.CPU AT (\"WEB01:LZ\",\"WEB02:LZ\")");
  ASSERT_EQ(q.status, 0);
  sqlvar* node = DSC1_Entry(q.out, 0);
  ASSERT_EQ(node->sqltype, DSC1_TYPE_CHAR);
  ASSERT_EQ(node->sqlmaxlen, 32);
  ASSERT_EQ(DSC1_Entry(q.out, 1)->sqltype, DSC1_TYPE_INTEGER);
  const std::string padded = "WEB01:LZ" + std::string(24, ' ');
  EXPECT_EQ(q.Next(), padded + "|0");

  // A room of 4 in a buffer of 4: the value is cut, nothing written past it.
  char* own = node->sqldata;
  std::unique_ptr<char[]> small(new char[4]);
  node->sqldata = small.get();
  node->sqlmaxlen = 4;
  EXPECT_EQ(q.Next(), "WEB0|1");

  // Varying text: as long as the value, no padding.
  node->sqldata = own;
  node->sqlmaxlen = 32;
  node->sqltype = DSC1_TYPE_VARCHAR;
  EXPECT_EQ(q.Next(), "WEB01:LZ|2");
  node->sqltype = DSC1_TYPE_CHAR;
  EXPECT_EQ(q.Next(), padded + "|3");

  // A descriptor of the caller's: another width of integer, varying text.
  std::vector<char> area(DSC1_SqldaSize(2));
  sqlda* mine = reinterpret_cast<sqlda*>(area.data());
  memcpy(mine, q.out, area.size());
  char text[40], number[2];
  DSC1_Entry(mine, 0)->sqltype = DSC1_TYPE_VARCHAR;
  DSC1_Entry(mine, 0)->sqldata = text;
  DSC1_Entry(mine, 1)->sqltype = DSC1_TYPE_SMALLINT;
  DSC1_Entry(mine, 1)->sqlmaxlen = 2;
  DSC1_Entry(mine, 1)->sqldata = number;
  ASSERT_EQ(DSC1_Fetch(&q.cursor, mine), 0);
  EXPECT_EQ(Row(mine), "WEB02:LZ|0");
  // And the request's own again, as it was planned.
  EXPECT_EQ(q.Next(), "WEB02:LZ" + std::string(24, ' ') + "|1");
}

// Tags count 1 to 65535 and wrap: a head freed and registered again comes
// back, now and then, with the tag it had. A thread that fetched from a
// cursor, whose head then comes back with that cursor's tag as the cursor
// of another request, fetches that request's rows.
TEST_F(RowFetch, ACursorOnAHeadBackWithTheTagOfTheThreadsLastCursorGetsItsOwnRows) {
  const std::string text = HistoryOf("WEB02:LZ", 2);
  std::vector<std::string> alone;
  {
    Query q(&path_, text);
    ASSERT_EQ(q.status, 0);
    alone = q.Rest();
    ASSERT_GT(alone.size(), 2u);
  }
  DSC1_Handle old{};
  {
    Query q(&path_, HistoryOf("WEB01:LZ", 1));
    ASSERT_EQ(q.status, 0);
    ASSERT_FALSE(q.Next().empty());  // the thread's last cursor
    old = q.cursor;
  }
  // New requests until one's cursor has the old head and tag: statements
  // made and released in between move the tag on, by as many as put the
  // next cursor on that head at the old tag once the period is known.
  auto index = [](uint16_t tag) { return int(tag) - 1; };
  auto ahead = [](int from, int to) { return ((to - from) % 65535 + 65535) % 65535; };
  std::unique_ptr<Query> again;
  int lastOnHead = -1, period = 0;
  for (int tries = 0; tries < 2000 && !again; ++tries) {
    auto q = std::make_unique<Query>(&path_, text);
    ASSERT_EQ(q->status, 0);
    int moves = 1;
    if (q->cursor.object == old.object) {
      if (q->cursor.tag == old.tag) {
        again = std::move(q);
        break;
      }
      const int at = index(q->cursor.tag);
      if (lastOnHead >= 0) period = ahead(lastOnHead, at);
      lastOnHead = at;
      if (period > 0) moves = 1 + ahead(at + period, index(old.tag));
    }
    q.reset();
    for (int m = 0; m < moves; ++m) {
      DSC1_Handle stmt{};
      ASSERT_EQ(DSC1_Prepare(&path_, "SELECT CPUID FROM XLZ.CPU", &stmt), 0);
      ASSERT_EQ(DSC1_ReleaseStatement(&stmt), 0);
    }
  }
  ASSERT_TRUE(again) << "no new cursor came on the old head with the old tag";
  EXPECT_EQ(again->Rest(), alone);
}

}  // namespace
