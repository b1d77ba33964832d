#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/response_buffer.h"
#include "http/service/service_threads.h"
#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "hub/server/hub_list_edit.h"
#include "platform/osl.h"
#include "platform/trace.h"

namespace {

// Rewrites of the hub list file from concurrent administrative requests
// are serialised: each one reads the file the previous one saved.
std::mutex g_hubFileMutex;

bool InStartMode(const WSQL_Anchor* anchor) { return anchor && (anchor->flags & WSQL_ANCHOR_START); }

std::string PathIn(const char* directory, const char* name) {
  std::string path = directory ? directory : WSQL_GetFileDirectory();
  path += "/";
  path += name;
  return path;
}

const char* HubFileName() { return OSL1_GetEnv("XSP_HUB_FILE", "xspxhubs.xml"); }

// The value of the first element named name inside the fragment, or null
// when it is missing or empty.
const char* FragmentValue(XSP_XML* fragment, const char* name) {
  char* value = nullptr;
  if (fragment->getElementValue(name, &value) != 0) return nullptr;
  return value;
}

// The non-empty values of the direct User children of the element named
// listName inside the fragment; null when it has none.
LinkedList* ReadUserList(XSP_XML* fragment, const char* listName, const char* traceFormat) {
  TRC_FUNC();
  if (fragment->testElement(listName) != 0) return nullptr;
  XSP_DOMNode* list = fragment->getCurrentNode();
  int count = 0;
  if (fragment->getArrayImmediate("User", &count, list) != 0 || count == 0) return nullptr;
  LinkedList* users = new LinkedList(nullptr, nullptr);
  do {
    char* value = nullptr;
    int length = 0;
    if (fragment->getNodeValue(&value, &length) == 0 && length > 0) {
      char* copy = WSQL_Strdup(value, (size_t)length);
      if (!copy) continue;
      users->AppendEntry(copy);
      TRC_PRINTF(TRC_FLOW, traceFormat, copy);
    }
  } while (fragment->nextNode() == 0);
  if (users->NumEntries() == 0) {
    delete users;
    return nullptr;
  }
  return users;
}

}  // namespace

extern "C" FILE* WSQL_open_file(const char* name, const char* directory, const char* mode) {
  TRC_FUNC();
  std::string path = PathIn(directory, name);
  if (path.size() > 1023) path.resize(1023);
  TRC_PRINTF(TRC_DETAIL, "Using %s as path to hubs file", path.c_str());
  bool reading = mode && strcmp(mode, "read") == 0;
  FILE* f = fopen(path.c_str(), reading ? "r" : "w");
  if (!f) {
    int error = errno;
    if (InStartMode(gAnchor) && strcmp(name, "xspxhubs.xml") == 0 && error == ENOENT)
      TRC_PRINTF(TRC_DETAIL, "Unable to open %s, errno=%d (ENOENT)", path.c_str(), error);
    else
      TRC_PRINTF(TRC_ERROR, "Unable to open %s, errno=%d", path.c_str(), error);
  }
  return f;
}

extern "C" LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file) {
  TRC_FUNC();
  WSQL_ResponseBuffer text(0);
  char piece[1024];
  size_t n;
  while ((n = fread(piece, 1, 1023, file)) > 0) {
    if (text.append(piece, n) != 0) return nullptr;
  }
  XSP_XML document;
  if (document.parseMessage(text.getBuffer() ? text.getBuffer() : "", text.getLength()) != 0) {
    TRC_PRINTF(TRC_ERROR, "Hub list file: %s", document.getParseError() ? document.getParseError() : "parse error");
    return nullptr;
  }
  int count = 0;
  if (document.getArray("HUB", &count) != 0 || count == 0) return nullptr;

  LinkedList* hubs = nullptr;
  do {
    XSP_XML* fragment = document.createFragment(document.getCurrentNode());
    if (!fragment) break;
    const char* alias = FragmentValue(fragment, "Alias");
    const char* rvnName = alias ? FragmentValue(fragment, "RVN_Name") : nullptr;
    if (!alias || !rvnName) break;
    const char* serviceName = FragmentValue(fragment, "Service_Name");
    if (!serviceName) serviceName = "";
    if (WSQL_CaseCompare(alias, "soap") == 0) {
      if (anchor) anchor->flags |= WSQL_ANCHOR_SOAP_HUB;
      serviceName = "soap";
    }
    WSQL_Hub* hub = new WSQL_Hub(rvnName, serviceName, alias, nullptr);
    if (!hubs) hubs = WSQL_NewHubList();
    hubs->AppendEntry(hub);
    if (fragment->testElement("Access") == 0) {
      if (LinkedList* users = ReadUserList(fragment, "Query", "Added \"%s\" to Query list"))
        hub->setQueryUserList(users);
      if (LinkedList* users = ReadUserList(fragment, "Update", "Added \"%s\" to Update list"))
        hub->setUpdateUserList(users);
    }
  } while (document.nextNode() == 0);
  return hubs;
}

extern "C" LinkedList* WSQL_build_hub_list(void* arg) {
  TRC_FUNC();
  WSQL_Anchor* anchor = static_cast<WSQL_Anchor*>(arg);
  LinkedList* hubs = nullptr;
  if (FILE* f = WSQL_open_file(HubFileName(), nullptr, "read")) {
    hubs = WSQL_process_hub_file(anchor, f);
    fclose(f);
  }
  if (InStartMode(anchor) && !(anchor->flags & WSQL_ANCHOR_SOAP_HUB) && anchor->localHub) {
    const char* rvn = WSQL_LocalHubRVNName(anchor->localHub);
    const char* node = WSQL_LocalHubNodeName(anchor->localHub);
    TRC_PRINTF(TRC_FLOW, "Web service for Local RVN_Name=%s Service_Name=soap Alias_Name=%s", rvn, node);
    WSQL_Hub* hub = new WSQL_Hub(rvn, "soap", node, nullptr);
    hub->setServerPath(rvn, node);
    if (!hubs) hubs = WSQL_NewHubList();
    hubs->AppendEntry(hub);
  }
  if (hubs) return hubs;
  if (!anchor || InStartMode(anchor)) return nullptr;

  std::string rvnName = "ip:quorin";
  std::string parent = std::string(WSQL_GetFileDirectory()) + "/..";
  if (FILE* sites = WSQL_open_file(OSL1_GetEnv("NCX_GLBSITES", "./glb_site.txt"), parent.c_str(), "read")) {
    char line[1024];
    while (fgets(line, sizeof line, sites)) {
      size_t len = strlen(line);
      if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
      if (len > 0) {
        rvnName = line;
        break;
      }
    }
    fclose(sites);
  }
  const char* task = OSL1_GetEnv("XSP_TASK_NAME", "websql");
  hubs = WSQL_NewHubList();
  hubs->AppendEntry(new WSQL_Hub(rvnName.c_str(), task, task, nullptr));
  return hubs;
}

extern "C" int WSQL_Backup_and_Save(const char* file, const char* backup, const char* temp) {
  TRC_FUNC();
  std::string filePath = PathIn(nullptr, file);
  std::string backupPath = PathIn(nullptr, backup);
  std::string tempPath = PathIn(nullptr, temp);
  remove(backupPath.c_str());
  int rc = rename(filePath.c_str(), backupPath.c_str());
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Error: could not rename %s to %s: RC=%d", filePath.c_str(), backupPath.c_str(), rc);
    return rc;
  }
  rc = rename(tempPath.c_str(), filePath.c_str());
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Error: could not rename %s to %s: RC=%d", tempPath.c_str(), filePath.c_str(), rc);
    return rc;
  }
  xsp_hubfile::SyncDirectory(WSQL_GetFileDirectory());
  return 0;
}

namespace {

// Opens the hub list file and its temporary file, runs copy, syncs the
// temporary file and puts it in place. failResult when either file cannot
// be opened (the file is left unchanged).
template <class Copy>
int RewriteHubFile(int failResult, Copy copy) {
  std::lock_guard<std::mutex> guard(g_hubFileMutex);
  const char* name = HubFileName();
  std::string temp = std::string("_") + name;
  std::string backup = temp + "~";
  FILE* in = WSQL_open_file(name, nullptr, "read");
  FILE* out = in ? WSQL_open_file(temp.c_str(), nullptr, "write") : nullptr;
  if (!in || !out) {
    if (in) fclose(in);
    if (out) fclose(out);
    return failResult;
  }
  copy(in, out);
  int syncError = xsp_hubfile::SyncStream(out);
  fclose(in);
  if (fclose(out) != 0 && syncError == 0) syncError = errno ? errno : EIO;
  if (syncError != 0) {
    // The old file stays: a half-written temporary file never replaces it.
    remove(PathIn(nullptr, temp.c_str()).c_str());
    return syncError;
  }
  return WSQL_Backup_and_Save(name, backup.c_str(), temp.c_str());
}

}  // namespace

extern "C" int WSQL_Add_New_Hub(const char* rvnName, const char* serviceName, const char* aliasName,
                                const char* suffix) {
  TRC_FUNC();
  WSQL_Hub* hub = new WSQL_Hub(rvnName, serviceName, aliasName, suffix);
  int rc = pthread_create(hub->getThreadID(), nullptr, WSQL_HSV_StartServer, hub);
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
    delete hub;
    return rc;
  }
  hub->setHasThread(true);
  WSQL_AppendHub(hub);
  return RewriteHubFile(0, [&](FILE* in, FILE* out) {
    xsp_hubfile::CopyWithNewHub(in, out, rvnName, suffix, serviceName, aliasName);
  });
}

extern "C" int WSQL_Remove_Hubs(const char* list) {
  TRC_FUNC();
  return RewriteHubFile(-1, [&](FILE* in, FILE* out) { xsp_hubfile::CopyWithoutHubs(in, out, list); });
}
