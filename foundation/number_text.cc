#include "foundation/number_text.h"

namespace {

// Writes the digits of v (most significant first), at least minDigits of
// them, zero-padded; returns the count.
size_t digits(unsigned long long v, size_t minDigits, char* out) {
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < minDigits) reversed[n++] = '0';
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

size_t WSQL_DecimalText(int value, char* out) {
  size_t n = 0;
  long long v = value;
  if (v < 0) {
    out[n++] = '-';
    v = -v;
  }
  n += digits((unsigned long long)v, 1, out + n);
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
  unsigned long long power = 1;
  for (int i = 0; i < scale; ++i) power *= 10;
  size_t n = 0;
  long long v = value;
  if (v < 0) {
    out[n++] = '-';
    v = -v;
  }
  n += digits((unsigned long long)v / power, 1, out + n);
  out[n++] = '.';
  n += digits((unsigned long long)v % power, (size_t)scale, out + n);
  out[n] = '\0';
  return n;
}
