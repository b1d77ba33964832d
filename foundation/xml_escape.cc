/*
 * Classifies one UTF-8 character by its lead byte, which sets how many bytes follow and the range
 * of the second, then checks those bytes in turn.
 */
#include "foundation/xml_escape.h"

size_t WSQL_XmlCharAt(const unsigned char* s, size_t n, size_t* skip) {
  const unsigned char c = s[0];
  *skip = 1;
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  size_t follow;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    follow = 1;
  } else if (c == 0xE0) {
    follow = 2, low = 0xA0;  // no overlong forms
  } else if (c == 0xED) {
    follow = 2, high = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    follow = 2;
  } else if (c == 0xF0) {
    follow = 3, low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    follow = 3;
  } else if (c == 0xF4) {
    follow = 3, high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i <= follow; ++i) {
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    // The byte that breaks the sequence is not skipped, as it may start a character itself: E2 82
    // 41 gives a skip of 2, and 41 is read next.
    if (i >= n || s[i] < lo || s[i] > hi) {
      *skip = i;
      return 0;
    }
  }
  if (c == 0xEF && s[1] == 0xBF && s[2] >= 0xBE) {  // U+FFFE, U+FFFF
    *skip = 3;
    return 0;
  }
  return follow + 1;
}
