// The shipped test page offers one sample envelope per method; each must
// work against the demo as it is shipped, or a new user's first request
// fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// The page's `methods` object: name -> envelope body, read from its
// JavaScript string literals ("key": "part" + "part", ...).
std::vector<std::pair<std::string, std::string>> PageSamples(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t begin = page.find("const methods = {");
  size_t end = page.find("};", begin);
  if (begin == std::string::npos || end == std::string::npos) return out;
  std::string key, value;
  bool haveKey = false;
  for (size_t i = begin; i < end; ++i) {
    if (page[i] != '"') continue;
    std::string literal;
    for (++i; i < end && page[i] != '"'; ++i) {
      if (page[i] == '\\' && i + 1 < end) {
        char e = page[++i];
        literal += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        literal += page[i];
      }
    }
    size_t next = page.find_first_not_of(" \t\n", i + 1);
    if (next < end && page[next] == ':') {
      if (haveKey) out.emplace_back(key, value);
      key = literal;
      value.clear();
      haveKey = true;
    } else {
      value += literal;
    }
  }
  if (haveKey) out.emplace_back(key, value);
  return out;
}

TEST(TestPage, SampleEnvelopesAnswerWithSuccess) {
  std::ifstream in(SourceDirectory() + "/share/html/xsphsoap.htm");
  std::stringstream page;
  page << in.rdbuf();
  auto samples = PageSamples(page.str());
  ASSERT_GE(samples.size(), 5u) << "no samples found in the test page";
  auto demo = StartDemo();
  ASSERT_TRUE(demo->up) << demo->server.errors();
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.first);
    // Wrapped as the page wraps it.
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                       "<SOAP-ENV:Body>\n" +
                       sample.second + "\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
    HttpResult r = Post(demo->soapUrl() + "/", body);
    EXPECT_EQ(200, r.status) << r.curlError;
    EXPECT_TRUE(Contains(r.body, "<SOAP-CHK:Success")) << sample.second << "\n" << r.body;
    EXPECT_GE(Count(r.body, "<ROW>"), 1u) << r.body;
  }
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

}  // namespace
}  // namespace e2e
