// Calendar breakdown of a time value, in local time.
#pragma once

#include <ctime>

// Fills fields from *when as local time (a thread-safe localtime). When the
// value cannot be converted, fields holds 1 January 1900, 00:00:00.
void WSQL_BreakDownTime(const time_t* when, struct tm* fields);
