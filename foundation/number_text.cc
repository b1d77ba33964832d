#include "foundation/number_text.h"

#include <cstdint>

namespace {

// "00" to "99": the digits are written two a step from the end, with one
// division by 100 for each pair.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Every magnitude these functions write fits 32 bits, whose arithmetic is
// the cheaper: the divisions by constants below become multiplications.
size_t digitCount(uint32_t v) {
  if (v < 10u) return 1;
  if (v < 100u) return 2;
  if (v < 1000u) return 3;
  if (v < 10000u) return 4;
  if (v < 100000u) return 5;
  if (v < 1000000u) return 6;
  if (v < 10000000u) return 7;
  if (v < 100000000u) return 8;
  if (v < 1000000000u) return 9;
  return 10;
}

// Writes the digits of v (most significant first), at least minDigits of
// them, zero-padded; returns the count.
size_t digits(uint32_t v, size_t minDigits, char* out) {
  const size_t count = digitCount(v);
  const size_t width = count > minDigits ? count : minDigits;
  char* p = out + width;
  while (v >= 100u) {
    const uint32_t pair = v % 100u;
    v /= 100u;
    p -= 2;
    p[0] = kPairs[2 * pair];
    p[1] = kPairs[2 * pair + 1];
  }
  if (v >= 10u) {
    p -= 2;
    p[0] = kPairs[2 * v];
    p[1] = kPairs[2 * v + 1];
  } else {
    *--p = char('0' + v);
  }
  while (p > out) *--p = '0';
  return width;
}

}  // namespace

size_t WSQL_DecimalText(int value, char* out) {
  size_t n = 0;
  // The magnitude of any int fits 32 unsigned bits.
  uint32_t v = uint32_t(value);
  if (value < 0) {
    out[n++] = '-';
    v = 0u - v;
  }
  n += digits(v, 1, out + n);
  out[n] = '\0';
  return n;
}

size_t WSQL_HexText(unsigned value, char* out) {
  static const char kHex[] = "0123456789abcdef";
  char reversed[8];
  size_t n = 0;
  do {
    reversed[n++] = kHex[value & 0xf];
    value >>= 4;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
  return n;
}

size_t WSQL_ScaledText(int value, int scale, char* out) {
  if (scale < 1 || scale > 9) return 0;
  size_t n = 0;
  // The magnitude of any int fits 32 unsigned bits.
  uint32_t v = uint32_t(value);
  if (value < 0) {
    out[n++] = '-';
    v = 0u - v;
  }
  // The digits of the magnitude, at least one before the point, written
  // from the last: the point goes in after scale of them, so that no
  // division by the power of ten is needed.
  const size_t count = digitCount(v);
  const size_t width = count > (size_t)scale ? count : (size_t)scale + 1;
  char* const first = out + n;
  char* p = first + width + 1;
  *p = '\0';
  for (int k = 0; k < scale; ++k) {
    *--p = char('0' + v % 10u);
    v /= 10u;
  }
  *--p = '.';
  while (p > first) {
    *--p = char('0' + v % 10u);
    v /= 10u;
  }
  return n + width + 1;
}
