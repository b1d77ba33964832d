// What a reload (SIGHUP to xspd) asks of the process. Each part that holds
// a file open for writing, or a certificate, registers a callback here; the
// host runs them all, in the order they were added, on its signal thread.
// A reload re-reads nothing else: settings stay as they were at start.
//
// Callbacks run one after the other under the registry's lock, so one is
// never removed while it runs; a callback must not add or remove hooks and
// must be quick (it holds up the others, not the requests).
#pragma once

typedef void (*XSP_ReloadCallback)(void* arg);

extern "C" {
// Adds a callback; the same callback with the same arg is added once. 0,
// 6 for a null callback, or 7 when the registry is full (it holds 32).
int XSP_AddReloadHook(XSP_ReloadCallback callback, void* arg);
// Removes the callback added with arg; nothing when it is not there.
void XSP_RemoveReloadHook(XSP_ReloadCallback callback, void* arg);
// Runs every callback; returns how many ran.
int XSP_RunReloadHooks(void);
}
