// Readiness: whether every hub of the hub list answers a trivial query
// within a deadline (XSP_READY_DEADLINE_MS, default 2000, 10 to 60000).
#pragma once

#include <string>
#include <vector>

struct WSQL_HubProbe {
  std::string alias;
  bool up = false;
  std::string why;  // when not up: "no answer in time" or the status
};

// Probes every hub of the hub list at once and waits for them up to the
// deadline. A hub whose previous probe is still running is not probed
// again: that probe is waited for, so a hub that hangs holds at most one
// thread. Hubs in list order.
std::vector<WSQL_HubProbe> WSQL_ProbeHubs();
// The deadline in milliseconds.
int WSQL_ReadyDeadlineMs();
