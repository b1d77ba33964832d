/*
 * Builds JSON trees through XSP_JsonValue and compares the written text exactly, or reads it back
 * with nlohmann::json where escapes may be spelt in more than one way. Trees grow by set on
 * objects and append on arrays and are then written into a string. Written records a failure when
 * write does not return 0, so the tests that expect a refusal call write themselves.
 */
#include "foundation/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string Written(const XSP_JsonValue& value) {
  std::string out;
  // Not fatal: after a refused write the text is still returned, so the caller's comparison is
  // reported as well.
  EXPECT_EQ(0, value.write(&out));
  return out;
}

TEST(JsonValue, NumbersStayNumbersAndTextStaysText) {
  XSP_JsonValue row = XSP_JsonValue::Object();
  // Digits is text that looks like a number: its quotes and leading zeros must survive, where a
  // number would shrink to 42.
  row.set("Busy", int64_t{42}).set("Scaled", 123.45).set("Name", "cpu0").set("Digits", "0042");
  // The lowest int64 has no positive counterpart, so negating it before printing the digits would
  // overflow.
  row.set("Low", int64_t{std::numeric_limits<int64_t>::min()});
  // JSON has no notation for NaN; the member stays and its value becomes null.
  row.set("NotANumber", std::nan(""));
  EXPECT_EQ(R"({"Busy":42,"Scaled":123.45,"Name":"cpu0","Digits":"0042","Low":-9223372036854775808,)"
            R"("NotANumber":null})",
            Written(row));
}

TEST(JsonValue, MembersKeepTheOrderTheyWereSetIn) {
  XSP_JsonValue row = XSP_JsonValue::Object();
  // The second Zeta replaces the value in the place the first one took, so the size stays 3. A
  // container sorted by key would put Alpha first.
  row.set("Zeta", "z").set("Alpha", "a").set("Mid", "m").set("Zeta", "again");
  EXPECT_EQ(R"({"Zeta":"again","Alpha":"a","Mid":"m"})", Written(row));
  EXPECT_EQ(3u, row.size());
}

// Texts a client or a hub row can hold: quotes, backslashes, markup,
// control characters, a NUL, a line separator and bytes that are not UTF-8.
TEST(JsonValue, HostileTextIsEscapedAndReadsBackTheSame) {
  struct Case {
    const char* what;
    std::string text;
    std::string readBack;  // what a JSON reader gets back
  };
  // The length given with a\0b keeps what follows the NUL. The literal "ab\xff" "cd" is split
  // because the hex escape would otherwise take c and d as further digits. A broken sequence reads
  // back as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", "a\"b\\c"},
      {"a closing of the object", "\"}],{\"x\":\"", "\"}],{\"x\":\""},
      {"markup", "</script><b>&amp;", "</script><b>&amp;"},
      {"control characters", std::string("t\tn\nr\r\x01\x1f", 9), std::string("t\tn\nr\r\x01\x1f", 9)},
      {"a NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"UTF-8 and a line separator", "caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
      {"a byte that is not UTF-8", "ab\xff" "cd", "ab\xef\xbf\xbd" "cd"},
      {"a cut UTF-8 sequence at the end", "x\xc3", "x\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XSP_JsonValue row = XSP_JsonValue::Object();
    row.set(c.text, c.text);  // as a key too: attribute names come from rows
    std::string text = Written(row);
    // Looks at the raw text, since parsing would hide a difference in escaping. The cast keeps
    // bytes from 0x80 up from counting as negative where char is signed.
    for (char ch : text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << "raw control byte in " << text;
    nlohmann::json parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    // Fatal, because begin() below needs a member to point at.
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ(c.readBack, parsed.begin().key());
    EXPECT_EQ(c.readBack, parsed.begin().value().get<std::string>());
  }
}

TEST(JsonValue, EmptyObjectsAndArrays) {
  EXPECT_EQ("{}", Written(XSP_JsonValue::Object()));
  EXPECT_EQ("[]", Written(XSP_JsonValue::Array()));
  EXPECT_EQ("null", Written(XSP_JsonValue()));
  XSP_JsonValue answer = XSP_JsonValue::Object();
  answer.set("rows", XSP_JsonValue::Array());
  EXPECT_EQ(R"({"rows":[]})", Written(answer));
}

TEST(JsonValue, NestedRowsAndAnErrorObject) {
  XSP_JsonValue rows = XSP_JsonValue::Array();
  for (int i = 0; i < 3; ++i) {
    XSP_JsonValue row = XSP_JsonValue::Object();
    row.set("N", int64_t{i});
    rows.append(std::move(row));
  }
  EXPECT_EQ(3u, rows.size());
  XSP_JsonValue answer = XSP_JsonValue::Object();
  answer.set("table", "T").set("rows", std::move(rows));
  EXPECT_EQ(R"({"table":"T","rows":[{"N":0},{"N":1},{"N":2}]})", Written(answer));

  XSP_JsonValue error = XSP_JsonValue::Object();
  error.set("code", int64_t{6}).set("message", "Bad \"filter\"");
  XSP_JsonValue wrapped = XSP_JsonValue::Object();
  wrapped.set("error", std::move(error));
  EXPECT_EQ(R"({"error":{"code":6,"message":"Bad \"filter\""}})", Written(wrapped));
}

TEST(JsonValue, WriteAppendsToWhatTheTextHolds) {
  std::string out = "prefix:";
  XSP_JsonValue v = XSP_JsonValue::Array();
  ASSERT_EQ(0, v.write(&out));
  EXPECT_EQ("prefix:[]", out);
  // A null target is refused with a non-zero result.
  EXPECT_NE(0, v.write(nullptr));
}

// Setting a member on an array is a misuse the library reports by an
// exception; the layer keeps it inside and refuses to write the tree.
TEST(JsonValue, AMisuseMarksTheTreeIncompleteInsteadOfThrowing) {
  XSP_JsonValue array = XSP_JsonValue::Array();
  EXPECT_NO_THROW(array.set("key", "value"));
  EXPECT_FALSE(array.complete());
  std::string out = "kept";
  EXPECT_NE(0, array.write(&out));
  // A refused write adds nothing, not even the start of the tree.
  EXPECT_EQ("kept", out);

  XSP_JsonValue parent = XSP_JsonValue::Object();
  // The mark passes upwards: the parent was used correctly but becomes incomplete by taking in the
  // child.
  parent.set("child", std::move(array));
  EXPECT_FALSE(parent.complete());
}

}  // namespace
