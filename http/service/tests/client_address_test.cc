// The effective client of a request: which X-Forwarded-For entry counts,
// for which peers, and what a trusted proxy list accepts.
#include "http/service/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

WSQL_TrustedProxies Trusting(const std::string& list) {
  WSQL_TrustedProxies proxies;
  std::string error;
  EXPECT_TRUE(proxies.parse(list, &error)) << error;
  return proxies;
}

TEST(ClientAddress, TheRightMostUntrustedEntryIsTheClient) {
  const WSQL_TrustedProxies proxies = Trusting("10.0.0.0/8, 192.168.1.1 fd00::/8");
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
    bool forwardedTrusted;
  } cases[] = {
      {"203.0.113.1", "198.51.100.1", "203.0.113.1", false},         // untrusted peer: its claim is ignored
      {"10.1.2.3", nullptr, "10.1.2.3", true},                      // a proxy's own request
      {"10.1.2.3", "198.51.100.1", "198.51.100.1", true},
      {"10.1.2.3", "6.6.6.6, 198.51.100.1", "198.51.100.1", true},   // the left is the client's to forge
      {"10.1.2.3", "6.6.6.6, 198.51.100.1, 192.168.1.1, 10.4.4.4", "198.51.100.1", true},
      {"10.1.2.3", "10.7.7.7, 10.8.8.8", "10.7.7.7", true},          // proxies only: where it began
      {"10.1.2.3", "198.51.100.1,,", "10.1.2.3", false},            // malformed: the peer
      {"10.1.2.3", "198.51.100.1:5000", "10.1.2.3", false},
      {"10.1.2.3", "unknown", "10.1.2.3", false},
      {"::ffff:10.1.2.3", "2001:db8:0:0::1", "2001:db8::1", true},   // canonical text; mapped peers as IPv4
      {"fd00::5", "198.51.100.1", "198.51.100.1", true},
      {"fe80::5", "198.51.100.1", "fe80::5", false},
      // What lies left of the client's own address is the client's to
      // write: however it is spelled, the client stays the client.
      {"10.1.2.3", "not an address, 198.51.100.1", "198.51.100.1", true},
      {"10.1.2.3", "198.51.100.1:5000, 203.0.113.9, 10.4.4.4", "203.0.113.9", true},
      {"10.1.2.3", ", 198.51.100.1", "198.51.100.1", true},
      {"10.1.2.3", "[::1], 10.7.7.7", "10.7.7.7", true},  // proxies only, up to an entry that is no address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " / " + (c.forwardedFor ? c.forwardedFor : "(none)"));
    WSQL_ClientAddress client = WSQL_EffectiveClient(proxies, c.peer, c.forwardedFor);
    EXPECT_STREQ(c.client, client.text);
    EXPECT_EQ(c.forwardedTrusted, client.forwardedTrusted);
  }
}

// A proxy on this machine: a client that sends a list of its own must not
// pass for the proxy (and so for a local caller) by making that list
// unreadable.
TEST(ClientAddress, AClientCannotPassForALocalProxy) {
  const WSQL_TrustedProxies proxies = Trusting("127.0.0.1 ::1");
  for (const char* forwardedFor : {"127.0.0.1:80, 203.0.113.9", "localhost, 203.0.113.9", "::1,, 203.0.113.9"}) {
    SCOPED_TRACE(forwardedFor);
    WSQL_ClientAddress client = WSQL_EffectiveClient(proxies, "127.0.0.1", forwardedFor);
    EXPECT_STREQ("203.0.113.9", client.text);
  }
}

TEST(ClientAddress, NobodyIsTrustedByDefault) {
  WSQL_TrustedProxies none;
  EXPECT_TRUE(Trusting("").empty());
  WSQL_ClientAddress client = WSQL_EffectiveClient(none, "127.0.0.1", "198.51.100.1");
  EXPECT_STREQ("127.0.0.1", client.text);
  EXPECT_FALSE(none.trusts("127.0.0.1"));
}

TEST(ClientAddress, RangesMatchTheirPrefixOnly) {
  const WSQL_TrustedProxies proxies = Trusting("172.16.0.0/12,2001:db8::/33,0.0.0.0/32");
  EXPECT_TRUE(proxies.trusts("172.31.255.255"));
  EXPECT_FALSE(proxies.trusts("172.32.0.0"));
  EXPECT_TRUE(proxies.trusts("2001:db8:7fff::1"));
  EXPECT_FALSE(proxies.trusts("2001:db8:8000::1"));
  EXPECT_FALSE(proxies.trusts("not an address"));
}

TEST(ClientAddress, AListThatCannotBeReadIsRefusedWhole) {
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "gateway.example", "10.0.0.1/8/8",
                          "10.0.0.256"}) {
    SCOPED_TRACE(bad);
    WSQL_TrustedProxies proxies = Trusting("10.0.0.1");
    std::string error;
    EXPECT_FALSE(proxies.parse(std::string("192.168.0.1, ") + bad, &error));
    EXPECT_NE(std::string::npos, error.find("XSP_TRUSTED_PROXIES")) << error;
    EXPECT_NE(std::string::npos, error.find(bad)) << error;
    EXPECT_TRUE(proxies.trusts("10.0.0.1"));  // left as it was
  }
}

}  // namespace
