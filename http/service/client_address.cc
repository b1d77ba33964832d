#include "http/service/client_address.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "foundation/string_util.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/status.h"

namespace {

struct Parsed {
  bool v6 = false;
  uint8_t bytes[16] = {};
};

// text as an IPv4 or IPv6 address; an IPv4 address mapped into IPv6 is
// taken as the IPv4 address, so that a dual-stack socket's peers match the
// IPv4 ranges.
bool ParseAddress(const std::string& text, Parsed* out) {
  if (text.empty() || text.size() >= kClientAddressSize) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out->v6 = false;
    std::memcpy(out->bytes, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
    out->v6 = false;
    std::memcpy(out->bytes, v6.s6_addr + 12, 4);
    return true;
  }
  out->v6 = true;
  std::memcpy(out->bytes, v6.s6_addr, 16);
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The address in its one canonical text, so that one client is one key
// however its address was spelled.
void Canonical(const Parsed& address, char* out) {
  if (!inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes, out, socklen_t(kClientAddressSize))) out[0] = '\0';
}

WSQL_TrustedProxies gTrustedProxies;  // written once at the start, before any request

}  // namespace

bool WSQL_TrustedProxies::parse(const std::string& text, std::string* error) {
  std::vector<Range> ranges;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(", \t", at);
    std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (entry.empty()) continue;
    size_t slash = entry.find('/');
    Parsed address;
    if (!ParseAddress(entry.substr(0, slash), &address)) {
      *error = "XSP_TRUSTED_PROXIES: \"" + entry + "\" is not an IP address or address/prefix";
      return false;
    }
    Range range;
    range.v6 = address.v6;
    std::memcpy(range.bytes, address.bytes, sizeof range.bytes);
    const int bits = address.v6 ? 128 : 32;
    range.prefix = unsigned(bits);
    if (slash != std::string::npos) {
      int prefix = 0;
      if (XSP_ParseInt(entry.substr(slash + 1).c_str(), 0, bits, &prefix) != 0) {
        *error = "XSP_TRUSTED_PROXIES: the prefix of \"" + entry + "\" is not a number from 0 to " +
                 std::to_string(bits);
        return false;
      }
      range.prefix = unsigned(prefix);
    }
    ranges.push_back(range);
  }
  ranges_.swap(ranges);
  return true;
}

bool WSQL_TrustedProxies::matches(bool v6, const uint8_t* bytes) const {
  for (const Range& range : ranges_) {
    if (range.v6 != v6) continue;
    unsigned whole = range.prefix / 8, rest = range.prefix % 8;
    if (std::memcmp(range.bytes, bytes, whole) != 0) continue;
    if (rest) {
      uint8_t mask = uint8_t(0xff << (8 - rest));
      if ((range.bytes[whole] & mask) != (bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool WSQL_TrustedProxies::trusts(const char* address) const {
  if (ranges_.empty() || !address) return false;
  Parsed parsed;
  return ParseAddress(address, &parsed) && matches(parsed.v6, parsed.bytes);
}

bool WSQL_TrustedProxies::trusts(const uint8_t* bytes, bool v6) const { return matches(v6, bytes); }

WSQL_ClientAddress WSQL_EffectiveClient(const WSQL_TrustedProxies& trusted, const char* peer,
                                        const char* forwardedFor) {
  WSQL_ClientAddress client;
  WSQL_CopyBounded(client.text, kClientAddressSize, peer);
  if (!trusted.trusts(peer)) return client;
  if (!forwardedFor || !*forwardedFor) {
    client.forwardedTrusted = true;
    return client;
  }
  // Read from the right, entry by entry: each was written by the trusted
  // proxy to its right, up to the first that is not trusted (the client).
  // What lies further left is the client's own text and is never read, so
  // that no spelling of it makes the list count as unreadable. A run of
  // proxies only ends where the call began: at the left end, or at an
  // entry that is no address.
  const std::string text = forwardedFor;
  size_t end = text.size();
  Parsed chosen;
  bool found = false;
  for (;;) {
    const size_t comma = end == 0 ? std::string::npos : text.rfind(',', end - 1);
    const size_t begin = comma == std::string::npos ? 0 : comma + 1;
    Parsed entry;
    if (!ParseAddress(Trimmed(text.substr(begin, end - begin)), &entry)) break;
    chosen = entry;
    found = true;
    if (!trusted.trusts(entry.bytes, entry.v6) || comma == std::string::npos) break;
    end = comma;
  }
  // The right-most entry, written by the peer itself, is no address.
  if (!found) return client;
  client.forwardedTrusted = true;
  Canonical(chosen, client.text);
  return client;
}

extern "C" int WSQL_SetUpTrustedProxies(char* error, size_t size) {
  std::string why;
  WSQL_TrustedProxies proxies;
  if (!proxies.parse(OSL1_GetEnv("XSP_TRUSTED_PROXIES", ""), &why)) {
    if (error && size) snprintf(error, size, "%s", why.c_str());
    return kStatusBadParameter;
  }
  gTrustedProxies = proxies;
  return 0;
}

const WSQL_TrustedProxies& WSQL_GatewayTrustedProxies() { return gTrustedProxies; }
