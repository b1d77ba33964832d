// A raw HTTP/1.1 client for tests that must control every byte
// on the wire (half-sent requests, malformed framing, idle connections) and
// see every byte that comes back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace xsp_test {

struct RawHttpReply {
  int status = 0;  // 0 when no whole answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool ok = false;
};

class RawHttpClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when given
  // (another 127.0.0.x, to appear as another client).
  explicit RawHttpClient(unsigned port, const char* from = nullptr);
  ~RawHttpClient();
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& data);
  // Reads one answer (status line, headers, Content-Length body); each
  // wait for bytes is capped by a generous safety limit.
  RawHttpReply Read(bool head = false);
  // Reads one answer's head and counts its body's bytes without keeping
  // them, for answers larger than a test should hold: the status (0 when no
  // head came) and the body's size.
  std::pair<int, uint64_t> ReadCountingBody();
  // Reads to the end of the stream: true when the server closed it.
  bool ClosedByServer();
  // Everything the server sent until it closed (or the safety limit).
  std::string ReadAll();
  int fd() const { return fd_; }

 private:
  bool Fill();
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};

}  // namespace xsp_test
