// xspd: the server host. Builds the start record, runs the gateway's start
// entry on a thread of its own and its stop entry when SIGINT or SIGTERM
// arrives. SIGHUP runs the reload hooks (the trace file, the access log
// and the certificate are opened again; nothing else is re-read); SIGUSR1
// and SIGUSR2 are ignored. Signals are taken by sigwait on a dedicated
// thread; no work is done in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_info.h"
#include "hosts/xspd/heap_arenas.h"
#include "hosts/xspd/service_notify.h"
#include "hosts/xspd/settings.h"
#include "hosts/xspd/setup.h"
#include "http/service/access_log.h"
#include "http/service/client_address.h"
#include "request/peer_forward.h"
#include "hub/anchor.h"
#include "hub/server/gateway.h"
#include "platform/hsv/hsv1.h"
#include "platform/mutex.h"
#include "platform/reload_hooks.h"
#include "platform/setting_ranges.h"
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
  std::string rvnName, node, validate;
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
  return !gLocal.validate.empty() && strcasecmp(gLocal.validate.c_str(), value) == 0 ? 1 : 0;
}

const WSQL_HostServices kHostServices = {LookupLocalHub, KeywordEquals};

// What the threads tell the main thread.
struct Events {
  xsp::Mutex mutex;
  xsp::CondVar changed;
  bool gatewayEnded GUARDED_BY(mutex) = false;
  bool stopEnded GUARDED_BY(mutex) = false;
  int signals GUARDED_BY(mutex) = 0;
  int lastSignal GUARDED_BY(mutex) = 0;
} gEvents;

WSQL_Anchor gAnchorRecord;
char gParm[16];
char* gParms[1] = {gParm};

void* RunGateway(void*) {
  xspstart(&gAnchorRecord);
  xsp::MutexLock guard(&gEvents.mutex);
  gEvents.gatewayEnded = true;
  gEvents.changed.SignalAll();
  return nullptr;
}

void* TakeSignals(void* arg) {
  sigset_t* set = static_cast<sigset_t*>(arg);
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) != 0) continue;
    if (sig == SIGHUP) {
      XSP_RunReloadHooks();
    } else if (sig == SIGINT || sig == SIGTERM) {
      xsp::MutexLock guard(&gEvents.mutex);
      ++gEvents.signals;
      gEvents.lastSignal = sig;
      gEvents.changed.SignalAll();
    }
  }
  return nullptr;
}

void* RunStop(void*) {
  xspstop(&gAnchorRecord);
  xsp::MutexLock guard(&gEvents.mutex);
  gEvents.stopEnded = true;
  gEvents.changed.SignalAll();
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

void PrintVersion() {
  printf("xspd %s (revision %s, built %s %s)\n", XSP_BUILD_VERSION, XSP_BUILD_REVISION, XSP_BUILD_DATE,
         XSP_BUILD_TIME);
}

// The numbers xspd itself uses, once the settings have been found sound.
struct Checked {
  unsigned port = 0;
  int stopTimeoutSeconds = 0;
  int mallocArenas = 0;  // 0: one per core
};

// Settings are checked here and by the gateway's start-up; the port is
// bound last, once everything else has been found sound, so that a bad
// setting is never reported as a taken port.
bool CheckSettings(const xspd::Settings& settings, Checked* checked, std::string* error) {
  if (!xspd::CheckPort(settings, &checked->port, error)) return false;
  char settingError[256];
  if (HSV1_CheckSettings(settingError, sizeof settingError) != 0 ||
      XSP_CheckSettingRanges(settingError, sizeof settingError) != 0 ||
      WSQL_CheckAccessLogSettings(settingError, sizeof settingError) != 0 ||
      WSQL_SetUpPeers(settingError, sizeof settingError) != 0 ||
      WSQL_SetUpTrustedProxies(settingError, sizeof settingError) != 0) {
    *error = settingError;
    return false;
  }
  return xspd::CheckStopTimeout(settings, &checked->stopTimeoutSeconds, error) &&
         xspd::CheckMallocArenas(settings, &checked->mallocArenas, error);
}

// The start record: "START" with the local hub served, else "test".
bool PrepareStartRecord(const xspd::Settings& settings, std::string* error) {
  // The record's event is set up by the gateway's start; the rest starts
  // empty.
  gAnchorRecord.flags = 0;
  gAnchorRecord.parmCount = 0;
  gAnchorRecord.parm = nullptr;
  gAnchorRecord.hostHandle = nullptr;
  gAnchorRecord.localHub = nullptr;
  gLocal.validate = settings.validate;
  if (!settings.localHub.empty()) {
    gLocal.rvnName = settings.localHub;
    gLocal.node = settings.node;
    // The data-server client finds the in-process hub by this name.
    if (!Given("XSP_LOCAL_HUB")) setenv("XSP_LOCAL_HUB", gLocal.rvnName.c_str(), 1);
    const char* names[] = {gLocal.rvnName.c_str()};
    unsigned char probe[WSQL_LHR_SIZE];
    if (WSQL_BuildLocalHubRecord(probe, sizeof probe, kLocalHubVersion, WSQL_LHR_NLS_BITS, kLocalHubBuild,
                                 gLocal.node.c_str(), names, 1) != 0) {
      *error = "the local hub or node name is too long";
      return false;
    }
    WSQL_SetHostServices(&kHostServices);
    snprintf(gParm, sizeof gParm, "START");
  } else {
    snprintf(gParm, sizeof gParm, "test");
  }
  gAnchorRecord.parmCount = 1;
  gAnchorRecord.parm = gParms;
  return true;
}

pthread_t gGatewayThread;

// Every thread started from here on inherits the blocked signals; only
// the signal thread takes them.
bool StartGateway(std::string* error) {
  static sigset_t takenSignals;
  sigemptyset(&takenSignals);
  sigaddset(&takenSignals, SIGINT);
  sigaddset(&takenSignals, SIGTERM);
  sigaddset(&takenSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &takenSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);

  pthread_t signalThread;
  if (pthread_create(&signalThread, nullptr, TakeSignals, &takenSignals) != 0) {
    *error = "cannot start a thread";
    return false;
  }
  pthread_detach(signalThread);
  if (pthread_create(&gGatewayThread, nullptr, RunGateway, nullptr) != 0) {
    *error = "cannot start the gateway";
    return false;
  }
  return true;
}

// Waits until the socket serves (true) or the gateway ends on its own. A
// stop asked for meanwhile waits for start-up to finish (the gateway's
// stop entry must not run before its start entry has set up); a second
// signal gives up at once.
bool WaitUntilServing() {
  xsp::MutexLock lock(&gEvents.mutex);
  while (!gEvents.gatewayEnded) {
    if (HSV1_GetPort() != 0) return true;
    if (gEvents.signals > 1) {
      fprintf(stderr, "xspd: interrupted while starting\n");
      fflush(stderr);
      _exit(kExitFailed);
    }
    gEvents.changed.WaitFor(&gEvents.mutex, std::chrono::milliseconds(20));
  }
  return false;
}

// The stop signal, or 0 when the gateway ended on its own first.
int WaitForStopSignal() {
  xsp::MutexLock lock(&gEvents.mutex);
  while (!gEvents.gatewayEnded && gEvents.signals == 0) gEvents.changed.Wait(&gEvents.mutex);
  return gEvents.gatewayEnded ? 0 : gEvents.lastSignal;
}

// Says why a gateway that ended on its own did not serve, or stopped.
int ExplainEnd(bool listening, const std::string& address, unsigned port) {
  pthread_join(gGatewayThread, nullptr);
  if (listening) return Fail("the gateway stopped on its own (see the trace; --trace 0x90 shows more)");
  const char* refusal = WSQL_GatewayStartError();
  if (refusal && *refusal) return Fail(std::string("not started: ") + refusal);
  // Nothing was wrong with the settings: the port is the likely cause,
  // and trying it again names the system's reason.
  std::string error;
  if (!xspd::CheckListenable(address, port, &error)) return Fail("not started: " + error);
  return Fail("the gateway did not start serving (see the trace; --trace 0x90 shows more)");
}

// Runs the gateway's stop entry and waits for it and the gateway to end:
// at most stopTimeoutSeconds, or until a second signal.
int Stop(int signal, int stopTimeoutSeconds) {
  fprintf(stderr, "xspd: stopping (signal %d)\n", signal);
  if (!xspd::NotifyServiceManager("STOPPING=1")) fprintf(stderr, "xspd: the service manager was not told of the stop\n");
  pthread_t stopThread;
  if (pthread_create(&stopThread, nullptr, RunStop, nullptr) != 0) return Fail("cannot start the stop thread");
  {
    xsp::MutexLock lock(&gEvents.mutex);
    bool ended = gEvents.changed.WaitFor(&gEvents.mutex, std::chrono::seconds(stopTimeoutSeconds), [] {
      gEvents.mutex.AssertHeld();  // the wait calls this with the lock held
      return (gEvents.gatewayEnded && gEvents.stopEnded) || gEvents.signals > 1;
    });
    if (!ended || !gEvents.gatewayEnded || !gEvents.stopEnded) {
      fprintf(stderr, "xspd: the gateway did not stop %s; exiting anyway\n",
              ended ? "before the second signal"
                    : ("within " + std::to_string(stopTimeoutSeconds) + " seconds").c_str());
      fflush(stderr);
      _exit(kExitFailed);
    }
  }
  pthread_join(stopThread, nullptr);
  pthread_join(gGatewayThread, nullptr);
  WSQL_FlushAccessLog();
  fprintf(stderr, "xspd: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  xspd::TakeNotifySocket();
  xspd::Settings settings;
  std::string error;
  if (!xspd::ReadCommandLine(argc, argv, &settings, &error)) {
    fprintf(stderr, "xspd: %s (xspd --help lists the options)\n", error.c_str());
    return kExitUsage;
  }
  if (settings.help) {
    fputs(xspd::HelpText().c_str(), stdout);
    return 0;
  }
  if (settings.version) {
    PrintVersion();
    return 0;
  }
  xspd::ReadEnvironment(&settings);
  if (!xspd::CheckEnvironmentValues(settings, &error)) return Fail(error);
  xspd::HandToGateway(settings);
  Checked checked;
  if (!xspd::PrepareDirectories(&settings, &error) || !CheckSettings(settings, &checked, &error) ||
      !PrepareStartRecord(settings, &error))
    return Fail(error);
  xspd::LimitHeapArenas(checked.mallocArenas);
  if (!StartGateway(&error)) return Fail(error);

  bool listening = WaitUntilServing();
  if (listening) {
    printf("listening on %s://%s:%u/\n", HSV1_ServesTls() ? "https" : "http", UrlHost(settings.address).c_str(),
           HSV1_GetPort());
    fflush(stdout);
    if (!xspd::NotifyServiceManager("READY=1")) fprintf(stderr, "xspd: the service manager was not told it serves\n");
  }
  int signal = WaitForStopSignal();
  if (signal == 0) return ExplainEnd(listening, settings.address, checked.port);
  return Stop(signal, checked.stopTimeoutSeconds);
}
