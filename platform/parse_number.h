// The one reader for integers that come from outside: request elements,
// query items, settings, command-line options and stored files. Every such
// number is read with a range, so that a value that does not fit is refused
// instead of wrapping or being cut (atoi and a cast do both silently).
#pragma once

#include <cstdint>

extern "C" {
// Reads text as one integer in [min, max]. Surrounding blanks (space, tab,
// CR, LF) are allowed, as element text often carries them; an optional sign
// and then digits of base 10, or of base 16 after "0x" when hexOk is set,
// must make up the rest. Returns 0 and stores the value, or 6 for no text,
// a stray character or a value outside the range (out is left as it was).
int XSP_ParseInteger(const char* text, int64_t min, int64_t max, int hexOk, int64_t* out);
}

// The same for an int-sized destination.
inline int XSP_ParseInt(const char* text, int min, int max, int* out) {
  int64_t v = 0;
  int rc = XSP_ParseInteger(text, min, max, 0, &v);
  if (rc == 0) *out = int(v);
  return rc;
}
