// A deterministic sample enterprise for a hub database: the hub node and
// seven managed systems on node lists ("*ALL_RVN", "*HUB", "*LINUX_SYSTEM",
// "*DB_SERVERS"), their node status and applications, situations with
// templates, managed objects, access lists and links, situation status
// history, and agent rows with history every 15 minutes over one simulated
// day (21 December 2026). The same call always writes the same rows.
#pragma once

#include <string>

#include "hubstore/schema.h"
#include "hubstore/store.h"

namespace hubstore {

// Names of the demo enterprise, for tests and tools.
extern const char* const kDemoManagedSystems[];  // null-terminated
extern const char* const kDemoOfflineSystem;     // the one system that is offline

// Fills an empty hub database. Tables or columns the schema lacks are left
// out. kOk, or a status with the SQLite message.
int FillDemo(Connection* c, const Schema& schema, const std::string& hubNode, std::string* error);

}  // namespace hubstore
