// The gateway's mail call: the output of a request mailed through an SMTP
// server, as an attachment beside a short text. Only servers the operator
// allows are called (XSP_MAIL_ALLOW), and the header values come only from
// the caller's values, a line break in any of them refusing the mail.
//
// Settings, read at each mail:
//   XSP_MAIL_ALLOW            mail servers allowed: host or host:port,
//                             separated by blanks or commas (default: the
//                             loopback names 127.0.0.1, localhost and [::1])
//   XSP_MAIL_CONNECT_TIMEOUT  seconds to wait for the connection (default 5)
//   XSP_MAIL_TIMEOUT          seconds for the whole exchange (default 60)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xsp_mail {

constexpr char kDefaultMailAllow[] = "127.0.0.1 localhost [::1]";
constexpr int kDefaultPort = 25;
// The attachment's name when the caller gives none.
constexpr char kDefaultAttachmentName[] = "output.xml";

struct Mail {
  const char* server = nullptr;    // "host[:port]"; a literal IPv6 host in brackets
  const char* sender = nullptr;    // the envelope sender and the From header
  const char* receiver = nullptr;  // the one recipient and the To header
  const char* subject = nullptr;   // may be null
  const char* message = nullptr;   // the text part; may be null
  const char* attachmentTitle = nullptr;  // the attachment's file name; may be null
  const char* data = nullptr;      // the attachment's bytes
  size_t length = 0;
};

// Splits "host[:port]"; false with the reason for anything else.
bool ParseServer(const std::string& server, std::string* host, int* port, std::string* why);
// True when host (and port) match an entry of allowList.
bool ServerAllowed(const std::string& host, int port, const std::string& allowList, std::string* why);

// Sends the mail. 0 when the server took it; 6 when the mail is refused
// before anything is sent (a server not allowed, a value that cannot be a
// header); 8 when the server could not be reached or refused it. *why says
// what happened.
int Send(const Mail& mail, std::string* why);

}  // namespace xsp_mail

extern "C" {
// The plain entry: flags is accepted and means nothing to this library.
// 0 when the mail was sent; otherwise as xsp_mail::Send.
int WHX_SendMail(int flags, const char* server, const char* receiver, const char* sender, const char* subject,
                 const char* message, const char* attachmentTitle, const char* data, uint32_t length);
}
