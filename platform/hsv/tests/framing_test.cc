/*
 * Runs CheckFraming and CheckRequestHead over tables of requests, with no socket or server
 * involved. Both return null for a request they accept and a reason text for one they refuse, so
 * each row states only whether a refusal is expected. For accepted framing the first test also
 * compares what was written to the Framing output. The reason's wording is never compared, only
 * printed when a row fails.
 */
#include "platform/hsv/framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Rows fill these fields by position, so their order is part of the table. A refused row stops
// after `refused` and leaves the rest at their defaults.
struct Case {
  const char* what;
  hsv::HeaderList headers;
  bool http10;
  bool refused;
  // Looked at only for framing that is accepted.
  bool hasLength = false;
  uint64_t length = 0;
  bool chunked = false;
};

TEST(Framing, AcceptsSoundAndRefusesAmbiguousFraming) {
  // The upper bound is 63 bits, not what a uint64_t can hold: 9223372036854775807 is accepted, one
  // more is refused, and so is 12345678901234567890, although it would still fit in 64 unsigned
  // bits.
  const Case cases[] = {
      {"no body", {{"Host", "x"}}, false, false, false, 0, false},
      {"length", {{"Content-Length", "12"}}, false, false, true, 12, false},
      {"length any case, padded", {{"content-length", " 7\t"}}, false, false, true, 7, false},
      {"zero length", {{"Content-Length", "0"}}, false, false, true, 0, false},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, false, false, false, 0, true},
      {"chunked any case", {{"transfer-encoding", "Chunked"}}, false, false, false, 0, true},
      {"length and coding", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, false, true},
      {"coding and length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, false, true},
      {"duplicate length", {{"Content-Length", "5"}, {"Content-Length", "5"}}, false, true},
      {"differing lengths", {{"Content-Length", "5"}, {"content-length", "6"}}, false, true},
      {"list of lengths", {{"Content-Length", "5, 5"}}, false, true},
      {"signed length", {{"Content-Length", "+5"}}, false, true},
      {"negative length", {{"Content-Length", "-1"}}, false, true},
      {"hex length", {{"Content-Length", "0x10"}}, false, true},
      {"empty length", {{"Content-Length", ""}}, false, true},
      {"huge length", {{"Content-Length", "99999999999999999999999"}}, false, true},
      {"gzip coding", {{"Transfer-Encoding", "gzip"}}, false, true},
      {"gzip then chunked", {{"Transfer-Encoding", "gzip, chunked"}}, false, true},
      {"chunked twice", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, false, true},
      {"chunked with junk", {{"Transfer-Encoding", "chunkedx"}}, false, true},
      {"coding in 1.0", {{"Transfer-Encoding", "chunked"}}, true, true},
      {"length in 1.0", {{"Content-Length", "3"}}, true, false, true, 3, false},
      {"largest length", {{"Content-Length", "9223372036854775807"}}, false, false, true, INT64_MAX, false},
      {"length past 63 bits", {{"Content-Length", "9223372036854775808"}}, false, true},
      {"twenty digits", {{"Content-Length", "12345678901234567890"}}, false, true},
      {"chunked and a blank", {{"Transfer-Encoding", "chunked "}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hsv::Framing f;
    // No row expects 77, so an accepted request without a length passes only if CheckFraming
    // itself sets the field to 0; a value left untouched would fail the "no body" and "chunked"
    // rows.
    f.length = 77;
    const char* reason = hsv::CheckFraming(c.headers, c.http10, &f);
    EXPECT_EQ(c.refused, reason != nullptr) << (reason ? reason : "accepted");
    if (!c.refused) {
      EXPECT_EQ(c.hasLength, f.hasLength);
      EXPECT_EQ(c.length, f.length);
      EXPECT_EQ(c.chunked, f.chunked);
    }
  }
}

TEST(Framing, RequestHeadsMustBeTokensWithHostAndNoNulInThePath) {
  struct HeadCase {
    const char* method;
    // A std::string with an explicit size, because two rows carry a real NUL: "/soap/a\0b" is 9
    // bytes. Built from the bare literal it would end at "/soap/a" and no longer test the refusal.
    std::string target;
    bool http10, hasHost, refused;
  };
  // A NUL, raw or written as %00, is refused in the path but accepted after the "?". The cut-off
  // escape "%0" is no NUL and passes. A missing Host is refused for HTTP/1.1 only.
  const HeadCase cases[] = {
      {"GET", "/soap/x", false, true, false},
      {"M-SEARCH", "/", false, true, false},
      {"G@T", "/soap", false, true, true},
      {"GET ", "/soap", false, true, true},
      {"", "/soap", false, true, true},
      {"GET", "/soap", false, false, true},
      {"GET", "/soap", true, false, false},
      {"GET", "/soap/xsp.css%00.txt", false, true, true},
      {"GET", std::string("/soap/a\0b", 9), false, true, true},
      {"GET", "/soap?a=%00", false, true, false},
      {"GET", std::string("/soap?a\0", 8), false, true, false},
      {"GET", "/soap/%0", false, true, false},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    hsv::RequestHead head;
    head.method = c.method;
    head.rawTarget = c.target;
    head.http10 = c.http10;
    head.hasHost = c.hasHost;
    const char* reason = hsv::CheckRequestHead(head);
    EXPECT_EQ(c.refused, reason != nullptr) << (reason ? reason : "accepted");
  }
}

}  // namespace
