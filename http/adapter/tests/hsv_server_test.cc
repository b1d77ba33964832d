// The adapter over a real embedded HTTP server on a free loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/adapter/hsv_server.h"
#include "platform/hsv/hsv1.h"
#include "platform/osl.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_for.h"

namespace {

// What service saw of the latest request, shared between the handler and the tests. Nothing resets
// it between requests, so a test reads it after its own exchange and before the next one.
struct Seen {
  std::mutex mutex;
  std::string method, query, path, translated, client, body, action;
  // This and readStatus start at values that a successful read of an empty body would not leave.
  unsigned long bodyLength = 99;
  int readStatus = -1;
  bool bodyIsNull = false;
  uint32_t options = 0;  // activity option 4 after answering
  uint64_t answerBytes = 0;  // the access log's count of the SOAP answer
};

Seen gSeen;

// Answers the requests of the tests below: a GET picks its answer by the action item, while
// another method has its body read and echoed as escaped text in the SOAP envelope.
int service(HSV1_request_struct* request) {
  WSQL_HSVServer server(request);
  // Held until the handler returns, so a test that already has its answer still waits for the
  // fields recorded after the write.
  std::lock_guard<std::mutex> g(gSeen.mutex);
  gSeen.method = server.getRequestMethod();
  // Copied before parseQueryString runs, since splitting a query string cuts its text in place.
  gSeen.query = server.getQueryString();
  gSeen.path = server.getPathInfo();
  gSeen.translated = server.getPathTranslated();
  gSeen.client = server.getRequestClient();
  server.dump();
  server.parseQueryString();
  const char* action = server.getQueryValue("action");
  gSeen.action = action ? action : "";
  if (gSeen.method == "GET") {
    if (gSeen.action == "fail") return server.returnError(0x7C4C8016, "No <such> action", 3);
    if (gSeen.action == "large") {
      // Large enough to be handed over whole, then written again after it.
      server.writeXMLHeader(0, nullptr);
      server.append(std::string(WSQL_HSVServer::kHandOverAtLeast + 1000, 'L').c_str());
      int rc = server.writeClientBuffer();
      // Must arrive after the large text although the buffer was just written out; a response
      // buffer that has released its memory allocates anew on the next append.
      server.append("<after/>");
      if (rc == 0) rc = server.writeClientBufferUTF8();
      gSeen.bodyLength = server.accessFacts().bytes;
      return rc;
    }
    server.append("<ROW>get</ROW>");
    int rc = server.WriteSoapResponse();
    HSV1_ActivityOptions(request->activity, 4, nullptr, &gSeen.options);
    return rc;
  }
  void* body = nullptr;
  unsigned long length = 0;
  gSeen.readStatus = server.readClient(&body, &length);
  gSeen.bodyIsNull = body == nullptr;
  gSeen.bodyLength = length;
  gSeen.body = body ? std::string(static_cast<char*>(body), length) : "";
  // Looks at the byte just past the length; the marker makes a missing terminator fail the body
  // comparison.
  if (body && static_cast<char*>(body)[length] != '\0') gSeen.body += "<unterminated>";
  // Unlike append, this escapes markup: "<a>" comes back as "&lt;a&gt;", while the "<ROW>" of the
  // GET answer goes out as it is.
  server.appendText(gSeen.body.c_str());
  // The text already appended does not appear in the fault answer; FaultAndErrorPage expects the
  // fault alone.
  if (gSeen.body == "fault") server.setRequestError(true, "Bad & worse", "see <here>", 1);
  int rc = server.WriteSoapResponse();
  gSeen.answerBytes = server.accessFacts().bytes;
  HSV1_ActivityOptions(request->activity, 4, nullptr, &gSeen.options);
  // Null after an empty body, which free accepts.
  free(body);
  return rc;
}

// One HTTP/1.1 exchange on a fresh connection; returns the whole answer.
std::string exchange(const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)HSV1_GetPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
      // closed early into an error return instead of a signal that would end the test program.
      ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += (size_t)n;
    }
    char chunk[4096];
    // Reading stops when the server closes the connection, so each request has to carry
    // "Connection: close".
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, (size_t)n);
  }
  close(fd);
  return answer;
}

// An answer without a blank line gives "", just as an empty body does. Transfer framing would not
// be removed and would fail the comparisons.
std::string bodyOf(const std::string& answer) {
  size_t p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}

std::string post(const std::string& target, const std::string& body) {
  return exchange("POST " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                  "Content-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// One server and one listener thread serve all tests of the suite, which is why the members are
// static.
class HsvServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port, which HSV1_GetPort then reports. Both settings are
    // in place before the server is created.
    port_ = std::make_unique<xsp_test::ScopedEnv>("XSP_HTTP_PORT", "0");
    address_ = std::make_unique<xsp_test::ScopedEnv>("XSP_HTTP_ADDRESS", "127.0.0.1");
    ASSERT_EQ(0u, HSV1_New(&handle_, "adaptertest", service, nullptr, 0, 0));
    listener_ = std::thread([] { HSV1_Listen(handle_, 0); });
    // Wait for the socket (bounded: the listener either binds or fails).
    ASSERT_TRUE(xsp_test::WaitFor([] { return HSV1_GetPort() != 0; }));
  }
  static void TearDownTestSuite() {
    // The handle goes first, because the join waits for HSV1_Listen to return. The thread is not
    // joinable if setup failed before starting it.
    HSV1_Delete(handle_);
    if (listener_.joinable()) listener_.join();
    address_.reset();
    port_.reset();
  }
  static uint32_t handle_;
  static std::thread listener_;
  // The suite's listen settings, put back when it ends.
  static std::unique_ptr<xsp_test::ScopedEnv> port_, address_;
};
uint32_t HsvServerTest::handle_ = 0;
std::thread HsvServerTest::listener_;
std::unique_ptr<xsp_test::ScopedEnv> HsvServerTest::port_, HsvServerTest::address_;

const std::string kStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" WSQL_SOAP_SUCCESS_START;

TEST_F(HsvServerTest, PostBodyAndRequestFacts) {
  std::string answer = post("/adaptertest/soap?action=x&password=hush", "<a>&</a>");
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  EXPECT_NE(std::string::npos, answer.find("Cache-Control: no-cache")) << answer;
  EXPECT_NE(std::string::npos, answer.find("text/xml")) << answer;
  EXPECT_EQ(kStart + "&lt;a&gt;&amp;&lt;/a&gt;" WSQL_SOAP_SUCCESS_END, bodyOf(answer));

  std::lock_guard<std::mutex> g(gSeen.mutex);
  EXPECT_EQ("POST", gSeen.method);
  EXPECT_EQ("action=x&password=hush", gSeen.query);
  EXPECT_EQ("/adaptertest/soap", gSeen.path);
  EXPECT_EQ(gSeen.path, gSeen.translated);
  EXPECT_EQ(0u, gSeen.client.find("127.0.0.1")) << gSeen.client;
  EXPECT_EQ("x", gSeen.action);
  EXPECT_EQ(0, gSeen.readStatus);
  // Counts the raw request bytes, 3 + 1 + 4 for "<a>", "&" and "</a>"; the escaped echo is longer.
  EXPECT_EQ(8u, gSeen.bodyLength);
  EXPECT_EQ("<a>&</a>", gSeen.body);
  EXPECT_EQ(0x3u, gSeen.options);  // reading the body marks the activity
  // The count covers the whole body, XML declaration and envelope included, but not the HTTP
  // headers.
  EXPECT_EQ(bodyOf(answer).size(), gSeen.answerBytes);
}

TEST_F(HsvServerTest, EmptyAndLargeBodies) {
  std::string answer = post("/adaptertest/", "");
  EXPECT_EQ(kStart + WSQL_SOAP_SUCCESS_END, bodyOf(answer));
  {
    // The block releases the lock before the next post; holding it would leave service waiting for
    // the mutex and this test waiting for the answer.
    std::lock_guard<std::mutex> g(gSeen.mutex);
    EXPECT_EQ(0, gSeen.readStatus);
    EXPECT_TRUE(gSeen.bodyIsNull);
    EXPECT_EQ(0u, gSeen.bodyLength);
  }
  // 1048576 bytes, about a hundred times the response buffer's default size, with nothing to
  // escape, so the echo equals the input.
  std::string big(1 << 20, 'b');
  answer = post("/adaptertest/", big);
  EXPECT_EQ(kStart + big + WSQL_SOAP_SUCCESS_END, bodyOf(answer));
  std::lock_guard<std::mutex> g(gSeen.mutex);
  EXPECT_EQ(big.size(), gSeen.bodyLength);
  EXPECT_EQ(bodyOf(answer).size(), gSeen.answerBytes);
}

TEST_F(HsvServerTest, FaultAndErrorPage) {
  std::string answer = post("/adaptertest/", "fault");
  EXPECT_EQ(0u, answer.find("HTTP/1.1 500")) << answer;
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" WSQL_SOAP_FAULT_START
            "\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>Bad &amp; worse</faultstring>"
            "\n<detail>see &lt;here&gt;</detail>\n" WSQL_SOAP_FAULT_END,
            bodyOf(answer));

  answer = exchange("GET /adaptertest/?action=fail HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The HTML error page is expected under status 200, unlike the SOAP fault above; the failure
  // shows only in the page's text.
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200")) << answer;
  EXPECT_NE(std::string::npos, answer.find("text/html")) << answer;
  EXPECT_NE(std::string::npos,
            bodyOf(answer).find("<TD>22</TD><TD>3</TD><TD>No &lt;such&gt; action</TD>"))
      << answer;

  answer = exchange("GET /adaptertest/?action=large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string large = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                            std::string(WSQL_HSVServer::kHandOverAtLeast + 1000, 'L') + "<after/>";
  // Compared inside EXPECT_TRUE so that a mismatch prints the size rather than both large texts.
  EXPECT_TRUE(bodyOf(answer) == large) << bodyOf(answer).size() << " bytes came";
  // One length covers both writes, so the headers cannot have gone out with the size of the first
  // write alone.
  EXPECT_NE(std::string::npos, answer.find("Content-Length: " + std::to_string(large.size()))) << answer.substr(0, 300);
  {
    std::lock_guard<std::mutex> g(gSeen.mutex);
    EXPECT_EQ(large.size(), gSeen.bodyLength);  // the access log's count
  }

  answer = exchange("GET /adaptertest/?action=get HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(kStart + "<ROW>get</ROW>" WSQL_SOAP_SUCCESS_END, bodyOf(answer));
  std::lock_guard<std::mutex> g(gSeen.mutex);
  EXPECT_EQ(0x2u, gSeen.options);  // answering a GET marks the activity
}

}  // namespace
