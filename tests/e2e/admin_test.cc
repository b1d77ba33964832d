// The login and hub administration actions over real HTTP: what a login
// answers and sets, the throttle on failed logins, passwords kept out of the
// trace, and every refusal of addhub and delhub, against an xspd serving a
// hub that validates users (HUB_A) and one that does not (HUB_DEMO).
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

const char kOperator[] = "operator";
const char kOperatorPassword[] = "op-secret-1";
const char kViewer[] = "viewer";
const char kViewerPassword[] = "view-secret";
const char kForm[] = "application/x-www-form-urlencoded";

const char kRefusedLoginPage[] =
    "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE></HEAD><BODY>"
    "<H1>Error 401</H1> <P>Invalid user ID or password.</P></BODY></HTML>";

// A work directory with HUB_A (validating; operator may update, viewer may
// query), HUB_DEMO and HUB_C (not validating) in the store, the shipped
// pages, and a hub list serving HUB_A under /alpha and HUB_DEMO under /demo.
struct AdminGateway {
  TempDir work;
  Xspd server;
  std::string setupError;
  std::string store() const { return work.path() + "/hubs"; }
  std::string html() const { return work.path() + "/html"; }
  std::string hubList() const { return html() + "/xspxhubs.xml"; }
  std::string traceFile() const { return work.path() + "/trace.log"; }
};

std::unique_ptr<AdminGateway> StartAdminGateway(std::vector<std::string> env = {}) {
  auto g = std::make_unique<AdminGateway>();
  g->setupError = MakeHubStore(g->store(), {"HUB_A", "HUB_DEMO", "HUB_C"});
  if (!g->setupError.empty()) return g;
  for (const auto& u : {std::make_pair(kOperator, kOperatorPassword), std::make_pair(kViewer, kViewerPassword)}) {
    RunResult add =
        RunProgram({XsphubProgram(), "user", g->store(), "--hub", "HUB_A", "--add", u.first}, {}, std::string(u.second) + "\n");
    if (add.exitCode != 0) g->setupError = "xsphub user --add: " + add.err;
  }
  RunResult on = RunProgram({XsphubProgram(), "user", g->store(), "--hub", "HUB_A", "--validate", "on"}, {});
  if (on.exitCode != 0) g->setupError = "xsphub user --validate: " + on.err;
  if (!CopyShippedPages(g->html())) g->setupError = "cannot copy the pages";
  const std::string list =
      "<ENTERPRISE>\n\n<HUB>\n<RVN_Name>HUB_A</RVN_Name>\n<Service_Name>alpha</Service_Name>\n<Alias>HUB_A</Alias>\n"
      "<Access>\n<Query>\n<User>viewer</User>\n</Query>\n<Update>\n<User>operator</User>\n</Update>\n</Access>\n"
      "</HUB>\n\n<HUB>\n<RVN_Name>HUB_DEMO</RVN_Name>\n<Service_Name>demo</Service_Name>\n<Alias>HUB_DEMO</Alias>\n"
      "</HUB>\n\n</ENTERPRISE>\n";
  if (!WriteWholeFile(g->hubList(), list)) g->setupError = "cannot write the hub list file";
  if (!g->setupError.empty()) return g;
  env.push_back("XSP_TRACE_FILE=" + g->traceFile());
  if (!g->server.Start(g->work.path(), {"--dir", g->html(), "--hub-store", g->store()}, env))
    g->setupError = "xspd did not start: " + g->server.errors();
  return g;
}

std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// A logged-in client: the session cookie and the form token of its page.
struct Session {
  std::string cookie, token, page;
  std::string listVersion() const { return Match(page, "name=\"listversion\" value=\"([^\"]*)\""); }
};

Session LogIn(const std::string& url, const std::string& user, const std::string& password) {
  HttpResult r = Post(url + "hubadmin.htm", "action=login&userid=" + user + "&password=" + password, kForm);
  Session s;
  s.cookie = Match(r.header("set-cookie"), "^(XSP_SESSION=[0-9a-f]{32})");
  s.token = Match(r.body, "name=\"token\" value=\"([0-9a-f]{32})\"");
  s.page = r.body;
  return s;
}

HttpResult Admin(const std::string& url, const Session& s, const std::string& form,
                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> headers = {"Cookie: " + s.cookie};
  headers.insert(headers.end(), more.begin(), more.end());
  return PostWith(url + "hubadmin.htm", form, kForm, headers);
}

TEST(Login, AnswersAsItsItemsAndTheHubSay) {
  auto g = StartAdminGateway({"XSP_SESSION_MINUTES=5"});
  ASSERT_EQ("", g->setupError);
  const std::string alpha = g->server.url() + "alpha/";
  const std::string right = std::string("userid=") + kOperator + "&password=" + kOperatorPassword;

  // The right pair, by GET or by a posted form: the page of the request
  // path and a session cookie.
  HttpResult get = Get(alpha + "default.htm?action=login&" + right);
  EXPECT_EQ(200, get.status) << get.body;
  EXPECT_EQ(ReadWholeFile(g->html() + "/default.htm"), get.body);
  EXPECT_TRUE(std::regex_match(get.header("set-cookie"),
                               std::regex("XSP_SESSION=[0-9a-f]{32}; Path=/; Max-Age=300; HttpOnly; SameSite=Strict")))
      << get.header("set-cookie");
  HttpResult posted = Post(alpha + "hubadmin.htm", "action=login&" + right, kForm);
  EXPECT_EQ(200, posted.status);
  EXPECT_TRUE(Contains(posted.body, "Logged in as <strong>operator</strong>")) << posted.body;
  EXPECT_NE(get.header("set-cookie"), posted.header("set-cookie")) << "each login its own session";

  struct {
    const char* what;
    std::string query;
    long status;
    std::string body;  // contained
  } cases[] = {
      {"wrong password", std::string("userid=") + kOperator + "&password=nope", 401, kRefusedLoginPage},
      {"user id longer than the logon block", "userid=operator-with-a-long-name&password=x", 401, kRefusedLoginPage},
      {"an extra item", right + "&x=1", 200, "Unable to start request."},
      {"no password", std::string("userid=") + kOperator, 200, "Unable to start request."},
      {"no user id", std::string("password=") + kOperatorPassword, 200, "Unable to start request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool post : {false, true}) {
      HttpResult r = post ? Post(alpha + "hubadmin.htm", "action=login&" + c.query, kForm)
                          : Get(alpha + "hubadmin.htm?action=login&" + c.query);
      EXPECT_EQ(c.status, r.status) << r.body;
      EXPECT_TRUE(Contains(r.body, c.body)) << r.body;
      EXPECT_EQ("", r.header("set-cookie"));
    }
  }
  // Another site's page cannot log a visitor's browser in.
  HttpResult foreign = PostWith(alpha + "hubadmin.htm", "action=login&" + right, kForm, {"Origin: http://evil.example"});
  EXPECT_EQ(403, foreign.status);
  EXPECT_EQ("", foreign.header("set-cookie"));
  // A form may post only the pages' actions; others are refused like any body that is not SOAP.
  EXPECT_EQ(415, Post(alpha, "action=delete&table=Q9SRV.TSITDESC", kForm).status);
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
}

TEST(Login, FailedLoginsWaitAndPasswordsStayOutOfTheTrace) {
  auto g = StartAdminGateway({"XSP_TRACE=0xff"});
  ASSERT_EQ("", g->setupError);
  const std::string alpha = g->server.url() + "alpha/";
  const std::string wrong = "Wr0ng-Secret";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(401, Get(alpha + "login.htm?action=login&userid=operator&password=" + wrong).status);
  HttpResult waits = Post(alpha + "hubadmin.htm", std::string("action=login&userid=operator&password=") +
                                                      kOperatorPassword, kForm);
  EXPECT_EQ(429, waits.status) << waits.body;
  EXPECT_FALSE(waits.header("retry-after").empty());
  EXPECT_EQ("", waits.header("set-cookie"));
  // The wait is the client's too: a viewer's right pair from it waits.
  EXPECT_EQ(429, Post(alpha + "hubadmin.htm", std::string("action=login&userid=viewer&password=") + kViewerPassword,
                      kForm).status);
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
  const std::string trace = ReadWholeFile(g->traceFile());
  EXPECT_TRUE(Contains(trace, "Login refused for user 'operator'")) << trace.substr(0, 2000);
  for (const std::string& secret : {wrong, std::string(kOperatorPassword), std::string(kViewerPassword)})
    EXPECT_FALSE(Contains(trace, secret)) << secret;
}

TEST(HubAdministration, ChangesNeedASessionItsTokenAndRights) {
  auto g = StartAdminGateway();
  ASSERT_EQ("", g->setupError);
  const std::string demo = g->server.url() + "demo/";
  const std::string alpha = g->server.url() + "alpha/";
  const std::string before = ReadWholeFile(g->hubList());
  const std::string add = "action=addhub&rvnname=HUB_C&servicename=gamma&aliasname=HUB_C";

  // Without a session: the query-string form of the actions and a form post.
  for (const std::string& query : {add, std::string("action=delhub&DelHubList=%232")}) {
    SCOPED_TRACE(query);
    HttpResult get = Get(demo + "hubadmin.htm?" + query);
    EXPECT_EQ(401, get.status);
    EXPECT_TRUE(Contains(get.body, "Log in first")) << get.body;
    EXPECT_TRUE(Contains(get.body, "URL=login.htm")) << "the browser is led to the login page";
    EXPECT_EQ(401, Post(demo + "hubadmin.htm", query, kForm).status);
  }
  // A validating hub answers credentials without a session as it answers them elsewhere.
  HttpResult viewerGet = Get(alpha + "hubadmin.htm?" + add + "&userid=viewer&password=" + kViewerPassword);
  EXPECT_EQ(403, viewerGet.status);
  EXPECT_TRUE(Contains(viewerGet.body, "Update rights are required")) << viewerGet.body;

  Session s = LogIn(demo, "anyone", "anything");
  ASSERT_FALSE(s.cookie.empty()) << s.page;
  ASSERT_FALSE(s.token.empty()) << "a hub that validates nobody admits changes from this machine";
  struct {
    const char* what;
    std::string form;
    std::vector<std::string> headers;
  } refused[] = {
      {"no token", add, {}},
      {"another token", add + "&token=0123456789abcdef0123456789abcdef", {}},
      {"another site", add + "&token=" + s.token, {"Origin: http://evil.example"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    HttpResult r = Admin(demo, s, c.form, c.headers);
    EXPECT_EQ(403, r.status) << r.body;
  }
  // The session belongs to the hub it logged in at.
  EXPECT_EQ(401, Admin(alpha, s, add + "&token=" + s.token).status);
  // A viewer of the validating hub sees the list without forms, and is refused.
  Session viewer = LogIn(alpha, kViewer, kViewerPassword);
  ASSERT_FALSE(viewer.cookie.empty());
  // Its only form is the logout's.
  EXPECT_EQ(1u, Count(viewer.page, "<form")) << viewer.page;
  EXPECT_TRUE(Contains(viewer.page, "value=\"logout\"")) << viewer.page;
  HttpResult viewerAdd = Admin(alpha, viewer, add + "&token=" + s.token);
  EXPECT_EQ(403, viewerAdd.status) << viewerAdd.body;
  EXPECT_EQ(ReadWholeFile(g->hubList()), before);

  // The operator of the validating hub may.
  Session op = LogIn(alpha, kOperator, kOperatorPassword);
  ASSERT_FALSE(op.token.empty()) << op.page;
  HttpResult added = Admin(alpha, op, add + "&token=" + op.token);
  EXPECT_EQ(200, added.status) << added.body;
  EXPECT_TRUE(Contains(added.body, "Hub HUB_C added")) << added.body;
  EXPECT_EQ(200, Get(g->server.url() + "gamma/default.htm").status) << "served at once";
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
}

// A logout ends the session at the gateway, not only in the browser: the
// old cookie and token change nothing afterwards. Without the session's
// token, or from another site, nothing happens.
TEST(HubAdministration, ALogoutEndsTheSession) {
  auto g = StartAdminGateway();
  ASSERT_EQ("", g->setupError);
  const std::string alpha = g->server.url() + "alpha/";
  const std::string before = ReadWholeFile(g->hubList());
  const std::string add = "action=addhub&rvnname=HUB_C&servicename=gamma&aliasname=HUB_C";
  Session op = LogIn(alpha, kOperator, kOperatorPassword);
  ASSERT_FALSE(op.token.empty()) << op.page;
  EXPECT_TRUE(Contains(op.page, "id=\"logout\"")) << op.page;
  // An addhub the session may send but that adds nothing (its port is no
  // number): refused for its port while the session lives, else for the
  // session.
  auto loggedIn = [&](const Session& s) {
    HttpResult r = Admin(alpha, s, "action=addhub&rvnname=HUB_C&servicename=gamma&aliasname=HUB_C&portno=x&token=" +
                                       s.token);
    return Contains(r.body, "the port must be a number");
  };
  ASSERT_TRUE(loggedIn(op));

  struct {
    const char* what;
    std::string form;
    std::vector<std::string> headers;
  } refused[] = {
      {"no token", "action=logout", {}},
      {"another token", "action=logout&token=0123456789abcdef0123456789abcdef", {}},
      {"another site", "action=logout&token=" + op.token, {"Origin: http://evil.example"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    HttpResult r = Admin(alpha, op, c.form, c.headers);
    EXPECT_EQ(403, r.status) << r.body;
    EXPECT_EQ("", r.header("set-cookie"));
    EXPECT_TRUE(loggedIn(op));
  }

  HttpResult out = Admin(alpha, op, "action=logout&token=" + op.token);
  EXPECT_EQ(200, out.status) << out.body;
  EXPECT_TRUE(Contains(out.body, "Logged out.")) << out.body;
  EXPECT_TRUE(std::regex_match(out.header("set-cookie"),
                               std::regex("XSP_SESSION=; Path=/; Max-Age=0; Expires=[^;]+; HttpOnly; SameSite=Strict")))
      << out.header("set-cookie");
  EXPECT_FALSE(loggedIn(op));
  // The old cookie and token, kept by whoever had them.
  HttpResult late = Admin(alpha, op, add + "&token=" + op.token);
  EXPECT_EQ(401, late.status) << late.body;
  EXPECT_EQ(before, ReadWholeFile(g->hubList()));
  EXPECT_EQ(401, Admin(alpha, op, "action=logout&token=" + op.token).status);

  // By the query string, as the actions may be sent, with another session
  // left as it was.
  Session first = LogIn(alpha, kOperator, kOperatorPassword), second = LogIn(alpha, kOperator, kOperatorPassword);
  HttpResult got = GetWith(alpha + "hubadmin.htm?action=logout&token=" + first.token, {"Cookie: " + first.cookie});
  EXPECT_EQ(200, got.status) << got.body;
  EXPECT_FALSE(loggedIn(first));
  EXPECT_TRUE(loggedIn(second));
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
}

TEST(HubAdministration, NewHubsAndRemovalsAreChecked) {
  auto g = StartAdminGateway({"XSP_MAX_HUBS=3"});
  ASSERT_EQ("", g->setupError);
  const std::string demo = g->server.url() + "demo/";
  Session s = LogIn(demo, "admin", "x");
  ASSERT_FALSE(s.token.empty()) << s.page;
  const std::string token = "&token=" + s.token;
  const std::string before = ReadWholeFile(g->hubList());

  struct {
    const char* what;
    std::string form;
    long status;
    std::string says;
  } adds[] = {
      {"no alias", "rvnname=HUB_C&servicename=gamma", 200, "Unable to start request."},
      {"a port", "rvnname=HUB_C&servicename=gamma&aliasname=C&portno=1920", 400,
       "reached by their RVN name alone; leave the port empty"},
      {"a port out of range", "rvnname=HUB_C&servicename=gamma&aliasname=C&portno=70000", 400,
       "a number from 1 to 65535"},
      {"no such hub in the store", "rvnname=HUB_X&servicename=gamma&aliasname=C", 400,
       "the hub store has no hub named HUB_X"},
      {"a service name of the gateway's own", "rvnname=HUB_C&servicename=_xsp&aliasname=C", 400,
       "does not start with"},
      {"an empty service name", "rvnname=HUB_C&servicename=&aliasname=C", 400, "a service name is required"},
      {"markup in the alias", "rvnname=HUB_C&servicename=gamma&aliasname=%3Cb%3E", 400, "holds a line break or markup"},
      {"a line break in the alias", "rvnname=HUB_C&servicename=gamma&aliasname=C%0A%3C%2FAlias%3E", 400,
       "holds a line break or markup"},
      {"an alias taken", "rvnname=HUB_C&servicename=gamma&aliasname=hub_a", 400, "the alias is taken"},
      {"a service name taken", "rvnname=HUB_C&servicename=ALPHA&aliasname=C", 400, "the service name is taken"},
  };
  for (const auto& c : adds) {
    SCOPED_TRACE(c.what);
    HttpResult r = Admin(demo, s, "action=addhub" + token + "&" + c.form);
    EXPECT_EQ(c.status, r.status) << r.body;
    EXPECT_TRUE(Contains(r.body, c.says)) << r.body;
    EXPECT_FALSE(Contains(r.body, "<b>")) << "client text is escaped";
  }
  EXPECT_EQ(ReadWholeFile(g->hubList()), before);

  // The third hub is the last XSP_MAX_HUBS allows.
  HttpResult added = Admin(demo, s, "action=addhub" + token + "&rvnname=HUB_C&servicename=gamma&aliasname=C&portno=");
  EXPECT_EQ(200, added.status) << added.body;
  HttpResult fourth = Admin(demo, s, "action=addhub" + token + "&rvnname=HUB_C&servicename=delta&aliasname=D");
  EXPECT_TRUE(Contains(fourth.body, "as many hubs already as XSP_MAX_HUBS allows (3)")) << fourth.body;

  // Removals: "#" and a number, ascending, from the list as it is now.
  Session fresh = s;
  fresh.page = added.body;
  const std::string version = fresh.listVersion();
  ASSERT_FALSE(version.empty());
  struct {
    const char* what;
    std::string form;
    long status;
    std::string says;
  } removes[] = {
      {"a number without #", "DelHubList=2&listversion=" + version, 200, "Unable to start request."},
      {"no list", "listversion=" + version, 200, "Unable to start request."},
      {"descending", "DelHubList=%233&DelHubList=%232&listversion=" + version, 400, "ascending"},
      {"no list version", "DelHubList=%232", 400, "choose the hubs on the hub administration page"},
      {"an older list", "DelHubList=%232&listversion=1-2.3-4", 400, "changed since this list was shown"},
  };
  const std::string withC = ReadWholeFile(g->hubList());
  for (const auto& c : removes) {
    SCOPED_TRACE(c.what);
    HttpResult r = Admin(demo, s, "action=delhub" + token + "&" + c.form);
    EXPECT_EQ(c.status, r.status) << r.body;
    EXPECT_TRUE(Contains(r.body, c.says)) << r.body;
  }
  EXPECT_EQ(ReadWholeFile(g->hubList()), withC);
  HttpResult removed = Admin(demo, s, "action=delhub" + token + "&DelHubList=%232&DelHubList=%233&listversion=" + version);
  EXPECT_EQ(200, removed.status) << removed.body;
  EXPECT_TRUE(Contains(removed.body, "served until the gateway restarts")) << removed.body;
  const std::string left = ReadWholeFile(g->hubList());
  EXPECT_TRUE(Contains(left, "<Alias>HUB_A</Alias>"));
  EXPECT_FALSE(Contains(left, "HUB_DEMO"));
  EXPECT_FALSE(Contains(left, "HUB_C"));
  EXPECT_EQ(200, Get(g->server.url() + "gamma/default.htm").status) << "removed hubs serve until a restart";
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
}

// A hub added at run time is served at once, and at the stop its service
// thread ends and is joined like those of the hubs served from the start.
TEST(HubAdministration, AHubAddedAtRunTimeIsJoinedAtTheStop) {
  auto g = StartAdminGateway({"XSP_TRACE=0x90"});
  ASSERT_EQ("", g->setupError);
  const std::string demo = g->server.url() + "demo/";
  Session s = LogIn(demo, "admin", "x");
  ASSERT_FALSE(s.token.empty()) << s.page;
  HttpResult added = Admin(demo, s, "action=addhub&token=" + s.token + "&rvnname=HUB_C&servicename=gamma&aliasname=C");
  ASSERT_EQ(200, added.status) << added.body;
  EXPECT_EQ(200, Get(g->server.url() + "gamma/default.htm").status);
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
  const std::string trace = ReadWholeFile(g->traceFile());
  const size_t joined = trace.find("Thread for hub C HUB_C has terminated.");
  EXPECT_NE(std::string::npos, joined) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  EXPECT_LT(joined, trace.find("main thread is terminating")) << "joined before start-up ends";
}

// The actions answer with the page their path names; a refused change is
// answered as refused there too, with its status and why, never as the
// page with 200 that a change which happened gets.
TEST(HubAdministration, RefusalsAtAnyPathAnswerTheirStatus) {
  auto g = StartAdminGateway();
  ASSERT_EQ("", g->setupError);
  const std::string demo = g->server.url() + "demo/";
  Session s = LogIn(demo, "admin", "x");
  ASSERT_FALSE(s.token.empty()) << s.page;
  const std::string before = ReadWholeFile(g->hubList());
  const std::string add = "action=addhub&rvnname=HUB_C&servicename=gamma&aliasname=";
  struct {
    const char* what;
    std::string query;
    long status;
    std::string says;
  } refused[] = {
      {"another token", add + "C&token=0123456789abcdef0123456789abcdef", 403, "form token"},
      {"an alias taken", add + "hub_a&token=" + s.token, 400, "the alias is taken"},
      {"an older list", "action=delhub&DelHubList=%232&listversion=1-2.3-4&token=" + s.token, 400,
       "changed since this list was shown"},
  };
  for (const std::string& path : {std::string(""), std::string("default.htm")}) {
    for (const auto& c : refused) {
      SCOPED_TRACE(std::string(c.what) + " at /demo/" + path);
      HttpResult r = GetWith(demo + path + "?" + c.query, {"Cookie: " + s.cookie});
      EXPECT_EQ(c.status, r.status) << r.body.substr(0, 300);
      EXPECT_TRUE(Contains(r.body, c.says)) << r.body.substr(0, 300);
    }
  }
  EXPECT_EQ(ReadWholeFile(g->hubList()), before);
  // A change that happens answers with the page of its path.
  HttpResult added = GetWith(demo + "default.htm?" + add + "C&token=" + s.token, {"Cookie: " + s.cookie});
  EXPECT_EQ(200, added.status);
  EXPECT_TRUE(Contains(added.body, "<html")) << added.body.substr(0, 300);
  EXPECT_TRUE(Contains(ReadWholeFile(g->hubList()), "<Alias>C</Alias>"));
  EXPECT_EQ(0, g->server.Stop()) << g->server.errors();
}

}  // namespace
}  // namespace e2e
