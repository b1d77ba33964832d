// xspd: the server host. Builds the start record, runs the gateway's start
// entry on a thread of its own and its stop entry when SIGINT or SIGTERM
// arrives. Signals are taken by sigwait on a dedicated thread; no work is
// done in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "build_info.h"
#include "hosts/xspd/options.h"
#include "hosts/xspd/setup.h"
#include "hub/anchor.h"
#include "hub/server/gateway.h"
#include "platform/hsv/hsv1.h"
#include "platform/parse_number.h"
#include "platform/status.h"

namespace {

// Exit codes: 0 a clean stop, 1 the gateway could not start or stop cleanly,
// 2 the command line was not understood.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The local hub served in "START" mode: a national-language capable hub
// of the current level.
constexpr uint32_t kLocalHubVersion = 620;
constexpr uint32_t kLocalHubBuild = 1;

struct LocalHub {
  std::string rvnName, node;
  alignas(8) unsigned char record[WSQL_LHR_SIZE];
} gLocal;

int LookupLocalHub(WSQL_Anchor*, void** hostHandle, const void** localHub) {
  const char* names[] = {gLocal.rvnName.c_str()};
  if (WSQL_BuildLocalHubRecord(gLocal.record, sizeof gLocal.record, kLocalHubVersion, WSQL_LHR_NLS_BITS,
                               kLocalHubBuild, gLocal.node.c_str(), names, 1) != 0)
    return kStatusBadParameter;
  *hostHandle = &gLocal;
  *localHub = gLocal.record;
  return 0;
}

// The host's configuration: VALIDATE comes from XSP_VALIDATE (--validate).
int KeywordEquals(const char* keyword, const char* value) {
  if (!keyword || !value || strcasecmp(keyword, "VALIDATE") != 0) return 0;
  const char* setting = getenv("XSP_VALIDATE");
  return setting && strcasecmp(setting, value) == 0 ? 1 : 0;
}

const WSQL_HostServices kHostServices = {LookupLocalHub, KeywordEquals};

// What the threads tell the main thread.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  bool gatewayEnded = false;
  bool stopEnded = false;
  int signals = 0;
  int lastSignal = 0;
} gEvents;

WSQL_Anchor gAnchorRecord;
char gParm[16];
char* gParms[1] = {gParm};

void* RunGateway(void*) {
  xspstart(&gAnchorRecord);
  std::lock_guard<std::mutex> guard(gEvents.mutex);
  gEvents.gatewayEnded = true;
  gEvents.changed.notify_all();
  return nullptr;
}

void* TakeSignals(void* arg) {
  sigset_t* set = static_cast<sigset_t*>(arg);
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) != 0) continue;
    if (sig == SIGINT || sig == SIGTERM) {
      std::lock_guard<std::mutex> guard(gEvents.mutex);
      ++gEvents.signals;
      gEvents.lastSignal = sig;
      gEvents.changed.notify_all();
    }
  }
  return nullptr;
}

void* RunStop(void*) {
  xspstop(&gAnchorRecord);
  std::lock_guard<std::mutex> guard(gEvents.mutex);
  gEvents.stopEnded = true;
  gEvents.changed.notify_all();
  return nullptr;
}

std::string UrlHost(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// An empty variable counts as unset, as the gateway's settings do.
bool Given(const char* variable) {
  const char* v = getenv(variable);
  return v && *v;
}

int Fail(const std::string& message) {
  fprintf(stderr, "xspd: %s\n", message.c_str());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  xspd::Options options;
  std::string error;
  if (!xspd::ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "xspd: %s (xspd --help lists the options)\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    fputs(xspd::kUsage, stdout);
    return 0;
  }
  if (options.version) {
    printf("xspd %s (revision %s, built %s %s)\n", XSP_BUILD_VERSION, XSP_BUILD_REVISION, XSP_BUILD_DATE,
           XSP_BUILD_TIME);
    return 0;
  }

  // A demo run keeps everything in ./xsp-demo unless told otherwise.
  if (options.demo) {
    if (options.directory.empty() && !Given("XSP_DIRECTORY")) options.directory = "xsp-demo/html";
    if (options.hubStore.empty() && !Given("XSP_HUB_STORE") && options.directory == "xsp-demo/html")
      options.hubStore = "xsp-demo/hubs";
  }
  xspd::ApplyToEnvironment(options);

  std::string share = xspd::FindShareDirectory();
  if (!Given("QX_ATTRLIB") && !Given("ATTRLIB") && !share.empty() && xspd::IsDirectory(share + "/attr"))
    setenv("QX_ATTRLIB", (share + "/attr").c_str(), 1);

  const char* dirSetting = getenv("XSP_DIRECTORY");
  std::string fileDirectory = dirSetting && *dirSetting ? dirSetting : "HTML";
  std::string store = xspd::EffectiveHubStore(fileDirectory);
  if (options.demo) {
    if (!xspd::PrepareDemo(share, fileDirectory, store, !options.localHub.empty(), &error)) return Fail(error);
    setenv("XSP_HUB_STORE", store.c_str(), 1);
  }
  if (!xspd::IsDirectory(fileDirectory))
    return Fail("the file directory " + fileDirectory + " does not exist (give --dir, or --demo to create one)");
  if (!xspd::IsDirectory(store))
    return Fail("the hub store " + store + " does not exist (give --hub-store, or --demo to create one)");

  // Settings are checked here and by the gateway's start-up; the port is
  // bound last, once everything else has been found sound, so that a bad
  // setting is never reported as a taken port.
  const char* portSetting = getenv("XSP_HTTP_PORT");
  const char* addressSetting = getenv("XSP_HTTP_ADDRESS");
  std::string address = addressSetting && *addressSetting ? addressSetting : "127.0.0.1";
  unsigned port = 8480;
  if (portSetting && *portSetting) {
    int p = 0;
    if (XSP_ParseInt(portSetting, 0, 65535, &p) != 0)
      return Fail(std::string("XSP_HTTP_PORT is not a port: ") + portSetting);
    port = unsigned(p);
  }
  char settingError[256];
  if (HSV1_CheckSettings(settingError, sizeof settingError) != 0) return Fail(settingError);
  int stopTimeout = 30;
  if (const char* t = getenv("XSP_STOP_TIMEOUT"); t && *t) {
    if (XSP_ParseInt(t, 1, 86400, &stopTimeout) != 0)
      return Fail(std::string("XSP_STOP_TIMEOUT is not a number of seconds from 1 to 86400: ") + t);
  }

  memset(&gAnchorRecord, 0, sizeof gAnchorRecord);
  if (!options.localHub.empty()) {
    gLocal.rvnName = options.localHub;
    gLocal.node = options.node.empty() ? options.localHub : options.node;
    // The data-server client finds the in-process hub by this name.
    if (!Given("XSP_LOCAL_HUB")) setenv("XSP_LOCAL_HUB", gLocal.rvnName.c_str(), 1);
    const char* names[] = {gLocal.rvnName.c_str()};
    unsigned char probe[WSQL_LHR_SIZE];
    if (WSQL_BuildLocalHubRecord(probe, sizeof probe, kLocalHubVersion, WSQL_LHR_NLS_BITS, kLocalHubBuild,
                                 gLocal.node.c_str(), names, 1) != 0)
      return Fail("the local hub or node name is too long");
    WSQL_SetHostServices(&kHostServices);
    snprintf(gParm, sizeof gParm, "START");
  } else {
    snprintf(gParm, sizeof gParm, "test");
  }
  gAnchorRecord.parmCount = 1;
  gAnchorRecord.parm = gParms;

  // Every thread started from here on inherits the blocked signals; only
  // the signal thread takes them.
  static sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  pthread_t signalThread, gatewayThread, stopThread;
  if (pthread_create(&signalThread, nullptr, TakeSignals, &stopSignals) != 0) return Fail("cannot start a thread");
  pthread_detach(signalThread);
  if (pthread_create(&gatewayThread, nullptr, RunGateway, nullptr) != 0) return Fail("cannot start the gateway");

  // Wait until the socket serves or the gateway ends on its own. A stop
  // asked for meanwhile waits for start-up to finish (the gateway's stop
  // entry must not run before its start entry has set up); a second signal
  // gives up at once.
  bool listening = false;
  {
    std::unique_lock<std::mutex> lock(gEvents.mutex);
    while (!gEvents.gatewayEnded) {
      if (HSV1_GetPort() != 0) {
        listening = true;
        break;
      }
      if (gEvents.signals > 1) {
        fprintf(stderr, "xspd: interrupted while starting\n");
        fflush(stderr);
        _exit(kExitFailed);
      }
      gEvents.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  if (listening) {
    printf("listening on http://%s:%u/\n", UrlHost(address).c_str(), HSV1_GetPort());
    fflush(stdout);
  }

  int signal = 0;
  {
    std::unique_lock<std::mutex> lock(gEvents.mutex);
    gEvents.changed.wait(lock, [] { return gEvents.gatewayEnded || gEvents.signals > 0; });
    if (!gEvents.gatewayEnded) signal = gEvents.lastSignal;
  }
  if (signal == 0) {
    pthread_join(gatewayThread, nullptr);
    if (listening) return Fail("the gateway stopped on its own (see the trace; --trace 0x90 shows more)");
    const char* refusal = WSQL_GatewayStartError();
    if (refusal && *refusal) return Fail(std::string("not started: ") + refusal);
    // Nothing was wrong with the settings: the port is the likely cause,
    // and trying it again names the system's reason.
    if (!xspd::CheckListenable(address, port, &error)) return Fail("not started: " + error);
    return Fail("the gateway did not start serving (see the trace; --trace 0x90 shows more)");
  }

  fprintf(stderr, "xspd: stopping (signal %d)\n", signal);
  if (pthread_create(&stopThread, nullptr, RunStop, nullptr) != 0) return Fail("cannot start the stop thread");
  {
    std::unique_lock<std::mutex> lock(gEvents.mutex);
    bool ended = gEvents.changed.wait_for(lock, std::chrono::seconds(stopTimeout), [] {
      return (gEvents.gatewayEnded && gEvents.stopEnded) || gEvents.signals > 1;
    });
    if (!ended || !gEvents.gatewayEnded || !gEvents.stopEnded) {
      fprintf(stderr, "xspd: the gateway did not stop %s; exiting anyway\n",
              ended ? "before the second signal" : ("within " + std::to_string(stopTimeout) + " seconds").c_str());
      fflush(stderr);
      _exit(kExitFailed);
    }
  }
  pthread_join(stopThread, nullptr);
  pthread_join(gatewayThread, nullptr);
  fprintf(stderr, "xspd: stopped\n");
  return 0;
}
