#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/time/clock.h"
#include "foundation/time/timestamp.h"

namespace {

time_t gFixed = 0;
time_t fixedClock() { return gFixed; }

// Sets the clock to a local date and time for the life of the object.
class FixedClock {
 public:
  FixedClock(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    gFixed = mktime(&fields);
    WSQL_SetClockSource(fixedClock);
  }
  ~FixedClock() { WSQL_SetClockSource(nullptr); }
};

std::string insert(const char* templ, const dateTimeVariableParms& parms) {
  std::string out(strlen(templ) + 1, '#');
  EXPECT_EQ(0, insertDateTimeValue(templ, &out[0], &parms));
  return std::string(out.c_str());
}

TEST(TimeStamp, SixteenCharactersOfLocalTime) {
  char stamp[32];
  memset(stamp, '#', sizeof stamp);
  {
    FixedClock clock(2007, 3, 9, 19, 46, 38);
    genTimeStamp(stamp);
    EXPECT_STREQ("1070309194638000", stamp);
  }
  {
    FixedClock clock(1999, 12, 31, 23, 59, 59);
    genTimeStamp(stamp);
    EXPECT_STREQ("0991231235959000", stamp);
  }
  {
    FixedClock clock(2000, 1, 1, 0, 0, 0);
    genTimeStamp(stamp);
    EXPECT_STREQ("1000101000000000", stamp);
  }
  EXPECT_EQ('#', stamp[17]);  // terminator written, nothing past it
}

TEST(TimeStamp, RealClockGivesWellFormedStamp) {
  char stamp[17];
  genTimeStamp(stamp);
  ASSERT_EQ(16u, strlen(stamp));
  for (char c : std::string(stamp)) EXPECT_TRUE(c >= '0' && c <= '9') << stamp;
  EXPECT_STREQ("000", stamp + 13);
}

struct ParseCase {
  const char* text;
  int result;
  int start;
  int end;
  std::vector<int> units;
};

TEST(DateTimeVariable, ParseResults) {
  const ParseCase cases[] = {
      {"file$yymmdd$.xml", 0, 4, 12, {1, 2, 3}},
      {"$hhmmss$", 0, 0, 8, {4, 5, 6}},
      {"$YYMoDdHhMiSs$", 0, 0, 14, {1, 2, 3, 4, 5, 6}},
      {"x$mmdd$", 6, 1, 7, {}},           // "mm" may not come first
      {"$ddmm$", 6, 0, 6, {3}},           // nor after a day
      {"$hhxxmm$", 6, 0, 8, {4, 0}},      // nor after a pair that is no code
      {"no variable", 5, -1, 0, {}},
      {"one $ only", 5, -1, 0, {}},
      {"", 5, -1, 0, {}},
      {"$$", 0, 0, 2, {}},
      {"a$yyxxdd$b", 0, 1, 9, {1, 0, 3}},
      // Seven codes: the first six count, the text resumes after the '$'.
      {"$yymmddhhmissyy$tail", 0, 0, 16, {1, 2, 3, 4, 5, 6}},
      // Odd length: the reading stops at the closing '$' instead of
      // stepping over it and on into the rest of the text.
      {"$yym$dd$", 6, 0, 5, {1}},
      {"$y$", 6, 0, 3, {}},
      // Only the first variable is read.
      {"$yy$-$dd$", 0, 0, 4, {1}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    dateTimeVariableParms parms;
    memset(&parms, 0x5a, sizeof parms);
    EXPECT_EQ(c.result, parseDateTimeVariable(c.text, &parms));
    EXPECT_EQ(c.start, parms.start);
    if (c.result != 5) { EXPECT_EQ(c.end, parms.end); }
    ASSERT_EQ((int)c.units.size(), parms.count);
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(c.units[i], parms.units[i]) << i;
  }
}

TEST(DateTimeVariable, OddLengthAtEndOfTextStopsThere) {
  // The text ends right after the closing '$' with an odd code list: the
  // reading must not run past the terminator. The copy on the heap lets
  // the address sanitizer see a read beyond it.
  const char* texts[] = {"$yym$", "$m$", "ab$yymmd$"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    size_t n = strlen(t) + 1;
    char* heap = new char[n];
    memcpy(heap, t, n);
    dateTimeVariableParms parms;
    EXPECT_EQ(6, parseDateTimeVariable(heap, &parms));
    delete[] heap;
  }
}

TEST(DateTimeVariable, InsertCurrentDateAndTime) {
  FixedClock clock(2007, 3, 9, 9, 46, 38);
  struct Case {
    const char* templ;
    const char* expected;
  } cases[] = {
      {"file$yymmdd$.xml", "file070309.xml"},
      {"$hhmmss$", "094638"},
      {"$hhmiss$-$yy$", "094638-$yy$"},
      {"a$yyxxdd$b", "a07xx09b"},  // unit 0 keeps its two characters
      {"$yymmddhhmissyy$tail", "070309094638tail"},
      {"$$z", "z"},
      {"no variable", "no variable"},
      {"one $ only", "one $ only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    dateTimeVariableParms parms;
    int rc = parseDateTimeVariable(c.templ, &parms);
    ASSERT_TRUE(rc == 0 || rc == 5);
    EXPECT_EQ(c.expected, insert(c.templ, parms));
  }
}

TEST(DateTimeVariable, InsertInPlaceAndWithForeignParms) {
  FixedClock clock(2026, 12, 22, 15, 4, 5);
  char text[] = "log-$YYMMDDHHMMSS$.txt";
  dateTimeVariableParms parms;
  ASSERT_EQ(0, parseDateTimeVariable(text, &parms));
  insertDateTimeValue(text, text, &parms);
  EXPECT_STREQ("log-261222150405.txt", text);

  // Parms read from a longer text do not make the copy reach past a short
  // template: it is copied unchanged.
  dateTimeVariableParms far;
  ASSERT_EQ(0, parseDateTimeVariable("0123456789$yymmdd$", &far));
  EXPECT_EQ("ab$yy$", insert("ab$yy$", far));
}

}  // namespace
