#include "platform/dsc/request_execution.h"

#include <cstdint>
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
  int st = CheckHub(*req->hub);
  if (st == DSC1_OK) {
    // A fault is told apart from the hub's own failures: it answers
    // DSC1_FAULT, never a status the statement could have given.
    hubstore::Execution* execution = &req->execution;
    Connection* connection = req->connection.get();
    hubstore::WriteQueue* writers = &req->hub->writers;
    TRY1_Outcome run = TRY1_Frame("running a hub statement", [&]() {
      return StatusOf(execution->Start(connection, req->translation, std::move(inputs), &error, writers, BusyMs()));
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

// The requests of the cursors this thread fetched from lately. Each row
// comes through the cursor's handle; a cursor fetched again is answered
// from here instead of from the registry, whose look-up takes a lock of its
// own. Only weak references are kept: a binding never keeps a request
// alive, and a request is taken from one only while its handle's head still
// carries the handle's tag and is a cursor. The request itself, once
// locked, says whether the head is still its cursor (a release clears that
// under the request's lock before the head can be recycled).
struct CursorBinding {
  const DSC1_Object* head = nullptr;
  uint16_t tag = 0;
  std::weak_ptr<RequestObj> request;
};
constexpr size_t kCursorBindings = 4;
thread_local CursorBinding tCursorBindings[kCursorBindings];

CursorBinding& BindingOf(const DSC1_Object* head) {
  // The heads of one thread come from one shard, spaced evenly: spread by a
  // multiplicative hash, not by the low bits of the address.
  const uint64_t spread = uint64_t(reinterpret_cast<uintptr_t>(head)) * 0x9E3779B97F4A7C15ull;
  return tCursorBindings[spread >> 62];
}
static_assert(kCursorBindings == 4, "the hash above yields two bits");

// The request of a live cursor handle from the registry, or null.
std::shared_ptr<RequestObj> RequestFromRegistry(const DSC1_Handle* h) {
  std::shared_ptr<RequestObj> req;
  auto requestOf = [](Obj* cursor, void* into) {
    *static_cast<std::shared_ptr<RequestObj>*>(into) = static_cast<CursorObj*>(cursor)->request.lock();
  };
  if (!ReachObject(h, DSC1_KIND_CURSOR, requestOf, &req)) return nullptr;
  return req;
}

// The request of a cursor handle by its binding, or null when it has none
// that may still hold.
std::shared_ptr<RequestObj> RequestFromBinding(const DSC1_Handle* h) {
  if (!h || !h->object || h->tag == 0) return nullptr;
  const CursorBinding& b = BindingOf(h->object);
  if (b.head != h->object || b.tag != h->tag) return nullptr;
  if (DSC1_TagOf(h->object) != h->tag || DSC1_KindOf(h->object) != DSC1_KIND_CURSOR) return nullptr;
  return b.request.lock();
}

void Bind(const DSC1_Handle* h, const std::shared_ptr<RequestObj>& req) {
  CursorBinding& b = BindingOf(h->object);
  b.head = h->object;
  b.tag = h->tag;
  b.request = req;
}

// The next row of a locked request into output.
int FetchLocked(RequestObj* req, sqlda* output) REQUIRES(req->mutex) {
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
  const size_t columns = req->translation->output.size();
  if (!req->outputPlan.PlannedFor(output, columns)) req->outputPlan.Plan(output, columns);
  req->outputPlan.Fill(req->execution, output);
  return DSC1_OK;
}

// The next row of a cursor's request, if the locked request still has the
// handle's head as its cursor; false when it has not.
bool FetchIfCursor(const DSC1_Handle* h, RequestObj* req, sqlda* output, int* status) {
  xsp::MutexLock lock(&req->mutex);
  if (req->cursorHead != h->object) return false;
  *status = FetchLocked(req, output);
  return true;
}

}  // namespace

int SlotFetchImpl(DSC1_Handle* h, sqlda* output) {
  // Called once a row: the request comes from the cursor's binding when it
  // has one, else from the registry (and is bound for the next rows).
  if (!output) return RequestFromRegistry(h) ? DSC1_BAD_PARAMETER : DSC1_DEAD_HANDLE;
  int status = DSC1_DEAD_HANDLE;
  if (std::shared_ptr<RequestObj> bound = RequestFromBinding(h)) {
    if (FetchIfCursor(h, bound.get(), output, &status)) return status;
    // A binding may name a request whose cursor head was recycled with the
    // same tag since: the registry decides.
  }
  std::shared_ptr<RequestObj> req = RequestFromRegistry(h);
  if (!req) return DSC1_DEAD_HANDLE;
  Bind(h, req);
  // Released since it was found: the handle is dead.
  if (!FetchIfCursor(h, req.get(), output, &status)) return DSC1_DEAD_HANDLE;
  return status;
}

}  // namespace dsc
