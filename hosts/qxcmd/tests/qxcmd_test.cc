// The command-line host: envelopes, messages and the call protocol driven
// with the real command module and a scripted gateway, the HTTP exchange
// against a small local responder, and the program end to end.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xml/xml_document.h"
#include "hosts/qxcmd/command_runner.h"
#include "hosts/qxcmd/gateway_exchange.h"
#include "hosts/qxcmd/message_catalog.h"
#include "platform/parse_number.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace {

// Drops the last two parts of the test program's own path: /b/tests/qxcmd_test becomes /b/tests
// and then /b, where lib and bin are looked for.
std::string buildDir() {
  char exe[4096];
  // readlink does not end the text with a null, hence the byte kept free and the explicit
  // terminator; a failed call leaves an empty path.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));  // build/tests
  return dir.substr(0, dir.rfind('/'));
}

using xsp_test::TempDir;

// A fresh copy of the command module: its run state lives as long as the
// loaded library.
std::string moduleCopy(const TempDir& dir, int n) {
  // A different n for each call gives a new file, so the loader does not hand back a library it
  // already holds.
  std::string to = dir.path() + "/libdeletesit" + std::to_string(n) + ".so";
  std::ifstream in(buildDir() + "/lib/libdeletesit.so", std::ios::binary);
  EXPECT_TRUE(in.good());
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  // Both streams close as the function returns, so the copy is complete on disk before the caller
  // loads it.
  return to;
}

// Flushes what is still buffered and reads from the first byte, whatever the position was.
// Afterwards the position is at the end of the file.
std::string readAll(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// The existence query's answer with one row, which the command reads as a situation that exists.
const char* kFound =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"> <SOAP-ENV:Body>"
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp:check\"><TABLE><DATA><ROW><SITNAME>S1</SITNAME></ROW>"
    "</DATA></TABLE></SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";
// Success without a table: what a delete statement gets back.
const char* kDone =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"> <SOAP-ENV:Body>"
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp:check\"></SOAP-CHK:Success></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";
// A fault whose string and detail are both checked later: the host shows them as "XML parse error
// (1:2: bad)".
const char* kFault =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"> <SOAP-ENV:Body>"
    "<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Client</faultcode>\n<faultstring>XML parse error</faultstring>"
    "\n<detail>1:2: bad</detail>\n</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// A gateway that answers from a script and keeps every envelope.
class ScriptedGateway : public qxcmd::GatewayExchange {
 public:
  // Filled before the script runs, so a request that then fails is counted too.
  std::vector<std::string> envelopes;
  // Gets the SQL text taken out of the envelope; returning false plays an unreachable gateway. It
  // must be set before the first post, since calling an empty std::function throws.
  std::function<bool(const std::string& sql, std::string* answer)> answer;
  bool post(const std::string& envelope, std::string* out, std::string* error) override {
    envelopes.push_back(envelope);
    // Parsing here means that a run through this gateway also checks that the host's envelopes are
    // well formed and hold a sql element.
    XSP_XML doc;
    EXPECT_EQ(doc.parseMessage(envelope.data(), envelope.size()), 0) << envelope;
    char* sql = nullptr;
    int n = 0;
    EXPECT_EQ(doc.getElementValue("sql", &sql, &n, nullptr, XSP_XML_ANY_PARENT), 0);
    if (!answer(sql ? std::string(sql, n) : "", out)) {
      *error = "scripted outage";
      return false;
    }
    return true;
  }
};

// rc is the command's return code, or the exit code when runProgram fills it. The two streams are
// kept apart because the tests check which one a message went to.
struct Outcome {
  int rc;
  std::string out, err;
};

// Runs the command inside the test process. Catalog and output files are handed over through the
// shared state behind hostState(), answers come from a file put in place of standard input, and
// each run loads its own copy of the module.
class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(catalog_.load(QXCMD_TEST_MESSAGES, &error)) << error;
    qxcmd::HostState& host = qxcmd::hostState();
    host.catalog = &catalog_;
    host.authorized = 1;
    out_ = tmpfile();
    err_ = tmpfile();
    host.out = out_;
    host.err = err_;
  }
  void TearDown() override {
    // The shared state goes back to the standard streams before the files close, so it does not
    // keep pointers to closed files.
    qxcmd::hostState().out = stdout;
    qxcmd::hostState().err = stderr;
    fclose(out_);
    fclose(err_);
    // Answers left unread must not reach the next test; from /dev/null a prompt meets the end of
    // input at once.
    EXPECT_NE(freopen("/dev/null", "r", stdin), nullptr);
  }
  // Puts the typed lines where the command's prompts will read them, in order and then end of
  // input. Call it before run.
  void typeAnswers(const std::string& typed) {
    std::string path = dir_.path() + "/stdin";
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk when
    // freopen opens the file.
    std::ofstream(path) << typed;
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }
  // May be called several times in a test: the module, the output files and so the Outcome are new
  // each time, while standard input carries on where the last run left it.
  Outcome run(std::vector<std::string> commandArgs, ScriptedGateway& gateway,
              const qxcmd::Credentials& credentials = {}) {
    qxcmd::CommandModule module;
    std::string error;
    EXPECT_TRUE(module.load(moduleCopy(dir_, ++loads_), &error)) << error;
    MOD1_CommandFunction command = module.find("DeleteSit");
    EXPECT_NE(command, nullptr);
    // The list starts with the program and command names, as it would on a real command line.
    std::vector<std::string> args{"qxcmd", "deletesit"};
    args.insert(args.end(), commandArgs.begin(), commandArgs.end());
    Outcome o;
    // A missing command gives -1, so the test fails on its comparisons instead of calling a null
    // pointer.
    o.rc = command ? qxcmd::runCommand(command, args, gateway, credentials) : -1;
    o.out = readAll(out_);
    o.err = readAll(err_);
    // Fresh output files for the next run.
    fclose(out_);
    fclose(err_);
    out_ = tmpfile();
    err_ = tmpfile();
    qxcmd::hostState().out = out_;
    qxcmd::hostState().err = err_;
    return o;
  }

  TempDir dir_;
  // Numbers the module copies within one test's directory.
  int loads_ = 0;
  qxcmd::MessageCatalog catalog_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// The full path of a confirmed delete: one existence query, the question, three deletes and the
// closing message.
TEST_F(HostRun, DeletesThroughFourQxSqlRequestsAndShowsTheResult) {
  ScriptedGateway gateway;
  gateway.answer = [](const std::string& sql, std::string* a) {
    *a = sql.rfind("SELECT", 0) == 0 ? kFound : kDone;
    return true;
  };
  typeAnswers("y\n");
  // The password holds the five characters that XML reserves, so a gap in the escaping shows up
  // below.
  qxcmd::Credentials who{"sysadmin", "pa<ss>&'\"", "HUB_A"};
  Outcome o = run({"-s", "S'1"}, gateway, who);
  EXPECT_EQ(o.rc, 0);
  // The prompt has no line end and the typed y is not echoed, so 005I follows on the same line.
  // The name is shown with its single quote, not with the doubled one of the SQL.
  EXPECT_EQ(o.out, "004I Delete situation S'1 from the hub? Enter y or n: 005I Situation S'1 was deleted from the hub.\n");
  ASSERT_EQ(gateway.envelopes.size(), 4u);
  // The first TSITDESC is the existence query and the last is the delete of the description, which
  // comes after the rows in the other two tables.
  const char* tables[] = {"Q9SRV.TSITDESC", "Q9SRV.TOBJCOBJ", "Q9SRV.TOBJACCL", "Q9SRV.TSITDESC"};
  for (size_t i = 0; i < 4; ++i) {
    XSP_XML doc;
    const std::string& e = gateway.envelopes[i];
    ASSERT_EQ(doc.parseMessage(e.data(), e.size()), 0);
    // The method element is the Body's first child, as the gateway expects.
    ASSERT_EQ(doc.testElement("SOAP-ENV:Body"), 0);
    XSP_DOMNode* method = doc.getFirstChild();
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(method->getName(), "QX_SQL");
    char* v = nullptr;
    int n = 0;
    ASSERT_EQ(doc.getElementValue("table", &v, &n, nullptr, method), 0);
    EXPECT_STREQ(v, tables[i]);
    ASSERT_EQ(doc.getElementValue("userid", &v, &n, nullptr, method), 0);
    EXPECT_STREQ(v, "sysadmin");
    ASSERT_EQ(doc.getElementValue("password", &v, &n, nullptr, method), 0);
    // The parser undoes the escaping, so the value must equal the password as it was given.
    EXPECT_STREQ(v, "pa<ss>&'\"");
    ASSERT_EQ(doc.getElementValue("hub", &v, &n, nullptr, method), 0);
    EXPECT_STREQ(v, "HUB_A");
    ASSERT_EQ(doc.getElementValue("sql", &v, &n, nullptr, method), 0);
    // In SQL a quote inside a literal is doubled, so S'1 must travel as 'S''1' in all four
    // statements, the query included.
    EXPECT_NE(std::string(v).find("'S''1'"), std::string::npos) << v;
  }
  // Looks at the raw envelope, not the parsed text, so the escaped forms of the quotes and the
  // ampersand are checked as they are sent. Index 2 is the TOBJACCL delete.
  EXPECT_NE(gateway.envelopes[2].find("SYSTEM.PARMA(&apos;QIBUSER&apos;,&apos;&amp;QIBUSER&apos;,10)"),
            std::string::npos);
}

// Each block has its own gateway and run. The return codes to expect are 4 when the gateway or hub
// failed, 9 for no such situation, 1 for an unusable name and 0 for a declined delete.
TEST_F(HostRun, FailuresReachTheUserWithTheCommandsReturnCode) {
  {
    // The gateway cannot be reached: the command gets no response.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string*) { return false; };
    Outcome o = run({"-s", "S1"}, gateway);
    EXPECT_EQ(o.rc, 4);
    // Two lines reach the error output: the host's own, with the reason post gave, and then the
    // command's 014E.
    EXPECT_NE(o.err.find("qxcmd: no answer from the gateway: scripted outage"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("014E The request did not reach the hub"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  {
    // A fault on the existence query (a wrong password, an unknown hub, a
    // stopping gateway) is the server's failure, not a missing situation.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string* a) {
      *a = kFault;
      return true;
    };
    Outcome o = run({"-s", "S1"}, gateway);
    EXPECT_EQ(o.rc, 4);
    EXPECT_NE(o.err.find("the gateway reported a fault: XML parse error (1:2: bad)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("014E The request did not reach the hub"), std::string::npos) << o.err;
  }
  {
    // A fault on the description delete: the run ends in 014E, not 005I.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string& sql, std::string* a) {
      // SELECT is tested first because the existence query names TSITDESC too; the other way round
      // it would get the fault and the run would end before any delete.
      if (sql.rfind("SELECT", 0) == 0) *a = kFound;
      else if (sql.find("TSITDESC") != std::string::npos) *a = kFault;
      else *a = kDone;
      return true;
    };
    Outcome o = run({"-s", "S79", "-f"}, gateway);
    EXPECT_EQ(o.rc, 4);
    // The faulty delete is the fourth request, so the two deletes before it have already been
    // answered with success.
    EXPECT_EQ(gateway.envelopes.size(), 4u);
    EXPECT_NE(o.err.find("014E The request did not reach the hub"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("005I"), std::string::npos) << o.out;
  }
  {
    // A stopping gateway answers 503 without an envelope.
    ScriptedGateway gateway;
    // The same form HttpGatewayExchange hands back: a status line of its own, then the body.
    gateway.answer = [](const std::string&, std::string* a) {
      *a = "HTTP status 503\n<html>The gateway is stopping.</html>";
      return true;
    };
    Outcome o = run({"-s", "S1"}, gateway);
    EXPECT_EQ(o.rc, 4);
    EXPECT_NE(o.err.find("qxcmd: the gateway answered HTTP status 503"), std::string::npos) << o.err;
  }
  {
    // -s "" asks the hub about the empty name.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string* a) {
      *a = "<SOAP-CHK:Success/>";
      return true;
    };
    Outcome o = run({"-s", ""}, gateway);
    // An empty name is not a missing one: the query is sent, finds no row and ends in 9, where
    // leaving out -s ends in 1 without a request.
    EXPECT_EQ(o.rc, 9);
    ASSERT_EQ(gateway.envelopes.size(), 1u);
    EXPECT_NE(gateway.envelopes[0].find("WHERE SITNAME=&apos;&apos;</sql>"), std::string::npos) << gateway.envelopes[0];
  }
  {
    // A name too long for the request buffer has its own message.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string*) { return true; };
    // A name as long as the whole buffer cannot fit, since the statement's other text needs room
    // as well. The command must notice before the existence query.
    Outcome o = run({"-s", std::string(DELETESIT_REQUEST_BUFFER_SIZE, 'x')}, gateway);
    EXPECT_EQ(o.rc, 1);
    EXPECT_TRUE(gateway.envelopes.empty());
    EXPECT_EQ(o.err, "006E The situation name is too long: at most 8044 characters fit a request, each single quote "
                     "counting twice. Nothing was sent.\n");
  }
  {
    // An HTTP error status is handed on with the status, which the command
    // reads as the server's failure.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string* a) {
      *a = std::string("HTTP status 500\n") + kFault;
      return true;
    };
    Outcome o = run({"-s", "S1"}, gateway);
    EXPECT_EQ(o.rc, 4);
  }
  {
    // With -f but no -s the command stops before it sends anything, so the script is there but not
    // called.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string*) { return true; };
    Outcome o = run({"-f"}, gateway);
    EXPECT_EQ(o.rc, 1);
    EXPECT_TRUE(gateway.envelopes.empty());
    EXPECT_EQ(o.err, "001E No situation name was given. Name the situation to delete with -s NAME.\n");
  }
  {
    // Declined: nothing but the existence query is sent, nothing shown after.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string&, std::string* a) {
      *a = kFound;
      return true;
    };
    // "maybe" is neither y nor n, so 020I asks again; the second line declines.
    typeAnswers("maybe\nn\n");
    Outcome o = run({"-s", "S1"}, gateway);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(gateway.envelopes.size(), 1u);
    EXPECT_EQ(o.out, "004I Delete situation S1 from the hub? Enter y or n: 020I Please enter y or n: ");
  }
  {
    // A name holding "@" is shown whole.
    ScriptedGateway gateway;
    gateway.answer = [](const std::string& sql, std::string* a) {
      *a = sql.rfind("SELECT", 0) == 0 ? "<SOAP-CHK:Success/>" : kDone;
      return true;
    };
    // "@" also separates the inserts in a command's message, so this name arrives as three fields
    // and must be joined again to be shown whole.
    Outcome o = run({"-s", "a@b@c", "-f"}, gateway);
    EXPECT_EQ(o.rc, 9);
    EXPECT_NE(o.err.find("003E Situation a@b@c was not found"), std::string::npos) << o.err;
  }
}

// Checks both ends of one agreement: what responseForCommand makes of an answer, and that the
// module's own readers take the result for a failure.
TEST(HostPieces, FailuresReachTheCommandWithTheMarksItLooksFor) {
  // The detail quotes the statement; the expected text below stops after the fault string and
  // leaves it out.
  const std::string fault =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>Unable to open request (1300)"
      "</faultstring><detail>DELETE ... SITNAME='S79'</detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  struct Case {
    // An answer without a failure is handed on unchanged. A fault gives its code and string, with
    // or without a status line before it; a status without a fault gives the number, and one that
    // is not a number, such as 5x3, shows as 999.
    std::string answer, handed;
  } cases[] = {
      {kDone, kDone},
      {kFound, kFound},
      {fault, "500 Request Failure: SOAP-ENV:Server Unable to open request (1300)"},
      {"HTTP status 500\n" + fault, "500 Request Failure: SOAP-ENV:Server Unable to open request (1300)"},
      {"HTTP status 503\n<html>stopping</html>", "500 Request Failure (HTTP status 503)"},
      {"HTTP status 401\n", "500 Request Failure (HTTP status 401)"},
      {"HTTP status 5x3\nbody", "500 Request Failure (HTTP status 999)"},
  };
  // The command's own readers, from the module.
  void* module = dlopen((buildDir() + "/lib/libdeletesit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // The casts must repeat the module's signatures exactly, because the compiler cannot check a
  // type behind dlsym.
  auto processSelectResp = reinterpret_cast<int (*)(const char*, int*)>(dlsym(module, "processSelectResp"));
  auto processDeleteResp = reinterpret_cast<int (*)(const char*)>(dlsym(module, "processDeleteResp"));
  ASSERT_TRUE(processSelectResp && processDeleteResp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string handed = qxcmd::responseForCommand(c.answer);
    EXPECT_EQ(handed, c.handed);
    // Unchanged answers are successes, and the checks below are for failures.
    if (handed == c.answer) continue;
    // What the command's readers make of it.
    int exists = 0;
    // The query's reader must return 4 as well, or a failing gateway would pass for a missing
    // situation.
    EXPECT_EQ(processSelectResp(handed.c_str(), &exists), 4);
    EXPECT_EQ(processDeleteResp(handed.c_str()), 4);
  }
  // Only after the last call through the two pointers, which dlclose may leave dangling.
  dlclose(module);
}

TEST(HostPieces, StatementTablesInsertsAndMessageSplitting) {
  struct Case {
    const char* statement;
    const char* table;
  } cases[] = {
      {"SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME='X'", "Q9SRV.TSITDESC"},
      {"DELETE FROM Q9SRV.TOBJCOBJ WHERE OBJNAME = 'FROM x'", "Q9SRV.TOBJCOBJ"},
      {"select a from  xlz.cpu", "xlz.cpu"},
      {"SELECT FROMAGE, X FROM T$HIST", "T$HIST"},
      {"UPDATE T SET A=1", ""},
  };
  // The table is the word after the first FROM, in either case and after any extra spaces. FROMAGE
  // does not count as FROM, nor does the one inside the quoted name; a statement without FROM
  // gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(qxcmd::statementTable(c.statement), c.table) << c.statement;

  // "b" is dropped because the text has no %2, %% becomes one percent sign, and %9 has no insert
  // and leaves nothing, hence the space at the end.
  EXPECT_EQ(qxcmd::fillInserts("%1 and %3, 100%% %9", {"a", "b", "c"}), "a and c, 100% ");
  // The ampersands that the replacements bring in must not be escaped a second time.
  EXPECT_EQ(qxcmd::xmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");

  qxcmd::MessageCatalog catalog;
  std::string error;
  ASSERT_TRUE(catalog.load(QXCMD_TEST_MESSAGES, &error)) << error;
  // find falls back to the other files, so this shows that the identifiers are known, not which
  // file holds them.
  for (const char* id : {"001E", "002E", "003E", "004I", "005I", "014E"})
    EXPECT_NE(catalog.find(id, "clxdeletesitErr.xml"), nullptr) << id;
  EXPECT_NE(catalog.find("020I", "clxeditsitErr.xml"), nullptr);
  std::string id;
  std::vector<std::string> inserts;
  // Five fields meet four declared inserts. The one surplus field goes to the third insert, which
  // takes x and y as "x@y", and HP stays the fourth.
  catalog.split("005I@S@2@x@y@HP", &id, &inserts);
  EXPECT_EQ(id, "005I");
  EXPECT_EQ(inserts, (std::vector<std::string>{"S", "2", "x@y", "HP"}));
  // The vector still holds four inserts from the last call; split must replace them, not add to
  // them.
  catalog.split("014E@C", &id, &inserts);
  EXPECT_EQ(inserts, std::vector<std::string>{"C"});
  // Without an "@" the whole message is the identifier.
  catalog.split("777X", &id, &inserts);
  EXPECT_EQ(id, "777X");
  EXPECT_TRUE(inserts.empty());
  EXPECT_EQ(catalog.format("777X", {"a", "b"}), "777X a b");

  TempDir dir;
  std::ofstream(dir.path() + "/bad.xml") << "<messages><message id='1'>";
  std::ofstream(dir.path() + "/good.xml") << "<messages><message id='X1I'>fine %1</message></messages>";
  qxcmd::MessageCatalog partial;
  error.clear();
  // False does not mean that nothing was loaded: the error names bad.xml, while the message from
  // good.xml can be used.
  EXPECT_FALSE(partial.load(dir.path(), &error));
  EXPECT_NE(error.find("bad.xml"), std::string::npos) << error;
  EXPECT_EQ(partial.format("X1I", {"here"}), "X1I fine here");
  EXPECT_FALSE(partial.load(dir.path() + "/missing", &error));
}

// A one-thread HTTP responder on a free port: answers each request from a
// script and keeps what it received.
class Responder {
 public:
  struct Reply {
    int status;
    std::string body;
  };
  explicit Responder(std::function<Reply(const std::string& body)> script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below, so tests
    // running side by side do not collide.
    a.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    // Set before the socket is shut, so the loop ends in either case: a waiting accept fails after
    // shutdown, and a busy serve sees the flag once its reply is out. The join must come last, as
    // destroying a running std::thread ends the process.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/websql"; }
  // Header block and body of each request so far.
  std::vector<std::string> requests() {
    // serve adds to the list on its own thread, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

 private:
  // Takes one connection at a time and one request from each: reads header and body, keeps them,
  // and replies with what the script says.
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t headerEnd = std::string::npos;
      // Stays 0 when there is no usable Content-Length, and the request then ends with its header
      // block.
      size_t wanted = 0;
      while (true) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, n);
        // The search covers what has been read so far, so a blank line split between two reads is
        // still found. The length is looked up once, when the header block is complete.
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
          size_t cl = in.find("Content-Length: ");
          int64_t length = 0;
          // "Content-Length: " is 16 characters long. With cl at 40 and the line's end at 58, the
          // number is the 58 - 40 - 16 = 2 characters from 56 on.
          if (cl != std::string::npos &&
              XSP_ParseInteger(in.substr(cl + 16, in.find("\r\n", cl) - cl - 16).c_str(), 0, 1 << 30, 0, &length) == 0)
            wanted = size_t(length);
        }
        // The blank line takes 4 bytes: a header block ending at 100 with a body of 11 is complete
        // at 115 bytes.
        if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + wanted) break;
      }
      {
        // Stored before the reply goes out, so a client that has its answer will find its request
        // in the list. The lock is released before the script runs.
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(in);
      }
      Reply r = script_(headerEnd == std::string::npos ? "" : in.substr(headerEnd + 4));
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      // MSG_NOSIGNAL turns a client that has gone away into an error return; without it SIGPIPE
      // would end the test program.
      send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  // Runs on the responder's thread, so data it shares with the test body needs its own protection.
  std::function<Reply(const std::string&)> script_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpExchange, PostsTheEnvelopeAndHandsBackTheAnswer) {
  Responder responder([](const std::string& body) -> Responder::Reply {
    if (body.find("fail") != std::string::npos) return {500, "<fault/>"};
    return {200, "<ok>" + std::to_string(body.size()) + "</ok>"};
  });
  qxcmd::HttpGatewayExchange gateway(responder.url(), 10);
  std::string answer, error;
  ASSERT_TRUE(gateway.post("<envelope/>", &answer, &error)) << error;
  // The envelope is 11 bytes long, so the 11 shows that the whole body arrived and nothing more.
  EXPECT_EQ(answer, "<ok>11</ok>");
  // An HTTP error is still an answer: post returns true and puts the status line before the body.
  // False is for an exchange that brought no answer.
  ASSERT_TRUE(gateway.post("<fail/>", &answer, &error)) << error;
  EXPECT_EQ(answer, "HTTP status 500\n<fault/>");
  std::vector<std::string> requests = responder.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& first = requests[0];
  EXPECT_EQ(first.rfind("POST /websql HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\n\r\n<envelope/>"), std::string::npos);

  // Borrows a port from a responder that is gone by the end of the block, so the connection
  // attempt below finds nobody listening.
  int port = 0;
  {
    Responder gone([](const std::string&) -> Responder::Reply { return {200, ""}; });
    const std::string url = gone.url();  // http://127.0.0.1:PORT/PATH
    // The last colon is the one before the port; the first belongs to the scheme. The digits run
    // from there to the next slash.
    const size_t colon = url.rfind(':');
    const std::string digits = url.substr(colon + 1, url.find('/', colon) - colon - 1);
    ASSERT_EQ(0, XSP_ParseInt(digits.c_str(), 1, 65535, &port)) << url;
  }
  qxcmd::HttpGatewayExchange nobody("http://127.0.0.1:" + std::to_string(port) + "/", 10);
  EXPECT_FALSE(nobody.post("<e/>", &answer, &error));
  EXPECT_FALSE(error.empty());
  // The exchange must refuse other schemes even where the named file exists and could be read.
  qxcmd::HttpGatewayExchange notHttp("file:///etc/passwd", 10);
  EXPECT_FALSE(notHttp.post("<e/>", &answer, &error));
}

// Runs the qxcmd program with stdin text and extra environment; returns
// the exit code and what it wrote.
Outcome runProgram(const std::vector<std::string>& args, const std::string& typed,
                   const std::vector<std::string>& env) {
  xsp_test::ProgramRun how;
  how.argv = {buildDir() + "/bin/qxcmd"};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.input = typed;
  how.env = env;
  // Values from the tester's own environment must not leak in; a test that needs one passes it in
  // env.
  how.unsetEnv = {"XSP_USER", "XSP_PASSWORD", "XSP_GATEWAY"};
  how.newSession = true;  // no terminal: no password prompt
  xsp_test::RunResult r = xsp_test::Run(how);
  return {r.exitCode, r.out, r.err};
}

TEST(QxcmdProgram, RunsDeletesitAgainstAGateway) {
  Responder responder([](const std::string& body) -> Responder::Reply {
    // The responder sees the raw HTTP body, so it searches for the statement's words instead of
    // looking at the start of the SQL.
    return {200, body.find("SELECT SITNAME") != std::string::npos ? kFound : kDone};
  });
  Outcome o = runProgram({"--gateway", responder.url(), "--user", "bob", "deletesit", "-s", "S1"}, "y\n",
                         {"XSP_PASSWORD=secret"});
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_NE(o.out.find("005I Situation S1 was deleted from the hub."), std::string::npos) << o.out;
  ASSERT_EQ(responder.requests().size(), 4u);
  EXPECT_NE(responder.requests()[0].find("<userid>bob</userid><password>secret</password>"), std::string::npos);

  // Answering n leaves this run with just its existence query, which takes the count from four to
  // five.
  Outcome missing = runProgram({"--gateway", responder.url(), "deletesit", "-s", "S1"}, "n\n", {});
  EXPECT_EQ(missing.rc, 0);
  ASSERT_EQ(responder.requests().size(), 5u);
  EXPECT_EQ(responder.requests()[4].find("<userid>"), std::string::npos) << "no user, no credentials";

  // Trace lines only when asked for.
  Outcome quiet = runProgram({"deletesit", "-f"}, "", {});
  EXPECT_EQ(quiet.rc, 1);
  EXPECT_EQ(quiet.err, "001E No situation name was given. Name the situation to delete with -s NAME.\n");
  Outcome traced = runProgram({"--trace=0x80", "deletesit", "-f"}, "", {});
  EXPECT_EQ(traced.rc, 1);
  EXPECT_NE(traced.err.find("Sitname is not given"), std::string::npos) << traced.err;
  // Values the gateway would refuse without a word are refused here.
  EXPECT_EQ(runProgram({"-u", "abcdefghijklmnopq", "deletesit", "-s", "S1"}, "", {}).rc, 2);
  EXPECT_EQ(runProgram({"-u", "bob", "deletesit", "-s", "S1"}, "", {"XSP_PASSWORD=abcdefghijklmnopq"}).rc, 2);
  // A user id without a password (none set, no terminal to ask on) stops.
  Outcome noPassword = runProgram({"--gateway", responder.url(), "-u", "bob", "deletesit", "-s", "S1"}, "y\n", {});
  EXPECT_EQ(noPassword.rc, 2);
  EXPECT_NE(noPassword.err.find("qxcmd: no password for bob"), std::string::npos) << noPassword.err;
  // Below the range, not a number, one above the limit of 86400, and too large for a 64-bit
  // integer.
  for (const char* timeout : {"-1", "abc", "86401", "99999999999999999999"})
    EXPECT_EQ(runProgram({"--gateway", responder.url(), "--timeout", timeout, "deletesit", "-s", "S1"}, "", {}).rc, 2)
        << timeout;
  // Still five: neither the run without a password nor those with a bad timeout sent anything.
  EXPECT_EQ(responder.requests().size(), 5u);
  Outcome help = runProgram({"--help"}, "", {});
  EXPECT_EQ(help.rc, 0);
  EXPECT_NE(help.out.find("XSP_PASSWORD"), std::string::npos);
  Outcome version = runProgram({"--version"}, "", {});
  EXPECT_EQ(version.rc, 0);
  EXPECT_NE(version.out.find("qxcmd (xsp) "), std::string::npos);
  EXPECT_NE(version.out.find("libdeletesit.so: built "), std::string::npos) << version.out;
  EXPECT_EQ(runProgram({"--password", "x", "deletesit"}, "", {}).rc, 2);
  // Exit code 8 is for a command that could not be run, here because the module named by the
  // environment does not load; the wrong usage before and after it gives 2.
  EXPECT_EQ(runProgram({"deletesit", "-s", "S1"}, "", {"XSP_CMD_MODULE=/nonexistent.so"}).rc, 8);
  EXPECT_EQ(runProgram({}, "", {}).rc, 2);
}

}  // namespace
