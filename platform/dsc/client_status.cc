/*
 * Turns the hub store's result codes into the DSC1 statuses a caller sees, and gives some of those
 * a short text. Compile-time checks tie the store's numbers to the shared values from which dsc1.h
 * defines its statuses. At run time StatusOf picks the client status case by case, and
 * DSC1_StatusText takes such a client status, not a raw store result. Neither function keeps
 * state.
 */
#include "platform/dsc/client_status.h"

#include "hubstore/execution.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "platform/status.h"

// The hub store sits below every project library and keeps its own names;
// its values are the shared statuses, so that a store status means the same
// in a trace as the client status it becomes.
static_assert(int(hubstore::kOk) == kStatusOk && int(hubstore::kNoHub) == kStatusNotFound &&
                  int(hubstore::kBadArgument) == kStatusBadParameter && int(hubstore::kIoError) == kStatusIoError,
              "hub store statuses are the shared small codes");
// Renumbering a listed status on one side only stops the build, so both sides have to change
// together.
static_assert(int(hubstore::kVanished) == kStatusHubVanished && int(hubstore::kUnreadable) == kStatusHubUnreadable &&
                  int(hubstore::kReplaced) == kStatusHubReplaced && int(hubstore::kNoMoreRows) == kStatusNoMoreRows &&
                  int(hubstore::kServerLost) == kStatusServerLost &&
                  int(hubstore::kServerUnreachable) == kStatusServerUnreachable,
              "hub store statuses are the client's lost-connection and end-of-rows codes");
static_assert(int(hubstore::kSqlError) == kStatusSqlError && int(hubstore::kRefused) == kStatusSqlRefused &&
                  int(hubstore::kBadInput) == kStatusBadInput && int(hubstore::kBusy) == kStatusBusy &&
                  int(hubstore::kReadOnly) == kStatusReadOnly,
              "hub store statuses are the client's statement codes");

namespace dsc {

int StatusOf(int storeStatus) {
  switch (storeStatus) {
    case hubstore::kOk: return DSC1_OK;
    case hubstore::kNoMoreRows: return DSC1_NO_MORE_ROWS;
    case hubstore::kVanished: return DSC1_HUB_VANISHED;
    case hubstore::kUnreadable: return DSC1_HUB_UNREADABLE;
    case hubstore::kReplaced: return DSC1_HUB_REPLACED;
    case hubstore::kServerLost: return DSC1_SERVER_LOST;
    case hubstore::kServerUnreachable: return DSC1_SERVER_UNREACHABLE;
    case hubstore::kRefused: return DSC1_SQL_REFUSED;
    case hubstore::kBadInput: return DSC1_BAD_INPUT;
    case hubstore::kBusy: return DSC1_BUSY;
    case hubstore::kReadOnly: return DSC1_READ_ONLY;
    case hubstore::kBadArgument: return DSC1_BAD_PARAMETER;
    // No assertion above covers kLogonRefused, so its number is not tied to the shared one and
    // this case alone makes the conversion.
    case hubstore::kLogonRefused: return DSC1_LOGON_FAILED;
    // kSqlError has no case of its own and arrives here, as do kNoHub, kIoError and any value the
    // switch does not list.
    default: return DSC1_SQL_ERROR;
  }
}

}  // namespace dsc

// The texts are string literals, so a caller may keep the pointer and must not free it. Statuses
// without a text, DSC1_OK and DSC1_SQL_ERROR among them, give null, which a caller has to test for
// before printing.
extern "C" const char* DSC1_StatusText(int status) {
  switch (status) {
    case DSC1_READ_ONLY: return "the hub store is read-only";
    case DSC1_HUB_VANISHED: return "the hub database is gone";
    case DSC1_HUB_REPLACED: return "the hub database was replaced";
    case DSC1_HUB_UNREADABLE: return "the hub database cannot be read";
    case DSC1_BUSY: return "the hub database is busy";
    case DSC1_SERVER_LOST: return "the connection to the hub's database server was lost";
    case DSC1_SERVER_UNREACHABLE: return "the hub's database server cannot be reached";
    default: return nullptr;
  }
}

