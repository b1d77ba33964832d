// Outbound HTTP: one request posted, its whole answer collected. The HTTP
// client library stays behind this header; a program that calls another
// server (qxcmd posting its SOAP requests to a gateway, or a SOAP client
// of our own) goes through it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace xsp_http {

struct PostRequest {
  std::string url;                   // http or https only
  std::vector<std::string> headers;  // "Name: value" lines sent with it
  std::string body;
  long timeoutSeconds = 0;           // for the whole exchange; 0 waits on
  long connectTimeoutSeconds = 0;    // for the connection alone; 0: the library's
  size_t maxAnswer = 64u << 20;      // a longer answer is refused
  // Posts through this thread's own client, kept between posts, so that a
  // thread that calls the same server again reuses its connection.
  bool reuseThreadClient = false;
  // https: the server's certificate is always checked, against the
  // certificates of this PEM file when given, else the system's.
  std::string caFile;
};

struct PostAnswer {
  long status = 0;  // the HTTP status of the answer
  std::string body;
};

// Posts the request. Redirects are never followed: a request may carry a
// password, and it goes to the server named and no other. True when an
// answer arrived, whatever its status; false with the reason when none did
// (no connection, a timeout, an answer longer than maxAnswer).
bool Post(const PostRequest& request, PostAnswer* answer, std::string* error);

}  // namespace xsp_http
