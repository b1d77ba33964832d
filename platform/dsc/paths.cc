// Reaching a hub: the lookup of a hub by name, and a path to it from a
// server path text and a logon block, validated against the hub's users
// when the hub validates logons.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hubstore/postgres_store.h"
#include "platform/dsc/client_objects.h"
#include "platform/dsc/client_settings.h"
#include "platform/dsc/client_status.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace {

using dsc::Connection;
using dsc::StoreDirectory;

// Parses the hub name out of a server path text.
bool HubOfPath(const char* serverPath, std::string* hub) {
  std::string p = serverPath;
  const std::string remote = "NCS:{SOCKET=";
  if (p.compare(0, remote.size(), remote) == 0) {
    size_t end = p.find('}', remote.size());
    if (end == std::string::npos || p.find("QX/DS:{", end) == std::string::npos) return false;
    *hub = p.substr(remote.size(), end - remote.size());
    return !hub->empty();
  }
  if (p.compare(0, 7, "QX/DS:{") != 0) return false;
  // A server in the same process: XSP_LOCAL_HUB, or the store's only hub.
  const char* local = OSL1_GetEnv("XSP_LOCAL_HUB", nullptr);
  if (local && *local) {
    *hub = local;
    return true;
  }
  std::vector<std::string> names;
  const std::string& store = StoreDirectory();
  if (hubstore::IsPostgresStore(store)) {
    std::string error;
    if (hubstore::ListPostgresHubs(store, &names, &error) != hubstore::kOk || names.size() != 1) return false;
    *hub = names[0];
    return true;
  }
  if (xsp_fs::Current().ListDirectory(store.c_str(), &names) != 0) return false;
  int found = 0;
  for (const std::string& n : names) {
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 && hubstore::ValidHubName(n.substr(0, n.size() - 3))) {
      *hub = n.substr(0, n.size() - 3);
      ++found;
    }
  }
  return found == 1;
}

std::string Field(const char* f) {
  size_t n = strnlen(f, DSC1_LOGON_FIELD);
  while (n > 0 && f[n - 1] == ' ') --n;
  return std::string(f, n);
}

const DSC1_Logon kDefaultLogon = {{'X', 'S', 'P'}, {}, {}};

}  // namespace

using namespace dsc;

namespace {

// Opens a path with the logon; withStatement allows a log-on that the path's
// first statement confirms (DSC1_CreateStatementPath).
int CreatePath(const char* serverPath, const DSC1_Logon* logon, bool withStatement, DSC1_Handle* path) {
  TRC_FUNC();
  if (path) DSC1_ClearHandle(path);
  if (!serverPath || !logon || !path) return DSC1_BAD_PARAMETER;
  std::string name;
  if (!HubOfPath(serverPath, &name)) {
    TRC_PRINTF(TRC_ERROR, "No hub for server path %s", serverPath);
    return DSC1_BAD_PARAMETER;
  }
  int st = 0;
  std::string error;
  // Taken before the look at the file, so that the look is never thought
  // younger than it is.
  const auto lookedAt = std::chrono::steady_clock::now();
  auto hub = AcquireHub(name, &st, &error);
  if (!hub) {
    TRC_PRINTF(TRC_ERROR, "Hub %s cannot be reached, status %d: %s", name.c_str(), st, error.c_str());
    return st == DSC1_NOT_FOUND ? DSC1_HUB_VANISHED : StatusOf(st);
  }
  // The gateway's own block (by identity, not by content) is trusted; any
  // other logon is checked when the hub validates users.
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  if (logon != DSC1_GetLogonInfo()) {
    std::unique_ptr<Connection> c = hub->Acquire(&st, &error);
    if (!c) {
      NoteHubStatus(*hub, StatusOf(st));
      return StatusOf(st);
    }
    bool ok = false;
    st = hubstore::CheckLogon(c.get(), &hub->logons, Field(logon->userid), Field(logon->password), withStatement,
                              &ok, &unconfirmed);
    hub->Release(std::move(c));
    if (st != hubstore::kOk) {
      NoteHubStatus(*hub, StatusOf(st));
      return StatusOf(st);
    }
    if (!ok) {
      TRC_PRINTF(TRC_FLOW, "Hub %s refused the logon of user %.16s", name.c_str(), Field(logon->userid).c_str());
      return DSC1_LOGON_FAILED;
    }
  }
  auto obj = std::make_shared<PathObj>();
  obj->hub = hub;
  obj->unconfirmed = std::move(unconfirmed);
  if (withStatement && !hub->postgres) {
    // Not shared yet: the lock is uncontended.
    xsp::MutexLock g(&obj->mutex);
    obj->firstStatementLook.made = true;
    obj->firstStatementLook.at = lookedAt;
  }
  Register(obj, DSC1_KIND_PATH, kPathSlots, path);
  return DSC1_OK;
}

}  // namespace

extern "C" {

const DSC1_Logon* DSC1_GetLogonInfo(void) { return &kDefaultLogon; }

int DSC1_LbLookup(uint32_t flags, const char* hubName, long, long, long, long, char* serverName, char* socketAddress,
                  int* count, DSC1_Handle* lookup) {
  TRC_FUNC();
  return TRY1_Thread("DSC1_LbLookup", DSC1_FAULT, [&]() -> int {
    if (lookup) Register(std::make_shared<LookupObj>(), DSC1_KIND_LOOKUP, kLookupSlots, lookup);
    int room = count ? *count : 0;
    if (count) *count = 0;
    if (!hubName || !count || room < 1) return DSC1_BAD_PARAMETER;
    int st = 0;
    std::string error;
    auto hub = AcquireHub(hubName, &st, &error);
    if (!hub) {
      TRC_PRINTF(TRC_FLOW, "Hub %s not found in %s: %s", hubName, hubstore::DescribeStore(StoreDirectory()).c_str(),
                 error.c_str());
      return DSC1_NOT_FOUND;
    }
    if (serverName) snprintf(serverName, DSC1_SERVER_NAME_SIZE, "%s", hub->nodeId.c_str());
    if (socketAddress) snprintf(socketAddress, DSC1_SOCKET_ADDRESS_SIZE, "%s", hub->name.c_str());
    *count = 1;
    (void)flags;
    return DSC1_OK;
  });
}

int DSC1_DestroyLbLookup(DSC1_Handle* lookup) {
  return TRY1_Thread("DSC1_DestroyLbLookup", DSC1_FAULT, [&]() -> int {
    if (!Find<LookupObj>(lookup, DSC1_KIND_LOOKUP)) return DSC1_DEAD_HANDLE;
    Unregister(lookup->object);
    return DSC1_OK;
  });
}

int DSC1_CreatePath(const char* serverPath, const DSC1_Logon* logon, DSC1_Handle* path) {
  return TRY1_Thread("DSC1_CreatePath", DSC1_FAULT, [&]() -> int { return CreatePath(serverPath, logon, false, path); });
}

int DSC1_CreateStatementPath(const char* serverPath, const DSC1_Logon* logon, DSC1_Handle* path) {
  return TRY1_Thread("DSC1_CreateStatementPath", DSC1_FAULT,
                     [&]() -> int { return CreatePath(serverPath, logon, true, path); });
}

}  // extern "C"
