#include "dataserver/sql_request.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/string_util.h"
#include "hub/hub.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

const char kMask[] = "xxxxxxxxxxxxxxxx";

// Number of "x" that stand for the password in a logon trace: one per
// character, at most 16.
int maskedLength(const DSC1_Logon& logon) { return (int)strnlen(logon.password, DSC1_LOGON_FIELD); }

bool connectionLost(int status) { return status >= 150 && status <= 199; }

// Sets the code page and national-language mode on a path.
int setNationalLanguage(DSC1_Handle* path) {
  DSC1_Properties block;
  memset(&block, 0, sizeof block);
  block.count = 2;
  block.property[0].id = DSC1_PROP_CODEPAGE;
  block.property[0].value = 1208;
  block.property[1].id = DSC1_PROP_NLS_MODE;
  block.property[1].value = 0x03480001;
  return DSC1_SetProperties(path, &block);
}

int getProperties(DSC1_Handle* path, DSC1_Properties* block, const int32_t* ids, int n) {
  memset(block, 0, sizeof *block);
  block->count = n;
  for (int i = 0; i < n; ++i) block->property[i].id = ids[i];
  int queryStatus = 0;
  int rc = DSC1_GetProperties(path, block, &queryStatus);
  return rc != 0 ? rc : queryStatus;
}

int32_t valueOf(const DSC1_Properties& block, int32_t id) {
  for (int i = 0; i < block.count && i < DSC1_MAX_PROPERTIES; ++i)
    if (block.property[i].id == id) return block.property[i].value;
  return 0;
}

// Learns version, build, NLS capacity and validation mode of a hub over
// its freshly created shared path. Runs under the hub lock.
void learnHubProperties(WSQL_Hub* hub, DSC1_Handle* path) REQUIRES(hub->getLock()) {
  TRC_FUNC();
  static const int32_t first[] = {DSC1_PROP_VERSION, DSC1_PROP_BUILD, DSC1_PROP_LEVEL, DSC1_PROP_111};
  static const int32_t second[] = {DSC1_PROP_VALIDATION, DSC1_PROP_108, DSC1_PROP_NLS_1, DSC1_PROP_NLS_2};
  DSC1_Properties a, b;
  int validate = WSQL_VALIDATE_UNDECIDED;
  if (getProperties(path, &a, first, 4) == 0) {
    int32_t version = valueOf(a, DSC1_PROP_VERSION);
    int32_t level = valueOf(a, DSC1_PROP_LEVEL);
    hub->setRVNVersion(version);
    hub->setRVNBuild(valueOf(a, DSC1_PROP_BUILD));
    if (level > 399 && getProperties(path, &b, second, 4) == 0) {
      if (version > 350 && level > 350 && valueOf(b, DSC1_PROP_NLS_1) > 0 && valueOf(b, DSC1_PROP_NLS_2) > 0)
        hub->setHubIsNLS();
      int32_t v = valueOf(b, DSC1_PROP_VALIDATION);
      if (v == 1)
        validate = WSQL_VALIDATE_ON;
      else if (v == 0)
        validate = WSQL_VALIDATE_OFF;
    }
  }
  hub->setValidate(validate);
  TRC_PRINTF(TRC_DETAIL, "Initialize hub validate attribute =%d", validate);
}

}  // namespace

DS_SQLRequest::DS_SQLRequest(WSQL_Hub* h, const char* t)
    : state(IDLE),
      cursorHandle(),
      cursorHandlePtr(&cursorHandle),
      pathHandle(),
      statementHandle(),
      requestHandle(),
      inputDescriptor(nullptr),
      outputDescriptor(nullptr),
      logon(),
      text(t),
      useGlobal(0),
      hub(h) {
  DSC1_ClearHandle(&cursorHandle);
  DSC1_ClearHandle(&pathHandle);
  DSC1_ClearHandle(&statementHandle);
  DSC1_ClearHandle(&requestHandle);
  const DSC1_Logon* defaults = DSC1_GetLogonInfo();
  if (defaults) logon = *defaults;
}

DS_SQLRequest::~DS_SQLRequest() {
  TRC_FUNC();
  // An open request is closed first, so that its request handle is not
  // left behind on a path that outlives it.
  if (state == OPEN) close();
  if (state == CREATED) drop();
  if (DSC1_IsLiveKind(&statementHandle, DSC1_KIND_STATEMENT)) DSC1_ReleaseStatement(&statementHandle);
  if (state != IDLE && !useGlobal) {
    int rc = DSC1_ReleasePath(&pathHandle);
    if (rc != 0 && hub) hub->setGlobalPathStatus(rc);
  }
}

int DS_SQLRequest::report(int status) {
  if (status != 0 && hub) hub->setGlobalPathStatus(status);
  return status;
}

void DS_SQLRequest::abandonOwnPath(int failureStatus) {
  if (useGlobal) return;
  if (DSC1_IsLiveKind(&statementHandle, DSC1_KIND_STATEMENT)) DSC1_ReleaseStatement(&statementHandle);
  int rc = DSC1_ReleasePath(&pathHandle);
  DSC1_ClearHandle(&pathHandle);
  if (rc != 0) report(failureStatus);
  state = IDLE;
}

int DS_SQLRequest::login(int option) {
  TRC_FUNC();
  (void)option;  // the steps are the same for both kinds of logon
  if (state != IDLE) return kStatusWrongState;
  if (!hub) return kStatusBadParameter;
  char path[1024];
  int status = 0;
  bool retry = true;
  while (retry) {
    // 1. The server path, looked up when the hub has none (first use, or
    // dropped after a lost connection). The text is copied under the lock:
    // another thread may drop the hub's path as soon as it is released.
    hub->getLock()->Lock();
    if (!hub->getServerPath()) {
      retry = false;
      char serverName[DSC1_SERVER_NAME_SIZE] = {0};
      char socketAddress[DSC1_SOCKET_ADDRESS_SIZE] = {0};
      int count = 1;
      DSC1_Handle lookup;
      DSC1_ClearHandle(&lookup);
      int rc = DSC1_LbLookup(DSC1_LOOKUP_FLAGS, hub->getRVNName(), 0, 0, 0, 0, serverName, socketAddress,
                             &count, &lookup);
      if (rc == 0 && count > 0) {
        hub->setServerPath(socketAddress, serverName);
      } else {
        TRC_PRINTF(TRC_ERROR, "Error : DSC1_LbLookup failed for hub %s; rc = %d", hub->getRVNName(), rc);
        status = kStatusNotFound;
      }
      int drc = DSC1_DestroyLbLookup(&lookup);
      if (drc != 0)
        TRC_PRINTF(TRC_ERROR, "Error : destruction of LbLookup failed for hub %s; rc = %d", hub->getRVNName(),
                   drc);
    }
    WSQL_CopyBounded(path, sizeof path, hub->getServerPath());
    hub->getLock()->Unlock();

    // 2. The hub's shared path, for a request that uses it and for the
    // first log-on to a hub whose properties are not yet known.
    if (status == 0 && (useGlobal || hub->getValidate() == WSQL_VALIDATE_UNKNOWN)) {
      hub->getLock()->Lock();
      if (hub->getGlobalState() != LOGGED_ON) {
        status = DSC1_CreatePath(path, DSC1_GetLogonInfo(), hub->getGlobalPathHdl());
        TRC_PRINTF(TRC_DETAIL, "Create global path handle, st=%x", status);
      }
      if (status != 0) {
        DSC1_ClearHandle(hub->getGlobalPathHdl());
        hub->getLock()->Unlock();
        hub->setGlobalPathStatus(status);
      } else {
        hub->setGlobalState(LOGGED_ON);
        bool mayRetry = retry;
        retry = false;
        if (hub->getValidate() == WSQL_VALIDATE_UNKNOWN) learnHubProperties(hub, hub->getGlobalPathHdl());
        if (hub->isHubNLS())
          status = setNationalLanguage(hub->getGlobalPathHdl());
        else
          status = kStatusNoNls;
        // The copy is taken under the lock: another thread may drop the
        // shared path as soon as it is released.
        if (status == 0 && useGlobal && hub->getGlobalState() == LOGGED_ON) {
          pathHandle = *hub->getGlobalPathHdl();
          state = LOGGED_ON;
        }
        hub->getLock()->Unlock();
        // A cached shared path whose connection was lost shows it here
        // first. The hub must drop it, or every later log-on would fail on
        // it the same way; like a failed path creation, it allows one
        // re-connect.
        if (status != kStatusOk && status != kStatusNoNls) {
          hub->setGlobalPathStatus(status);
          if (connectionLost(status)) retry = mayRetry;
        }
      }
    }

    // 3. An own path, with the logon block of this request.
    if (status == 0 && !useGlobal) {
      TRC_PRINTF(TRC_DETAIL, "Create Path Logon '%.16s' '%.*s' '%.16s'\n", logon.userid, maskedLength(logon),
                 kMask, logon.third);
      status = logonWithStatement ? DSC1_CreateStatementPath(path, &logon, &pathHandle)
                                  : DSC1_CreatePath(path, &logon, &pathHandle);
      if (status == 0) {
        if (hub->isHubNLS()) {
          status = setNationalLanguage(&pathHandle);
          retry = false;
          state = LOGGED_ON;
        } else {
          // Not usable without national-language support: the path is
          // released, the request stays idle.
          status = kStatusNoNls;
          retry = false;
          DSC1_ReleasePath(&pathHandle);
          DSC1_ClearHandle(&pathHandle);
        }
      } else {
        // A refused user id and password is the client's failure, which
        // the request entry logs once with the client's address.
        if (status == DSC1_LOGON_FAILED)
          TRC_PRINTF(TRC_FLOW, "Create Path Error st=%d for '%.16s' '%.*s' '%.16s'\n", status, logon.userid,
                     maskedLength(logon), kMask, logon.third);
        else
          TRC_PRINTF(TRC_ERROR, "Create Path Error st=%d for '%.16s' '%.*s' '%.16s'\n", status, logon.userid,
                     maskedLength(logon), kMask, logon.third);
        DSC1_ClearHandle(&pathHandle);
      }
      if (status != 0) hub->setGlobalPathStatus(status);
    }

    // 4. One re-connect: a lost connection on a hub whose server path was
    // cached, and which the hub has now dropped, looks the hub up again.
    if (retry) {
      if (connectionLost(status)) {
        hub->getLock()->Lock();
        bool dropped = hub->getServerPath() == nullptr;
        hub->getLock()->Unlock();
        if (dropped) {
          TRC_PRINTF(TRC_FLOW, "Attempting re-connect to hub %s for status %d", hub->getRVNName(), status);
          status = 0;
        } else {
          TRC_PRINTF(TRC_DETAIL, "Abandon re-connect to hub %s for status %d", hub->getRVNName(), status);
          retry = false;
        }
      } else {
        if (status != 0) TRC_PRINTF(TRC_DETAIL, "Abandon re-connect to hub %s for %d", hub->getRVNName(), status);
        retry = false;
      }
    }
  }
  return status;
}

int DS_SQLRequest::create(int option, DSC1_Exit* exit) {
  TRC_FUNC();
  if (state != LOGGED_ON) return kStatusWrongState;
  TRC_PRINTF(TRC_FLOW, "SQL: ~%s~\n", text ? text : "");
  // A request created again after drop prepares its text again.
  if (DSC1_IsLiveKind(&statementHandle, DSC1_KIND_STATEMENT)) DSC1_ReleaseStatement(&statementHandle);
  DSC1_ClearHandle(&statementHandle);
  DSC1_ClearHandle(&cursorHandle);
  int status = DSC1_Prepare(&pathHandle, text ? text : "", &statementHandle);
  if (status == 0)
    status = DSC1_CreateRequest(&pathHandle, &requestHandle, option, exit, &statementHandle, &cursorHandlePtr);
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "Error: unable to create request; rc = <%d>", status);
    report(status);
    abandonOwnPath(status);
    return status;
  }
  inputDescriptor = nullptr;
  outputDescriptor = nullptr;
  DSC1_GetInputSqlda(&requestHandle, &inputDescriptor);
  DSC1_GetOutputSqlda(cursorHandlePtr, &outputDescriptor);
  state = CREATED;
  return 0;
}

int DS_SQLRequest::open() {
  TRC_FUNC();
  if (state != CREATED) return kStatusWrongState;
  int status = DSC1_Open(&requestHandle, inputDescriptor);
  if (status == 0) {
    state = OPEN;
    return 0;
  }
  TRC_PRINTF(TRC_ERROR, "SQL <%s> open failed. %d", text ? text : "", status);
  drop();
  report(status);
  abandonOwnPath(status);
  return status;
}

int DS_SQLRequest::close() {
  TRC_FUNC();
  if (state != OPEN) return kStatusWrongState;
  int status = DSC1_Close(&requestHandle);
  state = CREATED;
  return report(status);
}

int DS_SQLRequest::drop() {
  TRC_FUNC();
  if (state != CREATED) return kStatusWrongState;
  int status = DSC1_ReleaseRequest(&requestHandle);
  DSC1_ClearHandle(&requestHandle);
  DSC1_ClearHandle(&cursorHandle);
  // The descriptors belong to the released request.
  inputDescriptor = nullptr;
  outputDescriptor = nullptr;
  state = LOGGED_ON;
  return report(status);
}

struct sqlvar* DS_SQLRequest::cleanInputValue(int index) {
  TRC_FUNC();
  if (state != CREATED || !inputDescriptor || index < 0 || index >= inputDescriptor->sqln) return nullptr;
  struct sqlvar* e = DSC1_Entry(inputDescriptor, index);
  if (e->sqltype == DSC1_TYPE_VARCHAR || !e->sqldata) return e;
  int n = e->sqllen < e->sqlmaxlen ? e->sqllen : e->sqlmaxlen;
  if (n <= 0) return e;
  if (e->sqltype == DSC1_TYPE_CHAR || e->sqltype == DSC1_TYPE_NCHAR)
    memset(e->sqldata, ' ', (size_t)n);
  else
    memset(e->sqldata, 0, (size_t)n);
  return e;
}

namespace {

// Copies a text of n characters into an entry and sets its length; a
// terminator follows when there is room (terminated-text entries).
void copyText(struct sqlvar* e, const char* text, int n) {
  memcpy(e->sqldata, text, (size_t)n);
  if (n < e->sqlmaxlen) e->sqldata[n] = '\0';
  e->sqllen = (int16_t)n;
}

template <class T>
int storeNumber(struct sqlvar* e, T value);

// A client's number for a numeric entry: read with the range of the
// entry's type (decimal, or hexadecimal after "0x"), never wrapped or cut.
// 0 and stored, DS_SQLRequest::kBadNumber for a text that is no such number.
template <class T>
int storeInteger(struct sqlvar* e, const char* text, int64_t min, int64_t max) {
  int64_t v = 0;
  if (XSP_ParseInteger(text, min, max, 1, &v) != 0) return DS_SQLRequest::kBadNumber;
  return storeNumber(e, (T)v);
}

int storeFloat(struct sqlvar* e, const char* text) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  if (end == text || !end || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return DS_SQLRequest::kBadNumber;
  return storeNumber(e, v);
}

template <class T>
int storeNumber(struct sqlvar* e, T value) {
  if (e->sqlmaxlen < (int)sizeof(T)) return kStatusWrongState;
  memcpy(e->sqldata, &value, sizeof(T));
  e->sqllen = (int16_t)sizeof(T);
  return 0;
}

}  // namespace

int DS_SQLRequest::setInputValue(int index, const char* value, short length) {
  TRC_FUNC();
  struct sqlvar* e = cleanInputValue(index);
  if (!e || !value || !e->sqldata || length < -1) return kStatusWrongState;
  bool terminated = length == -1;
  int n = terminated ? (int)strlen(value) : length;
  int maxlen = e->sqlmaxlen > 0 ? e->sqlmaxlen : 0;
  if (n > maxlen) n = maxlen;

  switch (e->sqltype) {
    case DSC1_TYPE_VARCHAR:
    case DSC1_TYPE_NVARCHAR:
      memcpy(e->sqldata, value, (size_t)n);
      e->sqllen = (int16_t)n;
      return 0;
    case DSC1_TYPE_CHAR:
    case DSC1_TYPE_NCHAR:
      memcpy(e->sqldata, value, (size_t)n);  // over the blanks; the length stays
      return 0;
    default:
      break;
  }
  // Numbers and raw bytes come as terminated texts only.
  if (!terminated) return kStatusWrongState;
  switch (e->sqltype) {
    case DSC1_TYPE_UINT16:
      return storeInteger<uint16_t>(e, value, 0, UINT16_MAX);
    case DSC1_TYPE_INTEGER:
      return storeInteger<int32_t>(e, value, INT32_MIN, INT32_MAX);
    case DSC1_TYPE_SMALLINT:
      return storeInteger<int16_t>(e, value, INT16_MIN, INT16_MAX);
    case DSC1_TYPE_FLOAT:
    case DSC1_TYPE_DOUBLE:
      return storeFloat(e, value);
    case DSC1_TYPE_UINT32:
      return storeInteger<uint32_t>(e, value, 0, UINT32_MAX);
    case DSC1_TYPE_BYTES: {
      bool hex = strlen(value) > 2 && maxlen <= 4 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
      if (hex) {
        switch (maxlen) {
          case 1:
            return storeInteger<uint8_t>(e, value, 0, UINT8_MAX);
          case 2:
            return storeInteger<uint16_t>(e, value, 0, UINT16_MAX);
          case 4:
            return storeInteger<uint32_t>(e, value, 0, UINT32_MAX);
          default:
            break;
        }
      }
      copyText(e, value, n);
      return 0;
    }
    default:
      copyText(e, value, n);
      return 0;
  }
}

int DS_SQLRequest::setInputValue(int index, const unsigned char* bytes, short length) {
  TRC_FUNC();
  struct sqlvar* e = cleanInputValue(index);
  if (!e || !bytes || !e->sqldata || length < 0) return kStatusWrongState;
  // Never past the entry's room.
  int n = length <= e->sqlmaxlen ? length : e->sqlmaxlen;
  if (n < 0) n = 0;
  memcpy(e->sqldata, bytes, (size_t)n);
  e->sqllen = (int16_t)n;
  return 0;
}

int DS_SQLRequest::setInputValue(int index, int value) {
  TRC_FUNC();
  struct sqlvar* e = cleanInputValue(index);
  if (!e || e->sqltype != DSC1_TYPE_INTEGER || !e->sqldata) return kStatusWrongState;
  return storeNumber(e, (int32_t)value);
}

DS_SQLSelect::~DS_SQLSelect() = default;

int DS_SQLSelect::fetch() {
  TRC_FUNC();
  if (state != OPEN) return kStatusWrongState;
  return report(DSC1_Fetch(cursorHandlePtr, outputDescriptor));
}

int DS_SQLSelect::GetOutputValue(int index, void* destination) {
  TRC_FUNC();
  if (state != OPEN || !outputDescriptor || index < 0 || index >= outputDescriptor->sqld || !destination)
    return kStatusWrongState;
  const struct sqlvar* e = DSC1_Entry(outputDescriptor, index);
  if (e->sqllen > 0 && e->sqldata) memcpy(destination, e->sqldata, (size_t)e->sqllen);
  return 0;
}

int DS_SQLSelect::GetOutputValue(int index, void* destination, size_t size) {
  if (state != OPEN || !outputDescriptor || index < 0 || index >= outputDescriptor->sqld) return kStatusWrongState;
  const struct sqlvar* e = DSC1_Entry(outputDescriptor, index);
  if (e->sqllen > 0 && (size_t)e->sqllen > size) return kStatusWrongState;
  return GetOutputValue(index, destination);
}

DS_SQLTransaction::~DS_SQLTransaction() = default;

int DS_SQLTransaction::executeTransaction() {
  TRC_FUNC();
  int status = open();
  if (status == 0) status = close();
  return report(status);
}
