// Sessions, who may change the hub list, and the hub administration page,
// without a server: the adapter is a capture of what would be sent.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "http/adapter/testing/capture_server.h"
#include "http/admin/admin_access.h"
#include "http/admin/admin_page.h"
#include "http/admin/admin_sessions.h"
#include "hub/hub.h"
#include "hub/hub_registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Opens 50 sessions and puts every id and token into one set, so a repeat among the 100 values
// fails an insert, even where one session's id equals another's token. Reading the id back through
// the cookie parser also checks its form, because the parser turns down an id of another length or
// case.
TEST(AdminSessions, IdsAndTokensAreRandomAndDistinct) {
  WSQL_AdminSessions sessions;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    WSQL_AdminSession s;
    ASSERT_TRUE(sessions.open("operator", "HUB_A", 0, 1000, &s));
    EXPECT_EQ(WSQL_SessionIdOfCookies(("XSP_SESSION=" + s.id).c_str()), s.id) << "32 lower-case hex digits";
    EXPECT_EQ(s.token.size(), 32u);
    EXPECT_NE(s.id, s.token);
    EXPECT_TRUE(seen.insert(s.id).second);
    EXPECT_TRUE(seen.insert(s.token).second);
  }
}

// Times are passed in as plain numbers, so the test needs no waiting. A session opened at 0 for
// 1000 ms is found at 999 and gone at 1000: the end of the lifetime is exclusive. The failed find
// also drops the entry, which count() shows although it takes no time.
TEST(AdminSessions, ExpireAndAreBounded) {
  WSQL_AdminSessions sessions(3);
  WSQL_AdminSession first, found;
  ASSERT_TRUE(sessions.open("u1", "HUB_A", 0, 1000, &first));
  EXPECT_TRUE(sessions.find(first.id, 999, &found));
  EXPECT_EQ(found.user, "u1");
  EXPECT_EQ(found.hubAlias, "HUB_A");
  EXPECT_FALSE(sessions.find(first.id, 1000, &found)) << "ends after its lifetime";
  EXPECT_EQ(sessions.count(), 0u) << "an expired session is forgotten";
  EXPECT_FALSE(sessions.find("0123456789abcdef0123456789abcdef", 0, &found));

  // Past the bound, the session that would expire first makes room.
  WSQL_AdminSession a, b, c, d;
  // The store holds three. The sessions end at 500 (a), 900 (b), 800 (c) and 10 + 900 = 910 (d),
  // so opening d pushes out a, although a still has 490 ms to live at that moment.
  ASSERT_TRUE(sessions.open("a", "H", 0, 500, &a));
  ASSERT_TRUE(sessions.open("b", "H", 0, 900, &b));
  ASSERT_TRUE(sessions.open("c", "H", 0, 800, &c));
  ASSERT_TRUE(sessions.open("d", "H", 10, 900, &d));
  EXPECT_EQ(sessions.count(), 3u);
  EXPECT_FALSE(sessions.find(a.id, 20, &found));
  EXPECT_TRUE(sessions.find(b.id, 20, &found));
  EXPECT_TRUE(sessions.find(d.id, 20, &found));
  // Closing works at once; without it d would be found until 910.
  sessions.close(d.id);
  EXPECT_FALSE(sessions.find(d.id, 20, &found));
}

TEST(AdminSessions, CookieHeadersAreReadStrictly) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // A malformed value does not stop the search: in the third header the bad cookie is passed over
  // and the next one of the same name is taken. Upper-case digits, 31 or 33 digits and a longer
  // name that merely ends in XSP_SESSION yield the empty string.
  struct {
    const char* header;
    std::string expected;
  } cases[] = {
      {"XSP_SESSION=0123456789abcdef0123456789abcdef", id},
      {"a=b; XSP_SESSION=0123456789abcdef0123456789abcdef; c=d", id},
      {"XSP_SESSION=bad; XSP_SESSION=0123456789abcdef0123456789abcdef", id},
      {"XSP_SESSION=0123456789ABCDEF0123456789ABCDEF", ""},
      {"XSP_SESSION=0123456789abcdef0123456789abcde", ""},
      {"XSP_SESSION=0123456789abcdef0123456789abcdef0", ""},
      {"MY_XSP_SESSION=0123456789abcdef0123456789abcdef", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WSQL_SessionIdOfCookies(c.header), c.expected) << c.header;
  EXPECT_EQ(WSQL_SessionIdOfCookies(nullptr), "");
  // The lifetime goes in as milliseconds and comes out as seconds: 30 * 60 * 1000 = 1800000 ms
  // gives Max-Age=1800. The header is compared whole, so a dropped or reordered attribute fails
  // too.
  EXPECT_EQ(WSQL_SessionCookie(id, 30 * 60 * 1000),
            "XSP_SESSION=" + id + "; Path=/; Max-Age=1800; HttpOnly; SameSite=Strict");
}

// Values that are out of range, negative or followed by other text fall back to 30 minutes instead
// of being clamped: 1441 gives 30, not 1440.
TEST(AdminSessions, LifetimeComesFromTheSettingWithinItsRange) {
  struct {
    const char* value;
    int64_t minutes;
  } cases[] = {{nullptr, 30}, {"5", 5}, {"1440", 1440}, {"0", 30}, {"1441", 30}, {"5x", 30}, {"-3", 30}};
  for (const auto& c : cases) {
    // The setting changes between calls in one process, so WSQL_SessionLifetimeMs has to read it
    // afresh; a value cached at the first call would fail the second case, where "5" must give
    // 300000 ms.
    xsp_test::ScopedEnv env("XSP_SESSION_MINUTES", c.value);
    EXPECT_EQ(WSQL_SessionLifetimeMs(), c.minutes * 60 * 1000) << (c.value ? c.value : "(unset)");
  }
}

// A prefix such as "abc" must not match "abcd". Two empty strings differ by rule, so an empty
// token in a request cannot match a session whose token is empty.
TEST(AdminSessions, SecretsCompareWhole) {
  EXPECT_TRUE(WSQL_SameSecret("abcd", "abcd"));
  EXPECT_FALSE(WSQL_SameSecret("abcd", "abce"));
  EXPECT_FALSE(WSQL_SameSecret("abcd", "abc"));
  EXPECT_FALSE(WSQL_SameSecret("", "")) << "an empty token never matches";
}

// The whole 127 range counts, also when written as an IPv4-mapped IPv6 address. The text must be
// an address and nothing more: the name "localhost" and an address with a trailing space are both
// refused, as is null.
TEST(AdminAccess, LoopbackClientsAreThisMachinesOnly) {
  struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},      {"127.1.2.3", true},   {"::1", true},          {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},      {"128.0.0.1", false},  {"::ffff:10.0.0.1", false}, {"fe80::1", false},
      {"", false},              {"localhost", false},  {"127.0.0.1 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WSQL_IsLoopbackClient(c.address), c.loopback) << c.address;
  EXPECT_FALSE(WSQL_IsLoopbackClient(nullptr));
}

// A hub that validates nobody admits changes from this machine only; the
// page shows its forms to such a session only.
class AdminPage : public ::testing::Test {
 protected:
  // The session goes into the store shared by the process, where WSQL_CheckAdminAccess looks it up
  // by the real clock; hence WSQL_SessionNowMs() here and not a fixed time. The user name and the
  // alias carry markup so that the page test can see whether they are escaped.
  void SetUp() override {
    WSQL_SetFileDirectory(dir_.path().c_str());
    // The alias is escaped for XML here, so its value holds a real script tag, and the page has to
    // escape it again. Each temporary stream closes at the end of its statement, so the files are
    // complete before anything reads them.
    std::ofstream(dir_.path() + "/xspxhubs.xml")
        << "<ENTERPRISE>\n\n<HUB>\n<RVN_Name>HUB_A[1920]</RVN_Name>\n<Service_Name>alpha</Service_Name>\n"
           "<Alias>&lt;script&gt;alert(1)&lt;/script&gt;&amp;co</Alias>\n</HUB>\n\n</ENTERPRISE>\n";
    // The text between the two markers gives way to the generated part once there is a session,
    // while "head" and "tail" around them belong to the template.
    std::ofstream(dir_.path() + "/hubadmin.htm") << "<html><body>head<!--xsp:hubs-->Log in first<!--/xsp:hubs-->"
                                                    "tail</body></html>";
    ASSERT_TRUE(WSQL_GetAdminSessions().open("op<er>", "HUB_A", WSQL_SessionNowMs(), 60000, &session_));
    server_.setRequestHeader(HSV1_HDR_COOKIE, "XSP_SESSION=" + session_.id);
    server_.setPathInfo("/alpha/hubadmin.htm");
  }
  // The directory is a process-wide setting; it is reset while dir_ still exists, since members
  // are destroyed after TearDown.
  void TearDown() override { WSQL_SetFileDirectory(nullptr); }

  xsp_test::TempDir dir_{"adminpage"};
  // A hub that has answered "validates nobody".
  WSQL_Hub hub_{"HUB_A", "alpha", "HUB_A", nullptr};
  WSQL_AdminSession session_;
  WSQL_CaptureServer server_;
};

// Runs the same session from a loopback and from a remote address. Both get the page with its
// values escaped, but only the loopback client gets mayChange and the add form.
TEST_F(AdminPage, ValuesAreEscapedAndFormsNeedALoopbackClient) {
  hub_.setValidate(WSQL_VALIDATE_OFF);
  for (const char* client : {"127.0.0.1", "192.0.2.7"}) {
    SCOPED_TRACE(client);
    server_.setRequestClient(client);
    // Clears the first client's answer, so that the page and the header count below belong to this
    // pass alone.
    server_.resetCapture();
    WSQL_AdminAccess access = WSQL_CheckAdminAccess(&server_, &hub_, false);
    ASSERT_TRUE(access.haveSession);
    const bool local = std::string(client) == "127.0.0.1";
    EXPECT_EQ(access.mayChange, local);
    WSQL_AdminAnswer answer;
    answer.access = &access;
    answer.notice = "Hub <b>x</b> added";
    ASSERT_EQ(WSQL_AnswerAdminRequest(&server_, &hub_, answer), 0);
    const std::string page = server_.sent();
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;co"), std::string::npos) << page;
    EXPECT_NE(page.find("Hub &lt;b&gt;x&lt;/b&gt; added"), std::string::npos) << page;
    EXPECT_NE(page.find("op&lt;er&gt;"), std::string::npos) << page;
    // The registry entry HUB_A[1920] is split into a name and a port, shown in separate cells.
    EXPECT_NE(page.find("<td>HUB_A</td><td>alpha</td><td>1920</td>"), std::string::npos) << "the port of HUB_A[1920]";
    EXPECT_EQ(page.find("Log in first"), std::string::npos);
    EXPECT_EQ(page.compare(0, 16, "<html><body>head"), 0);
    EXPECT_EQ(page.find("id=\"add\"") != std::string::npos, local);
    // Every session may log out; the token goes nowhere else that the
    // session may not post.
    const size_t logoutToken = page.find(session_.token);
    // The first occurrence of the token has to follow the logout button's value, and a second one
    // may exist only for the local client, whose page has further forms.
    ASSERT_NE(logoutToken, std::string::npos) << page;
    EXPECT_LT(page.find("value=\"logout\""), logoutToken) << page;
    EXPECT_EQ(page.find(session_.token, logoutToken + 1) != std::string::npos, local)
        << "the token only where a form may post";
    if (!local) {
      EXPECT_NE(page.find("only from this machine"), std::string::npos);
    }
    ASSERT_EQ(server_.headers().size(), 1u);
    // Stays false both when the header is absent and when it lacks the directive, so either fails
    // the test.
    bool policy = false;
    for (const auto& h : server_.headers()[0].extra)
      if (h.first == HSV1_HDR_CONTENT_SECURITY) policy = h.second.find("frame-ancestors 'none'") != std::string::npos;
    EXPECT_TRUE(policy);
  }
}

// Each case changes one thing against "all there", so its refusal has a single cause. The case of
// another site keeps the right cookie and token, which shows that these do not make up for a
// foreign origin.
TEST_F(AdminPage, ChangesNeedTheSessionOfThisHubItsTokenAndThisSite) {
  hub_.setValidate(WSQL_VALIDATE_OFF);
  server_.setRequestClient("127.0.0.1");
  const std::string token = "action=addhub&token=" + session_.token;
  struct {
    const char* what;
    std::string cookie, query, origin;
    WSQL_AdminRefusal refusal;
  } cases[] = {
      {"all there", "XSP_SESSION=" + session_.id, token, "", WSQL_AdminRefusal::None},
      {"no cookie", "", token, "", WSQL_AdminRefusal::NoSession},
      {"unknown session", "XSP_SESSION=0123456789abcdef0123456789abcdef", token, "", WSQL_AdminRefusal::NoSession},
      {"no token", "XSP_SESSION=" + session_.id, "action=addhub", "", WSQL_AdminRefusal::BadToken},
      {"another token", "XSP_SESSION=" + session_.id, "action=addhub&token=0123456789abcdef0123456789abcdef", "",
       WSQL_AdminRefusal::BadToken},
      {"another site", "XSP_SESSION=" + session_.id, token, "http://evil.example", WSQL_AdminRefusal::CrossSite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case keeps a cookie or origin header from reaching the next one; an
    // empty string in the table means that the header is not sent at all.
    WSQL_CaptureServer server;
    server.setRequestClient("127.0.0.1");
    server.setRequestHeader(HSV1_HDR_HOST, "127.0.0.1:8480");
    if (!c.cookie.empty()) server.setRequestHeader(HSV1_HDR_COOKIE, c.cookie);
    if (!c.origin.empty()) server.setRequestHeader(HSV1_HDR_ORIGIN, c.origin);
    server.setQueryString(c.query);
    EXPECT_EQ(WSQL_CheckAdminAccess(&server, &hub_, true).refusal, c.refusal);
  }
  // A session opened at another hub is no session here.
  WSQL_Hub other("HUB_B", "beta", "HUB_B", nullptr);
  other.setValidate(WSQL_VALIDATE_OFF);
  // Cookie and token are the valid pair of HUB_A, so only the hub the session was opened for can
  // cause the refusal.
  WSQL_CaptureServer server;
  server.setRequestHeader(HSV1_HDR_COOKIE, "XSP_SESSION=" + session_.id);
  server.setQueryString(token);
  EXPECT_EQ(WSQL_CheckAdminAccess(&server, &other, true).refusal, WSQL_AdminRefusal::NoSession);
}

}  // namespace
