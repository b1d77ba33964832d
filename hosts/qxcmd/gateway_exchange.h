// How qxcmd sends a command's statements to a gateway: each statement as a
// QX_SQL SOAP request, posted over HTTP. The exchange is an interface so
// that tests can script the gateway's answers.
#pragma once

#include <string>

namespace qxcmd {

class GatewayExchange {
 public:
  virtual ~GatewayExchange() = default;
  // Posts one SOAP envelope. True with the answer text; false with the
  // reason when no answer arrived.
  virtual bool post(const std::string& envelope, std::string* answer, std::string* error) = 0;
};

// The gateway over HTTP (platform/http_client.h). A non-2xx answer is handed back as
// "HTTP status N" on a line of its own, followed by the body.
class HttpGatewayExchange : public GatewayExchange {
 public:
  // caFile: the PEM certificates an https gateway's certificate is checked
  // against ("" for the system's).
  HttpGatewayExchange(std::string url, long timeoutSeconds, std::string caFile = std::string());
  bool post(const std::string& envelope, std::string* answer, std::string* error) override;

 private:
  std::string url_;
  long timeoutSeconds_;
  std::string caFile_;
};

struct Credentials {
  std::string user;      // empty: no user id or password is sent
  std::string password;
  std::string hub;       // empty: the gateway's default hub
};

// The table a statement works on: the name after its first FROM, or empty.
std::string statementTable(const std::string& statement);

// The QX_SQL request for one statement, with the table element the gateway
// needs to run it.
std::string sqlEnvelope(const std::string& statement, const Credentials& credentials);

// Text with the five XML special characters replaced.
std::string xmlEscape(const std::string& text);

}  // namespace qxcmd
