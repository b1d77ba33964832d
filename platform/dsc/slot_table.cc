// The table of operations of each kind of object, the fault frame every
// operation runs in, and the release that every kind answers.
#include <memory>

#include "platform/dsc/client_objects.h"
#include "platform/mutex.h"
#include "platform/trace.h"
#include "platform/try.h"

namespace dsc {
namespace {

// Every slot runs inside a fault frame: nothing it meets leaves the library
// as an exception.
int SlotRelease(DSC1_Handle* h) {
  return TRY1_Thread("DSC1 release", DSC1_FAULT, [&] { return SlotReleaseImpl(h); });
}
int SlotSetProperties(DSC1_Handle* path, DSC1_Properties* block, long a, long b) {
  return TRY1_Thread("DSC1 set properties", DSC1_FAULT, [&] { return SlotSetPropertiesImpl(path, block, a, b); });
}
int SlotGetProperties(DSC1_Handle* path, DSC1_Properties* block, int* status, long a) {
  return TRY1_Thread("DSC1 get properties", DSC1_FAULT, [&] { return SlotGetPropertiesImpl(path, block, status, a); });
}
int SlotCreateRequest(DSC1_Handle* path, DSC1_Handle* request, long a, int option, DSC1_Exit* exit, long b, long c,
                      DSC1_Handle* statement, DSC1_Handle** cursorWhere, long d) {
  return TRY1_Thread("DSC1 create request", DSC1_FAULT, [&] {
    return SlotCreateRequestImpl(path, request, a, option, exit, b, c, statement, cursorWhere, d);
  });
}
int SlotPrepare(DSC1_Handle* path, const char* text, DSC1_Handle* statement) {
  return TRY1_Thread("DSC1 prepare", DSC1_FAULT, [&] { return SlotPrepareImpl(path, text, statement); });
}
int SlotOpen(DSC1_Handle* request, sqlda* input) {
  return TRY1_Thread("DSC1 open", DSC1_FAULT, [&] { return SlotOpenImpl(request, input); });
}
int SlotClose(DSC1_Handle* request) {
  return TRY1_Thread("DSC1 close", DSC1_FAULT, [&] { return SlotCloseImpl(request); });
}
int SlotGetInput(DSC1_Handle* request, sqlda** input) {
  return TRY1_Thread("DSC1 get input", DSC1_FAULT, [&] { return SlotGetInputImpl(request, input); });
}
int SlotFetch(DSC1_Handle* cursor, sqlda* output) {
  return TRY1_Thread("DSC1 fetch", DSC1_FAULT, [&] { return SlotFetchImpl(cursor, output); });
}
int SlotGetOutput(DSC1_Handle* cursor, sqlda** output) {
  return TRY1_Thread("DSC1 get output", DSC1_FAULT, [&] { return SlotGetOutputImpl(cursor, output); });
}

}  // namespace

#define SLOT(f) reinterpret_cast<DSC1_Slot>(f)
const DSC1_Slot kLookupSlots[DSC1_SLOT_COUNT] = {nullptr, SLOT(SlotRelease)};
const DSC1_Slot kPathSlots[DSC1_SLOT_COUNT] = {nullptr,
                                               SLOT(SlotRelease),
                                               nullptr,
                                               nullptr,
                                               SLOT(SlotSetProperties),
                                               SLOT(SlotGetProperties),
                                               SLOT(SlotCreateRequest),
                                               SLOT(SlotPrepare)};
const DSC1_Slot kStatementSlots[DSC1_SLOT_COUNT] = {nullptr, SLOT(SlotRelease)};
const DSC1_Slot kRequestSlots[DSC1_SLOT_COUNT] = {
    nullptr, SLOT(SlotRelease), nullptr, nullptr, nullptr, nullptr, SLOT(SlotOpen), SLOT(SlotClose),
    SLOT(SlotGetInput)};
const DSC1_Slot kCursorSlots[DSC1_SLOT_COUNT] = {
    nullptr, SLOT(SlotRelease), nullptr, nullptr, nullptr, nullptr, nullptr, SLOT(SlotFetch), nullptr,
    SLOT(SlotGetOutput)};
#undef SLOT

int SlotReleaseImpl(DSC1_Handle* h) {
  TRC_FUNC();
  if (!h || !h->object) return DSC1_DEAD_HANDLE;
  uint16_t kind = LiveKind(h);
  if (kind == DSC1_KIND_NONE) return DSC1_DEAD_HANDLE;
  if (kind == DSC1_KIND_REQUEST) {
    auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
    if (!req) return DSC1_DEAD_HANDLE;
    DSC1_Object* cursor;
    {
      xsp::MutexLock lock(&req->mutex);
      req->WaitIdle();
      cursor = req->cursorHead;
      req->cursorHead = nullptr;
      req->execution.Finish();
    }
    if (cursor) Unregister(cursor);
  } else if (kind == DSC1_KIND_CURSOR) {
    // The cursor lives as long as its request; releasing it alone is a no-op.
    return DSC1_OK;
  }
  Unregister(h->object);
  return DSC1_OK;
}

}  // namespace dsc
