#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "catalog/catalog.h"
#include "engine/request.h"
#include "foundation/string_util.h"
#include "foundation/time/event.h"
#include "foundation/xml/xml_document.h"
#include "http/service/query_answer.h"
#include "http/service/service_threads.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/hub_registry.h"
#include "hub/server/gateway.h"
#include "hub/server/gateway_state.h"
#include "hub/server/hub_list_check.h"
#include "hub/subrequest_startup.h"
#include "platform/file_system.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/trace.h"
#include "subrequest/xslt/xslt_transform.h"

namespace {

const WSQL_HostServices* g_hostServices = nullptr;
std::atomic<bool> g_stopping{false};

// Query-string answers asked for as HTML are rendered by the stylesheet
// transform of the meta requests, with its cache and its file rules.
int RenderPage(const char* xml, size_t length, const char* stylesheet, std::string* page) {
  if (length > (size_t)INT32_MAX) return 10;
  WSQL_XSLT transform;
  char* output = nullptr;
  int outputLength = 0;
  int rc = transform.transformObject(xml, (int)length, stylesheet, &output, &outputLength);
  if (rc == 0) page->assign(output, (size_t)outputLength);
  WSQL_XSLT::freeOutput(output);
  return rc;
}

bool InStartMode(const WSQL_Anchor* anchor) { return anchor && (anchor->flags & WSQL_ANCHOR_START); }

// Why start-up refused to serve; written by the start-up thread, read by
// the host once xspstart has returned.
xsp::Mutex g_startErrorMutex;
std::string g_startError GUARDED_BY(g_startErrorMutex);

void SetStartError(const std::string& text) {
  xsp::MutexLock guard(&g_startErrorMutex);
  g_startError = text;
}

// Where the catalog looked for attribute files, for the message that it
// found none.
std::string AttributeDirectories() {
  const char* qx = OSL1_GetEnv("QX_ATTRLIB", nullptr);
  if (qx && *qx) return std::string(qx) + " (QX_ATTRLIB)";
  const char* plain = OSL1_GetEnv("ATTRLIB", nullptr);
  if (plain && *plain) return std::string(plain) + " (ATTRLIB)";
  return ". (neither QX_ATTRLIB nor ATTRLIB is set)";
}

// Everything start-up checks before any hub is served: the catalog, the
// hub list file and the hubs it names. "" when the gateway may serve.
std::string CheckAndBuildHubs(WSQL_Anchor* anchor, LinkedList** hubs) {
  *hubs = nullptr;
  if (WSQL_GetCatalog()->NumTables() == 0)
    return "no attribute files were found in " + AttributeDirectories() + ": the catalog is empty";
  std::string error;
  *hubs = WSQL_BuildHubList(anchor, &error);
  if (error.empty()) {
    const std::string listFile = WSQL_HubListFilePath();
    error = xsp_hublist::CheckStartHubs(anchor, *hubs, listFile);
    // Outside "START" mode a missing file means the fallback hub, which
    // nobody configured: say where it came from.
    if (!error.empty() && !InStartMode(anchor) && !xsp_fs::Exists(listFile.c_str()))
      error = "there is no hub list file " + listFile + ", so the fallback hub is served, but " + error;
  }
  if (!error.empty() && *hubs) {
    while (WSQL_Hub* hub = static_cast<WSQL_Hub*>((*hubs)->RemoveFirst())) delete hub;
    delete *hubs;
    *hubs = nullptr;
  }
  return error;
}


const char* FirstParm(const WSQL_Anchor* anchor) {
  if (!anchor || anchor->parmCount == 0 || !anchor->parm) return nullptr;
  return anchor->parm[0];
}

}  // namespace

xsp::Mutex gHubLifecycleMutex;

extern "C" void WSQL_SetHostServices(const WSQL_HostServices* services) { g_hostServices = services; }

void WSQL_ClearGatewayStop() { g_stopping.store(false); }

extern "C" int WSQL_GatewayStopping(void) { return g_stopping.load() ? 1 : 0; }

extern "C" const char* WSQL_GatewayStartError(void) {
  // The text stays put until the next start-up, which the host does not
  // run while it still reads this one.
  xsp::MutexLock guard(&g_startErrorMutex);
  return g_startError.c_str();
}

extern "C" int xspstart(WSQL_Anchor* anchor) {
  TRC_FUNC();
  const char* parm = FirstParm(anchor);
  if (!parm || WSQL_CaseCompare(parm, "test") == 0) {
    startServer(anchor);
    return 0;
  }
  if (WSQL_CaseCompare(parm, "START") == 0) {
    if (!g_hostServices || !g_hostServices->lookupLocalHub ||
        g_hostServices->lookupLocalHub(anchor, &anchor->hostHandle, &anchor->localHub) != 0)
      return 0;
    anchor->flags |= WSQL_ANCHOR_START;
    if (g_hostServices->keywordEquals) {
      if (g_hostServices->keywordEquals("VALIDATE", "YES"))
        anchor->flags |= WSQL_ANCHOR_VALIDATE;
      else if (g_hostServices->keywordEquals("VALIDATE", "NO"))
        anchor->flags &= ~WSQL_ANCHOR_VALIDATE;
    }
    plxEventInit(&anchor->event);
    startServer(anchor);
    return 0;
  }
  TRC_PRINTF(TRC_ERROR, "*** Error *** Unsupported parm '%s'", parm);
  return 0;
}

extern "C" int xspstop(WSQL_Anchor* anchor) {
  stopServer(anchor);
  if (InStartMode(anchor)) plxEventDestroy(&anchor->event);
  return 0;
}

extern "C" int startServer(void* arg) {
  TRC_FUNC();
  WSQL_Anchor* anchor = static_cast<WSQL_Anchor*>(arg);
  WSQL_ClearGatewayStop();
  WSQL_SetServiceStoppingPredicate(WSQL_GatewayStopping);
  WSQL_SetFileDirectory(OSL1_GetEnv("XSP_DIRECTORY", xsp_defaults::kFileDirectory));
  gAnchor = anchor;

  SetStartError(std::string());
  XSP_XML::initializeXML();
  WSQL_XSLT::initOnce();
  WSQL_SetPageRenderer(RenderPage);
  WSQL_InstallHubCacheLogic();
  WSQL_Request::initialize();
  // The warehouse export's header file is written here, once per start,
  // not by the first export.
  if (WSQL_RunSubRequestStartup() != 0) TRC_PRINTF(TRC_ERROR, "The sub-request methods could not be set up");

  // Nothing is served unless everything can be: a refusal names what is
  // wrong and where, and no hub thread starts.
  LinkedList* hubs = nullptr;
  std::string refusal = CheckAndBuildHubs(anchor, &hubs);
  if (!refusal.empty()) {
    TRC_PRINTF(TRC_ERROR, "Error : %s", refusal.c_str());
    SetStartError(refusal);
  } else if (!hubs) {
    TRC_PRINTF(TRC_ERROR, "Error : No hub list");
  } else {
    // The list goes out whole: the stop thread and request threads only
    // ever see a complete list.
    if (WSQL_PublishHubList(hubs) != kStatusOk) TRC_PRINTF(TRC_ERROR, "Error : the hub list has no room for every hub");
    if (!g_stopping.load()) WSQL_HSV_StartServers();
    int seen = 0;
    {
      LinkedListIter it(WSQL_HubList());
      while (WSQL_Hub* hub = static_cast<WSQL_Hub*>(it.Next())) {
        ++seen;
        TRC_PRINTF(TRC_DETAIL, "Waiting for hub %.255s %.255s termination.", hub->getAliasName(),
                   hub->getRVNName());
        bool started;
        {
          // A hub added at run time gets its thread under this lock.
          xsp::MutexLock guard(&gHubLifecycleMutex);
          started = hub->hasThread();
        }
        if (started) pthread_join(*hub->getThreadID(), nullptr);
        hub->setHasThread(false);
        // Only a hub thread that ends without a stop is an error.
        if (WSQL_GatewayStopping())
          TRC_PRINTF(TRC_FLOW, "Thread for hub %s %s has terminated.", hub->getAliasName(), hub->getRVNName());
        else
          TRC_PRINTF(TRC_ERROR, "Thread for hub %s %s has terminated.", hub->getAliasName(), hub->getRVNName());
        it.Remove();
        WSQL_RetireHub(hub);
      }
    }
    if (seen == 0) TRC_PRINTF(TRC_ERROR, "Error : No hubs on hub list");
    xsp::MutexLock guard(&gHubLifecycleMutex);
    WSQL_DestroyRetiredHubs();
  }
  TRC_PRINTF(TRC_FLOW, "main thread is terminating");
  if (InStartMode(anchor)) {
    xsp::MutexLock hold(&anchor->event.mutex);
    plxPostEventLocked(&anchor->event, 1);
  } else {
    OSL1_Sleep(5);
  }
  return 0;
}

extern "C" int stopServer(void* arg) {
  TRC_FUNC();
  WSQL_Anchor* anchor = static_cast<WSQL_Anchor*>(arg);
  g_stopping.store(true);
  WSQL_Request::terminate();
  {
    // Hubs are destroyed by the start-up thread under this lock, so none
    // goes away while the stop walk looks at it.
    xsp::MutexLock guard(&gHubLifecycleMutex);
    WSQL_HSV_StopServer();
  }
  if (InStartMode(anchor)) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 120;
    uint32_t value = 0;
    int rc = plxTimedWaitForEvent(&anchor->event, &value, &deadline);
    TRC_PRINTF(TRC_FLOW, "Wait Complete for Server main thread rc = %d", rc);
  }
  return 0;
}
