// The demo server most end-to-end tests talk to: `xspd --demo` in a fresh
// temporary directory, started on first use and stopped when the test
// program ends. Tests that change the store or stop the server start an
// instance of their own with StartDemo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/xspd_fixture.h"

namespace e2e {

struct DemoInstance {
  TempDir dir;
  Xspd server;
  bool up = false;
  // Where --demo put things.
  std::string htmlDir() const { return dir.path() + "/xsp-demo/html"; }
  std::string hubFile() const { return dir.path() + "/xsp-demo/hubs/HUB_DEMO.db"; }
  std::string soapUrl() const { return server.url() + "soap"; }
};

// A new demo server with extra environment entries.
std::unique_ptr<DemoInstance> StartDemo(const std::vector<std::string>& env = {});

// The shared one: small body limit (XSP_MAX_BODY=65536).
DemoInstance& SharedDemo();

}  // namespace e2e
