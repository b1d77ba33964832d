// Request object: construction, set-up and destruction. The registry of
// live requests, the expiry thread, lookups by handle, the exit routine and
// shutdown are in request_registry.cc.
#include "engine/request.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "dataserver/sql_request.h"
#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "hub/caches/cache_objects.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/record/request_record.h"

// Turns one client request into a runnable select and takes it apart again. The constructor lists
// the object in the registry. InitReq then finds or makes the table, hands record and table over
// through adoptRecord or adoptPersisted, and has a statement builder fill the statement from which
// the select is created. buildInput binds values to that select, so it has work to do only after a
// successful InitReq. Done closes and drops the selects, while the destructor frees them. Failures
// are returned as nonzero status codes.
WSQL_Column* WSQL_Request::_unknownColumn = nullptr;

namespace {

// The node cache of a hub as the statement builder sees it.
class HubNodes : public WSQL_NodeDirectory {
 public:
  explicit HubNodes(WSQL_Hub* hub) : hub_(hub) {}
  // A null node id becomes "", since a std::string must not be built from a null pointer.
  std::string nodeId() override { return hub_->getNodeID() ? hub_->getNodeID() : ""; }
  std::string hubWord() override { return WSQL_HubWord(hub_); }
  Node* lookupCachedNode(const char* name) override { return WSQL_CachedNode(hub_, name); }
  int refreshCachedNodeStatus(const char* name) override { return WSQL_RefreshCachedNodeStatus(hub_, name); }

 private:
  WSQL_Hub* hub_;
};

// Bounded by the field width because a logon field that is completely filled has no terminating
// zero.
std::string fieldText(const char* field) { return std::string(field, strnlen(field, DSC1_LOGON_FIELD)); }

}  // namespace

std::string WSQL_HubWord(WSQL_Hub* hub) {
  // A null hub falls through to "*HUB", but a hub that passes these tests and has no node id gives
  // an empty word.
  if (hub && gAnchor && (gAnchor->flags & WSQL_ANCHOR_START) && gAnchor->localHub &&
      !(WSQL_LocalHubFlags(gAnchor->localHub) & WSQL_LHR_TOP_BIT))
    return hub->getNodeID() ? hub->getNodeID() : "";
  return "*HUB";
}

// --- object ----------------------------------------------------------------

WSQL_Request::WSQL_Request(WSQL_Hub* h, WSQL_HttpServer* s)
    : table(nullptr),
      select(nullptr),
      subSelect(nullptr),
      resultsParse(0),
      ownsTable(0),
      type(0),
      hub(h),
      logon(nullptr),
      record(nullptr),
      handle(0),
      expiry(0),
      lastUse(0),
      server(s),
      stateFlags(0),
      eventReady(false),
      exitArmed(false),
      registered(false),
      methods(0) {
  statement[0] = '\0';
  std::memset(&logonCopy, 0, sizeof logonCopy);
  std::memset(&exitDescriptor, 0, sizeof exitDescriptor);
  setExpiry();
  // Marked active before joinRegistry makes the object visible to the walks of other threads.
  stateFlags.fetch_or(WSQL_REQ_ACTIVE);
  // A full shard leaves it unlisted; such a request refuses to start (InitReq).
  joinRegistry();
}

WSQL_Request::~WSQL_Request() {
  TRC_FUNC();
  // It stays marked active until it has left the registry: the walks and
  // the lookups by handle take only idle requests, and this one is going.
  if (isAsynchronous() && eventReady) {
    TRC_PRINTF(TRC_DETAIL, "Get lock request (%p) %d", (void*)this, (int)handle);
    {
      // terminate sets the cancel mark while it holds this same mutex, so its mark and the test
      // here cannot interleave.
      xsp::MutexLock eventGuard(&event.mutex);
      if (stateFlags.load() & WSQL_REQ_CANCEL_WAIT) {
        // Shutdown cancelled it and waits for this while it holds the
        // shard's lock: signalled before leaveRegistry asks for that lock.
        stateFlags.fetch_and(~WSQL_REQ_CANCEL_WAIT);
        TRC_PRINTF(TRC_FLOW, "Signal term wait (%p) %d", (void*)this, (int)handle);
        postShutdownTimer();
      }
    }
    TRC_PRINTF(TRC_DETAIL, "Rel lock request (%p) %d", (void*)this, (int)handle);
  }
  // Must come before the deletes below: a walk holding the shard's lock calls describe, which
  // reads the table's name, and may lock the event.
  leaveRegistry();
  delete subSelect;
  delete select;
  // A table from the catalog is shared with other requests; only one made for this request is
  // freed.
  if (ownsTable) delete table;
  for (WSQL_Column* c : unknownColumns) delete c;
  if (eventReady) plxEventDestroy(&event);
}

const char* WSQL_Request::describe(char* out, size_t size) const {
  // The %.16s precision also limits the read of logon fields that have no terminating zero.
  std::snprintf(out, size, "%s %.16s[%.16s] (%p) %d", table ? table->TableName() : "", logonCopy.userid,
                logonCopy.third, (const void*)this, (int)handle);
  return out;
}

// The expiry second itself counts as expired: set at 1000 with an interval of 3600, the request
// expires at 4600, not 4601.
bool WSQL_Request::hasExpired(int64_t now) const { return now >= expiry.load(); }

void WSQL_Request::deactiveRequest() {
  // The call's record and connection end with the call.
  record = nullptr;
  // Cleared before the active mark goes: once a persisted request is idle, resumeVisit may store
  // another call's server here, and a later reset would wipe it.
  server = nullptr;
  stateFlags.fetch_and(~WSQL_REQ_ACTIVE);
}

int WSQL_Request::Process(char*) { return 0; }

// thrunode and columnsFromRows are passed by address, so what a builder stores there stays with
// the request after the context is gone.
WSQL_BuildContext WSQL_Request::buildContext() {
  WSQL_BuildContext context;
  context.statement = statement;
  context.table = table;
  context.type = type;
  context.server = server;
  context.thrunode = &thrunodeText;
  context.columnsFromRows = &columnsFromRows;
  return context;
}

namespace {
template <class Build>
int buildWithHub(WSQL_Hub* hub, WSQL_BuildContext context, WSQL_Request_t* record, Build build) {
  if (hub) {
    // The directory lives on this stack frame, so build runs inside the block and the pointer in
    // context.nodes must not be kept beyond it.
    HubNodes nodes(hub);
    context.nodes = &nodes;
    return build(context, record);
  }
  return build(context, record);
}
}  // namespace

int WSQL_Request::buildSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildSelectSQL); }
int WSQL_Request::buildDeleteSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildDeleteSQL); }
int WSQL_Request::buildInsertSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildInsertSQL); }
int WSQL_Request::buildUpdateSQL(WSQL_Request_t* r) { return buildWithHub(hub, buildContext(), r, WSQL_BuildUpdateSQL); }
const char* WSQL_Request::filterOper(char* oper) { return WSQL_FilterOper(oper); }

int WSQL_Request::InitReq(WSQL_Request_t* r, const char* action) {
  TRC_FUNC();
  // leaveRegistry releases a handle only for a registered request, so an unlisted one is stopped
  // before it could reserve one.
  if (!registered) {
    // Only reached with requestLimit() requests live at once.
    TRC_PRINTF(TRC_ERROR, "Request registry full");
    if (server) {
      char limit[96];
      std::snprintf(limit, sizeof limit, "Too many requests in progress (limit %d).", requestLimit());
      server->setRequestError(true, limit, nullptr, 0);
    }
    return kStatusNoMemory;
  }
  TRY1_Outcome created = TRY1_Frame("creating Client Request", [&]() -> int {
    TRC_PRINTF(TRC_FLOW, "req->methods = %#.08X", r->methods);
    WSQL_Catalog* catalog = WSQL_GetCatalog();
    WSQL_Table* found = nullptr;
    WSQL_Table* invented = nullptr;  // a table only this request knows
    if (r->table) {
      if ((r->methods & WSQL_M_GET) && (r->elements & WSQL_E_OBJECT))
        found = catalog->GetTableByObject(r->table);
      else
        found = catalog->GetTable(r->table);
      if (!found) {
        char name[128], version[128];
        // "Sales.V620" splits into "Sales" and "620" and is looked up again as "Sales.620"; a name
        // without ".V" after its first dot yields fewer than two fields and stays unknown. The
        // width 127 leaves room for the terminating zero.
        if (std::sscanf(r->table, "%127[^.].V%127s", name, version) == 2) {
          std::string versioned = std::string(name) + "." + version;
          found = catalog->GetTable(versioned.c_str());
          if (found) r->versioned = 1;
        }
      }
      if (!found && r->numColumns != 0) {
        // A table the catalog does not know, named by the client: its name
        // goes into the statement, so it must be a plain name.
        if (!WSQL_IsSafeName(r->table)) {
          if (server) server->setRequestError(true, "Invalid name in request", r->table, 0);
          return kStatusBadParameter;
        }
        // It stays this request's own: the catalog holds only what the
        // attribute files define, so nothing a client names outlives its
        // request or changes what other requests see.
        invented = new WSQL_Table(r->table, r->table, "DynamicObject");
        invented->setDynamic(true);
        found = invented;
      }
    }
    WSQL_Table* history = (found && r->history) ? CreateHistoricalTable(found) : nullptr;
    // The historical table takes the invented one's place. Clearing the pointer keeps the failure
    // path below from deleting it twice, and found must not go on pointing at freed memory.
    if (history && invented) {
      delete invented;
      invented = nullptr;
      found = history;
    }
    {
      // The registry's walks read these fields of every request; they
      // change under its shard's lock (adoptRecord). A request that cannot
      // run (no table) makes no room and is not kept.
      WSQL_Table* chosen = found ? (history ? history : found) : nullptr;
      // True only for a table made in this call; it becomes ownsTable, which tells the destructor
      // whether to delete.
      const bool owns = history || invented;
      int adopted = ((r->elements & WSQL_E_PERSIST) && found) ? adoptPersisted(r, chosen, owns)
                                                              : adoptRecord(r, false, chosen, owns);
      // Both adopt functions fail before they store the table, so it still belongs to this call.
      // After success the destructor has charge of it.
      if (adopted != 0) {
        delete history;
        delete invented;
        return adopted;
      }
    }
    if (!found) {
      TRC_PRINTF(TRC_ERROR, "Unable to find table/object %s", r->table ? r->table : "");
      if (server) server->setRequestError(true, "Invalid object name", r->table ? r->table : "", 0);
      return kStatusNotFound;
    }
    uint32_t builtBit = 0;
    int built;
    // A null action, or one that is none of these three words, builds a select.
    if (action && WSQL_CaseCompare(action, "insert") == 0) {
      built = buildInsertSQL(r);
      builtBit = WSQL_TYPE_INSERT;
    } else if (action && WSQL_CaseCompare(action, "delete") == 0) {
      built = buildDeleteSQL(r);
      builtBit = WSQL_TYPE_DELETE;
    } else if (action && WSQL_CaseCompare(action, "update") == 0) {
      built = buildUpdateSQL(r);
      builtBit = WSQL_TYPE_UPDATE;
    } else {
      built = buildSQL(r);
      builtBit = WSQL_TYPE_SELECT;
    }
    // On failure no select exists and type lacks the statement's kind, so buildInput and Done find
    // nothing to work on.
    if (built) return built;
    type |= builtBit;
    select = new DS_SQLSelect(hub, statement);
    resultsParse = r->resultsParse;
    if ((type & WSQL_TYPE_SUBSELECT) && r->subSql) {
      // Copied because the record belongs to the call, while a persisted request and its
      // sub-select may outlast it.
      subSqlText = r->subSql;
      subSelect = new DS_SQLSelect(hub, subSqlText.c_str());
    }
    return 0;
  });
  if (created.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected creating Client Request");
    return kStatusFault;
  }
  return created.result;
}

int WSQL_Request::InitializeAuxReq(char* sql) {
  TRC_FUNC();
  if (!sql) return kStatusNotFound;
  if (!registered) return kStatusNoMemory;
  WSQL_StatementWriter w(statement);
  // The text has to fit the fixed statement buffer; one the writer refuses is reported as
  // kStatusNoMemory.
  if (!w.put(sql)) return kStatusNoMemory;
  select = new DS_SQLSelect(hub, statement);
  return 0;
}

int WSQL_Request::verifyUser() {
  TRC_FUNC();
  if (!hub) return 0;
  // Needs adoptRecord to have run: before that the logon copy is all zeros and methods is 0, so an
  // empty user would be checked for mere access.
  std::string user = fieldText(logonCopy.userid);
  int access = hub->verifyUser(user.c_str());
  // One bit of the mask is enough to demand update rights: methods 0x00200000 gives 6 for any
  // access other than WSQL_USER_UPDATE.
  if (methods & 0xF0E00000u) return access == WSQL_USER_UPDATE ? 0 : 6;
  return access == WSQL_USER_NONE ? kStatusNoAccess : kStatusOk;
}

void WSQL_Request::Done(int status) {
  TRC_FUNC();
  if (subSelect) {
    subSelect->Lock();
    if (subSelect->CurrentState() == DS_SQLRequest::OPEN) subSelect->close();
    // The state is read afresh, so a select that close has just brought back to CREATED is dropped
    // in the same pass.
    if (subSelect->CurrentState() == DS_SQLRequest::CREATED) subSelect->drop();
    subSelect->Unlock();
  }
  if (select) {
    select->Lock();
    // After a cancel an OPEN select is not closed and, being still OPEN, is not dropped either; it
    // stays as it is until the destructor deletes it.
    if (select->CurrentState() == DS_SQLRequest::OPEN && status != kStatusCancelled) select->close();
    if (select->CurrentState() == DS_SQLRequest::CREATED) select->drop();
    select->Unlock();
  }
}

int WSQL_Request::buildInput(WSQL_Request_t* r) {
  TRC_FUNC();
  if (!select || !r) return 0;
  int count = 0;
  // Values win over filters: with 3 values and 2 filters, the three values are bound and the
  // filters ignored. Either count is capped at its record maximum.
  bool fromValues = r->numValues > 0;
  if (fromValues)
    count = r->numValues < WSQL_RECORD_MAX_VALUES ? r->numValues : WSQL_RECORD_MAX_VALUES;
  else if ((type & WSQL_TYPE_SELECT) && r->numFilters > 0)
    count = r->numFilters < WSQL_RECORD_MAX_FILTERS ? r->numFilters : WSQL_RECORD_MAX_FILTERS;
  else
    return 0;
  sqlda* second = nullptr;
  if ((type & WSQL_TYPE_SUBSELECT) && (type & WSQL_TYPE_INPUT) && subSelect) second = subSelect->getOutputSQLDA();
  int status = 0;
  // The first nonzero status ends the loop, leaving the later markers unbound.
  for (int i = 0; i < count && status == 0; ++i) {
    const char* column = fromValues ? r->columns[i] : r->filters[i].attr;
    const char* value = fromValues ? r->values[i] : r->filters[i].value;
    if (!column) column = "";
    if (!value) value = "";
    // An empty value is filled from the sub-select's column at the same position. With values "A"
    // and "" and two sub-select columns, marker 0 gets "A" and marker 1 gets column 1. The
    // sub-select's row must therefore be fetched beforehand.
    if (second && *value == '\0' && i < second->sqld) {
      const struct sqlvar* entry = DSC1_Entry(second, i);
      // The smaller length wins, so a reported length of 40 in a 32-byte buffer binds 32 bytes.
      short length = entry->sqllen < entry->sqlmaxlen ? entry->sqllen : entry->sqlmaxlen;
      status = select->setInputValue(i, reinterpret_cast<const unsigned char*>(entry->sqldata), length);
      // Masking the low bit lets both variants of the integer type match; this choice affects only
      // the trace.
      if ((entry->sqltype & ~1) == DSC1_TYPE_INTEGER && entry->sqldata)
        TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %d", i, count, column, getInt(entry->sqldata, 4));
      else
        TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %.*s", i, count, column, (int)length,
                   entry->sqldata ? entry->sqldata : "");
    } else {
      status = select->setInputValue(i, value, (short)-1);
      TRC_PRINTF(TRC_DETAIL, "Input [%d/%d] column: %-10s value: %s", i, count, column, value);
    }
    if (status) {
      TRC_PRINTF(TRC_ERROR, "Error %d Input [%d/%d] column: %s value: %s", status, i, count, column, value);
      if (status == DS_SQLRequest::kBadNumber && server) {
        // The client's value, not the hub, is at fault: name its column.
        std::string message = std::string("Invalid number for column ") + column + ".";
        server->setRequestError(true, const_cast<char*>(message.c_str()), nullptr, 0);
      }
      if (status == kStatusWrongState) status = kStatusParseError;
    }
  }
  return status;
}
