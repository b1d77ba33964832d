// Asynchronous opens: a request with an exit routine is open at once, and a
// detached worker runs its statement and calls the exit routine with the
// status. DSC1_Quiesce waits for the workers before it closes the hubs.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/dsc/client_objects.h"
#include "platform/dsc/request_execution.h"
#include "platform/try.h"

namespace dsc {
namespace {

// Outstanding asynchronous opens. The workers are detached and may still be
// leaving these (unlocking, notifying) when the process exits, so they are
// never destroyed.
std::mutex& gWorkersMutex = *new std::mutex;
std::condition_variable& gWorkersDone = *new std::condition_variable;
int gWorkers = 0;

}  // namespace

int StartAsyncOpen(const std::shared_ptr<RequestObj>& req, std::vector<hubstore::InputValue> inputs) {
  req->state = ReqState::Open;
  req->opening = true;
  req->openStatus = 0;
  {
    std::lock_guard<std::mutex> g(gWorkersMutex);
    ++gWorkers;
  }
  std::shared_ptr<RequestObj> keep = req;
  try {
    std::thread([keep, inputs = std::move(inputs)]() mutable {
      int st = RunOpen(keep.get(), std::move(inputs));
      DSC1_Exit exit;
      {
        std::lock_guard<std::mutex> g(keep->mutex);
        keep->opening = false;
        keep->openStatus = st;
        keep->firstRowPending = st == 0 && keep->execution.HasRow();
        exit = keep->exit;
      }
      keep->done.notify_all();
      TRY1_Run("hub exit routine", [&]() { exit.routine(long(st), exit.argument); });
      keep.reset();
      std::lock_guard<std::mutex> g(gWorkersMutex);
      if (--gWorkers == 0) gWorkersDone.notify_all();
    }).detach();
  } catch (...) {
    req->opening = false;
    req->state = ReqState::Created;
    std::lock_guard<std::mutex> g(gWorkersMutex);
    if (--gWorkers == 0) gWorkersDone.notify_all();
    return DSC1_NO_MEMORY;
  }
  return DSC1_OK;
}

void WaitForAsyncOpens() {
  std::unique_lock<std::mutex> lock(gWorkersMutex);
  gWorkersDone.wait(lock, [] { return gWorkers == 0; });
}

}  // namespace dsc

extern "C" void DSC1_Quiesce(void) {
  dsc::WaitForAsyncOpens();
  dsc::CloseAllHubs();
}
