// Completes a QX_Get record: defaults the target to all nodes and checks
// every column and filter name against the catalog, so that an unknown
// name is answered at once instead of failing at the hub.
#include <cstdio>
#include <cstring>

#include "foundation/string_util.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/limits.h"
#include "request/record_access.h"
#include "request/request_parse.h"

using namespace xsp_bits;

namespace {

// Checks one name; on an unknown one formats the message into message.
// Attribute names are cleaned in place first, the catalog keeping them in
// the cleaned form; the message quotes the name as the client wrote it.
bool knownName(WSQL_Table* table, char* name, bool attribute, bool history, const char* attrFormat,
               const char* columnFormat, char* message, size_t messageSize) {
  if (attribute) {
    if (history && WSQL_CaseCompare(name, "Write_Time") == 0) return true;
    // Kept for the message (the first 79 bytes, as "%.79s" would).
    char written[80];
    WSQL_CopyBounded(written, sizeof written, name);
    WSQL_CleanAttributeName(name);
    if (WSQL_TableHasAttribute(table, name)) return true;
    std::snprintf(message, messageSize, attrFormat, written);
    return false;
  }
  if (history && WSQL_CaseCompare(name, "WRITETIME") == 0) return true;
  if (WSQL_TableHasColumn(table, name)) return true;
  std::snprintf(message, messageSize, columnFormat, name);
  return false;
}

int setupGet(WSQL_Request_t* record, char* message, size_t messageSize) {
  if (!(record->methods & kAction) && !(record->elements & kElTarget)) {
    if (record->numParma >= WSQL_MAX_PARMA) return kStatusNoMemory;
    record->parma[record->numParma].name = const_cast<char*>("NODELIST");
    record->parma[record->numParma].value = const_cast<char*>("*ALL");
    record->numParma++;
    record->reqFlags |= kFlagAllNodes;
  }
  if (record->numColumns == 0 && record->numFilters == 0) return 0;
  WSQL_Table* table = nullptr;
  if (record->table)
    table = (record->elements & kElObject) ? WSQL_FindTableByObject(record->table)
                                            : WSQL_FindTableByName(record->table);
  if (!table) {
    if (record->methods & kAction) return 0;
    std::snprintf(message, messageSize,
                  (record->elements & kElObject) ? "QX_Get object \"%.200s\" Not Found." : "QX_Get table \"%.200s\" Not Found.",
                  record->table ? record->table : "");
    return kHttpBadRequest;
  }
  bool history = record->history == 1;
  for (unsigned i = 0; i < record->numColumns; ++i) {
    if (!record->columns[i]) continue;
    if (!knownName(table, record->columns[i], record->attrNames == 1, history, "QX_Get attribute \"%s\" Not Found.",
                   "QX_Get column \"%.200s\" Not Found.", message, messageSize))
      return kHttpBadRequest;
  }
  for (int i = 0; i < record->numFilters; ++i) {
    if (!record->filters[i].attr) continue;
    if (!knownName(table, record->filters[i].attr, record->filters[i].isAttribute == 1, history,
                   "QX_Get filter attribute \"%s\" Not Found.", "QX_Get filter column \"%.200s\" Not Found.", message,
                   messageSize))
      return kHttpBadRequest;
  }
  return 0;
}

}  // namespace

extern "C" int WSQL_SetupGetMethod(WSQL_HttpServer* server, WSQL_Request_t* record) {
  TRC_FUNC();
  if (!record) return 0;
  char message[320] = "";
  TRY1_Outcome setup =
      TRY1_Frame("WSQL_SetupGetMethod", [&]() -> int { return setupGet(record, message, sizeof message); });
  if (setup.faulted) {
    TRC_PRINTF(TRC_ERROR, "Abend detected processing QX_Get Method values");
    WSQL_ClientError(server, "QX_Get Method values abnormal end", nullptr);
    return kStatusFault;
  }
  const int rc = setup.result;
  if (rc == 0) return 0;
  if (rc == kStatusNoMemory) {
    std::snprintf(message, sizeof message, "Insufficient resources for QX_Get default values");
    WSQL_MemoryError(server);
  } else if (rc == kHttpBadRequest) {
    WSQL_ClientError(server, message, nullptr);
  } else {
    std::snprintf(message, sizeof message, "QX_Get method setup processing error. %d", rc);
    WSQL_ClientError(server, message, nullptr);
  }
  TRC_PRINTF(TRC_ERROR, "%s Request %s %.16s", message, WSQL_RequestClient(server),
             WSQL_RecordUser(record).c_str());
  return rc;
}
