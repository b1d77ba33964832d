#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/adapter/response_buffer.h"

namespace {

std::string contents(WSQL_ResponseBuffer& b) { return std::string(b.getBuffer(), b.getLength()); }

TEST(ResponseBuffer, DefaultSizeAndDoublingGrowth) {
  WSQL_ResponseBuffer b(0);
  EXPECT_EQ(10239u, b.getMaxLength());
  EXPECT_EQ(0u, b.getLength());
  EXPECT_EQ(10239u, b.freeSpace());
  EXPECT_STREQ("", b.getBuffer());

  std::string block(10240, 'a');
  ASSERT_EQ(0, b.append(block.data(), block.size()));
  EXPECT_EQ(40957u, b.getMaxLength());  // capacity (10239 + 10240) * 2
  EXPECT_EQ(10240u, b.getLength());
  EXPECT_EQ(block, contents(b));
  // The text is terminated after growth.
  EXPECT_EQ('\0', b.getBuffer()[10240]);

  // Exactly filling the capacity needs no growth.
  WSQL_ResponseBuffer small(8);
  ASSERT_EQ(0, small.append("1234567", 7));
  EXPECT_EQ(7u, small.getMaxLength());
  ASSERT_EQ(0, small.append("8", 1));
  EXPECT_EQ(15u, small.getMaxLength());  // (7 + 1) * 2 - 1
  EXPECT_EQ("12345678", contents(small));
}

// Readers take the buffer as a C string (the meta request's results, the
// trace): every way of writing leaves a terminator after the used part,
// also over the stale bytes a clear() leaves and across growth.
TEST(ResponseBuffer, UsedPartIsAlwaysTerminated) {
  WSQL_ResponseBuffer b(32);
  std::string longText(30, 'x');
  ASSERT_EQ(0, b.append(longText.data(), longText.size()));
  b.clear();
  ASSERT_EQ(0, b.append("<A>", 3));
  EXPECT_STREQ("<A>", b.getBuffer());

  // Growth from the inline path and from printed text pending.
  std::string block(100, 'b');
  ASSERT_EQ(0, b.append(block.data(), block.size()));
  EXPECT_EQ("<A>" + block, std::string(b.getBuffer()));
  b.clear();
  ASSERT_EQ(0, b.appendFormat("%s", longText.c_str()));
  b.clear();
  ASSERT_EQ(0, b.appendFormat("%d", 12));
  EXPECT_STREQ("12", b.getBuffer());
  unsigned long room = b.freeSpace();
  snprintf(b, room + 1, "%s", "-3");
  ASSERT_EQ(0, b.append(block.data(), 1));
  EXPECT_STREQ("12-3b", b.getBuffer());

  // A buffer grown from no memory at all.
  WSQL_ResponseBuffer grown(1);
  ASSERT_EQ(0, grown.reallocBuffer(300));
  EXPECT_STREQ("", grown.getBuffer());
  ASSERT_EQ(0, grown.append(block.data(), block.size()));
  EXPECT_EQ(block, std::string(grown.getBuffer()));
}

TEST(ResponseBuffer, ManySmallAppendsGrowGeometrically) {
  WSQL_ResponseBuffer b(16);
  std::string expected;
  int growths = 0;
  unsigned long lastMax = b.getMaxLength();
  for (int i = 0; i < 200000; ++i) {
    char piece[2] = {(char)('a' + i % 26), 0};
    ASSERT_EQ(0, b.append(piece, 1));
    expected += piece;
    if (b.getMaxLength() != lastMax) {
      ++growths;
      lastMax = b.getMaxLength();
    }
  }
  EXPECT_EQ(expected, contents(b));
  // Doubling: a handful of growths, and never more than about twice the
  // space in use.
  EXPECT_LE(growths, 16);
  EXPECT_LE(b.getMaxLength(), 4 * b.getLength());
}

TEST(ResponseBuffer, WritePositionAndRecount) {
  WSQL_ResponseBuffer b(64);
  ASSERT_EQ(0, b.append("<A>", 3));
  // The room is asked first: taking the write position and then counting
  // would count nothing printed yet (argument order is the compiler's).
  unsigned long room = b.freeSpace();
  snprintf(b, room + 1, "%d-%s", 42, "x");
  EXPECT_EQ(7u, b.getLength());  // counted in on the next read
  EXPECT_EQ("<A>42-x", contents(b));

  // An append right after printing keeps the printed text.
  room = b.freeSpace();
  snprintf(b, room + 1, "[%d]", 7);
  ASSERT_EQ(0, b.append("</A>", 4));
  EXPECT_EQ("<A>42-x[7]</A>", contents(b));

  // After clear the old bytes are still there, but taking the write
  // position and printing nothing counts nothing in.
  b.clear();
  EXPECT_EQ(0u, b.getLength());
  char* at = b;
  EXPECT_EQ(b.getBuffer(), at);
  b.recalc();
  EXPECT_EQ(0u, b.getLength());

  // recalc never counts past the capacity, even without a terminator.
  WSQL_ResponseBuffer full(8);
  char* p = full;
  memset(p, 'z', 8);  // fills the capacity, terminator included
  full.recalc();
  EXPECT_EQ(7u, full.getLength());
}

TEST(ResponseBuffer, FormatReserveAndSelfAppend) {
  WSQL_ResponseBuffer b(4);
  std::string longText(100, 'q');
  ASSERT_EQ(0, b.appendFormat("<%s n=\"%d\"/>", longText.c_str(), 5));
  EXPECT_EQ("<" + longText + " n=\"5\"/>", contents(b));

  ASSERT_EQ(0, b.reserve(5000));
  EXPECT_GE(b.freeSpace(), 5000u);

  // Appending the buffer's own bytes works across a growth.
  WSQL_ResponseBuffer self(8);
  ASSERT_EQ(0, self.append("abcdef", 6));
  ASSERT_EQ(0, self.append(self.getBuffer(), 6));
  EXPECT_EQ("abcdefabcdef", contents(self));

  // A growth that cannot be had leaves the buffer as it was.
  WSQL_ResponseBuffer tiny(8);
  ASSERT_EQ(0, tiny.append("abc", 3));
  EXPECT_EQ(1, tiny.reallocBuffer(~0ul));
  // A count the compiler cannot see, or it warns about the copy the
  // inline fast path would make and never does.
  volatile unsigned long hugeCount = ~0ul - 1;
  EXPECT_EQ(1, tiny.append("x", hugeCount));
  EXPECT_EQ("abc", contents(tiny));
  EXPECT_EQ(7u, tiny.getMaxLength());
}

// Released memory holds the text printed so far; the buffer goes on as
// one without memory, in each way of writing.
TEST(ResponseBuffer, ReleaseGivesTheTextAwayAndTheBufferStartsAnew) {
  WSQL_ResponseBuffer b(0);
  ASSERT_EQ(0, b.append("abc", 3));
  const unsigned long room = b.freeSpace();
  char* at = b;
  snprintf(at, room + 1, "%s", "def");  // printed, not yet counted
  unsigned long length = 0;
  char* text = b.release(&length);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(6u, length);
  EXPECT_STREQ("abcdef", text);
  free(text);
  EXPECT_EQ(nullptr, b.getBuffer());
  EXPECT_EQ(0u, b.getLength());
  EXPECT_EQ(nullptr, b.release(&length));
  EXPECT_EQ(0u, length);

  ASSERT_EQ(0, b.append("x", 1));
  EXPECT_EQ("x", contents(b));
  free(b.release(&length));
  ASSERT_EQ(0, b.appendFormat("%d", 42));
  EXPECT_EQ("42", contents(b));
  free(b.release(&length));
  ASSERT_EQ(0, b.reserve(5));
  char* tail = b.tail(5);
  ASSERT_NE(nullptr, tail);
  memcpy(tail, "12345", 5);
  b.commit(5);
  EXPECT_EQ("12345", contents(b));
}

// Text put before the used part: the used part moves up behind it, the
// buffer grows when it must, and text printed at the write position counts.
TEST(ResponseBuffer, PrependPutsTextBeforeTheUsedPart) {
  WSQL_ResponseBuffer b(8);
  ASSERT_EQ(0, b.append("body", 4));
  ASSERT_EQ(0, b.prepend("<a>", 3));
  EXPECT_EQ("<a>body", contents(b));
  // Past the capacity: it grows and keeps both.
  const std::string head(20, 'h');
  ASSERT_EQ(0, b.prepend(head.data(), head.size()));
  EXPECT_EQ(head + "<a>body", contents(b));
  EXPECT_EQ(head.size() + 7, std::strlen(b.getBuffer()));
  // Printed at the write position, then something put before it.
  WSQL_ResponseBuffer printed(64);
  std::strcpy(static_cast<char*>(printed), "rows");
  ASSERT_EQ(0, printed.prepend("[", 1));
  ASSERT_EQ(0, printed.append("]", 1));
  EXPECT_EQ("[rows]", contents(printed));
  // Nothing put: nothing changes; an empty buffer takes the text alone.
  ASSERT_EQ(0, printed.prepend("", 0));
  EXPECT_EQ("[rows]", contents(printed));
  WSQL_ResponseBuffer empty(0);
  ASSERT_EQ(0, empty.prepend("x", 1));
  EXPECT_EQ("x", contents(empty));
}

}  // namespace
