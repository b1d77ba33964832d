// What the hub knows of a data-server request (dataserver/sql_request.h):
// the states a request goes through, which the hub also keeps for its
// shared path, and a virtual destructor, through which the hub destroys the
// node status query it owns. The data-server classes sit above the hub (they
// report their statuses to it), so the hub sees them only through this base.
#pragma once

#include <cstdint>

class DS_SQLRequestBase {
 public:
  enum SQLSTATE : int32_t { IDLE = 0, LOGGED_ON = 1, CREATED = 2, OPEN = 3 };

  virtual ~DS_SQLRequestBase() = default;
};
