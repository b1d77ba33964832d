// Checks of a request's message framing, made before its body is read.
// Ambiguous framing is refused so that this server and any proxy in front
// of it always agree on where one request ends and the next begins.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace hsv {

struct Framing {
  bool hasLength = false;    // a Content-Length was given
  uint64_t length = 0;       // its value
  bool chunked = false;      // Transfer-Encoding: chunked
};

using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;

// Fills framing from the request headers (names compared without regard to
// case). Returns null when the framing is sound, else the reason it is
// refused: both Content-Length and Transfer-Encoding, more than one
// Content-Length or Transfer-Encoding, a Content-Length that is not a plain
// decimal number, a transfer coding other than "chunked", or any
// Transfer-Encoding in an HTTP/1.0 request.
const char* CheckFraming(const HeaderList& headers, bool http10, Framing* framing);

// What a request head says beyond its framing, as it arrived.
struct RequestHead {
  std::string_view method;
  // The request target as sent, before any decoding (path and query).
  std::string_view rawTarget;
  bool http10 = false;
  bool hasHost = false;
};

// Null when the head may be served, else the reason it is refused: a
// method that is not an HTTP token, an HTTP/1.1 request without Host, or a
// NUL in the path, sent as a byte or as %00 (a name cut short there would
// name another file than the one asked for).
const char* CheckRequestHead(const RequestHead& head);

}  // namespace hsv
