// The access log: one JSON line per request, in the file XSP_ACCESS_LOG
// names ("-" for standard error; unset: no log), appended to.
//
//   {"time":"2026-12-24T05:16:58.123Z","id":"...","client":"127.0.0.1",
//    "user":"sysadmin","service":"soap","http":"POST","path":"/soap",
//    "method":"QX_Get","hub":"HUB_DEMO","status":200,"outcome":"success",
//    "rows":10,"bytes":2311,"duration_us":812}
//
// outcome is "success", "client fault" or "server fault". The user id is
// all that is written of the credentials.
//
// XSP_ACCESS_LOG_SAMPLE=N (1 to 1000000, default 1) writes one in N of the
// requests that succeed without changing data; a request that changes
// data, every QX_SQL and every failure are always written.
//
// Lines are formatted on the request's thread and handed to a writer
// thread of the log's own, which writes them in batches, so that a slow
// disk never holds up a request. Should the writer fall far behind, lines
// beyond a bound are dropped and the log says how many. A reload
// (SIGHUP, platform/reload_hooks.h) makes the writer open the file again
// by its name, for log rotation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/adapter/access_facts.h"

// One request as the service callback saw it.
struct WSQL_AccessRecord {
  const WSQL_AccessFacts* facts;
  const char* client;
  const char* service;
  const char* httpMethod;
  const char* path;
  uint32_t errorFlags;   // of the adapter: WSQL_CLIENT_ERROR, WSQL_SERVER_ERROR
  bool faulted;          // the handler ended in a fault
  uint64_t durationMicros;
  // The HTTP status of an answer the HTTP layer gave itself, before any
  // handler ran (refusal_log.h); 0: the status in facts.
  uint32_t httpCode = 0;
};

// Writes the record's line when the log is on and the sample keeps it.
// Starts the log (and its writer) on first use.
void WSQL_AccessLogRequest(const WSQL_AccessRecord& record);

// The line of a record, without its newline (the same text the log
// writes).
void WSQL_FormatAccessLine(const WSQL_AccessRecord& record, int64_t unixMillis, char* out, size_t size,
                           size_t* length);

extern "C" {
// Checks XSP_ACCESS_LOG and XSP_ACCESS_LOG_SAMPLE as the log will read
// them: 0, or 6 with the setting named in message (a sample that is no
// number in range, a file that cannot be opened for appending).
int WSQL_CheckAccessLogSettings(char* message, size_t size);
// Waits until every line handed over so far is written (at most a few
// seconds). Hosts call it before they exit.
void WSQL_FlushAccessLog(void);
}
