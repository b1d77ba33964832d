/*
 * Reads the time through a replaceable function held in an atomic pointer and falls back to time()
 * while that is null.
 */
#include "foundation/time/clock.h"

#include <atomic>

namespace {
std::atomic<WSQL_ClockSource> gClockSource{nullptr};
}

extern "C" time_t WSQL_CurrentTime(void) {
  // Loaded once, so the pointer tested is also the one called when another thread replaces it in
  // between.
  WSQL_ClockSource source = gClockSource.load(std::memory_order_acquire);
  return source ? source() : time(nullptr);
}

extern "C" void WSQL_SetClockSource(WSQL_ClockSource source) {
  gClockSource.store(source, std::memory_order_release);
}
