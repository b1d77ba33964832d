// Several gateways in front of the same hubs. Each has an instance
// (XSP_INSTANCE, 1 to 63; 0 or unset: a gateway on its own), which its
// request handles carry in their number range, and knows the others
// (XSP_PEERS: "2=http://host:port,3=http://host:port"). A persisted request
// lives in the gateway that made it: a call that resumes a handle of
// another instance is posted as it came to that instance and its answer
// sent back as it came; an instance that is not listed, or that gives no
// answer, makes a client fault that says so. Peers are called only where
// the outbound allowlist (XSP_ROUTE_ALLOW) lets the gateway call.
#pragma once

#include <cstddef>

#include "http/adapter/http_server.h"
#include "request/record/request_record.h"

extern "C" {
// Reads XSP_INSTANCE and XSP_PEERS and gives the handle table its range;
// 0, or non-zero with what is wrong in error. Called at the gateway's start,
// before any request.
int WSQL_SetUpPeers(char* error, size_t size);
}

// When the record resumes a handle held by another instance: the call is
// answered here (relayed, or refused with a client fault; *result is the
// call's status) and true comes back. False: the handle is this gateway's,
// or there are no instances.
bool WSQL_ForwardToHandleOwner(WSQL_HttpServer* server, const WSQL_Request_t* record, const char* body,
                               unsigned long length, int* result);
