// Feeds arbitrary meta request documents through processRequest on a
// capture server, against a demo hub and a file directory with a prefix,
// an attach file, stylesheets and stored requests: whatever the document,
// nothing may crash, the output handed on must be the text it claims to be
// (NUL after resultsLength bytes), and the response buffer must end within
// the output bound (a failed transform's marker aside).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/catalog.h"
#include "catalog/catalog_schema.h"
#include "engine/request.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/testing/capture_server.h"
#include "hub/cache_logic/hub_cache_logic.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "hubstore/demo.h"
#include "hubstore/store.h"
#include "platform/dsc/dsc1.h"
#include "platform/trace.h"
#include "request/request_runner.h"
#include "subrequest/meta/meta_entry.h"
#include "subrequest/meta/meta_request.h"

#ifndef XSP_FUZZ_SOURCE_DIR
#define XSP_FUZZ_SOURCE_DIR "."
#endif

namespace {

void discard(const char*, void*) {}

void put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Envelope(const std::string& method) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" + method +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

WSQL_Hub* gHub = nullptr;
std::string gRoot;

void removeRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(gRoot, ignored);
}

void setUp() {
  static bool done = [] {
    TRC1_SetSink(discard, nullptr);
    TRC1_SetMask(0xFF);
    if (!std::getenv("QX_ATTRLIB")) setenv("QX_ATTRLIB", XSP_FUZZ_SOURCE_DIR "/share/attr", 1);
    // Small bounds, so that the fuzzer reaches them.
    setenv("XSP_META_MAX_OUTPUT", "65536", 1);
    setenv("XSP_META_MAX_REQUESTS", "20", 1);
    char base[] = "/tmp/fuzz_meta_XXXXXX";
    if (!mkdtemp(base)) std::abort();
    std::string root = base;
    gRoot = root;
    std::atexit(removeRoot);
    std::string hubs = root + "/hubs", files = root + "/html";
    if (mkdir(hubs.c_str(), 0700) != 0 || mkdir(files.c_str(), 0700) != 0) std::abort();
    hubstore::Schema schema;
    hubstore::SchemaFromCatalog(WSQL_GetCatalog(), &schema);
    std::string error;
    if (hubstore::CreateHub(hubs, "HUBX", schema, "HUBNODE", &error) != hubstore::kOk) std::abort();
    int status = 0;
    auto c = hubstore::Connection::Open(hubstore::HubFile(hubs, "HUBX"), 5000, &status, &error);
    if (!c || hubstore::FillDemo(c.get(), schema, "HUBNODE", &error) != hubstore::kOk) std::abort();
    c.reset();
    DSC1_SetHubStore(hubs.c_str());

    WSQL_SetFileDirectory(files.c_str());
    put(files + "/pre.txt", "<ROOT>");
    put(files + "/post.txt", "</ROOT>");
    put(files + "/a.txt", "attached & text");
    put(files + "/get.xml", Envelope("<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute></QX_Get>"));
    put(files + "/loop.xml", Envelope("<QX_Execute><filename>loop.xml</filename></QX_Execute>"));
    put(files + "/t.xsl",
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><t><xsl:for-each select=\"//ROW\"><r><xsl:value-of select=\".\"/></r>"
        "</xsl:for-each></t></xsl:template></xsl:stylesheet>");
    put(files + "/bad.xsl", "<xsl:stylesheet");

    gHub = new WSQL_Hub("HUBX", "soap", "hubx", nullptr);
    WSQL_AppendHub(gHub);
    WSQL_InstallHubCacheLogic();
    WSQL_Request::initialize();
    WSQL_XSLT::initOnce();
    WSQL_SetMetaRequestRunner(WSQL_RunSubRequestMethod);
    return true;
  }();
  (void)done;
}

class CheckingMetaRequest : public WSQL_MetaRequest {
 public:
  using WSQL_MetaRequest::WSQL_MetaRequest;
  int processResults() override {
    const char* text = getResults();
    if (!text || text[getResultsLength()] != '\0') std::abort();
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  XSP_XML document;
  if (document.parseMessage(reinterpret_cast<const char*>(data), size) != 0) return 0;
  WSQL_CaptureServer server;
  server.setRequestClient("127.0.0.1:1");
  {
    CheckingMetaRequest request(gHub, &server, &document);
    request.processRequest();
  }
  // Output past the bound is let go as soon as it is seen.
  WSQL_ResponseBuffer* buffer = server.getBuffer();
  if (buffer && buffer->getLength() > static_cast<unsigned long>(WSQL_MetaMaxOutput()) + 64) std::abort();
  return 0;
}
