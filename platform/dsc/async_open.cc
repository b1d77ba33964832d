// Asynchronous opens: a request with an exit routine is open at once, and a
// detached worker runs its statement and calls the exit routine with the
// status. DSC1_Quiesce waits for the workers before it closes the hubs.
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "platform/dsc/client_objects.h"
#include "platform/dsc/request_execution.h"
#include "platform/mutex.h"
#include "platform/try.h"

namespace dsc {
namespace {

// Outstanding asynchronous opens. The workers are detached and may still be
// leaving these (unlocking, notifying) when the process exits, so they are
// never torn down (the lock's destruction does nothing).
xsp::Mutex gWorkersMutex;
xsp::CondVar& gWorkersDone = *new xsp::CondVar;
int gWorkers GUARDED_BY(gWorkersMutex) = 0;

}  // namespace

int StartAsyncOpen(const std::shared_ptr<RequestObj>& req, std::vector<hubstore::InputValue> inputs) {
  req->state = ReqState::Open;
  req->opening = true;
  req->openStatus = 0;
  {
    xsp::MutexLock g(&gWorkersMutex);
    ++gWorkers;
  }
  std::shared_ptr<RequestObj> keep = req;
  try {
    std::thread([keep, inputs = std::move(inputs)]() mutable {
      int st = RunOpen(keep.get(), std::move(inputs));
      DSC1_Exit exit;
      {
        xsp::MutexLock g(&keep->mutex);
        keep->opening = false;
        keep->openStatus = st;
        keep->firstRowPending = st == 0 && keep->execution.HasRow();
        exit = keep->exit;
      }
      keep->done.SignalAll();
      TRY1_Run("hub exit routine", [&]() { exit.routine(long(st), exit.argument); });
      keep.reset();
      xsp::MutexLock g(&gWorkersMutex);
      if (--gWorkers == 0) gWorkersDone.SignalAll();
    }).detach();
  } catch (...) {
    req->opening = false;
    req->state = ReqState::Created;
    xsp::MutexLock g(&gWorkersMutex);
    if (--gWorkers == 0) gWorkersDone.SignalAll();
    return DSC1_NO_MEMORY;
  }
  return DSC1_OK;
}

void WaitForAsyncOpens() {
  xsp::MutexLock lock(&gWorkersMutex);
  while (gWorkers != 0) gWorkersDone.Wait(&gWorkersMutex);
}

}  // namespace dsc

extern "C" void DSC1_Quiesce(void) {
  dsc::WaitForAsyncOpens();
  dsc::CloseAllHubs();
}
