/*
 * Converts text to a bounded integer in three steps: trim the blanks, check each remaining
 * character, then let strtoll convert a bounded copy.
 */
#include "platform/parse_number.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/status.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDigitOf(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  if (base == 16) return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return false;
}

}  // namespace

extern "C" int XSP_ParseInteger(const char* text, int64_t min, int64_t max, int hexOk, int64_t* out) {
  if (!text || !out || min > max) return kStatusBadParameter;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* end = p + strlen(p);
  while (end > p && IsBlank(end[-1])) --end;

  const char* digits = p;
  if (digits < end && (*digits == '+' || *digits == '-')) ++digits;
  int base = 10;
  // More than two characters must remain, so a bare "0x" stays base 10 and is refused at its x.
  // The sign was stepped over first, so "-0x1F" also matches and gives -31.
  if (hexOk && end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  if (digits == end) return kStatusBadParameter;
  for (const char* d = digits; d < end; ++d) {
    if (!IsDigitOf(*d, base)) return kStatusBadParameter;
  }

  // strtoll does the arithmetic and the overflow check; everything it might
  // accept beyond the checked characters (blanks, a second sign) was
  // refused above.
  char buffer[96];
  // Counted from p, not digits: the copy keeps the sign and any "0x", which strtoll reads itself
  // in base 16.
  size_t length = size_t(end - p);
  if (length >= sizeof buffer) return kStatusBadParameter;  // more digits than any int64 has
  memcpy(buffer, p, length);
  buffer[length] = '\0';
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* stop = nullptr;
  long long v = strtoll(buffer, &stop, base);
  if (errno == ERANGE || stop != buffer + length) return kStatusBadParameter;
  if (v < min || v > max) return kStatusBadParameter;
  *out = v;
  return 0;
}
