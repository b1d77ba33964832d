// Binding input values: the rules per column type, as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataserver/sql_request.h"

namespace {

// A created request over an input descriptor of our own, so that every
// type and maximum length can be bound without a hub.
class BoundRequest : public DS_SQLSelect {
 public:
  // The area is sized for one entry and zeroed before the descriptor inside it is set up, with one
  // entry allocated and one in use. Setting the state to CREATED by hand stands in for login and
  // create, so that the binding calls accept this request at once.
  BoundRequest() : DS_SQLSelect(nullptr, "SELECT") {
    area.assign(DSC1_SqldaSize(1), 0);
    descriptor()->sqln = 1;
    descriptor()->sqld = 1;
    inputDescriptor = descriptor();
    state = CREATED;
  }
  // Runs before the base destructor and before the area is freed. The descriptor lives in the
  // area, which this class owns, so the pointer is taken back first and the base class never sees
  // it.
  ~BoundRequest() override {
    inputDescriptor = nullptr;
    state = IDLE;  // nothing to release: no hub behind this request
  }
  // Resets the only entry to a type, length and maximum length; the data
  // is filled with '#' so that untouched bytes show.
  struct sqlvar* entry(int type, int length, int maxlen) {
    struct sqlvar* e = DSC1_Entry(descriptor(), 0);
    // The descriptor fields are 16 bits wide, so the values given have to fit that range.
    e->sqltype = (int16_t)type;
    e->sqllen = (int16_t)length;
    e->sqlmaxlen = (int16_t)maxlen;
    memset(data, '#', sizeof data);
    // The entry points into this object, so it is valid only as long as the request. A maximum
    // length used here has to stay below the 64 bytes of data.
    e->sqldata = data;
    return e;
  }
  void setState(SQLSTATE s) { state = s; }
  char data[64];

 private:
  // The area gets its size once in the constructor and is not resized later, so pointers taken
  // from here stay good.
  sqlda* descriptor() { return reinterpret_cast<sqlda*>(area.data()); }
  std::vector<unsigned char> area;
};

template <class T>
std::string bytesOf(T v) {
  // Takes the bytes in the machine's own order, which is how a bound number lies in the data, so
  // the expected values need no byte swapping.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(InputValue, TextFormFollowsTheTypeRules) {
  struct Case {
    const char* what;
    int type, length, maxlen;
    const char* text;
    // With -1 the text runs to its terminator; from 0 up it is the number of bytes to take, as in
    // "abcdef" with 3 giving "abc" and blanks.
    short given;       // length argument
    // 0 means bound, 6 means the text is no valid value for the type, and -1 means the call itself
    // is refused.
    int rc;
    // The rows with status 6 expect zeros here: a refused number leaves cleared data, not the old
    // bytes. The rows with -1 leave it empty, which compares nothing.
    std::string data;  // expected bytes from the start of the data
    int newLength;     // expected entry length afterwards
  } cases[] = {
      {"fixed text is copied over blanks", 452, 8, 8, "ab", -1, 0, "ab      ", 8},
      {"fixed text cut to the maximum", 452, 4, 4, "abcdefgh", -1, 0, "abcd", 4},
      {"fixed text with a given length", 452, 6, 6, "abcdef", 3, 0, "abc   ", 6},
      {"national fixed text is blank padded", 1022, 6, 6, "\xc3\xa9t\xc3\xa9", -1, 0, "\xc3\xa9t\xc3\xa9 ", 6},
      {"variable text sets the length", 448, 0, 10, "hello", -1, 0, "hello", 5},
      {"variable text cut to the maximum", 448, 0, 3, "hello", -1, 0, "hel", 3},
      {"national variable text", 1018, 0, 10, "abc", 2, 0, "ab", 2},
      {"32-bit integer, decimal", 496, 4, 4, "1234", -1, 0, bytesOf<int32_t>(1234), 4},
      {"32-bit integer, negative", 496, 4, 4, "-7", -1, 0, bytesOf<int32_t>(-7), 4},
      {"32-bit integer, hex", 496, 4, 4, "0x10", -1, 0, bytesOf<int32_t>(16), 4},
      {"32-bit integer, leading zeros are decimal", 496, 4, 4, "010", -1, 0, bytesOf<int32_t>(10), 4},
      {"32-bit integer, its highest value", 496, 4, 4, "2147483647", -1, 0, bytesOf<int32_t>(2147483647), 4},
      {"32-bit integer, its lowest value", 496, 4, 4, "-2147483648", -1, 0, bytesOf<int32_t>(INT32_MIN), 4},
      {"32-bit integer past its range is refused", 496, 4, 4, "2147483648", -1, 6, std::string(4, '\0'), 4},
      {"32-bit integer below its range is refused", 496, 4, 4, "-2147483649", -1, 6, std::string(4, '\0'), 4},
      {"32-bit integer that wrapped before is refused", 496, 4, 4, "4294967297", -1, 6, std::string(4, '\0'), 4},
      {"32-bit integer with a stray character is refused", 496, 4, 4, "12abc", -1, 6, std::string(4, '\0'), 4},
      {"an empty number is refused", 496, 4, 4, "", -1, 6, std::string(4, '\0'), 4},
      {"16-bit integer past its range is refused", 500, 2, 2, "65537", -1, 6, std::string(2, '\0'), 2},
      {"16-bit integer, its lowest value", 500, 2, 2, "-32768", -1, 0, bytesOf<int16_t>(-32768), 2},
      {"unsigned 16-bit", 2, 2, 2, "65535", -1, 0, bytesOf<uint16_t>(65535), 2},
      {"unsigned 16-bit refuses a negative", 2, 2, 2, "-1", -1, 6, std::string(2, '\0'), 2},
      {"unsigned 32-bit", 1006, 4, 4, "4294967295", -1, 0, bytesOf<uint32_t>(4294967295u), 4},
      {"unsigned 32-bit past its range is refused", 1006, 4, 4, "4294967296", -1, 6, std::string(4, '\0'), 4},
      {"a float with a stray character is refused", 480, 8, 8, "2.5x", -1, 6, std::string(8, '\0'), 8},
      {"an infinite float is refused", 480, 8, 8, "inf", -1, 6, std::string(8, '\0'), 8},
      {"float", 480, 8, 8, "2.5", -1, 0, bytesOf<double>(2.5), 8},
      {"8-byte float", 1000, 8, 8, "-0.125", -1, 0, bytesOf<double>(-0.125), 8},
      {"raw bytes 0x1F into 4 bytes", 1008, 4, 4, "0x1F", -1, 0, bytesOf<uint32_t>(31), 4},
      {"raw bytes 0x1F into 2 bytes", 1008, 2, 2, "0x1F", -1, 0, bytesOf<uint16_t>(31), 2},
      {"raw bytes 0X1F into 1 byte", 1008, 1, 1, "0X1F", -1, 0, std::string(1, '\x1f'), 1},
      {"raw bytes 0x1234 do not fit 1 byte", 1008, 1, 1, "0x1234", -1, 6, std::string(1, '\0'), 1},
      {"raw bytes 0xZZ are no number", 1008, 2, 2, "0xZZ", -1, 6, std::string(2, '\0'), 2},
      {"raw bytes without prefix are text", 1008, 1, 1, "31", -1, 0, "3", 1},
      {"raw bytes without prefix, room", 1008, 4, 4, "31", -1, 0, std::string("31\0", 3), 2},
      {"raw bytes of maximum 3 copy the text", 1008, 3, 3, "0x1F", -1, 0, "0x1", 3},
      {"raw bytes over 4 copy the text", 1008, 8, 8, "0x1F", -1, 0, std::string("0x1F\0", 5), 4},
      {"the bare prefix is text", 1008, 4, 4, "0x", -1, 0, std::string("0x\0", 3), 2},
      {"terminated text type copies", 460, 0, 8, "abc", -1, 0, std::string("abc\0", 4), 3},
      {"unknown type copies", 999, 0, 4, "abcdef", -1, 0, "abcd", 4},
      {"numbers need a terminated text", 496, 4, 4, "12", 2, -1, "", 4},
      {"raw bytes need a terminated text", 1008, 4, 4, "0x1F", 4, -1, "", 4},
      {"an integer wider than its room is refused", 496, 4, 2, "5", -1, -1, "", 4},
      {"a length below -1 is refused", 452, 4, 4, "ab", -2, -1, "", 4},
  };
  // Each case gets its own request, so no bytes or lengths carry over from the case before.
  for (const Case& c : cases) {
    BoundRequest r;
    struct sqlvar* e = r.entry(c.type, c.length, c.maxlen);
    EXPECT_EQ(c.rc, r.setInputValue(0, c.text, c.given)) << c.what;
    // Compares just as many bytes as the case lists. Some cases list a zero byte beyond the new
    // length: "31" into 4 raw bytes expects three bytes but length 2, so the terminator is written
    // and not counted.
    EXPECT_EQ(c.data, std::string(r.data, c.data.size())) << c.what;
    EXPECT_EQ(c.newLength, e->sqllen) << c.what;
    // The byte right after the maximum must still be '#'. For "hello" with maximum 3, data holds
    // "hel" and data[3] is looked at. The size test keeps that index inside the buffer.
    if (c.rc == 0 && c.maxlen < (int)sizeof r.data) {
      EXPECT_EQ('#', r.data[c.maxlen]) << c.what << ": wrote past the maximum length";
    }
  }
}

TEST(InputValue, CleanBytesAndIntegerForms) {
  BoundRequest r;
  // Cleaning: blanks for fixed text, zeros for the rest, variable text untouched.
  struct {
    int type;
    char fill;
  } cleans[] = {{452, ' '}, {1022, ' '}, {496, '\0'}, {1008, '\0'}, {448, '#'}};
  for (auto& c : cleans) {
    r.entry(c.type, 4, 4);
    struct sqlvar* e = r.cleanInputValue(0);
    ASSERT_NE(nullptr, e) << c.type;
    // Variable text expects the '#' filling back, which shows that cleaning did not write to it at
    // all.
    EXPECT_EQ(std::string(4, c.fill), std::string(r.data, 4)) << c.type;
    EXPECT_EQ('#', r.data[4]) << c.type;
  }
  // The descriptor has a single entry, so index 0 is the only valid one.
  EXPECT_EQ(nullptr, r.cleanInputValue(1)) << "index past the allocated entries";
  EXPECT_EQ(nullptr, r.cleanInputValue(-1));

  // Bytes: copied as given, never past the room.
  struct sqlvar* e = r.entry(1008, 0, 6);
  // The zero at the front would end a text copy at once, so this data shows that the bytes form
  // goes by the length alone.
  const unsigned char raw[] = {0, 1, 2, 0xff, 4, 5, 6, 7};
  EXPECT_EQ(0, r.setInputValue(0, raw, (short)3));
  EXPECT_EQ(3, e->sqllen);
  EXPECT_EQ(0, memcmp(r.data, raw, 3));
  // Eight bytes are offered to a room of six: the length becomes 6 and data[6] keeps its filling.
  EXPECT_EQ(0, r.setInputValue(0, raw, (short)8));
  EXPECT_EQ(6, e->sqllen);
  EXPECT_EQ('#', r.data[6]);
  // For text -1 means up to the terminator. Raw bytes have none, so here it is refused.
  EXPECT_EQ(-1, r.setInputValue(0, raw, (short)-1));

  // Integer: only for 32-bit integer entries.
  e = r.entry(496, 4, 4);
  EXPECT_EQ(0, r.setInputValue(0, -123456));
  EXPECT_EQ(bytesOf<int32_t>(-123456), std::string(r.data, 4));
  r.entry(500, 2, 2);
  // The value 5 would fit 16 bits; it is the entry's type that gets it refused.
  EXPECT_EQ(-1, r.setInputValue(0, 5));
  r.entry(452, 4, 4);
  EXPECT_EQ(-1, r.setInputValue(0, 5));

  // Every form needs a created request.
  r.entry(452, 4, 4);
  // The entry stays valid throughout, so the state is the only reason for these refusals.
  for (DS_SQLRequest::SQLSTATE s : {DS_SQLRequest::IDLE, DS_SQLRequest::LOGGED_ON, DS_SQLRequest::OPEN}) {
    r.setState(s);
    EXPECT_EQ(-1, r.setInputValue(0, "ab", (short)-1)) << s;
    EXPECT_EQ(-1, r.setInputValue(0, raw, (short)2)) << s;
    EXPECT_EQ(-1, r.setInputValue(0, 1)) << s;
    EXPECT_EQ(nullptr, r.cleanInputValue(0)) << s;
    // Checked after all four calls: a refusal must come before the first write, or blanks or "ab"
    // would show here.
    EXPECT_EQ(std::string(4, '#'), std::string(r.data, 4)) << s;
  }
  r.setState(DS_SQLRequest::CREATED);
}

}  // namespace
