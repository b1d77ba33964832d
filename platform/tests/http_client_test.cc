// Outbound posts: only http and https are spoken, and a post that gets no
// answer says why.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(HttpClient, PostsThatGetNoAnswerSayWhy) {
  xsp_test::TempDir dir("http-client");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.File("answer.xml")) << "<answer/>";
  const std::string cases[] = {
      "file://" + dir.File("answer.xml"),  // another scheme: never read
      "http://127.0.0.1:1/soap",           // nobody listens
      "gopher://127.0.0.1/",
  };
  for (const std::string& url : cases) {
    xsp_http::PostRequest request;
    request.url = url;
    request.body = "<x/>";
    request.timeoutSeconds = 5;
    xsp_http::PostAnswer answer;
    std::string error;
    EXPECT_FALSE(xsp_http::Post(request, &answer, &error)) << url;
    EXPECT_FALSE(error.empty()) << url;
    EXPECT_EQ(answer.status, 0) << url;
  }
}

}  // namespace
