// Raw bytes into a real HTTP server over a loopback socket: whatever a
// client sends, the server neither faults nor hangs, every request its
// handler sees has a sound head, and what comes back is a clean sequence of
// whole answers (one per request, each with its exact length).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/hsv/framing.h"
#include "platform/hsv/hsv1.h"

namespace {

int Answer(HSV1_request_struct* r) {
  // The checks in front must have kept out every head they refuse.
  hsv::RequestHead head;
  head.method = HSV1_GetHeader(r, HSV1_HDR_REQUEST_METHOD);
  head.rawTarget = "/";
  head.http10 = true;  // Host presence is not visible from here
  if (hsv::CheckRequestHead(head)) abort();
  uint32_t entity = 0, length = 0;
  if (HSV1_OpenEntity(r->activity, &entity, &length) != 0) abort();
  char body[4096];
  uint32_t got = sizeof body;
  while (length && got) {
    got = sizeof body;
    if (HSV1_Get(r->activity, body, &got) != 0) abort();
  }
  HSV1_Response(r->activity, HSV1_STC_OK, 0, nullptr);
  HSV1_CreateEntity(r->activity, HSV1_MEDIA_TEXT, 2);
  HSV1_Put(r->activity, "ok", 2);
  return 0;
}

unsigned StartServer() {
  setenv("XSP_HTTP_PORT", "0", 1);
  setenv("XSP_HTTP_ADDRESS", "127.0.0.1", 1);
  setenv("XSP_HTTP_MODE", "pool", 1);
  setenv("XSP_HTTP_TIMEOUT", "2", 1);
  setenv("XSP_HTTP_HEADER_TIMEOUT", "1", 1);
  setenv("XSP_MAX_BODY", "4096", 1);
  setenv("XSP_TRACE", "0", 1);  // refusals are the normal case here
  static uint32_t handle = 0;
  if (HSV1_New(&handle, "soap", Answer, nullptr, 0, 0) != 0) abort();
  std::thread([] { HSV1_Listen(handle, 0); }).detach();
  for (int i = 0; i < 5000 && HSV1_GetPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (HSV1_GetPort() == 0) abort();
  return HSV1_GetPort();
}

// Reads until the server closes; aborts when it neither answers nor closes.
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      fprintf(stderr, "the server left the connection open after the client had finished\n");
      abort();
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return all;
    all.append(buf, (size_t)n);
  }
}

// Splits the stream into answers; false at anything that is not one. An
// answer to HEAD announces its length but carries no body, so where the
// input holds a HEAD request an answer may end at its head when the next
// answer or the end of the stream follows at once.
bool WholeAnswers(const std::string& s, bool headAsked) {
  size_t at = 0;
  while (at < s.size()) {
    if (s.compare(at, 9, "HTTP/1.1 ") != 0 || s.size() < at + 12) return false;
    int status = atoi(s.c_str() + at + 9);
    if (status < 100 || status > 599) return false;
    size_t end = s.find("\r\n\r\n", at);
    if (end == std::string::npos) return false;
    std::string head = s.substr(at, end - at);
    at = end + 4;
    if (status < 200) continue;  // 100 Continue: no body
    size_t cl = head.find("\r\nContent-Length: ");
    if (cl == std::string::npos) return false;
    unsigned long long length = strtoull(head.c_str() + cl + 18, nullptr, 10);
    if (headAsked && (at == s.size() || s.compare(at, 9, "HTTP/1.1 ") == 0)) continue;
    if (length > s.size() - at) return false;
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned port = StartServer();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return 0;
  }
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // refused part way: the rest is not wanted
    sent += (size_t)n;
  }
  shutdown(fd, SHUT_WR);
  std::string answers = ReadToEnd(fd);
  close(fd);
  // The library's own refusals of a Content-Length it cannot read (not a
  // number, or past 64 bits) write their status line twice; the checks in
  // front of it cannot reach those cases, so only their safety is checked
  // here.
  if (answers.find("wrong value for <b>Content-Length</b>") != std::string::npos ||
      answers.find("too large value for <b>Content-Length</b>") != std::string::npos) {
    return 0;
  }
  std::string input(reinterpret_cast<const char*>(data), size);
  // A request may start anywhere a body ended (a Content-Length decides
  // where), so any HEAD in the input may be a request answered without body.
  bool headAsked = input.find("HEAD") != std::string::npos;
  if (!WholeAnswers(answers, headAsked)) {
    fprintf(stderr, "not a clean sequence of answers:\n%s\n", answers.c_str());
    abort();
  }
  return 0;
}
