#include "platform/dsc/client_status.h"

#include "hubstore/execution.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"

namespace dsc {

int StatusOf(int storeStatus) {
  switch (storeStatus) {
    case hubstore::kOk: return DSC1_OK;
    case hubstore::kNoMoreRows: return DSC1_NO_MORE_ROWS;
    case hubstore::kVanished: return DSC1_HUB_VANISHED;
    case hubstore::kUnreadable: return DSC1_HUB_UNREADABLE;
    case hubstore::kReplaced: return DSC1_HUB_REPLACED;
    case hubstore::kRefused: return DSC1_SQL_REFUSED;
    case hubstore::kBadInput: return DSC1_BAD_INPUT;
    case hubstore::kBusy: return DSC1_BUSY;
    case hubstore::kReadOnly: return DSC1_READ_ONLY;
    case hubstore::kBadArgument: return DSC1_BAD_PARAMETER;
    default: return DSC1_SQL_ERROR;
  }
}

}  // namespace dsc

extern "C" const char* DSC1_StatusText(int status) {
  switch (status) {
    case DSC1_READ_ONLY: return "the hub store is read-only";
    case DSC1_HUB_VANISHED: return "the hub database is gone";
    case DSC1_HUB_REPLACED: return "the hub database was replaced";
    case DSC1_HUB_UNREADABLE: return "the hub database cannot be read";
    case DSC1_BUSY: return "the hub database is busy";
    default: return nullptr;
  }
}

