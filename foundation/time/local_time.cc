/*
 * Converts through localtime_r, with a fixed fallback for null or unconvertible times.
 */
#include "foundation/time/local_time.h"

#include <cstring>

void WSQL_BreakDownTime(const time_t* when, struct tm* fields) {
  if (!when || !localtime_r(when, fields)) {
    memset(fields, 0, sizeof *fields);
    // Days count from 1, so zero is no valid day.
    fields->tm_mday = 1;
  }
}
