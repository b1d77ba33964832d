#include "hub/subrequest_startup.h"

#include <atomic>

namespace {
// Installed when the gateway library is loaded, read by start-up.
std::atomic<WSQL_SubRequestStartup> gStartup{nullptr};
}  // namespace

void WSQL_SetSubRequestStartup(WSQL_SubRequestStartup startup) { gStartup.store(startup); }

int WSQL_RunSubRequestStartup() {
  WSQL_SubRequestStartup startup = gStartup.load();
  return startup ? startup() : 0;
}
