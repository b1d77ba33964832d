// The kinds of the client's objects (lookup, path, statement, request and
// its cursor), their tables of operations, and the operations themselves,
// each defined in the file of its concept.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "hubstore/execution.h"
#include "platform/dsc/descriptors.h"
#include "platform/dsc/dsc1.h"
#include "platform/dsc/handles.h"
#include "platform/dsc/hub_state.h"
#include "platform/mutex.h"

namespace dsc {

struct LookupObj : Obj {};

// How long the look at a hub's file made for a new statement path stands
// for its first statement (a request makes the path and runs the statement
// at once; a path kept longer looks again).
constexpr std::chrono::milliseconds kFreshLook{1000};

// A look at the hub's file that a statement may run on instead of looking
// again: the time it was made, or none.
struct FreshLook {
  bool made = false;
  std::chrono::steady_clock::time_point at;

  // True, once, when the look was made within kFreshLook of now.
  bool Take() {
    if (!made) return false;
    made = false;
    return std::chrono::steady_clock::now() - at <= kFreshLook;
  }
};

struct PathObj : Obj {
  std::shared_ptr<HubState> hub;
  // A log-on its statements confirm (set once, when the path is made).
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  std::map<int, int> setProperties GUARDED_BY(mutex);
  int lost GUARDED_BY(mutex) = 0;  // sticky connection-lost status
  // The file was looked at when the path was made: that look stands for
  // the path's first check (setting the properties of a path just made).
  bool madeUnchecked GUARDED_BY(mutex) = true;
  // For a statement path (made for one request's statement, whose log-on
  // it confirms), the same look stands for its first statement too: handed
  // to the first request made on the path.
  FreshLook firstStatementLook GUARDED_BY(mutex);

  // Looks at the hub's file.
  int Check() REQUIRES(mutex) {
    if (lost) return lost;
    if (madeUnchecked) {
      madeUnchecked = false;
      return 0;
    }
    lost = CheckHub(*hub);
    return lost;
  }
  // The loss seen so far, without a look at the file: for calls that work
  // on the client's objects only (a request's open looks at the file).
  int Lost() const REQUIRES(mutex) { return lost; }
};

struct StatementObj : Obj {
  std::shared_ptr<HubState> hub;
  std::shared_ptr<const TranslatedText> translated;
};

struct CursorObj;

enum class ReqState { Created, Open };

struct RequestObj : Obj, ConnectionHolder {
  std::shared_ptr<HubState> hub;
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;  // its path's
  std::shared_ptr<const Translation> translation;
  // Guarded by mutex; while an asynchronous open runs (opening), its
  // worker alone uses the connection and the execution.
  std::unique_ptr<Connection> connection GUARDED_BY(mutex);
  hubstore::Execution execution GUARDED_BY(mutex);
  Descriptor input GUARDED_BY(mutex);
  Descriptor output GUARDED_BY(mutex);
  DSC1_Exit exit GUARDED_BY(mutex){};
  bool async GUARDED_BY(mutex) = false;
  ReqState state GUARDED_BY(mutex) = ReqState::Created;
  bool opening GUARDED_BY(mutex) = false;  // an asynchronous open is running
  int openStatus GUARDED_BY(mutex) = 0;    // status of that open (sticky for fetch)
  bool firstRowPending GUARDED_BY(mutex) = false;
  xsp::CondVar done;
  DSC1_Object* cursorHead GUARDED_BY(mutex) = nullptr;

  int givenUp GUARDED_BY(mutex) = 0;  // the status for every call once the connection was given up
  // The look at the file its path was made with, which its first open may
  // run on instead of looking again.
  FreshLook pathLook GUARDED_BY(mutex);

  void WaitIdle() REQUIRES(mutex) {
    while (opening) done.Wait(&mutex);
  }
  // The hub's file was replaced or removed: the statement ends, and the
  // connection goes back to be closed once the step running on it is over.
  void GiveUpConnection(int status) override {
    std::unique_ptr<Connection> c;
    {
      xsp::MutexLock lock(&mutex);
      WaitIdle();
      execution.Finish();
      c = std::move(connection);
      givenUp = status;
    }
    if (c) hub->Release(std::move(c));
  }
  ~RequestObj() override {
    execution.Finish();
    if (hub && connection) hub->Release(std::move(connection));
  }
};

struct CursorObj : Obj {
  std::weak_ptr<RequestObj> request;
};

// The operations of each kind (slot_table.cc).
extern const DSC1_Slot kLookupSlots[DSC1_SLOT_COUNT];
extern const DSC1_Slot kPathSlots[DSC1_SLOT_COUNT];
extern const DSC1_Slot kStatementSlots[DSC1_SLOT_COUNT];
extern const DSC1_Slot kRequestSlots[DSC1_SLOT_COUNT];
extern const DSC1_Slot kCursorSlots[DSC1_SLOT_COUNT];

// Every kind (slot_table.cc).
int SlotReleaseImpl(DSC1_Handle* h);
// Paths (property_blocks.cc).
int SlotSetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, long, long);
int SlotGetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, int* status, long);
// Paths, requests and cursors (statements.cc).
int SlotPrepareImpl(DSC1_Handle* h, const char* text, DSC1_Handle* statement);
int SlotCreateRequestImpl(DSC1_Handle* h, DSC1_Handle* request, long, int option, DSC1_Exit* exit, long, long,
                          DSC1_Handle* statement, DSC1_Handle** cursorWhere, long);
int SlotGetInputImpl(DSC1_Handle* h, sqlda** input);
int SlotGetOutputImpl(DSC1_Handle* h, sqlda** output);
// Requests and cursors (request_execution.cc).
int SlotOpenImpl(DSC1_Handle* h, sqlda* input);
int SlotCloseImpl(DSC1_Handle* h);
int SlotFetchImpl(DSC1_Handle* h, sqlda* output);

}  // namespace dsc
