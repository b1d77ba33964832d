/*
 * Traces a caught fault whatever the mask, with "?" for nulls.
 */
#include "platform/try.h"

#include "platform/trace.h"

extern "C" void TRY1_ReportFault(const char* where, const char* what) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ALWAYS, "Abend detected in %s: %s", where ? where : "?", what ? what : "?");
}
