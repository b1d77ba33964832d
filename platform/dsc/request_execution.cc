#include "platform/dsc/request_execution.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/dsc/client_objects.h"
#include "platform/dsc/client_settings.h"
#include "platform/dsc/client_status.h"
#include "platform/mutex.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace dsc {

int RunOpen(RequestObj* req, std::vector<hubstore::InputValue> inputs) {
  TRC_FUNC();
  std::string error;
  // The first statement of a statement path runs on the look at the file
  // made with the path moments before; any other looks again.
  int st = req->pathLook.Take() ? DSC1_OK : CheckHub(*req->hub);
  if (st == DSC1_OK) {
    // A fault is told apart from the hub's own failures: it answers
    // DSC1_FAULT, never a status the statement could have given.
    hubstore::Execution* execution = &req->execution;
    Connection* connection = req->connection.get();
    hubstore::WriteQueue* writers = &req->hub->writers;
    TRY1_Outcome run = TRY1_Frame("running a hub statement", [&]() {
      return StatusOf(execution->Start(connection, req->translation, std::move(inputs), &error, writers, BusyMs(),
                                       req->unconfirmed.get()));
    });
    st = run.faulted ? DSC1_FAULT : run.result;
    if (run.faulted) error = "fault while running the statement";
  }
  NoteHubStatus(*req->hub, st);
  if (st != DSC1_OK)
    TRC_PRINTF(TRC_ERROR, "Hub %s statement failed, status %d: %s [%s]", req->hub->name.c_str(), st,
               error.empty() ? "hub database lost" : error.c_str(), req->translation->sql.c_str());
  return st;
}

int SlotOpenImpl(DSC1_Handle* h, sqlda* input) {
  TRC_FUNC();
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  xsp::MutexLock lock(&req->mutex);
  req->WaitIdle();
  if (req->state != ReqState::Created) return DSC1_WRONG_STATE;
  if (!req->connection) return req->givenUp ? req->givenUp : DSC1_HUB_REPLACED;
  std::vector<hubstore::InputValue> inputs;
  std::string error;
  if (!ReadInputs(input, req->translation->markers.size(), &inputs, &error)) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: %s", req->hub->name.c_str(), error.c_str());
    return DSC1_BAD_INPUT;
  }
  if (!req->async) {
    int st = RunOpen(req.get(), std::move(inputs));
    if (st != 0) return st;
    req->state = ReqState::Open;
    req->openStatus = 0;
    req->firstRowPending = req->execution.HasRow();
    return DSC1_OK;
  }
  return StartAsyncOpen(req, std::move(inputs));
}

int SlotCloseImpl(DSC1_Handle* h) {
  TRC_FUNC();
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  xsp::MutexLock lock(&req->mutex);
  req->WaitIdle();
  if (req->state != ReqState::Open) return DSC1_WRONG_STATE;
  req->execution.Finish();
  req->state = ReqState::Created;
  req->firstRowPending = false;
  req->openStatus = 0;
  return DSC1_OK;
}

namespace {

// The cursor a thread fetched from last and its request: the rows of one
// cursor are fetched one after the other, and while the cursor's head holds
// the same registration, its request is the one found before, reached
// without the registry.
struct LastCursor {
  DSC1_Object* head = nullptr;
  uint16_t tag = 0;
  uint32_t serial = 0;
  std::weak_ptr<RequestObj> request;
};
thread_local LastCursor tLastCursor;

// The request of a live cursor handle, or null.
std::shared_ptr<RequestObj> RequestOfCursor(const DSC1_Handle* h) {
  LastCursor& last = tLastCursor;
  if (h && h->object && h->tag != 0 && h->object == last.head && h->tag == last.tag &&
      DSC1_TagOf(h->object) == last.tag && SerialOf(h->object) == last.serial)
    return last.request.lock();
  // The request is taken while the registry holds the cursor, without a
  // count of the cursor's own.
  struct Found {
    std::weak_ptr<RequestObj> request;
    uint32_t serial = 0;
  } found;
  auto requestOf = [](Obj* cursor, void* into) {
    auto* f = static_cast<Found*>(into);
    f->request = static_cast<CursorObj*>(cursor)->request;
    f->serial = SerialOf(cursor->head);
  };
  if (!ReachObject(h, DSC1_KIND_CURSOR, requestOf, &found)) return nullptr;
  last.head = h->object;
  last.tag = h->tag;
  last.serial = found.serial;
  last.request = found.request;
  return found.request.lock();
}

}  // namespace

int SlotFetchImpl(DSC1_Handle* h, sqlda* output) {
  // Called once a row.
  std::shared_ptr<RequestObj> req = RequestOfCursor(h);
  if (!req) return DSC1_DEAD_HANDLE;
  if (!output) return DSC1_BAD_PARAMETER;
  xsp::MutexLock lock(&req->mutex);
  req->WaitIdle();
  if (req->state != ReqState::Open) return DSC1_WRONG_STATE;
  if (req->openStatus != 0) return req->openStatus;
  if (!req->connection) return req->givenUp ? req->givenUp : DSC1_HUB_REPLACED;
  if (req->firstRowPending) {
    req->firstRowPending = false;
  } else {
    std::string error;
    int st = StatusOf(req->execution.Next(&error));
    if (st != DSC1_OK) {
      if (st != DSC1_NO_MORE_ROWS) {
        TRC_FUNC();
        TRC_PRINTF(TRC_ERROR, "Hub %s fetch failed, status %d: %s", req->hub->name.c_str(), st, error.c_str());
      }
      return st;
    }
  }
  if (!req->execution.HasRow()) return DSC1_NO_MORE_ROWS;
  FillOutput(req->execution, *req->translation, output);
  return DSC1_OK;
}

}  // namespace dsc
