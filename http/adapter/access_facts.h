// What the access log tells of one request, gathered on its adapter while
// it runs: the adapter records what it sends (the status, the bytes), the
// request's code what it learns (the method or action, the user id, the
// hub, the rows, whether it changes data). The service callback adds the
// client, the service and the time taken, and writes the line.
//
// The user id is all that is kept of the credentials; a password never
// reaches these facts.
#pragma once

#include <cstdint>

#include "platform/hsv/hsv1.h"

// A request id holds at most this many characters.
constexpr unsigned WSQL_REQUEST_ID_MAX = 64;

struct WSQL_AccessFacts {
  char requestId[WSQL_REQUEST_ID_MAX + 1] = "";
  char method[32] = "";  // the SOAP method or the query-string action; "" for a file
  char user[17] = "";
  char hub[65] = "";
  uint64_t rows = 0;
  uint64_t bytes = 0;
  HSV1_stc_t status = HSV1_STC_OK;
  bool answered = false;     // writeHeaders was called
  bool changesData = false;  // written to the access log even when it is sampled

  // Each keeps what fits of the text (null counts as "").
  void setMethod(const char* text);
  void setUser(const char* text);
  void setHub(const char* text);
  void setRequestId(const char* text);
};
