// The address a request is counted against: failed logons are throttled
// by it, the access log and the trace name it.
//
// It is the direct peer of the connection, unless that peer is a trusted
// proxy (XSP_TRUSTED_PROXIES: addresses and CIDR ranges, separated by
// commas or spaces; empty, the default, trusts nobody). A trusted peer's
// X-Forwarded-For is read from the right: each proxy appends the address it
// was called from, so the right-most entry that is not itself trusted is
// the client. Entries further left were written by that client and prove
// nothing and are never read. A header whose right-most entry is not a
// plain IP address counts as absent: the request is the direct peer's.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class WSQL_TrustedProxies {
 public:
  // Replaces the list with the one in text. False, with the entry that is
  // wrong in *error and the list left as it was, when an entry is neither
  // an address nor address/prefix.
  bool parse(const std::string& text, std::string* error);
  bool empty() const { return ranges_.empty(); }
  // Whether address (IPv4 or IPv6 text) lies in a listed range; an IPv4
  // address mapped into IPv6 is matched as the IPv4 address.
  bool trusts(const char* address) const;
  // The same for an address in network order (4 or 16 bytes).
  bool trusts(const uint8_t* bytes, bool v6) const;

 private:
  struct Range {
    bool v6 = false;
    uint8_t bytes[16] = {};
    unsigned prefix = 0;  // leading bits that must match
  };
  bool matches(bool v6, const uint8_t* bytes) const;
  std::vector<Range> ranges_;
};

// Room for any address the effective client is written as.
constexpr size_t kClientAddressSize = INET6_ADDRSTRLEN;

struct WSQL_ClientAddress {
  char text[kClientAddressSize] = "";
  // The peer is trusted and its X-Forwarded-For was sound: a call passed
  // on to another gateway carries that list with the peer appended.
  bool forwardedTrusted = false;
};

// The effective client of a request from peer carrying forwardedFor (null
// or "" when the request has none).
WSQL_ClientAddress WSQL_EffectiveClient(const WSQL_TrustedProxies& trusted, const char* peer,
                                        const char* forwardedFor);

// Reads XSP_TRUSTED_PROXIES for every later request; 0, or non-zero with
// what is wrong in error. Called at the gateway's start, before any request.
extern "C" int WSQL_SetUpTrustedProxies(char* error, size_t size);
// The list read at the start.
const WSQL_TrustedProxies& WSQL_GatewayTrustedProxies();
