/*
 * Keeps callback and argument pairs packed at the front of a fixed array, with one mutex over both
 * the array and its count.
 */
#include "platform/reload_hooks.h"

#include "platform/mutex.h"
#include "platform/status.h"

namespace {

struct Hook {
  XSP_ReloadCallback callback;
  void* arg;
};

constexpr int kMaxHooks = 32;

xsp::Mutex g_hooksMutex;
Hook g_hooks[kMaxHooks] GUARDED_BY(g_hooksMutex);
int g_hookCount GUARDED_BY(g_hooksMutex) = 0;

}  // namespace

extern "C" int XSP_AddReloadHook(XSP_ReloadCallback callback, void* arg) {
  if (!callback) return kStatusBadParameter;
  xsp::MutexLock guard(&g_hooksMutex);
  // Looked up before the check for room, so adding a known pair again succeeds even when all 32
  // places are taken.
  for (int i = 0; i < g_hookCount; ++i)
    if (g_hooks[i].callback == callback && g_hooks[i].arg == arg) return kStatusOk;
  if (g_hookCount == kMaxHooks) return kStatusNoMemory;
  g_hooks[g_hookCount++] = {callback, arg};
  return kStatusOk;
}

extern "C" void XSP_RemoveReloadHook(XSP_ReloadCallback callback, void* arg) {
  xsp::MutexLock guard(&g_hooksMutex);
  for (int i = 0; i < g_hookCount; ++i) {
    if (g_hooks[i].callback != callback || g_hooks[i].arg != arg) continue;
    // Closes the gap by shifting, not by moving the last hook into it, so the rest keep their
    // order: A B C without A runs B, then C.
    for (int j = i + 1; j < g_hookCount; ++j) g_hooks[j - 1] = g_hooks[j];
    --g_hookCount;
    return;
  }
}

extern "C" int XSP_RunReloadHooks(void) {
  xsp::MutexLock guard(&g_hooksMutex);
  for (int i = 0; i < g_hookCount; ++i) g_hooks[i].callback(g_hooks[i].arg);
  return g_hookCount;
}
