// Running a request's statement: the open (run here, or by a worker of its
// own for a request with an exit routine), the fetch of its rows and the
// close.
#pragma once

#include <memory>
#include <vector>

#include "hubstore/execution.h"

namespace dsc {

struct RequestObj;

// Runs the statement of an opened request (the request's lock is not held:
// the request is marked opening, which keeps every other call waiting).
int RunOpen(RequestObj* req, std::vector<hubstore::InputValue> inputs);
// Opens a request with an exit routine: the request is open at once; a
// worker runs the statement and reports its status to the exit routine
// (async_open.cc). Called with the request locked.
int StartAsyncOpen(const std::shared_ptr<RequestObj>& req, std::vector<hubstore::InputValue> inputs);
// Waits until no asynchronous open is outstanding.
void WaitForAsyncOpens();

}  // namespace dsc
