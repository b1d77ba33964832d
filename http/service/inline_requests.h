// Which of a hub's requests are answered on the HTTP socket thread that
// read them instead of being handed to a callback thread.
//
// Only a read of the hub's own store qualifies: a SOAP POST whose method
// is QX_Get. Such a request waits on nothing outside the process. Writes
// (they queue for the hub's writer), mail, routing, exports and everything
// else may wait, and stay on the callback threads.
//
// Reads run inline only while no such handed-over request is waiting for
// or running on a callback thread: its answer goes back out through a
// socket thread, and a socket thread busy with a stream of inline reads
// would hold it back behind them. While one is out, reads are handed over
// too and take their turn with it.
#pragma once

#include <cstdint>

#include "platform/hsv/hsv1.h"

// The HTTP layer's inline filter for the hub services (HSV1_SetInlineFilter).
extern "C" int WSQL_RequestRunsInline(const HSV1_request_struct* request, const void* body,
                                      uint32_t bodyLength);

// Called by the service callback when it ends: a request the filter
// handed over no longer holds reads off the socket threads.
void WSQL_InlineRequestEnded(const HSV1_request_struct* request);

// The count of handed-over requests that hold reads off the socket
// threads (for tests).
int WSQL_HandedOverRequests();

// The SOAP method of an envelope: the first element inside its Body, its
// namespace prefix dropped. False when there is none.
bool WSQL_SoapMethodIs(const char* body, uint32_t length, const char* method);
