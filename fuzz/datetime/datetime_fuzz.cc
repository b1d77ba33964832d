// Date/time variables on arbitrary text: parsing stays inside the text,
// and inserting the date never writes more than the template's length,
// also with parms that do not belong to the template.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/time/clock.h"
#include "foundation/time/timestamp.h"

namespace {
time_t fixedClock() { return 1173469598; }  // a fixed moment in March 2007
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WSQL_SetClockSource(fixedClock);
  dateTimeVariableParms foreign;
  if (size >= sizeof foreign) {
    memcpy(&foreign, data, sizeof foreign);
  } else {
    memset(&foreign, 0, sizeof foreign);
  }

  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  size_t length = strlen(text);

  dateTimeVariableParms parms;
  int rc = parseDateTimeVariable(text, &parms);
  if (rc != 0 && rc != 5 && rc != 6) abort();
  if (rc == 5 && parms.start != -1) abort();
  if (rc == 0) {
    if (parms.start < 0 || (size_t)parms.end > length || parms.end <= parms.start) abort();
    if (parms.count < 0 || parms.count > WSQL_MAX_DATETIME_UNITS) abort();
    for (int i = 0; i < parms.count; ++i)
      if (parms.units[i] > WSQL_UNIT_SECOND) abort();
  }

  char* output = static_cast<char*>(malloc(length + 1));
  if (rc == 0 || rc == 5) {
    insertDateTimeValue(text, output, &parms);
    if (strlen(output) > length) abort();
  }
  insertDateTimeValue(text, output, &foreign);
  if (strlen(output) > length) abort();
  // In place as well.
  if (rc == 0) insertDateTimeValue(text, text, &parms);

  free(output);
  free(text);
  return 0;
}
