#include "foundation/time/timestamp.h"

#include <cstdio>
#include <ctime>

#include "foundation/time/clock.h"
#include "foundation/time/local_time.h"
#include "platform/trace.h"

extern "C" void genTimeStamp(char* output) {
  TRC_FUNC();
  if (!output) return;
  time_t now = WSQL_CurrentTime();
  struct tm fields;
  WSQL_BreakDownTime(&now, &fields);
  // The fields are bounded by the calendar, but the year is not: keep the
  // stamp at its 16 characters whatever the year.
  int century = (fields.tm_year / 100) % 10;
  int year = fields.tm_year % 100;
  if (century < 0) century = 0;
  if (year < 0) year = 0;
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%1d%02d%02d%02d%02d%02d%02d000", century, year, fields.tm_mon + 1,
           fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  for (int i = 0; i < WSQL_TIMESTAMP_LENGTH; ++i) output[i] = stamp[i];
  output[WSQL_TIMESTAMP_LENGTH] = '\0';
  TRC_PRINTF(TRC_DETAIL, "Time stamp %s", output);
}
