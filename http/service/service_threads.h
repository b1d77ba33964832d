// One HTTP service thread per hub, and the per-request dispatch: POST to
// the SOAP entry, "action..." query strings to the action entry, every
// other request to the static file server.
#pragma once

#include "platform/hsv/hsv1.h"

class WSQL_Hub;

extern "C" {
// Starts a joinable service thread for every hub of the hub list. Always 0;
// a hub whose thread cannot be started has none.
int WSQL_HSV_StartServers(void);
// Body of a hub's service thread: creates, publishes and serves the hub's
// HTTP server until it is deleted. Returns null.
void* WSQL_HSV_StartServer(void* hub);
// Deletes every hub's HTTP server; 2 when there are no hubs.
int WSQL_HSV_StopServer(void);
// The per-request callback handed to the HTTP server.
int default_service(HSV1_request_struct* request);
// Thread clean-up: the hub no longer has a server.
void cleanupServer(void* hub);
}

// Where a hub's service thread may be held up by a test: as it starts,
// before it registers its server (only hubs added at run time register
// there), and once its server is registered and the thread has found no
// stop under way, just before it listens.
enum class WSQL_ServiceThreadPoint { kBeforeRegister, kBeforeListen };
// Called on the service thread at each point; null (the default) for none.
// Set while no service thread runs.
using WSQL_ServiceThreadHook = void (*)(WSQL_Hub* hub, WSQL_ServiceThreadPoint point);
void WSQL_SetServiceThreadHook(WSQL_ServiceThreadHook hook);

// Whether the gateway is stopping: a service thread that comes up after a
// stop began deletes its own server instead of listening, and requests that
// arrive during a stop are refused. The gateway's start code, which owns
// the stop, sets it before any service thread starts; null (the default)
// means never stopping. The predicate reads a sequentially consistent flag.
using WSQL_StoppingPredicate = int (*)(void);
void WSQL_SetServiceStoppingPredicate(WSQL_StoppingPredicate stopping);

// The service point name published for a server: HSV_SERVICEPOINT (or the
// platform's name), without a trailing "_ms", then "_" and the service id.
void WSQL_BuildServicePointName(char* out, unsigned size);
