#include "tests/support/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace xsp_test {

RawHttpClient::RawHttpClient(unsigned port, const char* from) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawHttpClient::~RawHttpClient() {
  if (fd_ >= 0) close(fd_);
}

bool RawHttpClient::Send(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawHttpClient::Fill() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 20000) <= 0) return false;  // safety limit only
  char buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

RawHttpReply RawHttpClient::Read(bool head) {
  RawHttpReply r;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill()) return r;
  std::string text = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  size_t lineEnd = text.find("\r\n");
  std::string statusLine = text.substr(0, lineEnd);
  if (statusLine.size() < 12) return r;
  r.status = atoi(statusLine.c_str() + 9);
  size_t pos = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
  while (pos < text.size()) {
    size_t next = text.find("\r\n", pos);
    if (next == std::string::npos) next = text.size();
    std::string line = text.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      if (r.headers.count(name)) r.headers[name] += ",";
      r.headers[name] += line.substr(v);
    }
    pos = next + 2;
  }
  size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
  if (head || r.status < 200) length = 0;
  while (pending_.size() < length)
    if (!Fill()) return r;
  r.body = pending_.substr(0, length);
  pending_.erase(0, length);
  r.ok = true;
  return r;
}

std::pair<int, uint64_t> RawHttpClient::ReadCountingBody() {
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill()) return {0, 0};
  const int status = atoi(pending_.c_str() + 9);
  uint64_t got = pending_.size() - end - 4;
  const size_t at = pending_.find("Content-Length: ");
  const bool sized = at != std::string::npos && at < end;
  const uint64_t length = sized ? std::stoull(pending_.substr(at + 16)) : 0;
  pending_.clear();
  char buf[65536];
  while (got < length) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  return {status, got};
}

bool RawHttpClient::ClosedByServer() {
  while (Fill()) {
  }
  return eof_;
}

std::string RawHttpClient::ReadAll() {
  while (Fill()) {
  }
  std::string all;
  all.swap(pending_);
  return all;
}

}  // namespace xsp_test
