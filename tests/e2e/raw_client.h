// A raw HTTP/1.1 client for end-to-end tests that must control every byte
// on the wire (half-sent requests, malformed framing, idle connections) and
// see every byte that comes back.
#pragma once

#include <map>
#include <string>

namespace e2e {

struct RawReply {
  int status = 0;  // 0 when no whole answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool ok = false;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when given
  // (another 127.0.0.x, to appear as another client).
  explicit RawClient(unsigned port, const char* from = nullptr);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& data);
  // Reads one answer (status line, headers, Content-Length body); each
  // wait for bytes is capped by a generous safety limit.
  RawReply Read(bool head = false);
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

}  // namespace e2e
