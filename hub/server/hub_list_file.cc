#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/response_buffer.h"
#include "http/service/service_threads.h"
#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "hub/server/gateway_state.h"
#include "hub/server/hub_list_check.h"
#include "hub/server/hub_list_edit.h"
#include "platform/file_system.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/setting_defaults.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// Rewrites of the hub list file from concurrent administrative requests
// are serialised: each one reads the file the previous one saved.
xsp::Mutex g_hubFileMutex ACQUIRED_BEFORE(gHubLifecycleMutex);

bool InStartMode(const WSQL_Anchor* anchor) { return anchor && (anchor->flags & WSQL_ANCHOR_START); }

std::string PathIn(const char* directory, const char* name) {
  std::string path = directory ? directory : WSQL_GetFileDirectory();
  path += "/";
  path += name;
  return path;
}

const char* HubFileName() { return OSL1_GetEnv("XSP_HUB_FILE", xsp_defaults::kHubFile); }

// The value of the first element named name inside the fragment, or null
// when it is missing or empty.
const char* FragmentValue(XSP_XML* fragment, const char* name) {
  char* value = nullptr;
  if (fragment->getElementValue(name, &value) != 0) return nullptr;
  return value;
}

// The non-empty values of the direct User children of the element named
// listName inside the fragment; null when it has none, and null with
// *full set when the list has no room for them all (an access list is
// never kept cut short).
LinkedList* ReadUserList(XSP_XML* fragment, const char* listName, const char* traceFormat, bool* full) {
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
      if (users->AppendEntry(copy) != kStatusOk) {
        free(copy);
        *full = true;
        break;
      }
      TRC_PRINTF(TRC_FLOW, traceFormat, copy);
    }
  } while (fragment->nextNode() == 0);
  if (*full || users->NumEntries() == 0) {
    while (void* user = users->RemoveFirst()) free(user);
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
  FILE* f = xsp_fs::OpenStream(path.c_str(), reading ? "r" : "w");
  if (!f) {
    int error = errno;
    if (InStartMode(gAnchor) && strcmp(name, "xspxhubs.xml") == 0 && error == ENOENT)
      TRC_PRINTF(TRC_DETAIL, "Unable to open %s, errno=%d (ENOENT)", path.c_str(), error);
    else
      TRC_PRINTF(TRC_ERROR, "Unable to open %s, errno=%d", path.c_str(), error);
    // Callers tell a missing file from one they may not read.
    errno = error;
  }
  return f;
}

namespace {

void DestroyHubs(LinkedList* hubs) {
  if (!hubs) return;
  while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(hubs->RemoveFirst())) delete hub;
  delete hubs;
}

// The hubs of an open hub list file, in file order. With error given, a
// file that cannot be served as written (not XML, or a HUB without Alias
// or RVN_Name) answers null and the reason; without it, the hubs before
// the first incomplete HUB are returned and a parse error gives null.
LinkedList* ReadHubs(WSQL_Anchor* anchor, FILE* file, std::string* error) {
  TRC_FUNC();
  WSQL_ResponseBuffer text(0);
  char piece[1024];
  size_t n;
  while ((n = fread(piece, 1, 1023, file)) > 0) {
    if (text.append(piece, n) != 0) {
      if (error) *error = "out of memory reading it";
      return nullptr;
    }
  }
  XSP_XML document;
  // The file is the operator's own: a document type declaration may stand
  // in it, as long as it declares no entity.
  if (document.parseStoredFile(text.getBuffer() ? text.getBuffer() : "", text.getLength()) != 0) {
    const char* reason = document.getParseError() ? document.getParseError() : "parse error";
    TRC_PRINTF(TRC_ERROR, "Hub list file: %s", reason);
    if (error) {
      // Parse errors read "line:column: reason".
      unsigned long line = 0, column = 0;
      int consumed = 0;
      if (sscanf(reason, "%lu:%lu: %n", &line, &column, &consumed) == 2 && consumed > 0)
        *error = "it is not well-formed XML at line " + std::to_string(line) + ", column " + std::to_string(column) +
                 ": " + (reason + consumed);
      else
        *error = std::string("it is not well-formed XML: ") + reason;
      while (!error->empty() && error->back() == '\n') error->pop_back();
    }
    return nullptr;
  }
  int count = 0;
  if (document.getArray("HUB", &count) != 0 || count == 0) return nullptr;

  LinkedList* hubs = nullptr;
  int position = 0;
  do {
    ++position;
    XSP_XML* fragment = document.createFragment(document.getCurrentNode());
    if (!fragment) break;
    const char* alias = FragmentValue(fragment, "Alias");
    const char* rvnName = FragmentValue(fragment, "RVN_Name");
    if (!alias || !rvnName) {
      if (error) {
        *error = "HUB number " + std::to_string(position) + " has no " + (!alias ? "Alias" : "RVN_Name");
        DestroyHubs(hubs);
        return nullptr;
      }
      break;
    }
    const char* serviceName = FragmentValue(fragment, "Service_Name");
    if (!serviceName) serviceName = "";
    if (WSQL_CaseCompare(alias, "soap") == 0) {
      if (anchor) anchor->flags |= WSQL_ANCHOR_SOAP_HUB;
      serviceName = "soap";
    }
    WSQL_Hub* hub = new WSQL_Hub(rvnName, serviceName, alias, nullptr);
    if (!hubs) hubs = WSQL_NewHubList();
    if (hubs->AppendEntry(hub) != kStatusOk) {
      delete hub;
      if (error) {
        *error = "it lists more than " + std::to_string(LinkedList::kMaxEntries) + " hubs";
        DestroyHubs(hubs);
        return nullptr;
      }
      break;
    }
    if (fragment->testElement("Access") == 0) {
      bool full = false;
      if (LinkedList* users = ReadUserList(fragment, "Query", "Added \"%s\" to Query list", &full))
        hub->setQueryUserList(users);
      if (!full)
        if (LinkedList* users = ReadUserList(fragment, "Update", "Added \"%s\" to Update list", &full))
          hub->setUpdateUserList(users);
      if (full) {
        // A hub whose access list cannot be held whole is not served.
        hubs->RemoveEntry(hub);
        delete hub;
        if (error) {
          *error = "HUB number " + std::to_string(position) + " has more than " +
                   std::to_string(LinkedList::kMaxEntries) + " users on an access list";
          DestroyHubs(hubs);
          return nullptr;
        }
        break;
      }
    }
  } while (document.nextNode() == 0);
  return hubs;
}

}  // namespace

std::string WSQL_HubListFilePath() { return PathIn(nullptr, HubFileName()); }

extern "C" LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file) {
  return ReadHubs(anchor, file, nullptr);
}

LinkedList* WSQL_BuildHubList(WSQL_Anchor* anchor, std::string* error) {
  TRC_FUNC();
  error->clear();
  LinkedList* hubs = nullptr;
  if (FILE* f = WSQL_open_file(HubFileName(), nullptr, "read")) {
    hubs = ReadHubs(anchor, f, error);
    fclose(f);
  } else if (errno != ENOENT) {
    *error = "the hub list file " + WSQL_HubListFilePath() + " cannot be read: " + strerror(errno);
  }
  if (!error->empty()) {
    if (error->compare(0, 4, "the ") != 0) *error = "the hub list file " + WSQL_HubListFilePath() + ": " + *error;
    DestroyHubs(hubs);
    return nullptr;
  }
  if (InStartMode(anchor) && !(anchor->flags & WSQL_ANCHOR_SOAP_HUB) && anchor->localHub) {
    const char* rvn = WSQL_LocalHubRVNName(anchor->localHub);
    const char* node = WSQL_LocalHubNodeName(anchor->localHub);
    TRC_PRINTF(TRC_FLOW, "Web service for Local RVN_Name=%s Service_Name=soap Alias_Name=%s", rvn, node);
    WSQL_Hub* hub = new WSQL_Hub(rvn, "soap", node, nullptr);
    hub->lockAndSetServerPath(rvn, node);
    if (!hubs) hubs = WSQL_NewHubList();
    // The local hub comes first, so that it is registered first and
    // answers the paths that name no service.
    if (hubs->AddEntry(hub) != kStatusOk) {
      delete hub;
      *error = "the hub list file " + WSQL_HubListFilePath() + " leaves no room for the local hub";
      DestroyHubs(hubs);
      return nullptr;
    }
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
  auto* fallback = new WSQL_Hub(rvnName.c_str(), task, task, nullptr);
  if (hubs->AppendEntry(fallback) != kStatusOk) {
    delete fallback;
    delete hubs;
    return nullptr;
  }
  return hubs;
}

extern "C" LinkedList* WSQL_build_hub_list(void* arg) {
  TRC_FUNC();
  std::string error;
  LinkedList* hubs = WSQL_BuildHubList(static_cast<WSQL_Anchor*>(arg), &error);
  if (!error.empty()) TRC_PRINTF(TRC_ERROR, "%s", error.c_str());
  return hubs;
}

extern "C" int WSQL_Backup_and_Save(const char* file, const char* backup, const char* temp) {
  TRC_FUNC();
  std::string filePath = PathIn(nullptr, file);
  std::string backupPath = PathIn(nullptr, backup);
  std::string tempPath = PathIn(nullptr, temp);
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  // The backup is a second name for the old file, and the new one replaces
  // it in a single rename: the file's name holds the old text or the new
  // one at every moment, whichever step fails.
  fs.Unlink(backupPath.c_str());
  if (fs.Link(filePath.c_str(), backupPath.c_str()) != 0) {
    int error = errno;
    TRC_PRINTF(TRC_ERROR, "Error: could not link %s to %s: errno=%d", filePath.c_str(), backupPath.c_str(), error);
    return kStatusFailed;
  }
  if (fs.Rename(tempPath.c_str(), filePath.c_str()) != 0) {
    int error = errno;
    TRC_PRINTF(TRC_ERROR, "Error: could not rename %s to %s: errno=%d", tempPath.c_str(), filePath.c_str(), error);
    return kStatusFailed;
  }
  if (!xsp_fs::SyncDirectory(WSQL_GetFileDirectory())) {
    int error = errno;
    TRC_PRINTF(TRC_ERROR, "Error: could not sync the directory of %s: errno=%d", filePath.c_str(), error);
  }
  return kStatusOk;
}

namespace {

// The new text of the hub list file: copy run from the open file into
// memory. False when memory runs out.
template <class Copy>
bool MakeNewText(FILE* in, Copy copy, std::string* text) {
  char* made = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&made, &length);
  if (!out) return false;
  copy(in, out);
  bool whole = !ferror(out);
  if (fclose(out) != 0) whole = false;
  if (whole && made) text->assign(made, length);
  free(made);
  return whole;
}

// Writes text to fd, syncs and closes it; false with errno set when any byte,
// the sync or the close fails.
bool WriteSynced(xsp_fs::FileSystem& fs, int fd, const std::string& text) {
  bool written = xsp_fs::WriteAll(fd, text.data(), text.size()) && fs.Fsync(fd) == 0;
  int error = errno;
  if (fs.Close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  errno = error ? error : EIO;
  return written;
}

// Under the file lock: opens the hub list file and its temporary file,
// writes the result of copy to the temporary file, syncs it and puts it in
// place. failResult when either file cannot be opened, kStatusIoError when
// the temporary file cannot be written out whole (the file is left
// unchanged either way), else the result of the renames.
//
// With whenMissing given, a hub list file that does not exist is made from
// that text instead (there is no old file to keep as the backup then).
template <class Copy>
int RewriteHubFileLocked(int failResult, Copy copy, const std::string* whenMissing = nullptr)
    REQUIRES(g_hubFileMutex) {
  TRC_FUNC();
  const char* name = HubFileName();
  std::string temp = std::string("_") + name;
  std::string backup = temp + "~";
  std::string tempPath = PathIn(nullptr, temp.c_str());
  FILE* in = WSQL_open_file(name, nullptr, "read");
  bool creating = false;
  if (!in && errno == ENOENT && whenMissing) {
    in = fmemopen(const_cast<char*>(whenMissing->data()), whenMissing->size(), "r");
    creating = in != nullptr;
  }
  if (!in) return failResult;
  xsp_fs::FileSystem& fs = xsp_fs::Current();
  int out = fs.Open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    int error = errno;
    TRC_PRINTF(TRC_ERROR, "Unable to open %s, errno=%d", tempPath.c_str(), error);
    fclose(in);
    return failResult;
  }
  std::string text;
  bool made = MakeNewText(in, copy, &text);
  fclose(in);
  if (!made) {
    fs.Close(out);
    errno = ENOMEM;
  }
  if (!made || !WriteSynced(fs, out, text)) {
    // The old file stays: a half-written temporary file never replaces it.
    int error = errno;
    TRC_PRINTF(TRC_ERROR, "Error: could not write %s: errno=%d", tempPath.c_str(), error);
    fs.Unlink(tempPath.c_str());
    return kStatusIoError;
  }
  int rc = kStatusOk;
  if (creating) {
    std::string filePath = PathIn(nullptr, name);
    if (fs.Rename(tempPath.c_str(), filePath.c_str()) != 0) {
      int error = errno;
      TRC_PRINTF(TRC_ERROR, "Error: could not rename %s to %s: errno=%d", tempPath.c_str(), filePath.c_str(), error);
      rc = kStatusFailed;
    } else if (!xsp_fs::SyncDirectory(WSQL_GetFileDirectory())) {
      int error = errno;
      TRC_PRINTF(TRC_ERROR, "Error: could not sync the directory of %s: errno=%d", filePath.c_str(), error);
    }
  } else {
    rc = WSQL_Backup_and_Save(name, backup.c_str(), temp.c_str());
  }
  if (rc != kStatusOk) fs.Unlink(tempPath.c_str());
  return rc;
}

// The text of a new hub list file: an ENTERPRISE root with the hubs served
// now, except the local hub (start-up adds that one by itself).
std::string NewHubFileText() {
  std::string text;
  char* made = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&made, &length);
  if (!out) return "<ENTERPRISE>\n</ENTERPRISE>\n";
  fputs("<ENTERPRISE>\n", out);
  if (LinkedList* served = WSQL_HubList()) {
    const WSQL_Hub* local = xsp_hublist::LocalHubOf(gAnchor, served);
    LinkedListIter it(served);
    while (const WSQL_Hub* hub = static_cast<const WSQL_Hub*>(it.Next()))
      if (hub != local)
        xsp_hubfile::WriteHubElement(out, hub->getRVNName(), nullptr, hub->getServiceName(), hub->getAliasName());
  }
  fputs("</ENTERPRISE>\n", out);
  bool whole = !ferror(out);
  if (fclose(out) != 0) whole = false;
  if (whole && made) text.assign(made, length);
  free(made);
  return whole ? text : std::string("<ENTERPRISE>\n</ENTERPRISE>\n");
}

// The hubs of the hub list file as the editors see them, or null without
// a file (or one that holds none).
LinkedList* ListedHubsLocked() REQUIRES(g_hubFileMutex) {
  LinkedList* listed = nullptr;
  if (FILE* f = WSQL_open_file(HubFileName(), nullptr, "read")) {
    listed = ReadHubs(nullptr, f, nullptr);
    fclose(f);
  }
  return listed;
}

// The file's version: "" when it cannot be seen.
std::string HubFileVersionLocked(int64_t* modifiedSeconds) REQUIRES(g_hubFileMutex) {
  struct stat st;
  if (xsp_fs::Current().Stat(WSQL_HubListFilePath().c_str(), &st) != 0) return std::string();
  if (modifiedSeconds) *modifiedSeconds = (int64_t)st.st_mtim.tv_sec;
  return std::to_string((unsigned long long)st.st_ino) + "-" + std::to_string((long long)st.st_mtim.tv_sec) + "." +
         std::to_string((long)st.st_mtim.tv_nsec) + "-" + std::to_string((long long)st.st_size);
}

}  // namespace

namespace {

// Why a new hub cannot join the hubs served and the file, or "": a value
// the file cannot carry or the hub store and HTTP layer cannot use, or an
// alias or service name that a hub served or a hub of the file has. The
// caller holds the file lock, so no other edit runs between this check and
// the append.
std::string RefuseNewHub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix,
                         int* status) REQUIRES(g_hubFileMutex) {
  using namespace xsp_hublist;
  *status = WSQL_ADDHUB_BAD_VALUE;
  if (!ValidHubName(rvnName)) return "the RVN name is not a hub name";
  if (suffix && *suffix && !ValidHubName(suffix)) return "the suffix is not a hub name";
  if (!serviceName || !ValidServiceName(serviceName) || strlen(serviceName) > 255)
    return "the service name takes letters, digits, \"_\" and \"-\" and does not start with \"_\"";
  if (!ValidListValue(aliasName)) return "the alias is empty, too long or holds a line break or markup";
  if (WSQL_CaseCompare(aliasName, "soap") == 0 && WSQL_CaseCompare(serviceName, "soap") != 0)
    return "the alias soap is served under the service name soap only";
  auto clash = [&](const WSQL_Hub* hub) -> std::string {
    if (WSQL_CaseCompare(hub->getAliasName(), aliasName) == 0)
      return std::string("the alias is taken by the hub ") + hub->getRVNName();
    if (WSQL_CaseCompare(hub->getServiceName(), serviceName) == 0)
      return std::string("the service name is taken by the hub ") + hub->getAliasName();
    return std::string();
  };
  *status = WSQL_ADDHUB_DUPLICATE;
  int servedCount = 0;
  if (LinkedList* served = WSQL_HubList()) {
    servedCount = served->NumEntries();
    LinkedListIter it(served);
    while (const WSQL_Hub* hub = static_cast<const WSQL_Hub*>(it.Next())) {
      std::string why = clash(hub);
      if (!why.empty()) return why;
    }
  }
  std::string why;
  int listedCount = 0;
  if (LinkedList* listed = ListedHubsLocked()) {
    listedCount = listed->NumEntries();
    {
      LinkedListIter it(listed);
      while (const WSQL_Hub* hub = static_cast<const WSQL_Hub*>(it.Next()))
        if (why.empty()) why = clash(hub);
    }
    DestroyHubs(listed);
  }
  if (!why.empty()) return why;
  // Each hub served holds a thread and a listener: their number is bounded,
  // also while removed hubs still run until a restart.
  const int most = WSQL_MaxHubs();
  if (servedCount >= most || listedCount >= most) {
    *status = kStatusNoMemory;
    return "the gateway serves or lists as many hubs already as XSP_MAX_HUBS allows (" + std::to_string(most) + ")";
  }
  *status = kStatusOk;
  return std::string();
}

}  // namespace

int WSQL_MaxHubs() {
  TRC_FUNC();
  int most = 64;
  const char* text = OSL1_GetEnv("XSP_MAX_HUBS", nullptr);
  if (text && XSP_ParseInt(text, 1, 4096, &most) != 0) {
    TRC_PRINTF(TRC_ERROR, "XSP_MAX_HUBS '%.32s' is not a number from 1 to 4096; 64 is used", text);
    most = 64;
  }
  return most;
}

extern "C" int WSQL_Add_New_Hub(const char* rvnName, const char* serviceName, const char* aliasName,
                                const char* suffix) {
  return WSQL_AddNewHub(rvnName, serviceName, aliasName, suffix, nullptr);
}

int WSQL_AddNewHub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix,
                   std::string* why) {
  TRC_FUNC();
  if (!serviceName) serviceName = "";
  if (why) why->clear();
  xsp::MutexLock fileLock(&g_hubFileMutex);
  int refused = kStatusOk;
  std::string refusal = RefuseNewHub(rvnName, serviceName, aliasName, suffix, &refused);
  if (!refusal.empty()) {
    TRC_PRINTF(TRC_ERROR, "Hub not added: %s", refusal.c_str());
    if (why) *why = refusal;
    return refused;
  }
  // Taken before the new hub joins the hubs served: the copy below inserts
  // it into this text as it would into the file.
  const std::string whenMissing = NewHubFileText();
  {
    // The hub goes on the list before its thread starts, and both happen
    // under the lifecycle lock: a stop walk (which takes that lock after
    // setting the stopping flag) then either finds the hub with its thread
    // or has not begun, in which case the thread sees the flag. The
    // start-up thread's join reads the thread flag under the same lock.
    xsp::MutexLock lifecycle(&gHubLifecycleMutex);
    if (WSQL_GatewayStopping()) {
      TRC_PRINTF(TRC_ERROR, "Hub not added: the gateway is stopping");
      if (why) *why = "the gateway is stopping";
      return kStatusWrongState;
    }
    WSQL_Hub* hub = new WSQL_Hub(rvnName, serviceName, aliasName, suffix);
    if (WSQL_AppendHub(hub) != kStatusOk) {
      TRC_PRINTF(TRC_ERROR, "Hub not added: the hub list is full");
      if (why) *why = "the hub list is full";
      delete hub;
      return kStatusNoMemory;
    }
    // The thread asks the gateway's stop flag, also when no start-up ran.
    WSQL_SetServiceStoppingPredicate(WSQL_GatewayStopping);
    int rc = pthread_create(hub->getThreadID(), nullptr, WSQL_HSV_StartServer, hub);
    if (rc != 0) {
      // The thread library's error number is traced; the caller sees a
      // status. A request may have found the hub by its alias already, so
      // it is retired rather than deleted.
      TRC_PRINTF(TRC_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
      if (why) *why = "its service thread could not be started";
      WSQL_HubList()->RemoveEntry(hub);
      WSQL_RetireHub(hub);
      return kStatusNoMemory;
    }
    hub->setHasThread(true);
  }
  int rc = RewriteHubFileLocked(
      kStatusOk,
      [&](FILE* in, FILE* out) { xsp_hubfile::CopyWithNewHub(in, out, rvnName, suffix, serviceName, aliasName); },
      &whenMissing);
  if (rc != kStatusOk && why) *why = "the hub list file could not be written (see the trace)";
  return rc;
}

extern "C" int WSQL_Remove_Hubs(const char* list) {
  TRC_FUNC();
  xsp::MutexLock fileLock(&g_hubFileMutex);
  return RewriteHubFileLocked(kStatusFailed, [&](FILE* in, FILE* out) { xsp_hubfile::CopyWithoutHubs(in, out, list); });
}

int WSQL_RemoveListedHubs(const char* list, const std::string& version, bool* changed) {
  TRC_FUNC();
  xsp::MutexLock fileLock(&g_hubFileMutex);
  *changed = HubFileVersionLocked(nullptr) != version;
  if (*changed) {
    TRC_PRINTF(TRC_ERROR, "Hubs not removed: the hub list file changed since the list was shown");
    return kStatusFailed;
  }
  return RewriteHubFileLocked(kStatusFailed, [&](FILE* in, FILE* out) { xsp_hubfile::CopyWithoutHubs(in, out, list); });
}

WSQL_HubFileListing WSQL_ListHubFile() {
  TRC_FUNC();
  WSQL_HubFileListing listing;
  xsp::MutexLock fileLock(&g_hubFileMutex);
  listing.version = HubFileVersionLocked(&listing.modifiedSeconds);
  listing.exists = !listing.version.empty();
  if (LinkedList* listed = ListedHubsLocked()) {
    {
      LinkedListIter it(listed);
      int position = 0;
      while (const WSQL_Hub* hub = static_cast<const WSQL_Hub*>(it.Next())) {
        WSQL_ListedHub entry;
        entry.position = ++position;
        entry.rvnName = hub->getRVNName();
        entry.serviceName = hub->getServiceName();
        entry.alias = hub->getAliasName();
        listing.hubs.push_back(entry);
      }
    }
    DestroyHubs(listed);
  }
  return listing;
}
