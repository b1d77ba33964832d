/*
 * Tests the contract service from the query string to the bytes sent. The first two tests call the
 * query check and the address builder directly; the last two run WSQL_ServeWsdl against a capture
 * server and a temporary file directory. The directory setting outlives a test, so each serving
 * test sets its own before the call.
 */
#include "http/service/wsdl_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "http/adapter/testing/capture_server.h"
#include "hub/hub_registry.h"
#include "tests/support/temp_dir.h"

namespace {

// The word must come first and be followed by the end, an equals sign or an ampersand: "wsdlx"
// fails on its fifth character, "action=wsdl" on its first.
TEST(WsdlService, OnlyTheWsdlQueryAsksForTheContract) {
  const struct {
    const char* query;
    bool asks;
  } cases[] = {{"wsdl", true},   {"WSDL", true},       {"wsdl=", true},   {"wsdl&x=1", true},
               {"wsdlx", false}, {"action=wsdl", false}, {"", false},     {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    EXPECT_EQ(c.asks, WSQL_IsWsdlQuery(c.query));
  }
}

// The address comes from the client's Host header: anything beyond a host
// name, an address and a port could break out of the attribute.
TEST(WsdlService, TheAddressTakesOnlyAPlainHost) {
  const struct {
    const char* host;
    const char* service;
    const char* address;
  } cases[] = {
      {"gw.example:8480", "soap", "http://gw.example:8480/soap/"},
      {"[::1]:9000", "soap", "http://[::1]:9000/soap/"},
      {"10.0.0.1", "", "http://10.0.0.1/"},
      {"evil\"/><x a=\"", "soap", "http://localhost/soap/"},
      {"", "soap", "http://localhost/soap/"},
      {nullptr, "soap", "http://localhost/soap/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    EXPECT_EQ(c.address, WSQL_ServiceAddress(c.host, c.service));
  }
}

TEST(WsdlService, ServesTheContractWithTheServiceAddress) {
  xsp_test::TempDir dir("wsdl");
  {
    // The inner scope closes the stream, so the whole file is on disk before the service reads it.
    std::ofstream out(dir.path() + "/" WSQL_WSDL_FILE);
    out << "<definitions><address location=\"" WSQL_WSDL_ADDRESS_MARK "\"/></definitions>";
  }
  WSQL_SetFileDirectory(dir.path().c_str());
  WSQL_CaptureServer server;
  server.setRequestHeader(HSV1_HDR_HOST, "gw.example:8480");
  EXPECT_EQ(0, WSQL_ServeWsdl(&server, "soap"));
  // An assertion rather than an expectation, because the lines below index the first entry.
  ASSERT_EQ(1u, server.headers().size());
  EXPECT_EQ(HSV1_STC_OK, server.headers()[0].status);
  EXPECT_EQ(HSV1_MEDIA_XML, server.headers()[0].media);
  EXPECT_EQ("<definitions><address location=\"http://gw.example:8480/soap/\"/></definitions>", server.sent());
}

TEST(WsdlService, AMissingContractIsAServerError) {
  xsp_test::TempDir dir("wsdl-missing");
  // The new directory holds no contract, so the read fails before any address is built; no Host
  // header is needed.
  WSQL_SetFileDirectory(dir.path().c_str());
  WSQL_CaptureServer server;
  EXPECT_EQ(0, WSQL_ServeWsdl(&server, "soap"));
  ASSERT_EQ(1u, server.headers().size());
  EXPECT_EQ(HSV1_STC_NOT_STARTED, server.headers()[0].status);
  EXPECT_NE(std::string::npos, server.sent().find(WSQL_WSDL_FILE)) << server.sent();
}

}  // namespace
