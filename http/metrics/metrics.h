// The gateway's counters, and their exposition in the Prometheus text
// format (GET /_xsp/metrics).
//
// Counters are atomics bumped where the event happens, from any thread and
// without a lock on the request's path once a series exists; a series
// (one set of label values) is made on its first use. Label values come
// from the gateway's own names (method names from the method table, the
// services and hubs of the hub list), never from a client's text, and each
// family holds at most kMostSeries series: past that, new label values are
// counted under "other".
//
// Figures that are a state rather than a count (open connections, hubs up,
// persisted requests open, cache ages) are read when the exposition is
// written, from the writers installed with XSP_AddGaugeWriter by the
// floors that hold them.
#pragma once

#include <cstdint>
#include <string>

namespace xsp_metrics {

constexpr unsigned kMostSeries = 512;

enum class Outcome { kSuccess, kClientFault, kServerFault };
const char* OutcomeName(Outcome outcome);

// One request answered: its method (a SOAP method, a query-string action,
// "file" for a static file), the service it came in on, the hub that
// served it, how it ended, how long it took and the bytes of its answer.
void CountRequest(const char* method, const char* service, const char* hub, Outcome outcome, uint64_t micros,
                  uint64_t answerBytes);

// A logon refused for a wrong user id or password.
void CountFailedLogon();
// Persisted requests deleted by the expiry after their idle time.
void CountPersistedExpired(uint64_t count = 1);
// A cache lookup of a hub ("nodes", "situations", "templates", ...); the
// name is a static text (a literal).
void CountCacheLookup(const char* cache, bool hit);
// A failed sub-request document: "route", "mail" or "export".
void CountMetaFailure(const char* kind);

// The running request's method and hub, noted by the request entry once
// it knows them and read back by the service callback when the request
// ends. Per thread: a request runs on one thread. The texts must outlive
// the request (method table names, hub names).
void NoteRequestMethod(const char* method);
void NoteRequestHub(const char* hub);
const char* NotedRequestMethod();
const char* NotedRequestHub();
void ClearRequestNotes();

// Writes gauge families (whole, with their # HELP and # TYPE lines) into
// out when the exposition is written. Installed once, at start-up.
using GaugeWriter = void (*)(std::string* out);
void AddGaugeWriter(GaugeWriter writer);

// The whole exposition (text format 0.0.4).
std::string Exposition();

// Pieces for gauge writers.
// # HELP and # TYPE lines of a family.
void WriteFamilyHead(std::string* out, const char* name, const char* type, const char* help);
// name{label="value",...} value; labels as "name", "value" pairs.
void WriteSample(std::string* out, const char* name, const char* const* labels, unsigned labelCount, double value);
// A label value escaped for the text format (\\, \" and \n).
std::string EscapeLabelValue(const char* value);

// Every counter back to zero and every series forgotten (tests).
void ResetForTests();

}  // namespace xsp_metrics
