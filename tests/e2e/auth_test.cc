// Who may do what, over real HTTP: logons on a hub that validates users,
// update rights for changes, the media type of SOAP posts, the origin of
// changes, and the waits that follow repeated failed logons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/demo_server.h"
#include "tests/e2e/xspd_fixture.h"

namespace e2e {
namespace {

// operator may update, viewer may only query; nobody is in the store but on
// no list.
const char kOperator[] = "operator";
const char kOperatorPassword[] = "op-secret-1";
const char kViewer[] = "viewer";
const char kViewerPassword[] = "view-secret";
const char kNobody[] = "nobody";
const char kNobodyPassword[] = "nobody-pw";

// Encodes the input in standard Base64, three bytes to four characters, with '=' filling up a
// short last group. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu"; "Ma"
// gives "TWE=", "M" gives "TQ==" and an empty string stays empty.
std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bound is written as i + 2 < size, not i < size - 2, because size() is unsigned and would
  // wrap round for inputs shorter than two bytes. After the loop zero, one or two bytes are left,
  // and i points at the first of them.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte from 0x80 up would otherwise
    // extend its sign and overwrite the bits of its neighbours in v.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left has 8 bits and needs two characters, two bytes left have 16 bits and need three;
  // the missing low bits are zero because v is filled from the top.
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Joins user and password with a colon, as Basic credentials require, so the user id itself must
// not contain one. The header is returned without a line end, the form in which the tests hand
// headers to GetWith and PostWith.
std::string BasicHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password);
}

// The logon as elements to be placed inside a SOAP request element. Nothing is escaped, so user
// ids and passwords used here must be free of markup characters.
std::string Logon(const std::string& user, const std::string& password) {
  return "<userid>" + user + "</userid><password>" + password + "</password>";
}

// A demo hub that validates users, served by its own xspd (so that failed
// logons of one test group do not make another wait).
struct ValidatingDemo {
  // Members are destroyed in reverse order, so the server goes before the directory that holds its
  // hub and its trace file. Keep dir declared first.
  TempDir dir;
  Xspd server;
  // Stays false unless every setup step passed and the server started. Tests print setupError
  // together with server.errors(), since a failed xsphub call ends the setup before the server has
  // anything to report.
  bool up = false;
  std::string setupError;
  std::string store() const { return dir.path() + "/xsp-demo/hubs"; }
  std::string hubFile() const { return store() + "/HUB_DEMO.db"; }
  // The word is appended without a slash, so server.url() has to end in one.
  std::string soapUrl() const { return server.url() + "soap"; }
  std::string traceFile() const { return dir.path() + "/trace.log"; }
  // Reads the trace file as it is at this moment; a file that cannot be opened gives an empty
  // string. The tests stop the server first, so that its last lines are in the file.
  std::string trace() const {
    std::ifstream in(traceFile());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

// Finds the hub tool beside xspd by replacing the last path component: "/build/xspd" becomes
// "/build/xsphub". Without a slash rfind returns npos, npos + 1 is 0, and the bare name "xsphub"
// remains.
std::string HubTool() {
  std::string xspd = XspdProgram();
  return xspd.substr(0, xspd.rfind('/') + 1) + "xsphub";
}

// Builds the hub with xsphub, adds the three users, switches validation on, writes the access list
// and only then starts xspd. The result is never null: when a step fails it comes back early with
// up false and the reason in setupError, so a test must assert up before using it. Settings passed
// in env reach the server along with the trace file's path.
std::unique_ptr<ValidatingDemo> StartValidatingDemo(std::vector<std::string> env = {}) {
  auto d = std::make_unique<ValidatingDemo>();
  const std::string attr = SourceDirectory() + "/share/attr";
  std::error_code ec;
  std::filesystem::create_directories(d->store(), ec);
  std::filesystem::create_directories(d->dir.path() + "/xsp-demo/html", ec);
  RunResult init = RunProgram({HubTool(), "init", d->store(), "--hub", "HUB_DEMO", "--demo", "--attr", attr}, {});
  if (init.exitCode != 0) {
    d->setupError = "xsphub init: " + init.err;
    return d;
  }
  const std::pair<const char*, const char*> users[] = {
      {kOperator, kOperatorPassword}, {kViewer, kViewerPassword}, {kNobody, kNobodyPassword}};
  for (const auto& u : users) {
    // The password goes to the tool on standard input, ended by a newline, and not as an argument.
    RunResult add = RunProgram({HubTool(), "user", d->store(), "--hub", "HUB_DEMO", "--add", u.first}, {},
                               std::string(u.second) + "\n");
    if (add.exitCode != 0) {
      d->setupError = "xsphub user --add: " + add.err;
      return d;
    }
  }
  RunResult on = RunProgram({HubTool(), "user", d->store(), "--hub", "HUB_DEMO", "--validate", "on"}, {});
  if (on.exitCode != 0) {
    d->setupError = "xsphub user --validate: " + on.err;
    return d;
  }
  // The list gives viewer query rights and operator update rights. The operator is not repeated
  // under Query, yet the persisted request test has that user reading, so update rights include
  // reading. The third user is left out on purpose: the logon is accepted, but the request gets
  // 403.
  std::ofstream list(d->dir.path() + "/xsp-demo/html/xspxhubs.xml");
  list << "<ENTERPRISE>\n\n<HUB>\n<RVN_Name>HUB_DEMO</RVN_Name>\n<Service_Name>soap</Service_Name>\n"
          "<Alias>HUB_DEMO</Alias>\n<Access>\n<Query>\n<User>"
       << kViewer << "</User>\n</Query>\n<Update>\n<User>" << kOperator
       << "</User>\n</Update>\n</Access>\n</HUB>\n\n</ENTERPRISE>\n";
  // Closing flushes the stream's buffer. Without it the server, started a few lines below, could
  // find an empty or half-written list.
  list.close();
  env.push_back("XSP_TRACE_FILE=" + d->traceFile());
  d->up = d->server.Start(d->dir.path(), {"--demo"}, env);
  return d;
}

// Counts the situations in the hub's file itself, not through the gateway, so a test sees what was
// really stored whatever the answer said. The table name is quoted because SQL would read the dot
// as separating a schema from a table.
size_t SituationCount(const std::string& hubFile) {
  return StoreRows(hubFile, "SELECT SITNAME FROM \"Q9SRV.TSITDESC\"").size();
}

// The strings start with "?" to follow soapUrl() directly, and callers append further items with
// "&". %3B is an encoded semicolon, so the filter reads SITNAME;EQ;XDB_Space_Low.
const char kDeleteOne[] = "?action=delete&table=Q9SRV.TSITDESC&filter=SITNAME%3BEQ%3BXDB_Space_Low";
const char kReadAll[] = "?action=start&table=Q9SRV.TSITDESC&column=SITNAME";
// Tests put a logon into this request with insert(8, ...), 8 being the length of the opening tag
// "<QX_SQL>". A change to the start of this string must change those offsets too.
const char kSelectSql[] =
    "<QX_SQL><table>Q9SRV.TSITDESC</table><sql>SELECT SITNAME FROM Q9SRV.TSITDESC</sql></QX_SQL>";

// The table element names Q9SRV.TSITDESC whatever the statement works on. The case with a select
// on Q9SRV.CLACTRMT therefore shows that the rights needed follow from the statement as well. Pass
// an empty logon when the credentials travel in a Basic header.
std::string QxSql(const std::string& sql, const std::string& logon) {
  return Envelope("<QX_SQL><table>Q9SRV.TSITDESC</table><sql>" + sql + "</sql>" + logon + "</QX_SQL>");
}

// --- a hub that validates users ------------------------------------------

TEST(ValidatingHub, GetsNeedALogonTheHubAccepts) {
  auto demo = StartValidatingDemo();
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  const std::string url = demo->soapUrl() + kReadAll;
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"no logon", url, {}, 401},
      {"user id only", url + "&userid=" + kViewer, {}, 401},
      {"wrong password", url + "&userid=" + kViewer + "&password=wrong", {}, 401},
      {"query items", url + "&userid=" + kViewer + "&password=" + kViewerPassword, {}, 200},
      {"query item names in capitals", url + "&USERID=" + kViewer + "&Password=" + kViewerPassword, {}, 200},
      {"Basic credentials", url, {BasicHeader(kViewer, kViewerPassword)}, 200},
      {"Basic credentials, wrong password", url, {BasicHeader(kViewer, "nope")}, 401},
      {"a user on no list", url + "&userid=" + kNobody + "&password=" + kNobodyPassword, {}, 403},
  };
  // 401 means that no logon was accepted, 403 that the logon was good but the user has no rights
  // on this hub. The cases share one server, which counts failed logons: adding more wrong
  // passwords here can reach the limit of five and turn later cases into 429.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult r = GetWith(c.url, c.headers);
    ASSERT_EQ(c.status, r.status) << r.curlError << r.body;
    if (c.status == 200) {
      EXPECT_EQ(5u, Count(r.body, "<ROW>")) << r.body;
    } else {
      EXPECT_TRUE(Contains(r.body, "<H1>Error " + std::to_string(c.status) + "</H1>")) << r.body;
      EXPECT_EQ(0u, Count(r.body, "<ROW>")) << r.body;
    }
    // HTTP requires a 401 to carry a challenge; it is what makes a browser ask for a user id and
    // password.
    if (c.status == 401) {
      EXPECT_TRUE(Contains(r.header("www-authenticate"), "Basic realm=")) << r.header("www-authenticate");
    }
  }
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// The gateway remembers the hub's properties between requests; a password
// changed by the hub tool while it serves counts from the very next request.
TEST(ValidatingHub, APasswordChangedWhileServingCountsAtOnce) {
  auto demo = StartValidatingDemo();
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  const std::string url = demo->soapUrl() + kReadAll;
  auto as = [&](const char* user, const std::string& password) {
    return Get(url + "&userid=" + user + "&password=" + password).status;
  };
  // These requests come first so that the gateway has already read the hub's properties when the
  // password changes. Without them the next request would be its first look at the hub, and the
  // test would pass even if old properties were kept for too long.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(200, as(kViewer, kViewerPassword));
  const std::string changed = "view-secret-2";
  // Adding a user who already exists replaces the password, as the two checks below confirm.
  RunResult add = RunProgram({HubTool(), "user", demo->store(), "--hub", "HUB_DEMO", "--add", kViewer}, {},
                             changed + "\n");
  ASSERT_EQ(0, add.exitCode) << add.err;
  EXPECT_EQ(401, as(kViewer, kViewerPassword));
  EXPECT_EQ(200, as(kViewer, changed));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// Sends the same kinds of change as a user without the rights and, for query strings, without a
// logon, then proves from the hub's file that nothing happened. After that it checks that the
// viewer can still read and the operator can change data, so that a gateway refusing everything
// would fail too.
TEST(ValidatingHub, ChangesNeedUpdateRights) {
  auto demo = StartValidatingDemo();
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  const std::string viewer = Logon(kViewer, kViewerPassword);
  const std::string query = std::string("&userid=") + kViewer + "&password=" + kViewerPassword;
  const size_t before = SituationCount(demo->hubFile());
  ASSERT_EQ(5u, before);

  // Every way of changing data, by a user with query rights only.
  const std::string getChanges[] = {
      kDeleteOne,
      "?action=delete&table=Q9SRV.TSITDESC",
      "?action=update&table=Q9SRV.TSITDESC&column=TEXT&filter=SITNAME%3BEQ%3BXDB_Space_Low",
      "?action=insert&table=Q9SRV.TSITDESC&column=SITNAME",
      "?action=start&table=Q9SRV.TSITDESC&sql=DELETE+FROM+Q9SRV.TSITDESC",
      "?action=start&table=Q9SRV.CLACTRMT&column=RC&filter=CLCMD%3BEQ%3Breboot",
      "?action=addhub&rvnname=X&servicename=x&aliasname=x",
  };
  // Two of these requests say action=start, the reading action, and still count as changes: one
  // for the DELETE in its sql item, the other for the command table it names. The seven requests
  // without a logon must all get 401, although five failed logons lead to 429, so a missing logon
  // does not count as a failed one.
  for (const std::string& change : getChanges) {
    SCOPED_TRACE(change);
    HttpResult get = Get(demo->soapUrl() + change + query);
    EXPECT_EQ(403, get.status) << get.body;
    EXPECT_TRUE(Contains(get.body, "Update rights are required")) << get.body;
    HttpResult anonymous = Get(demo->soapUrl() + change);
    EXPECT_EQ(401, anonymous.status) << anonymous.body;
  }
  const std::vector<std::pair<const char*, std::string>> soapChanges = {
      {"QX_SQL delete", QxSql("DELETE FROM Q9SRV.TSITDESC", viewer)},
      {"QX_SQL delete in lower case after blanks", QxSql("  delete from Q9SRV.TSITDESC", viewer)},
      {"QX_SQL select on a command table",
       QxSql("SELECT RC FROM Q9SRV.CLACTRMT WHERE CLCMD = \"x\"", viewer)},
      {"QX_Action delete",
       Envelope("<QX_Action><action>delete</action><table>Q9SRV.TSITDESC</table><filter>SITNAME;EQ;XDB_Space_Low"
                "</filter>" + viewer + "</QX_Action>")},
      {"QX_WTO", Envelope("<QX_WTO><data>hello</data>" + viewer + "</QX_WTO>")},
      {"QX_Alert", Envelope("<QX_Alert><name>XLZ_CPU_Busy</name><source>WEB01:LZ</source>" + viewer + "</QX_Alert>")},
      {"QX_Activate", Envelope("<QX_Activate><name>XLZ_CPU_Busy</name><type>situation</type>" + viewer + "</QX_Activate>")},
      {"QX_Thresholds", Envelope("<QX_Thresholds><target>*LINUX_SYSTEM</target><name>XLZ_Disk_Full</name>"
                                 "<thresholdname>Used_Percent</thresholdname><thresholdvalue>99</thresholdvalue>" +
                                 viewer + "</QX_Thresholds>")},
  };
  // A refusal by SOAP is a fault, which travels with HTTP status 500 even though its code blames
  // the client. Comparing the whole list of fault codes also checks that there is exactly one.
  for (const auto& c : soapChanges) {
    SCOPED_TRACE(c.first);
    HttpResult r = Post(demo->soapUrl(), c.second);
    ASSERT_EQ(500, r.status) << r.body;
    EXPECT_EQ(std::vector<std::string>{"SOAP-ENV:Client"}, ElementTexts(r.body, "faultcode")) << r.body;
    EXPECT_TRUE(Contains(r.body, "Update rights are required for this request; user viewer has query rights only."))
        << r.body;
  }
  // The answers alone would not show a change made before the refusal, so the stored rows are
  // counted again, and the command requests must have left nothing in xsphub_commands.
  EXPECT_EQ(before, SituationCount(demo->hubFile()));
  EXPECT_TRUE(StoreRows(demo->hubFile(), "SELECT id FROM xsphub_commands").empty());

  // Reads stay open to the viewer, by query items, elements or Basic.
  HttpResult read = Post(demo->soapUrl(), Envelope(std::string(kSelectSql).insert(8, viewer)));
  EXPECT_EQ(5u, Count(read.body, "<ROW>")) << read.body;
  HttpResult basic = PostWith(demo->soapUrl(), Envelope(kSelectSql), "text/xml", {BasicHeader(kViewer, kViewerPassword)});
  EXPECT_EQ(5u, Count(basic.body, "<ROW>")) << basic.body;
  HttpResult none = Post(demo->soapUrl(), Envelope(kSelectSql));
  EXPECT_TRUE(Contains(none.body, "Missing Userid or Password for RVN validation.")) << none.body;

  // The operator changes data, through the query string and through QX_SQL.
  HttpResult del = Get(demo->soapUrl() + kDeleteOne + "&userid=" + kOperator + "&password=" + kOperatorPassword);
  EXPECT_EQ(200, del.status) << del.body;
  // Of the five situations four are left after this delete and three after the next, so each
  // delete removed the one row its condition names.
  EXPECT_EQ(before - 1, SituationCount(demo->hubFile()));
  HttpResult sqlDelete = PostWith(demo->soapUrl(), QxSql("DELETE FROM Q9SRV.TSITDESC WHERE SITNAME = \"XDB_Instance_Down\"", ""),
                                  "text/xml", {BasicHeader(kOperator, kOperatorPassword)});
  EXPECT_FALSE(Contains(sqlDelete.body, "<SOAP-ENV:Fault>")) << sqlDelete.body;
  EXPECT_EQ(before - 2, SituationCount(demo->hubFile()));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// A persisted request belongs to the logon that created it: another user
// who names its handle gets a request of their own, the owner (by elements
// or Basic credentials) resumes it.
TEST(ValidatingHub, APersistedRequestBelongsToItsLogon) {
  auto demo = StartValidatingDemo();
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  // Cuts out the text between handle=" and the next quote: a body with handle="A1" gives A1. A
  // body without the mark gives an empty string.
  auto handleOf = [](const std::string& body) {
    const std::string mark = "handle=\"";
    size_t at = body.find(mark);
    if (at == std::string::npos) return std::string();
    at += mark.size();
    return body.substr(at, body.find('"', at) - at);
  };
  auto get = [](const std::string& extra) {
    return Envelope("<QX_Get><object>OS_Process</object><attribute>Process_Name</attribute>" + extra + "</QX_Get>");
  };
  HttpResult first =
      Post(demo->soapUrl(), get("<afilter>Owner;EQ;root</afilter><PersistRequest/>" + Logon(kOperator, kOperatorPassword)));
  const std::string handle = handleOf(first.body);
  // Has to stop the test here: with an empty handle, the later comparisons with the owner's
  // answers would pass when those carry no handle either.
  ASSERT_FALSE(handle.empty()) << first.body;
  const std::string resume = "<handle>" + handle + "</handle><afilter>Owner;EQ;www</afilter>";

  // The resuming requests send a different filter from the first one. Four rows are expected for
  // Owner www whether the request is resumed or newly made, so the handle is what tells the two
  // cases apart.
  HttpResult stranger = Post(demo->soapUrl(), get(resume + Logon(kViewer, kViewerPassword)));
  EXPECT_TRUE(Contains(stranger.body, "<SOAP-CHK:Success")) << stranger.body;
  EXPECT_NE(handle, handleOf(stranger.body)) << stranger.body;
  EXPECT_EQ(4u, Count(stranger.body, "<ROW>")) << stranger.body;

  HttpResult owner = Post(demo->soapUrl(), get(resume + Logon(kOperator, kOperatorPassword)));
  EXPECT_EQ(handle, handleOf(owner.body)) << owner.body;
  EXPECT_EQ(4u, Count(owner.body, "<ROW>")) << owner.body;
  // The same user with the logon in a header still owns the request: ownership goes by who logged
  // on, not by how the credentials were sent.
  HttpResult basic = PostWith(demo->soapUrl(), get(resume), "text/xml", {BasicHeader(kOperator, kOperatorPassword)});
  EXPECT_EQ(handle, handleOf(basic.body)) << basic.body;
}

// The counterpart to the tests above: a demo hub with validation left off needs no logon. The
// shared instance serves many tests, and the count of five holds only while they all leave its
// situations alone.
TEST(ValidatingHub, TheDemoHubStillAnswersWithoutALogon) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  HttpResult get = Get(demo.soapUrl() + kReadAll);
  EXPECT_EQ(200, get.status);
  EXPECT_EQ(5u, Count(get.body, "<ROW>")) << get.body;
  HttpResult soap = Post(demo.soapUrl(), Envelope(kSelectSql));
  EXPECT_EQ(5u, Count(soap.body, "<ROW>")) << soap.body;
}

// --- forged cross-site requests -------------------------------------------

TEST(CrossSite, SoapPostsMustBeXml) {
  DemoInstance& demo = SharedDemo();
  ASSERT_TRUE(demo.up) << demo.server.errors();
  const std::string alert =
      Envelope("<QX_Alert><name>XLZ_CPU_Busy</name><source>FORGED:LZ</source></QX_Alert>");
  struct Case {
    const char* contentType;
    long status;
  } cases[] = {
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"text/xmlx", 415},
      {"text/xml", 200},
      {"Text/XML; charset=utf-8", 200},
      {"application/soap+xml; charset=UTF-8", 200},
      {"application/xml", 200},
  };
  // The first three types are those an HTML form can post to another site without the browser
  // asking first; for an XML type a script on another site needs the server's permission.
  // "text/xmlx" checks that the whole type is compared and not its beginning, "Text/XML;
  // charset=utf-8" that case and parameters do not matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    HttpResult r = Post(demo.soapUrl(), Envelope(kSelectSql), c.contentType);
    EXPECT_EQ(c.status, r.status) << r.body;
    if (c.status == 415) {
      EXPECT_TRUE(Contains(r.body, "<faultcode>SOAP-ENV:Client</faultcode>")) << r.body;
      // The alert is sent just with the types that must be refused, because an accepted one could
      // store a row. The query after the loop looks for its source name and must find none.
      HttpResult forged = Post(demo.soapUrl(), alert, c.contentType);
      EXPECT_EQ(415, forged.status);
    }
  }
  EXPECT_TRUE(
      StoreRows(demo.hubFile(), "SELECT SITNAME FROM \"Q9SRV.TSITSTSH\" WHERE ORIGINNODE='FORGED:LZ'").empty());
}

// Uses a hub without validation, so the origin is the one thing that decides. It needs a server of
// its own because the allowed origins are given in the environment at start.
TEST(CrossSite, ChangesFromAnotherSiteAreRefused) {
  auto demo = StartDemo({"XSP_ALLOWED_ORIGINS=https://console.example:8443, http://ops.example"});
  ASSERT_TRUE(demo->up) << demo->server.errors();
  // An origin is scheme, host and port together. The port is known only once the server runs, and
  // the cases below change one part at a time: another port or https on the same port is already
  // another site.
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(demo->server.port());
  const size_t before = SituationCount(demo->hubFile());
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    bool refused;
  } cases[] = {
      {"another site's page", {"Origin: http://evil.example"}, true},
      {"an opaque origin", {"Origin: null"}, true},
      {"same host, another port", {"Origin: http://127.0.0.1:1"}, true},
      {"https on the gateway's host and port", {"Origin: https://127.0.0.1:" + std::to_string(demo->server.port())}, true},
      {"a cross-site GET without Origin", {"Sec-Fetch-Site: cross-site"}, true},
      {"the gateway's own page", {own}, false},
      {"a listed origin", {"Origin: https://CONSOLE.example:8443"}, false},
      {"a listed origin on its default port", {"Origin: http://ops.example:80"}, false},
      {"a same-origin fetch", {"Sec-Fetch-Site: same-origin"}, false},
  };
  // The accepted cases also show how listed origins are compared: the host without regard to case,
  // and port 80 as equal to no port for http. Accepted deletes name a situation that does not
  // exist, so the row count stays the same from case to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.refused ? "XLZ_CPU_Busy" : "NONE_SUCH";  // a refused delete would remove a row
    HttpResult get = GetWith(demo->soapUrl() + "?action=delete&table=Q9SRV.TSITDESC&filter=SITNAME%3BEQ%3B" + name,
                             c.headers);
    EXPECT_EQ(c.refused ? 403 : 200, get.status) << get.body;
    HttpResult post = PostWith(demo->soapUrl(),
                               QxSql("DELETE FROM Q9SRV.TSITDESC WHERE SITNAME = \"" + name + "\"", ""), "text/xml",
                               c.headers);
    EXPECT_EQ(c.refused ? 403 : 200, post.status) << post.body;
    // Reads from anywhere are answered as before.
    HttpResult read = GetWith(demo->soapUrl() + kReadAll, c.headers);
    EXPECT_EQ(200, read.status);
    EXPECT_EQ(before, Count(read.body, "<ROW>")) << read.body;
  }
  EXPECT_EQ(before, SituationCount(demo->hubFile()));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
}

// --- password guessing ----------------------------------------------------

TEST(PasswordGuessing, RepeatedFailuresMakeTheClientWait) {
  auto demo = StartValidatingDemo();
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  const std::string url = demo->soapUrl() + kReadAll + "&userid=" + kOperator + "&password=";
  // Five failures, 0 to 4, are each still answered 401; the wait starts with the sixth request.
  // The password is the last item in the URL, so each guess is simply appended.
  for (int i = 0; i < 5; ++i) {
    HttpResult r = Get(url + "guess" + std::to_string(i));
    ASSERT_EQ(401, r.status) << i << r.body;
  }
  // Now even the right password waits, by GET or by SOAP, for this user
  // and from this client.
  HttpResult right = Get(url + kOperatorPassword);
  EXPECT_EQ(429, right.status) << right.body;
  // atoi returns 0 for a header that is missing or not a number, so the lower bound of 1 catches
  // that as well. The value is in seconds, at most five minutes.
  int retry = std::atoi(right.header("retry-after").c_str());
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 300);
  HttpResult soap = Post(demo->soapUrl(), Envelope(std::string(kSelectSql).insert(8, Logon(kOperator, kOperatorPassword))));
  EXPECT_EQ(429, soap.status) << soap.body;
  EXPECT_FALSE(soap.header("retry-after").empty());
  EXPECT_TRUE(Contains(soap.body, "Too many failed logons")) << soap.body;
  // The viewer has not failed once, so this wait comes from the client's address, which is counted
  // separately from the user id.
  HttpResult other = Get(demo->soapUrl() + kReadAll + "&userid=" + kViewer + "&password=" + kViewerPassword);
  EXPECT_EQ(429, other.status) << other.body;

  // Each failure was logged once, with the client's address and never with
  // the password.
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  const std::string trace = demo->trace();
  // Exactly five: the three requests answered 429 above are not logged as refused logons. Each
  // wrong password began with "guess", so the next check covers them all.
  EXPECT_EQ(5u, Count(trace, "Logon refused for user 'operator' from 127.0.0.1")) << trace;
  EXPECT_FALSE(Contains(trace, "guess")) << trace;
  EXPECT_FALSE(Contains(trace, kOperatorPassword)) << trace;
}

// --- the client behind a proxy --------------------------------------------

const std::string kForwardedFor = "X-Forwarded-For: ";

// Five failed logons as "nobody" (so that the user id's own count leaves
// the other users alone) sent with the given X-Forwarded-For.
void FailFiveTimes(ValidatingDemo& demo, const std::string& forwardedFor) {
  // The assertion returns from this function only and the calling test goes on, though it is
  // marked as failed. Calling this twice for one client fails too, since the wait starts after the
  // first five.
  for (int i = 0; i < 5; ++i) {
    HttpResult r = GetWith(demo.soapUrl() + kReadAll + "&userid=" + kNobody + "&password=guess" + std::to_string(i),
                           {kForwardedFor + forwardedFor});
    ASSERT_EQ(401, r.status) << i << r.body;
  }
}

// Logs on with the right password as a user who has no failures, so the status depends on the
// client's address alone: 200 when it is free, 429 when it has to wait.
long ViewerReadStatus(ValidatingDemo& demo, const std::vector<std::string>& headers) {
  return GetWith(demo.soapUrl() + kReadAll + "&userid=" + kViewer + "&password=" + kViewerPassword, headers).status;
}

// Without trusted proxies the header is the client's own claim: failures
// sent under ever new forwarded addresses all count against the real peer.
TEST(ClientAddress, AForwardedForFromAnUntrustedPeerIsIgnored) {
  TempDir logs;
  const std::string accessLog = logs.path() + "/access.log";
  auto demo = StartValidatingDemo({"XSP_ACCESS_LOG=" + accessLog});
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  for (int i = 0; i < 5; ++i) {
    HttpResult r = GetWith(demo->soapUrl() + kReadAll + "&userid=" + kNobody + "&password=guess",
                           {kForwardedFor + "198.51.100." + std::to_string(i + 1)});
    ASSERT_EQ(401, r.status) << i << r.body;
  }
  EXPECT_EQ(429, ViewerReadStatus(*demo, {kForwardedFor + "198.51.100.99"}));
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  EXPECT_EQ(5u, Count(demo->trace(), "Logon refused for user 'nobody' from 127.0.0.1")) << demo->trace();
  const std::string lines = ReadWholeFile(accessLog);
  EXPECT_FALSE(Contains(lines, "198.51.100.")) << lines;
  EXPECT_TRUE(Contains(lines, "\"client\":\"127.0.0.1\"")) << lines;
}

// Behind a trusted proxy each client is counted by the right-most address
// the proxies did not write about themselves: two clients behind one proxy
// wait apart, and what a client puts left of its own address changes
// nothing.
TEST(ClientAddress, ClientsBehindATrustedProxyAreCountedApart) {
  TempDir logs;
  const std::string accessLog = logs.path() + "/access.log";
  auto demo = StartValidatingDemo({"XSP_ACCESS_LOG=" + accessLog, "XSP_TRUSTED_PROXIES=127.0.0.0/8, ::1, 10.9.0.0/16"});
  ASSERT_TRUE(demo->up) << demo->setupError << demo->server.errors();
  // 203.0.113.7 forged its first entry; 10.9.1.1 is a second, trusted proxy.
  FailFiveTimes(*demo, "192.0.2.1, 203.0.113.7, 10.9.1.1");
  struct Case {
    const char* forwardedFor;
    long status;
  } cases[] = {
      {"203.0.113.7", 429},
      {"192.0.2.200, 203.0.113.7", 429},      // another forgery, the same client
      {"forged:entry, 203.0.113.7", 429},     // a forgery that is no address: still that client
      {"203.0.113.7, 10.9.4.4", 429},         // through the other proxy
      {"203.0.113.8", 200},                   // the other client behind the proxy
      {"203.0.113.7, not-an-address", 200},   // malformed: the proxy's own request
      {"", 200},                              // none: the proxy's own request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwardedFor);
    std::vector<std::string> headers;
    // An empty case sends no header at all rather than one with an empty value.
    if (*c.forwardedFor) headers.push_back(kForwardedFor + c.forwardedFor);
    EXPECT_EQ(c.status, ViewerReadStatus(*demo, headers));
  }
  EXPECT_EQ(0, demo->server.Stop()) << demo->server.errors();
  const std::string trace = demo->trace();
  EXPECT_EQ(5u, Count(trace, "Logon refused for user 'nobody' from 203.0.113.7")) << trace;
  const std::string lines = ReadWholeFile(accessLog);
  EXPECT_TRUE(Contains(lines, "\"client\":\"203.0.113.7\"")) << lines;
  EXPECT_TRUE(Contains(lines, "\"client\":\"203.0.113.8\"")) << lines;
  EXPECT_FALSE(Contains(lines, "192.0.2.")) << lines;
}

// A trusted proxy list that cannot be read stops xspd before it serves.
TEST(ClientAddress, ABadTrustedProxyListIsFatal) {
  TempDir work;
  // An IPv4 prefix has at most 32 bits and an IPv6 prefix at most 128, a host name is not an
  // address, and "x" is not a length. The third list starts with a good entry, so one bad entry is
  // enough to refuse the whole list.
  const char* cases[] = {"XSP_TRUSTED_PROXIES=10.0.0.0/33", "XSP_TRUSTED_PROXIES=proxy.example",
                         "XSP_TRUSTED_PROXIES=10.0.0.1,fe80::/129", "XSP_TRUSTED_PROXIES=10.0.0.0/x"};
  for (const char* env : cases) {
    SCOPED_TRACE(env);
    RunResult r = RunProgram({XspdProgram(), "--demo", "--port", "0", "--dir", work.path() + "/d/html", "--hub-store",
                              work.path() + "/d/hubs"},
                             {env});
    // The message must name the variable, so that whoever starts xspd can tell which setting
    // stopped it.
    EXPECT_EQ(1, r.exitCode);
    EXPECT_TRUE(Contains(r.err, "XSP_TRUSTED_PROXIES")) << r.err;
  }
}

}  // namespace
}  // namespace e2e
