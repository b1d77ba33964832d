// A mail server for tests: listens on a free loopback port, takes every
// mail it is offered and records its envelope and data. One connection at
// a time, on a thread of its own, until the sink is destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xsp_test {

struct SinkMail {
  std::string from;                    // the MAIL FROM address, brackets removed
  std::vector<std::string> receivers;  // each RCPT TO address
  std::string data;                    // the message as sent, dots unstuffed, lines ending CRLF
};

class SmtpSink {
 public:
  SmtpSink();
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // 0 when the sink could not listen.
  unsigned port() const { return port_; }
  // "127.0.0.1:PORT", as a mail server setting names it.
  std::string server() const;
  // Waits until count mails have arrived (or the deadline of wait_for.h); a
  // copy of every mail so far.
  std::vector<SinkMail> WaitForMails(size_t count);
  std::vector<SinkMail> Mails();

 private:
  void Serve();
  void Converse(int fd);

  int listener_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SinkMail> mails_;
};

// The bytes of a MIME part's base64 body, decoded ("" when the text is no
// base64). Line breaks are skipped.
std::string DecodeBase64(const std::string& text);

}  // namespace xsp_test
