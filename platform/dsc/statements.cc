// Statements and requests: a text translated on a path into a statement,
// and a request made of it with a connection of the hub's pool, the
// statement prepared on it and the request's descriptors and cursor.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dsc/client_objects.h"
#include "platform/dsc/client_status.h"
#include "platform/mutex.h"
#include "platform/trace.h"

namespace dsc {

int SlotPrepareImpl(DSC1_Handle* h, const char* text, DSC1_Handle* statement) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  if (!text || !statement) return DSC1_BAD_PARAMETER;
  std::shared_ptr<HubState> hub;
  {
    xsp::MutexLock g(&path->mutex);
    if (int lost = path->Lost()) return lost;
    hub = path->hub;
  }
  std::string error;
  auto translated = hub->Translate(text, &error);
  if (!translated) {
    TRC_PRINTF(TRC_ERROR, "Hub %s refused statement: %s [%s]", hub->name.c_str(), error.c_str(), text);
    return DSC1_SQL_REFUSED;
  }
  TRC_PRINTF(TRC_DETAIL, "Hub %s statement [%s] runs as [%s]", hub->name.c_str(), text,
             translated->translation.sql.c_str());
  auto obj = std::make_shared<StatementObj>();
  obj->hub = hub;
  obj->translated = translated;
  Register(obj, DSC1_KIND_STATEMENT, kStatementSlots, statement);
  return DSC1_OK;
}

int SlotCreateRequestImpl(DSC1_Handle* h, DSC1_Handle* request, long, int option, DSC1_Exit* exit, long, long,
                          DSC1_Handle* statement, DSC1_Handle** cursorWhere, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  auto stmt = Find<StatementObj>(statement, DSC1_KIND_STATEMENT);
  if (!stmt) return DSC1_DEAD_HANDLE;
  if (!request || (exit && (exit->kind != DSC1_EXIT_KIND || !exit->routine))) return DSC1_BAD_PARAMETER;
  std::shared_ptr<HubState> hub;
  std::shared_ptr<hubstore::UnconfirmedLogon> unconfirmed;
  FreshLook pathLook;
  {
    xsp::MutexLock g(&path->mutex);
    if (int lost = path->Lost()) return lost;
    hub = path->hub;
    unconfirmed = path->unconfirmed;
    if (stmt->hub == hub) std::swap(pathLook, path->firstStatementLook);
  }
  if (stmt->hub != hub) return DSC1_BAD_PARAMETER;
  auto req = std::make_shared<RequestObj>();
  // Nobody else can reach the request before it is held by the hub; from
  // then on a hub replacement may give up its connection.
  xsp::MutexLock hold(&req->mutex);
  req->hub = hub;
  req->unconfirmed = std::move(unconfirmed);
  req->pathLook = pathLook;
  // Shares the cached text's ownership.
  req->translation = std::shared_ptr<const Translation>(stmt->translated, &stmt->translated->translation);
  std::string error;
  int st = 0;
  req->connection = hub->Acquire(&st, &error);
  if (!req->connection) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: no connection: %s", hub->name.c_str(), error.c_str());
    NoteHubStatus(*hub, StatusOf(st));
    return StatusOf(st);
  }
  // Prepare now, so that the database's objections come at create.
  int prepared = StatusOf(req->connection->Prepare(*req->translation, &error));
  if (prepared != DSC1_OK) {
    TRC_PRINTF(TRC_ERROR, "Hub %s: statement failed to prepare: %s [%s]", hub->name.c_str(), error.c_str(),
               req->translation->sql.c_str());
    hub->Release(std::move(req->connection));
    NoteHubStatus(*hub, prepared);
    return prepared;
  }
  req->input.Build(stmt->translated->input);
  req->output.Build(stmt->translated->output);
  if (exit) {
    req->exit = *exit;
    req->async = true;
  }
  if (!hub->Hold(req)) {
    hub->Release(std::move(req->connection));
    return DSC1_HUB_REPLACED;
  }
  Register(req, DSC1_KIND_REQUEST, kRequestSlots, request);
  auto cursor = std::make_shared<CursorObj>();
  cursor->request = req;
  DSC1_Handle cursorHandle;
  Register(cursor, DSC1_KIND_CURSOR, kCursorSlots, &cursorHandle);
  req->cursorHead = cursorHandle.object;
  if (cursorWhere && *cursorWhere) **cursorWhere = cursorHandle;
  (void)option;
  return DSC1_OK;
}

int SlotGetInputImpl(DSC1_Handle* h, sqlda** input) {
  auto req = Find<RequestObj>(h, DSC1_KIND_REQUEST);
  if (!req) return DSC1_DEAD_HANDLE;
  if (!input) return DSC1_BAD_PARAMETER;
  xsp::MutexLock hold(&req->mutex);
  *input = req->input.area;
  return DSC1_OK;
}

int SlotGetOutputImpl(DSC1_Handle* h, sqlda** output) {
  auto cursor = Find<CursorObj>(h, DSC1_KIND_CURSOR);
  if (!cursor) return DSC1_DEAD_HANDLE;
  auto req = cursor->request.lock();
  if (!req) return DSC1_DEAD_HANDLE;
  if (!output) return DSC1_BAD_PARAMETER;
  xsp::MutexLock hold(&req->mutex);
  *output = req->output.area;
  return DSC1_OK;
}

}  // namespace dsc
