// Shared set-up of the request entry tests: a catalog over the shipped
// attribute files, envelopes, and a parsed request with its adapter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/testing/capture_server.h"
#include "request/record/request_record.h"
#include "request/request_entry.h"
#include "request/request_parse.h"

#ifndef XSP_TEST_SOURCE_DIR
#define XSP_TEST_SOURCE_DIR "."
#endif

// The catalog read from share/attr, once per test program.
inline WSQL_Catalog* testCatalog() {
  static WSQL_Catalog* catalog = [] {
    const char* src = std::getenv("XSP_SOURCE_DIR");
    std::string dir = std::string(src && *src ? src : XSP_TEST_SOURCE_DIR) + "/share/attr";
    setenv("QX_ATTRLIB", dir.c_str(), 1);
    return WSQL_GetCatalog();
  }();
  return catalog;
}

inline std::string soap(const std::string& method) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         method + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A fault text and detail recorded on the adapter ("" when none).
inline std::string fault(const WSQL_HttpServer& s) { return s.getFaultString() ? s.getFaultString() : ""; }
inline std::string detail(const WSQL_HttpServer& s) { return s.getFaultDetail() ? s.getFaultDetail() : ""; }
inline std::string str(const char* t) { return t ? t : "<null>"; }

// One envelope run through the parser.
struct Parsed {
  WSQL_CaptureServer server;
  WSQL_Request_t rec;
  XSP_XML doc;
  char* action = nullptr;
  std::string body;
  int rc = -1;

  explicit Parsed(const std::string& envelope) : body(envelope) {
    testCatalog();
    std::memset(&rec, 0, sizeof rec);
    char* text = &body[0];
    unsigned long length = body.size();
    rc = WSQL_ParseSoapRequest(&server, nullptr, text, &length, &rec, &action, &doc);
  }

  // The column and value lists as "NAME=value;..." for comparison.
  std::string columns() const {
    std::string out;
    for (unsigned i = 0; i < rec.numColumns; ++i) {
      out += str(rec.columns[i]);
      if ((int)i < rec.numValues) out += "=" + str(rec.values[i]);
      out += ";";
    }
    return out;
  }
  std::string filters() const {
    std::string out;
    for (int i = 0; i < rec.numFilters; ++i)
      out += std::string(rec.filters[i].isAttribute ? "a:" : "") + str(rec.filters[i].attr) + "|" +
             str(rec.filters[i].oper) + "|" + str(rec.filters[i].value) + ";";
    return out;
  }
  std::string parma() const {
    std::string out;
    for (int i = 0; i < rec.numParma; ++i) out += str(rec.parma[i].name) + "=" + str(rec.parma[i].value) + ";";
    return out;
  }
};
