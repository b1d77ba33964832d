// Status values. Every int status in the system is 0 for success or one of
// the values named here; the numbers are part of the gateway's contracts
// (traces, fault details, the command's return codes, tests) and never
// change. This header holds names only, so every layer may include it.
//
// The small codes mean the same wherever they are used; a function's own
// header says which of them it answers and in what case. The system's error
// numbers (errno) never travel as a status: they go to the trace, or to an
// out-parameter of their own. Only the event waits answer them, as the
// threads library they wrap does.
#pragma once

#include <cstdint>

enum WSQL_Status : int {
  kStatusOk = 0,

  // A call made in the wrong state, or a protocol error of the SQL client.
  kStatusWrongState = -1,
  // A system call failed and its own result is handed on (a rename's); the
  // system's error number goes to the trace, never into a result.
  kStatusFailed = -1,

  kStatusParseError = 1,   // a parse or check error
  kStatusNoBuffer = 1,     // the response buffer is missing or cannot grow
  kStatusNoListRoom = 2,   // no memory for a list element
  kStatusNothingToDo = 2,  // nothing to do (no hubs to stop, no file to read)
  kStatusNotFound = 5,     // not found, missing or incomplete
  kStatusBadParameter = 6, // malformed input, or a bad parameter
  kStatusNoAccess = 6,     // the user's access to the hub does not suffice
  kStatusNoMemory = 7,     // no memory, no room
  kStatusNoMore = 7,       // nothing more (no further child, no room left)
  kStatusFault = 8,        // a fault caught by a fault frame
  kStatusIoError = 8,      // an input/output failure
  kStatusNoParent = 8,     // a tree walk has no parent to move up to
  kStatusDuplicate = 9,    // the name is taken already

  // The hub's SQL client.
  kStatusDeadHandle = 2,          // handle released, never set, or of another kind
  kStatusNoNls = 107,             // hub without national-language support
  kStatusConnectionLost = 150,    // first of 150..199: the connection to the hub is lost
  kStatusHubVanished = 151,       // the hub's database file no longer exists
  kStatusHubUnreadable = 152,     // it cannot be opened, or is not a hub database
  kStatusHubReplaced = 153,       // another file now stands under the hub's name
  kStatusServerLost = 154,        // the connection to the hub's database server broke
  kStatusServerUnreachable = 155, // the hub's database server cannot be reached
  kStatusConnectionLostLast = 199,
  kStatusNoMoreRows = 514,        // fetch after the last row
  kStatusLogonFailed = 1005,      // validation on, wrong user id or password
  kStatusCancelled = 1009,        // the request was cancelled
  kStatusSqlError = 1300,         // the hub failed the statement (message in the trace)
  kStatusSqlRefused = 1301,       // not one statement of the hub's dialect on its tables
  kStatusBadInput = 1302,         // inputs do not match the statement's markers
  kStatusBusy = 1303,             // the hub's database stayed locked past the busy timeout
  kStatusReadOnly = 1304,         // the hub's store can be read but not written
};

constexpr bool WSQL_IsConnectionLost(int status) {
  return status >= kStatusConnectionLost && status <= kStatusConnectionLostLast;
}

// Statuses of the delete-situation command, handed back to its host as the
// command's return code.
enum WSQL_CommandStatus : int {
  kCommandOk = 0,
  kCommandNoName = 1,         // no situation name was given
  kCommandNotAuthorised = 2,  // the user may not run the command
  kCommandFailed = 4,         // no answer, or the gateway's failure
  kCommandNoSituation = 9,    // the situation does not exist (or the answer was unreadable)
};

// Status ids of an HTTP answer (the HTTP layer derives the HTTP code from
// them) and statuses of the HTTP layer's calls. The gateway also hands some
// of them back as request results.
enum WSQL_HttpStatusId : uint32_t {
  kHttpStatusOk = 0,                         // 200
  kHttpStatusRejected = 0x7C4C8016,          // 400: rejected request or file name
  kHttpStatusUnauthorized = 0x7C4C8017,      // 401: refused login
  kHttpStatusNotStarted = 0x7C4C8019,        // 500: request not started
  kHttpStatusForbidden = 0x7C4C801A,         // 403: refused for its origin
  kHttpStatusUnsupportedMedia = 0x7C4C801B,  // 415: body of the wrong media type
  kHttpStatusTooMany = 0x7C4C801C,           // 429: the client must wait
  kHttpStatusNotFound = 0x7C4C801D,          // 404: no such resource
  kHttpStatusUnavailable = 0x7C4C801E,       // 503: not ready to serve
  kHttpStatusNoMemory = 0x5C4C8002,          // 503: out of memory

  kHttpCallBadHandle = 0x7C4C8101,     // unknown server handle
  kHttpCallBadActivity = 0x7C4C8102,   // unknown or finished request
  kHttpCallBadParameter = 0x7C4C8103,  // null or invalid argument
  kHttpCallDuplicate = 0x7C4C8104,     // service name already registered
  kHttpCallListenFailed = 0x7C4C8105,  // the socket could not be opened
  kHttpCallSequence = 0x7C4C8106,      // call out of order
  kHttpCallNoEntity = 0x7C4C8107,      // Get before OpenEntity

  kHttpStatusIdBase = 0x7C4C8000,  // common to the ids; the error page shows what follows it
};

// HTTP codes the gateway answers with or hands back as a request result
// (a request refused before it starts answers the HTTP code itself).
enum WSQL_HttpCode : int {
  kHttpBadRequest = 400,
  kHttpUnauthorized = 401,
  kHttpForbidden = 403,
  kHttpUnsupportedMedia = 415,
  kHttpTooManyRequests = 429,
  kHttpServerError = 500,
};
