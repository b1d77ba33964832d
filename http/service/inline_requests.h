// Which of a hub's requests are answered on the HTTP socket thread that
// read them instead of being handed to a callback thread.
//
// Only a read of the hub's own store qualifies: a SOAP POST whose method
// is QX_Get. Such a request waits on nothing outside the process. Writes
// (they queue for the hub's writer), mail, routing, exports and everything
// else may wait, and stay on the callback threads.
#pragma once

#include <cstdint>

#include "platform/hsv/hsv1.h"

// The HTTP layer's inline filter for the hub services (HSV1_SetInlineFilter).
extern "C" int WSQL_RequestRunsInline(const HSV1_request_struct* request, const void* body,
                                      uint32_t bodyLength);

// The SOAP method of an envelope: the first element inside its Body, its
// namespace prefix dropped. False when there is none.
bool WSQL_SoapMethodIs(const char* body, uint32_t length, const char* method);
