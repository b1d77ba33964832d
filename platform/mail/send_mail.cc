/*
 * Checks a mail's values, then hands it to libcurl as one SMTP exchange. The plain entry packs its
 * arguments into a Mail for Send, which splits the server text, matches it against the allow list
 * and checks the addresses and header values before it calls Transfer. A failed check leaves
 * through Refused with the bad-parameter status, so nothing has been sent by then; a failure in
 * Transfer gives the I/O status instead. The allow list and the timeouts are read anew for each
 * mail.
 */
#include "platform/mail/send_mail.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/setting_ranges.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace xsp_mail {
namespace {

constexpr long kDefaultConnectTimeoutSeconds = 5;
constexpr long kDefaultTimeoutSeconds = 60;

// Global initialisation is not thread-safe in every libcurl, so first mails sent at the same
// moment wait here until one thread has done it.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Transfer pastes the host into a URL, so characters with a meaning there, such as '/', '@' or
// '?', must not pass. A bracketed host needs at least one character inside: "[]" is refused by the
// size test.
bool HostCharacters(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (size_t i = 1; i + 1 < host.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
    return true;
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// A value that goes into a header line: a line break would start a header
// of the caller's choosing, so any control character but a tab refuses the
// mail.
bool HeaderSafe(const char* value) {
  // The bytes are read as unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative
  // and fail the test for control characters.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
    if ((*p < 0x20 && *p != '\t') || *p == 0x7f) return false;
  return true;
}

// An address for the envelope and the From and To headers: printable,
// without blanks or angle brackets, so it stays one address.
bool AddressSafe(const char* value) {
  if (!*value) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
    if (*p <= 0x20 || *p == 0x7f || *p == '<' || *p == '>' || *p == ',' || *p == ';' || *p == '"') return false;
  return true;
}

// A subject with characters beyond ASCII goes as an encoded word.
std::string SubjectHeader(const char* subject) {
  bool ascii = true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(subject); *p; ++p)
    if (*p >= 0x80) ascii = false;
  if (ascii) return std::string("Subject: ") + subject;
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in(subject), out;
  // Base64: three bytes become four digits, and a short last group is padded. The 7 bytes of
  // "Grüße" in UTF-8 give "R3LD", "vMOf" and, for the lone last byte 0x65, "ZQ==".
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = uint32_t(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= uint32_t(static_cast<unsigned char>(in[i + 2]));
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[n & 63] : '=';
  }
  return "Subject: =?UTF-8?B?" + out + "?=";
}

std::string DateHeader() {
  time_t now = OSL1_GetTime();
  struct tm fields;
  // The fields are in UTC, which is what makes the fixed +0000 below true. gmtime_r fills the
  // caller's struct, so threads do not share a buffer.
  gmtime_r(&now, &fields);
  char text[64];
  std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000", &fields);
  return text;
}

// Send may pass *why itself as the reason; assigning a string to itself leaves it unchanged.
int Refused(std::string* why, const std::string& reason) {
  TRC_FUNC();
  *why = reason;
  TRC_PRINTF(TRC_ERROR, "Mail refused: %s", reason.c_str());
  return kStatusBadParameter;
}

// Sends a checked mail to host:port.
int Transfer(const Mail& mail, const std::string& host, int port, std::string* why) {
  TRC_FUNC();
  // Must come before curl_easy_init, which would otherwise do the global initialisation itself,
  // outside the once flag.
  InitOnce();
  CURL* curl = curl_easy_init();
  if (!curl) {
    *why = "cannot start a mail client";
    return kStatusIoError;
  }
  const std::string url = "smtp://" + host + ":" + std::to_string(port);
  const std::string from = std::string("<") + mail.sender + ">";
  // curl_slist_append copies the text, so the temporary strings may end with the statement.
  curl_slist* recipients = curl_slist_append(nullptr, (std::string("<") + mail.receiver + ">").c_str());
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, DateHeader().c_str());
  headers = curl_slist_append(headers, (std::string("From: ") + from).c_str());
  headers = curl_slist_append(headers, (std::string("To: <") + mail.receiver + ">").c_str());
  if (mail.subject) headers = curl_slist_append(headers, SubjectHeader(mail.subject).c_str());

  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* text = curl_mime_addpart(mime);
  curl_mime_data(text, mail.message ? mail.message : "", CURL_ZERO_TERMINATED);
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mimepart* attachment = curl_mime_addpart(mime);
  // The length is passed explicitly, so zero bytes in the data survive; with null data it is
  // ignored and the attachment is empty.
  curl_mime_data(attachment, mail.data ? mail.data : "", mail.data ? mail.length : 0);
  curl_mime_type(attachment, "text/xml");
  curl_mime_filename(attachment, mail.attachmentTitle && *mail.attachmentTitle ? mail.attachmentTitle
                                                                                : kDefaultAttachmentName);
  // Base64 brings the data through SMTP byte for byte, whatever its line lengths or its characters
  // beyond ASCII.
  curl_mime_encoder(attachment, "base64");

  // Starts empty so that the first byte tells, after a failure, whether libcurl wrote a detail; if
  // not, the general text for the code is used.
  char curlError[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_SMTP);
#endif
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  // libcurl copies string options such as the URL, but keeps only pointers to the lists, the mime
  // tree and the error buffer: these must live until the transfer has ended.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const XSP_SettingRange& connect = xsp_ranges::kMailConnectTimeout;
  const XSP_SettingRange& total = xsp_ranges::kMailTimeout;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   OSL1_GetEnvInteger(connect.name, kDefaultConnectTimeoutSeconds, long(connect.low), long(connect.high)));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                   OSL1_GetEnvInteger(total.name, kDefaultTimeoutSeconds, long(total.low), long(total.high)));
  CURLcode rc = curl_easy_perform(curl);
  // The handle does not own the mime tree or the lists, so they are released here, before the
  // result is looked at, on success and failure alike.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    *why = curlError[0] ? curlError : curl_easy_strerror(rc);
    TRC_PRINTF(TRC_ERROR, "Mail to %.255s through %.255s failed: %s", mail.receiver, url.c_str(), why->c_str());
    return kStatusIoError;
  }
  return kStatusOk;
}

}  // namespace

namespace {

// "host[:port]" split; *hasPort tells whether a port was written.
bool SplitServer(const std::string& server, std::string* host, int* port, bool* hasPort, std::string* why) {
  std::string name = server, portText;
  *hasPort = false;
  // Colons inside brackets belong to the address, so the port's colon is sought after the ']':
  // "[::1]:26" splits at index 5. With the ']' missing no colon is taken, and HostCharacters
  // refuses the whole text.
  size_t close = server.find(']');
  size_t colon = !server.empty() && server.front() == '[' ? (close == std::string::npos ? close : server.find(':', close))
                                                          : server.find(':');
  if (colon != std::string::npos) {
    name = server.substr(0, colon);
    portText = server.substr(colon + 1);
    *hasPort = true;
  }
  if (!HostCharacters(name)) {
    *why = "the mail server is not host[:port]";
    return false;
  }
  int number = kDefaultPort;
  if (*hasPort && XSP_ParseInt(portText.c_str(), 1, 65535, &number) != 0) {
    *why = "the mail server's port is not a number from 1 to 65535";
    return false;
  }
  *host = name;
  *port = number;
  return true;
}

}  // namespace

bool ParseServer(const std::string& server, std::string* host, int* port, std::string* why) {
  bool hasPort = false;
  return SplitServer(server, host, port, &hasPort, why);
}

bool ServerAllowed(const std::string& host, int port, const std::string& allowList, std::string* why) {
  const std::string wanted = Lower(host);
  for (const std::string& entry : xsp_ranges::SplitList(allowList)) {
    std::string allowedHost;
    int allowedPort = 0;
    bool withPort = false;
    std::string ignored;
    // An entry that does not parse allows nothing and is skipped, so the entries after it still
    // count.
    if (!SplitServer(entry, &allowedHost, &allowedPort, &withPort, &ignored)) continue;
    // An entry without a port allows any port of its host, while "mail.example:587" allows 587
    // alone.
    if (Lower(allowedHost) == wanted && (!withPort || allowedPort == port)) return true;
  }
  *why = "the mail server is not in XSP_MAIL_ALLOW";
  return false;
}

int Send(const Mail& mail, std::string* why) {
  TRC_FUNC();
  if (!mail.server || !*mail.server) return Refused(why, "no mail server");
  std::string host;
  int port = 0;
  if (!ParseServer(mail.server, &host, &port, why)) return Refused(why, *why);
  // OSL1_GetEnv treats an empty setting as unset, so an empty XSP_MAIL_ALLOW gives the loopback
  // list, not a ban on all mail.
  if (!ServerAllowed(host, port, OSL1_GetEnv("XSP_MAIL_ALLOW", kDefaultMailAllow), why)) return Refused(why, *why);
  if (!mail.sender || !AddressSafe(mail.sender)) return Refused(why, "the sender is not one address");
  if (!mail.receiver || !AddressSafe(mail.receiver)) return Refused(why, "the receiver is not one address");
  if (mail.subject && !HeaderSafe(mail.subject)) return Refused(why, "the subject holds a line break or a control character");
  if (mail.attachmentTitle && !HeaderSafe(mail.attachmentTitle))
    return Refused(why, "the attachment title holds a line break or a control character");
  return Transfer(mail, host, port, why);
}

}  // namespace xsp_mail

int WHX_SendMail(int /*flags*/, const char* server, const char* receiver, const char* sender, const char* subject,
                 const char* message, const char* attachmentTitle, const char* data, uint32_t length) {
  // The Mail borrows the caller's pointers, which must stay valid until Send returns. The reason
  // in why ends here; the caller gets the status.
  xsp_mail::Mail mail;
  mail.server = server;
  mail.receiver = receiver;
  mail.sender = sender;
  mail.subject = subject;
  mail.message = message;
  mail.attachmentTitle = attachmentTitle;
  mail.data = data;
  mail.length = length;
  std::string why;
  return xsp_mail::Send(mail, &why);
}
