// Feeds arbitrary envelopes through the SOAP method parser, then through the
// method defaults or the QX_Get set-up, as the request entry does, and
// checks that the record stays within its capacities.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/testing/capture_server.h"
#include "platform/trace.h"
#include "request/record/request_record.h"
#include "request/request_parse.h"

#ifndef XSP_FUZZ_SOURCE_DIR
#define XSP_FUZZ_SOURCE_DIR "."
#endif

namespace {
void discard(const char*, void*) {}

void setUp() {
  static bool done = [] {
    // Every trace class on, written nowhere: the traces' formatting runs too.
    TRC1_SetSink(discard, nullptr);
    TRC1_SetMask(0xFF);
    if (!std::getenv("QX_ATTRLIB")) setenv("QX_ATTRLIB", XSP_FUZZ_SOURCE_DIR "/share/attr", 1);
    WSQL_GetCatalog();
    return true;
  }();
  (void)done;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  // The body as the HTTP layer hands it over: its own heap copy, terminated.
  std::unique_ptr<char[]> body(new char[size + 1]);
  if (size) std::memcpy(body.get(), data, size);
  body[size] = '\0';
  WSQL_CaptureServer server;
  WSQL_Request_t record;
  std::memset(&record, 0, sizeof record);
  XSP_XML document;
  char* action = nullptr;
  char* text = body.get();
  unsigned long length = size;
  int rc = WSQL_ParseSoapRequest(&server, nullptr, text, &length, &record, &action, &document);
  if (rc == 0) {
    unsigned method = record.methods & WSQL_M_ANY;
    // An exactly sized heap buffer, so that any overrun is caught.
    std::unique_ptr<char[]> defaults(new char[WSQL_DEFAULTS_BUFFER_SIZE]);
    if (method == WSQL_M_GET || method == (WSQL_M_GET | WSQL_M_ACTION))
      WSQL_SetupGetMethod(&server, &record);
    else
      WSQL_SetupMethodDefaults(&server, nullptr, &record, defaults.get(), WSQL_DEFAULTS_BUFFER_SIZE, method);
    // Every text the record points to must still be readable.
    size_t sum = 0;
    for (unsigned i = 0; i < record.numColumns; ++i)
      if (record.columns[i]) sum += std::strlen(record.columns[i]);
    for (int i = 0; i < record.numValues; ++i)
      if (record.values[i]) sum += std::strlen(record.values[i]);
    for (int i = 0; i < record.numFilters; ++i)
      if (record.filters[i].value) sum += std::strlen(record.filters[i].value);
    if (record.table) sum += std::strlen(record.table);
    if (record.subSql) sum += std::strlen(record.subSql);
    (void)sum;
  }
  if (record.numParma > WSQL_RECORD_MAX_PARMA || record.numFilters > WSQL_RECORD_MAX_FILTERS ||
      record.numSets > WSQL_RECORD_MAX_SETS || record.numColumns > WSQL_RECORD_MAX_COLUMNS ||
      record.numValues > WSQL_RECORD_MAX_VALUES)
    std::abort();
  return 0;
}
