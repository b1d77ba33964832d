/*
 * Plays the server side of SMTP on one background thread, which accepts a client, holds the whole
 * conversation and then accepts the next. Each finished message is appended to a list under a
 * mutex, and waiting test threads are woken through a condition variable. The destructor stops the
 * thread by shutting down the listening socket. The base64 decoder at the end stands apart and
 * shares no state with the sink.
 */
#include "tests/support/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>

#include "tests/support/wait_for.h"
#include "tests/support/loopback_listener.h"

namespace xsp_test {
namespace {

bool SendLine(int fd, const std::string& line) {
  std::string out = line + "\r\n";
  return send(fd, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
}

// The address inside "<...>" of a MAIL FROM or RCPT TO argument.
std::string Address(const std::string& argument) {
  size_t open = argument.find('<');
  size_t close = argument.find('>', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return argument;
  return argument.substr(open + 1, close - open - 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

SmtpSink::SmtpSink() {
  listener_ = xsp_test::ListenOnLoopback(8, &port_);
  if (listener_ < 0) return;
  thread_ = std::thread([this] { Serve(); });
}

SmtpSink::~SmtpSink() {
  // Shutting the listener down wakes a blocked accept4 or poll, so the join can finish. The
  // descriptor is closed only after the join, because the thread still uses it until then.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::string SmtpSink::server() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<SinkMail> SmtpSink::WaitForMails(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The result of the wait is ignored: after the deadline the caller gets fewer than count mails
  // and has to check the size.
  arrived_.wait_for(lock, kWaitDeadline, [&] { return mails_.size() >= count; });
  return mails_;
}

std::vector<SinkMail> SmtpSink::Mails() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mails_;
}

void SmtpSink::Serve() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Converse(fd);
    close(fd);
  }
}

void SmtpSink::Converse(int fd) {
  std::string in;
  auto readLine = [&](std::string* line) {
    for (;;) {
      size_t end = in.find("\r\n");
      if (end != std::string::npos) {
        *line = in.substr(0, end);
        // Bytes after the line stay in the buffer, so commands that arrive together in one read
        // are answered one by one.
        in.erase(0, end + 2);
        return true;
      }
      // The sink's own end ends a silent client too.
      pollfd p[2] = {{fd, POLLIN, 0}, {listener_, POLLIN, 0}};
      if (poll(p, 2, int(kWaitDeadline.count())) <= 0 || !(p[0].revents & (POLLIN | POLLHUP))) return false;
      char buffer[4096];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      in.append(buffer, size_t(n));
    }
  };
  if (!SendLine(fd, "220 sink ready")) return;
  SinkMail mail;
  std::string line;
  while (readLine(&line)) {
    std::string verb = Upper(line.substr(0, 4));
    if (verb == "EHLO" || verb == "HELO") {
      SendLine(fd, "250 sink");
    } else if (verb == "MAIL") {
      mail = SinkMail();
      // Takes what follows the colon, so "MAIL FROM:<a@b>" yields "a@b"; without a colon,
      // everything after the four-letter verb is used.
      mail.from = Address(line.substr(line.find(':') == std::string::npos ? 4 : line.find(':') + 1));
      SendLine(fd, "250 ok");
    } else if (verb == "RCPT") {
      mail.receivers.push_back(Address(line.substr(line.find(':') == std::string::npos ? 4 : line.find(':') + 1)));
      SendLine(fd, "250 ok");
    } else if (verb == "DATA") {
      SendLine(fd, "354 go on");
      std::string data;
      bool ended = false;
      while (readLine(&line)) {
        if (line == ".") {
          ended = true;
          break;
        }
        // Undoes dot stuffing: "..x" becomes ".x". The lone "." that ends the message was already
        // handled above.
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        data += line + "\r\n";
      }
      // A message cut off before its final dot is never recorded.
      if (!ended) return;
      mail.data = data;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        mails_.push_back(mail);
      }
      // The mail is stored before the reply goes out, so a client that has read "250 taken" will
      // find it in Mails().
      arrived_.notify_all();
      SendLine(fd, "250 taken");
    } else if (verb == "QUIT") {
      SendLine(fd, "221 bye");
      return;
    } else if (verb == "RSET" || verb == "NOOP") {
      SendLine(fd, "250 ok");
    } else {
      SendLine(fd, "502 not here");
    }
  }
}

std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ') continue;
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return "";
    // For "TWE=", T and W (19 and 22) give 12 bits: the top 8 are "M" and 4 stay. E (4) makes 10,
    // which gives "a", and the 2 left over are dropped.
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xff);
    }
  }
  return out;
}

}  // namespace xsp_test
