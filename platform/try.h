// Fault frames (TRY1): a piece of work runs inside a frame; anything it
// throws (std::bad_alloc included) ends that piece of work only. The frame
// traces "Abend detected" with what it caught, so no exception ever leaves a
// module boundary.
//
// A fault is told apart from the work's own results by a flag, never by the
// value: TRY1_Frame answers the work's result and whether it faulted, and
// TRY1_Thread folds a fault into the caller's fault result for callers to
// which a fault and that result mean the same.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "platform/status.h"

extern "C" void TRY1_ReportFault(const char* where, const char* what);

struct TRY1_Outcome {
  int result;    // the work's result; kStatusFault after a fault
  bool faulted;  // the work ended by a fault and returned nothing
};

template <class Work>
TRY1_Outcome TRY1_Frame(const char* where, Work&& work) noexcept {
  try {
    TRY1_Outcome outcome{kStatusOk, false};
    outcome.result = std::forward<Work>(work)();
    return outcome;
  } catch (const std::exception& e) {
    TRY1_ReportFault(where, e.what());
  } catch (...) {
    TRY1_ReportFault(where, "unknown exception");
  }
  return {kStatusFault, true};
}

template <class Work>
int TRY1_Thread(const char* where, int faultResult, Work&& work) noexcept {
  TRY1_Outcome outcome = TRY1_Frame(where, std::forward<Work>(work));
  return outcome.faulted ? faultResult : outcome.result;
}

// For work without a result: true when it ran to its end.
template <class Work>
bool TRY1_Run(const char* where, Work&& work) noexcept {
  return !TRY1_Frame(where, [&]() -> int {
            std::forward<Work>(work)();
            return kStatusOk;
          }).faulted;
}
