// Outbound posts: only http and https are spoken, a post that gets no
// answer says why, an answer is bounded and a redirect never followed.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/temp_dir.h"
#include "tests/support/loopback_listener.h"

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

// One answer, written whole to the first connection after its request.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = xsp_test::ListenOnLoopback(1, &port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneAnswerServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  unsigned port() const { return port_; }

 private:
  void Serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("<x/>") == std::string::npos) {  // the whole request body is in
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    for (size_t sent = 0; sent < answer_.size();) {
      ssize_t n = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }

  std::string answer_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

std::string Chunked(const std::string& body) {
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n\r\n";
}

// An answer past maxAnswer is refused, whether its length is announced or
// not, and says so; a redirect is handed back as it came, never followed.
TEST(HttpClient, RefusesLongAnswersAndFollowsNoRedirect) {
  const std::string body(2000, 'a');
  struct Case {
    const char* name;
    std::string answer;
    bool answered;
    long status;
  } cases[] = {
      {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" + body, false, 0},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + Chunked(body),
       false, 0},
      {"redirect",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       true, 302},
  };
  for (const Case& c : cases) {
    OneAnswerServer server(c.answer);
    ASSERT_NE(server.port(), 0u) << c.name;
    xsp_http::PostRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/soap";
    request.body = "<x/>";
    request.timeoutSeconds = 30;
    request.maxAnswer = 1000;
    xsp_http::PostAnswer answer;
    std::string error;
    EXPECT_EQ(c.answered, xsp_http::Post(request, &answer, &error)) << c.name << ": " << error;
    EXPECT_EQ(c.status, answer.status) << c.name;
    if (!c.answered) {
      EXPECT_NE(error.find("longer than 1000"), std::string::npos) << c.name << ": " << error;
    }
  }
}

}  // namespace
