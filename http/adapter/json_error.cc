// The error answer of a client that asked for JSON.
#include <string>

#include "foundation/json_value.h"
#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// A request that failed on what the client sent is answered 400 rather
// than the 500 of "not started": a client error was recorded, or the
// request's status is a parse error or a bad parameter.
HSV1_stc_t JsonStatus(HSV1_stc_t status, unsigned code, uint32_t errorFlags) {
  if (status != HSV1_STC_NOT_STARTED) return status;
  if (errorFlags & WSQL_CLIENT_ERROR) return HSV1_STC_REJECTED;
  if (errorFlags == 0 && (code == (unsigned)kStatusParseError || code == (unsigned)kStatusBadParameter))
    return HSV1_STC_REJECTED;
  return status;
}

}  // namespace

int WSQL_HttpServer::writeJsonError(HSV1_stc_t status, unsigned code, const char* message, unsigned headerCount,
                                    const HSV1_sendhdr_struct* headers) {
  TRC_FUNC();
  // A 200 is no error: whoever calls this has failed the request.
  if (status == HSV1_STC_OK) status = HSV1_STC_NOT_STARTED;
  status = JsonStatus(status, code, getErrorFlags());
  XSP_JsonValue error = XSP_JsonValue::Object();
  error.set("code", (int64_t)code);
  error.set("message", isRequestErrorSet() && getFaultString() ? getFaultString() : (message ? message : ""));
  // As in a SOAP fault, only a client error shows its detail.
  if ((getErrorFlags() & WSQL_CLIENT_ERROR) && getFaultDetail()) error.set("detail", getFaultDetail());
  XSP_JsonValue answer = XSP_JsonValue::Object();
  answer.set("error", std::move(error));
  std::string text;
  if (answer.write(&text) != 0) text = "{\"error\":{\"code\":7,\"message\":\"out of memory\"}}";
  text += "\n";
  TRC_PRINTF(TRC_FLOW, "Request failed: status %x, code %u (JSON)", (unsigned)status, code);
  int rc = writeHeaders(status, HSV1_MEDIA_JSON, 0, headerCount, headers);
  unsigned long length = text.size();
  if (rc == 0) rc = writeClient(text.data(), &length);
  return rc;
}
