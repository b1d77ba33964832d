// The gateway's wall clock. Everything that stamps or names things with the
// current date and time reads it here, so that tests can fix the time.
#pragma once

#include <ctime>

typedef time_t (*WSQL_ClockSource)(void);

extern "C" {
// Seconds since the epoch from the current clock source.
time_t WSQL_CurrentTime(void);
// Replaces the clock source (null restores the system clock). Meant for
// tests; safe to call while other threads read the clock.
void WSQL_SetClockSource(WSQL_ClockSource source);
}
