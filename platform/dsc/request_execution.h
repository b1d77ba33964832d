// Running a request's statement: the open (run here, or by a worker of its
// own for a request with an exit routine), the fetch of its rows and the
// close.
#pragma once

#include <memory>
#include <vector>

#include "hubstore/execution.h"
#include "platform/dsc/client_objects.h"
#include "platform/mutex.h"

namespace dsc {

// Runs the statement of an opened request: with the request locked, or, for
// an asynchronous open, on the worker without the lock, the request marked
// opening, which keeps every other call waiting (WaitIdle). The analysis
// cannot follow that hand-over, so the function is not checked.
int RunOpen(RequestObj* req, std::vector<hubstore::InputValue> inputs) NO_THREAD_SAFETY_ANALYSIS;
// Opens a request with an exit routine: the request is open at once; a
// worker runs the statement and reports its status to the exit routine
// (async_open.cc). Called with the request locked.
int StartAsyncOpen(const std::shared_ptr<RequestObj>& req, std::vector<hubstore::InputValue> inputs)
    REQUIRES(req->mutex);
// Waits until no asynchronous open is outstanding.
void WaitForAsyncOpens();

}  // namespace dsc
