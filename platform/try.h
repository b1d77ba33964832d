// Fault frames (TRY1): a piece of work runs inside a frame; anything it
// throws (std::bad_alloc included) ends that piece of work only. The frame
// traces "Abend detected" with what it caught and returns the frame's fault
// result, so no exception ever leaves a module boundary.
#pragma once

#include <exception>
#include <new>
#include <utility>

extern "C" void TRY1_ReportFault(const char* where, const char* what);

template <class Work>
int TRY1_Thread(const char* where, int faultResult, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& e) {
    TRY1_ReportFault(where, e.what());
  } catch (...) {
    TRY1_ReportFault(where, "unknown exception");
  }
  return faultResult;
}

// For work without a result: true when it ran to its end.
template <class Work>
bool TRY1_Run(const char* where, Work&& work) noexcept {
  return TRY1_Thread(where, 8, [&]() -> int {
           std::forward<Work>(work)();
           return 0;
         }) == 0;
}
