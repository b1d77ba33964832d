// The hub's SQL client (DSC1).
//
// A caller looks a hub up by its RVN name, opens a path (a logical
// connection) with a logon block, prepares statements on the path, creates
// requests from them, opens a request with its input descriptor and fetches
// the rows through the request's cursor into the output descriptor.
//
// Objects of the library are reached through 16-byte handles: a 16-bit tag
// first and the object's address as the second word. A handle is live while
// the object's own tag equals the handle's tag (DSC1_IsLive); released
// objects are recycled, never returned to the heap, so checking a dead handle
// is always safe, and a recycled object carries a new tag. Every object
// carries the table of operations of its kind, called by slot number; the
// typed inline wrappers below check the handle and call the right slot.
//
// All operations return int statuses (DSC1_Status); nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// ---------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------
// The client's names for the shared statuses of platform/status.h.
enum DSC1_Status : int {
  DSC1_OK = kStatusOk,
  DSC1_WRONG_STATE = kStatusWrongState,       // operation not valid in the object's state
  DSC1_DEAD_HANDLE = kStatusDeadHandle,       // handle released, never set, or of another kind
  DSC1_NOT_FOUND = kStatusNotFound,           // hub lookup failed (unknown RVN name)
  DSC1_BAD_PARAMETER = kStatusBadParameter,   // malformed argument (null pointer, bad count, bad path text)
  DSC1_NO_MEMORY = kStatusNoMemory,
  DSC1_FAULT = kStatusFault,                  // the call ended by a fault (traced "Abend detected")
  DSC1_NO_NLS = kStatusNoNls,                 // hub without national-language support
  // 150..199: the connection to the hub is lost.
  DSC1_CONNECTION_LOST = kStatusConnectionLost,  // generic
  DSC1_HUB_VANISHED = kStatusHubVanished,        // the hub's database file no longer exists
  DSC1_HUB_UNREADABLE = kStatusHubUnreadable,    // the database cannot be opened or read
  DSC1_HUB_REPLACED = kStatusHubReplaced,        // the database file was replaced under an open path
  DSC1_SERVER_LOST = kStatusServerLost,          // a PostgreSQL store: the server connection broke
  DSC1_SERVER_UNREACHABLE = kStatusServerUnreachable,  // a PostgreSQL store: no connection can be made
  DSC1_NO_MORE_ROWS = kStatusNoMoreRows,         // fetch after the last row
  DSC1_LOGON_FAILED = kStatusLogonFailed,        // validation on, wrong user id or password
  DSC1_SQL_ERROR = kStatusSqlError,     // statement failed in the hub (message in the trace)
  DSC1_SQL_REFUSED = kStatusSqlRefused, // text is not one statement of the hub's dialect on its tables
  DSC1_BAD_INPUT = kStatusBadInput,     // input descriptor does not match the statement's markers
  DSC1_BUSY = kStatusBusy,              // the hub's database stayed locked past the busy timeout
  DSC1_READ_ONLY = kStatusReadOnly,     // the hub's store can be read but not written
};

inline bool DSC1_IsConnectionLost(int status) { return WSQL_IsConnectionLost(status); }

// ---------------------------------------------------------------------------
// Handles and objects
// ---------------------------------------------------------------------------
typedef void (*DSC1_Slot)(void);  // generic slot; the wrappers cast to the real signature

enum DSC1_Kind : uint16_t {
  DSC1_KIND_NONE = 0,
  DSC1_KIND_LOOKUP = 1,
  DSC1_KIND_PATH = 2,
  DSC1_KIND_STATEMENT = 3,
  DSC1_KIND_REQUEST = 4,
  DSC1_KIND_CURSOR = 5,
};

enum { DSC1_SLOT_COUNT = 10 };

struct DSC1_Object {
  uint16_t tag;             // current tag; 0 while the object is free
  uint16_t kind;            // DSC1_Kind
  uint32_t reserved;         // the library's: which registration of the head this is
  const DSC1_Slot* slots;   // DSC1_SLOT_COUNT entries, index = slot number; null = not supported
};

struct DSC1_Handle {
  uint16_t tag;
  uint16_t reserved[3];
  DSC1_Object* object;
};
static_assert(sizeof(DSC1_Handle) == 16, "a handle is 16 bytes");
static_assert(offsetof(DSC1_Handle, object) == 8, "object pointer is the second word");

// The library changes a head's tag, kind and slots while other threads may
// be checking handles on it; these reads are atomic for that reason.
inline uint16_t DSC1_TagOf(const DSC1_Object* o) { return __atomic_load_n(&o->tag, __ATOMIC_ACQUIRE); }
inline uint16_t DSC1_KindOf(const DSC1_Object* o) { return __atomic_load_n(&o->kind, __ATOMIC_ACQUIRE); }
inline const DSC1_Slot* DSC1_SlotsOf(const DSC1_Object* o) { return __atomic_load_n(&o->slots, __ATOMIC_ACQUIRE); }

inline bool DSC1_IsLive(const DSC1_Handle* h) {
  return h != nullptr && h->object != nullptr && h->tag != 0 && DSC1_TagOf(h->object) == h->tag;
}
inline bool DSC1_IsLiveKind(const DSC1_Handle* h, uint16_t kind) {
  return DSC1_IsLive(h) && DSC1_KindOf(h->object) == kind;
}
inline void DSC1_ClearHandle(DSC1_Handle* h) {
  if (h) {
    h->tag = 0;
    h->reserved[0] = h->reserved[1] = h->reserved[2] = 0;
    h->object = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Property blocks: 32-bit count, then (id, value) pairs.
// ---------------------------------------------------------------------------
struct DSC1_Property {
  int32_t id;
  int32_t value;
};
enum { DSC1_MAX_PROPERTIES = 16 };
struct DSC1_Properties {
  int32_t count;
  DSC1_Property property[DSC1_MAX_PROPERTIES];
};

enum DSC1_PropertyId : int32_t {
  DSC1_PROP_VERSION = 100,
  DSC1_PROP_BUILD = 110,
  DSC1_PROP_LEVEL = 103,
  DSC1_PROP_111 = 111,
  DSC1_PROP_VALIDATION = 112,  // 0 off, 1 on
  DSC1_PROP_108 = 108,
  DSC1_PROP_NLS_1 = 11,        // national-language capacity
  DSC1_PROP_NLS_2 = 12,
  DSC1_PROP_CODEPAGE = 9,      // set to 1208 (UTF-8)
  DSC1_PROP_NLS_MODE = 10,     // set to 0x03480001
};

// ---------------------------------------------------------------------------
// Exit descriptor: makes open asynchronous. The routine is called once, from
// a worker thread of the library, with the open's status and the argument.
// ---------------------------------------------------------------------------
enum { DSC1_EXIT_KIND = 2 };
typedef void (*DSC1_ExitRoutine)(long status, void* argument);
struct DSC1_Exit {
  int32_t kind;  // DSC1_EXIT_KIND
  DSC1_ExitRoutine routine;
  void* argument;
};

// ---------------------------------------------------------------------------
// sqlda: column descriptor area.
//   byte 12: allocated entry count (16-bit), byte 14: used count,
//   byte 16: 80-byte entries: type at 0, length at 2, maximum length at 4,
//   data pointer at 16, name length at 48, name (30 bytes) at 50.
// ---------------------------------------------------------------------------
enum DSC1_SqlType : int16_t {
  DSC1_TYPE_UINT16 = 2,
  DSC1_TYPE_VARCHAR = 448,
  DSC1_TYPE_CHAR = 452,
  DSC1_TYPE_CSTRING = 460,
  DSC1_TYPE_FLOAT = 480,
  DSC1_TYPE_INTEGER = 496,
  DSC1_TYPE_SMALLINT = 500,
  DSC1_TYPE_DOUBLE = 1000,
  DSC1_TYPE_UINT32 = 1006,
  DSC1_TYPE_BYTES = 1008,
  DSC1_TYPE_NVARCHAR = 1018,
  DSC1_TYPE_NCHAR = 1022,
};

enum { DSC1_NAME_SIZE = 30 };

struct sqlvar {
  int16_t sqltype;     // 0
  int16_t sqllen;      // 2: current length of the value in bytes
  int16_t sqlmaxlen;   // 4: room in sqldata
  int16_t sqlscale;    // 6: decimal scale (informational)
  uint8_t reserved1[8];
  char* sqldata;       // 16
  uint8_t reserved2[24];
  int16_t sqlnamel;    // 48
  char sqlname[DSC1_NAME_SIZE];  // 50, not terminated when full
};
static_assert(sizeof(sqlvar) == 80, "sqlda entries are 80 bytes");
static_assert(offsetof(sqlvar, sqldata) == 16, "data pointer at 16");
static_assert(offsetof(sqlvar, sqlnamel) == 48, "name length at 48");
static_assert(offsetof(sqlvar, sqlname) == 50, "name at 50");

struct sqlda {
  char sqldaid[8];     // "SQLDA   "
  int32_t sqldabc;     // total size in bytes
  int16_t sqln;        // 12: allocated entries
  int16_t sqld;        // 14: used entries
  struct sqlvar sqlvar[1];  // 16: sqln entries follow
};
static_assert(offsetof(sqlda, sqln) == 12, "allocated count at 12");
static_assert(offsetof(sqlda, sqld) == 14, "used count at 14");
static_assert(offsetof(sqlda, sqlvar) == 16, "entries from 16");

// Entry i of a descriptor (pointer arithmetic on the trailing entries).
inline struct sqlvar* DSC1_Entry(sqlda* d, int i) {
  return reinterpret_cast<struct sqlvar*>(reinterpret_cast<char*>(d) + 16 + 80 * (size_t)i);
}
inline const struct sqlvar* DSC1_Entry(const sqlda* d, int i) {
  return reinterpret_cast<const struct sqlvar*>(reinterpret_cast<const char*>(d) + 16 + 80 * (size_t)i);
}
inline size_t DSC1_SqldaSize(int entries) { return 16 + 80 * (size_t)(entries > 0 ? entries : 0); }

// ---------------------------------------------------------------------------
// Logon block: user id, password and a third field, 16 bytes each, not
// terminated when full.
// ---------------------------------------------------------------------------
enum { DSC1_LOGON_FIELD = 16 };
struct DSC1_Logon {
  char userid[DSC1_LOGON_FIELD];
  char password[DSC1_LOGON_FIELD];
  char third[DSC1_LOGON_FIELD];
};
static_assert(sizeof(DSC1_Logon) == 48, "logon block is 48 bytes");

// Sizes of the lookup's out fields (terminated).
enum { DSC1_SERVER_NAME_SIZE = 64, DSC1_SOCKET_ADDRESS_SIZE = 256 };
enum : uint32_t { DSC1_LOOKUP_FLAGS = 0x40000000u };

// Path texts the client accepts. The socket address from the lookup is the
// hub's RVN name; the short form (a server in the same process) names the
// hub given by XSP_LOCAL_HUB, or the store's only hub.
#define DSC1_REMOTE_PATH_FORMAT "NCS:{SOCKET=%s} QX/DS:{SERVER=SRVR01 USER=XSP TERMPATH=INVOWNER OWNER=XSP}"
#define DSC1_LOCAL_PATH "QX/DS:{SERVER=SRVR01 USER=XSP}"

extern "C" {
// Finds a hub by RVN name in the hub store. On entry *count is the room for
// answers (1); on return the number found. serverName (DSC1_SERVER_NAME_SIZE)
// receives the hub's node id, socketAddress (DSC1_SOCKET_ADDRESS_SIZE) the
// text for the path's SOCKET=. 0 with *count > 0: found; 5: unknown hub.
int DSC1_LbLookup(uint32_t flags, const char* hubName, long zero1, long zero2, long zero3, long zero4,
                  char* serverName, char* socketAddress, int* count, DSC1_Handle* lookup);
int DSC1_DestroyLbLookup(DSC1_Handle* lookup);

// The default logon block (the gateway's own identity): user "XSP", empty
// password, empty third field. The block is static and never changes.
const DSC1_Logon* DSC1_GetLogonInfo(void);

// Opens a path to the hub the server path names. With validation on in the
// hub, the logon's user id and password must match a user of the hub, else
// DSC1_LOGON_FAILED.
int DSC1_CreatePath(const char* serverPath, const DSC1_Logon* logon, DSC1_Handle* path);
// As DSC1_CreatePath, for a path made to run statements: on a hub of a
// PostgreSQL store the log-on may be taken on what the client remembered of
// the hub's validation and users, and the path's first statement then has
// the server confirm it in the same exchange (that statement fails with
// DSC1_LOGON_FAILED, never having run, when the log-on no longer stands).
// Nothing but that statement may be concluded from the path's creation.
int DSC1_CreateStatementPath(const char* serverPath, const DSC1_Logon* logon, DSC1_Handle* path);

// The hub store directory: DSC1_SetHubStore overrides XSP_HUB_STORE (null
// returns to the environment). Default: "hubs" beside XSP_DIRECTORY.
void DSC1_SetHubStore(const char* directory);
// Copies the store in use, as messages show it (a PostgreSQL store's
// connection string without its password), into out (terminated). Returns
// its length.
size_t DSC1_GetHubStore(char* out, size_t size);
// Milliseconds a statement waits on a locked hub database (XSP_HUB_BUSY_MS,
// default 5000).
void DSC1_SetBusyTimeout(int milliseconds);

// A short text for the statuses that mean something to a client ("the hub
// store is read-only"), or null.
const char* DSC1_StatusText(int status);

// Waits until every asynchronous open has called its exit routine, then
// closes every idle pooled connection. For orderly shutdown and tests.
void DSC1_Quiesce(void);
}

// ---------------------------------------------------------------------------
// Slot signatures (arguments after the handle) and typed calls
// ---------------------------------------------------------------------------
enum {
  DSC1_SLOT_RELEASE = 1,
  DSC1_SLOT_PATH_SET_PROPERTIES = 4,
  DSC1_SLOT_PATH_GET_PROPERTIES = 5,
  DSC1_SLOT_PATH_CREATE_REQUEST = 6,
  DSC1_SLOT_PATH_PREPARE = 7,
  DSC1_SLOT_REQUEST_OPEN = 6,
  DSC1_SLOT_REQUEST_CLOSE = 7,
  DSC1_SLOT_REQUEST_GET_INPUT = 8,
  DSC1_SLOT_CURSOR_FETCH = 7,
  DSC1_SLOT_CURSOR_GET_OUTPUT = 9,
};

typedef int (*DSC1_ReleaseFn)(DSC1_Handle* h);
typedef int (*DSC1_SetPropertiesFn)(DSC1_Handle* path, DSC1_Properties* block, long zero1, long zero2);
typedef int (*DSC1_GetPropertiesFn)(DSC1_Handle* path, DSC1_Properties* block, int* status, long zero);
typedef int (*DSC1_CreateRequestFn)(DSC1_Handle* path, DSC1_Handle* request, long zero1, int option,
                                    DSC1_Exit* exit, long zero2, long one, DSC1_Handle* statement,
                                    DSC1_Handle** cursorWhere, long zero3);
typedef int (*DSC1_PrepareFn)(DSC1_Handle* path, const char* text, DSC1_Handle* statement);
typedef int (*DSC1_OpenFn)(DSC1_Handle* request, sqlda* input);
typedef int (*DSC1_CloseFn)(DSC1_Handle* request);
typedef int (*DSC1_GetSqldaFn)(DSC1_Handle* h, sqlda** descriptor);
typedef int (*DSC1_FetchFn)(DSC1_Handle* cursor, sqlda* output);

// The slot of a live handle of the given kind, or null.
inline DSC1_Slot DSC1_SlotOf(const DSC1_Handle* h, uint16_t kind, int slot) {
  if (!DSC1_IsLiveKind(h, kind) || slot <= 0 || slot >= DSC1_SLOT_COUNT) return nullptr;
  const DSC1_Slot* slots = DSC1_SlotsOf(h->object);
  return slots ? slots[slot] : nullptr;
}

#define DSC1_CALL_(h, kind, slot, FnType, ...)                        \
  do {                                                                \
    DSC1_Slot s_ = DSC1_SlotOf((h), (kind), (slot));                  \
    if (!s_) return DSC1_DEAD_HANDLE;                                 \
    return reinterpret_cast<FnType>(s_)((h), __VA_ARGS__);            \
  } while (0)

// path slot 1
inline int DSC1_ReleaseKind_(DSC1_Handle* h, uint16_t kind) {
  DSC1_Slot s = DSC1_SlotOf(h, kind, DSC1_SLOT_RELEASE);
  if (!s) return DSC1_DEAD_HANDLE;
  return reinterpret_cast<DSC1_ReleaseFn>(s)(h);
}
inline int DSC1_ReleasePath(DSC1_Handle* path) { return DSC1_ReleaseKind_(path, DSC1_KIND_PATH); }
// path slot 4
inline int DSC1_SetProperties(DSC1_Handle* path, DSC1_Properties* block) {
  DSC1_CALL_(path, DSC1_KIND_PATH, DSC1_SLOT_PATH_SET_PROPERTIES, DSC1_SetPropertiesFn, block, 0L, 0L);
}
// path slot 5; *status receives the query's own status as well
inline int DSC1_GetProperties(DSC1_Handle* path, DSC1_Properties* block, int* status) {
  DSC1_CALL_(path, DSC1_KIND_PATH, DSC1_SLOT_PATH_GET_PROPERTIES, DSC1_GetPropertiesFn, block, status, 0L);
}
// path slot 6: the request's cursor handle is stored into the handle that
// *cursorWhere points at (the caller keeps a pointer to its cursor handle and
// passes that pointer's address).
inline int DSC1_CreateRequest(DSC1_Handle* path, DSC1_Handle* request, int option, DSC1_Exit* exit,
                              DSC1_Handle* statement, DSC1_Handle** cursorWhere) {
  DSC1_CALL_(path, DSC1_KIND_PATH, DSC1_SLOT_PATH_CREATE_REQUEST, DSC1_CreateRequestFn, request, 0L, option,
             exit, 0L, 1L, statement, cursorWhere, 0L);
}
// path slot 7
inline int DSC1_Prepare(DSC1_Handle* path, const char* text, DSC1_Handle* statement) {
  DSC1_CALL_(path, DSC1_KIND_PATH, DSC1_SLOT_PATH_PREPARE, DSC1_PrepareFn, text, statement);
}
// statement slot 1
inline int DSC1_ReleaseStatement(DSC1_Handle* statement) {
  return DSC1_ReleaseKind_(statement, DSC1_KIND_STATEMENT);
}
// request slot 1 (releases its cursor too)
inline int DSC1_ReleaseRequest(DSC1_Handle* request) { return DSC1_ReleaseKind_(request, DSC1_KIND_REQUEST); }
// request slot 6: binds the input descriptor and runs the statement. With an
// exit descriptor given at create, returns 0 at once and reports the status
// to the exit routine from a worker thread.
inline int DSC1_Open(DSC1_Handle* request, sqlda* input) {
  DSC1_CALL_(request, DSC1_KIND_REQUEST, DSC1_SLOT_REQUEST_OPEN, DSC1_OpenFn, input);
}
// request slot 7
inline int DSC1_Close(DSC1_Handle* request) {
  DSC1_Slot s = DSC1_SlotOf(request, DSC1_KIND_REQUEST, DSC1_SLOT_REQUEST_CLOSE);
  if (!s) return DSC1_DEAD_HANDLE;
  return reinterpret_cast<DSC1_CloseFn>(s)(request);
}
// request slot 8: the library-owned input descriptor (one entry per marker).
inline int DSC1_GetInputSqlda(DSC1_Handle* request, sqlda** input) {
  DSC1_CALL_(request, DSC1_KIND_REQUEST, DSC1_SLOT_REQUEST_GET_INPUT, DSC1_GetSqldaFn, input);
}
// cursor slot 7: next row into the output descriptor; 514 after the last.
inline int DSC1_Fetch(DSC1_Handle* cursor, sqlda* output) {
  DSC1_CALL_(cursor, DSC1_KIND_CURSOR, DSC1_SLOT_CURSOR_FETCH, DSC1_FetchFn, output);
}
// cursor slot 9: the library-owned output descriptor (one entry per column).
inline int DSC1_GetOutputSqlda(DSC1_Handle* cursor, sqlda** output) {
  DSC1_CALL_(cursor, DSC1_KIND_CURSOR, DSC1_SLOT_CURSOR_GET_OUTPUT, DSC1_GetSqldaFn, output);
}
// generic release by kind (statement, request, path, lookup)
inline int DSC1_Release(DSC1_Handle* h) {
  if (!DSC1_IsLive(h)) return DSC1_DEAD_HANDLE;
  return DSC1_ReleaseKind_(h, DSC1_KindOf(h->object));
}
#undef DSC1_CALL_
