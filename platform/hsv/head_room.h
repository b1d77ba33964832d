// What a request head may take of its connection's buffer.
//
// The daemon keeps a connection's request head, the records it parses out
// of it (one for each header field, cookie and query argument, and a copy
// of the cookies) and the head of the answer in one buffer of fixed size
// per connection. Every kept-alive connection holds all of that buffer:
// the daemon clears it whole for each new request, so its pages stay
// resident. Its size follows XSP_HTTP_MAX_HEAD: the largest head served,
// room for the records of a few dozen fields, and room for the answer's
// head.
//
// A head too large for the buffer is refused by the daemon itself (431, or
// 414 for a request line). A head that fits but leaves too little room for
// the answer's head would be read and run, and its connection then closed
// without an answer: such a head is refused here before anything runs.
#pragma once

#include <microhttpd.h>

#include <cstddef>

namespace hsv {

// The daemon's record of one header field, cookie or query argument.
constexpr size_t kHeadRecordBytes = 64;
// Room for records beyond the head's own bytes (32 records).
constexpr size_t kHeadBookkeeping = 2048;
// Room for the answer's status line and header fields.
constexpr size_t kAnswerHeadRoom = 2048;

// The buffer each connection gets for heads of up to maxHead bytes.
constexpr size_t ConnectionMemoryFor(size_t maxHead) { return maxHead + kHeadBookkeeping + kAnswerHeadRoom; }

// What a complete request head takes of the connection's buffer: its
// bytes, the records parsed out of it and the copy of its cookies.
size_t HeadCost(MHD_Connection* connection);

// True when a head of that cost leaves the answer its room.
inline bool HeadFits(size_t cost, size_t maxHead) { return cost <= maxHead + kHeadBookkeeping; }

}  // namespace hsv
