// Drives the deletesit command through the real shared library, the way
// the command-line host does, with scripted responses, authorisation and
// keyboard answers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command/command_host.h"
#include "tests/support/temp_dir.h"

// ---- The scripted host ----------------------------------------------------

struct ShownMessage {
  // Texts are copied, since getUserVal frees its insert before it returns.
  std::string id;
  std::vector<std::string> inserts;  // null array: none, and nullInserts set
  // Tells a null array from one with no entries; both leave the vector empty.
  bool nullInserts;
  std::string file;
  int flag, count, reserved;
};

static unsigned char gAuthorized = 1;
// Set per scenario to let the answer change between calls: with {1} here and gAuthorized 0, the
// first call gets 1 and later ones 0.
static std::vector<unsigned char> gAuthorizationScript;  // per call, then gAuthorized
static size_t gAuthorizationCalls = 0;
static std::vector<ShownMessage> gShown;
static const MOD1_ModuleData* gRegistered = nullptr;
static int gRegisterFlags = -1;

extern "C" {
// The loaded library binds its host calls to these C-linkage definitions, so the test program has
// to export them to it.
unsigned char getUserAuthorization(void) {
  // The counter also runs on past the end of the script, so a test can check how often the command
  // asked.
  size_t i = gAuthorizationCalls++;
  return i < gAuthorizationScript.size() ? gAuthorizationScript[i] : gAuthorized;
}
void displayMsg(const char* id, char** inserts, const char* file, int flag, int count, int reserved) {
  ShownMessage m{id ? id : "", {}, inserts == nullptr, file ? file : "", flag, count, reserved};
  for (int i = 0; inserts && i < count; ++i) m.inserts.push_back(inserts[i]);
  gShown.push_back(m);
}
void plxRegisterModule(const MOD1_ModuleData* module, int flags) {
  gRegistered = module;
  gRegisterFlags = flags;
}
// A real definition for the module's weak reference, which would otherwise be null.
char plxContentsHeader[8] = "TOC";
}

namespace {

std::string libraryPath() {
  char exe[4096];
  // readlink writes no terminator, so one byte is held back for the zero added below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));           // build/tests
  // Two components are cut off in all: /x/build/tests/prog becomes /x/build, then the library's
  // place is appended.
  return dir.substr(0, dir.rfind('/')) + "/lib/libdeletesit.so";
}

// One freshly loaded module: the run state lives for the life of a loaded
// module, so every scenario loads its own copy of the library.
class Module {
 public:
  // The loader hands back an already loaded library when it is asked for the same file again,
  // statics included. A copy in its own directory is a different file, so the flags start from
  // their initial values.
  Module() {
    EXPECT_FALSE(dir_.path().empty());
    copy_ = dir_.File("libdeletesit.so");
    std::ifstream in(libraryPath(), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing " << libraryPath();
    std::ofstream out(copy_, std::ios::binary);
    out << in.rdbuf();
    // Closing flushes the stream; without it dlopen could meet a file whose last bytes are still
    // in the buffer.
    out.close();
    // RTLD_NOW makes an unresolved host function fail here rather than in the middle of a
    // scenario, and RTLD_LOCAL keeps one copy's symbols from serving another.
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    // A constructor cannot use the ASSERT macros, so after a failed load the function pointers
    // simply stay null.
    if (!handle_) return;
    command = reinterpret_cast<MOD1_CommandFunction>(dlsym(handle_, "deletesit"));
    entry = reinterpret_cast<void (*)()>(dlsym(handle_, "mod1entd"));
    build = reinterpret_cast<void (*)(const MOD1_BuildInfo**)>(dlsym(handle_, "qxbld00"));
    selectResponse = reinterpret_cast<int (*)(const char*, int*)>(dlsym(handle_, "processSelectResp"));
    deleteResponse = reinterpret_cast<int (*)(const char*)>(dlsym(handle_, "processDeleteResp"));
    userValue = reinterpret_cast<char (*)(const char*)>(dlsym(handle_, "getUserVal"));
  }
  ~Module() {
    // After this the function pointers and gRegistered point into unloaded memory, so a Module
    // must outlive every use of them.
    if (handle_) dlclose(handle_);
  }
  // Searches the library and what it depends on, not the test program, so null means the name is
  // not exported there.
  void* symbol(const char* name) { return handle_ ? dlsym(handle_, name) : nullptr; }

  MOD1_CommandFunction command = nullptr;
  void (*entry)() = nullptr;
  void (*build)(const MOD1_BuildInfo**) = nullptr;
  int (*selectResponse)(const char*, int*) = nullptr;
  int (*deleteResponse)(const char*) = nullptr;
  char (*userValue)(const char*) = nullptr;

 private:
  xsp_test::TempDir dir_{"deletesit"};
  std::string copy_;
  void* handle_ = nullptr;
};

// What one call of the command left behind.
struct Call {
  int rc;
  // Separates a declined run, where the command nulls the request pointer, from a request with
  // empty text.
  bool requestNull;
  std::string request;
  char done;
  char want;
  int hostValue;
};

// Keyboard answers for getUserVal; an empty script is end of input.
class Keyboard {
 public:
  // The library's scanf reads the same C stdin as this program, so reopening stdin on a file feeds
  // getUserVal. The object has to exist before the call that prompts.
  explicit Keyboard(const std::string& typed) {
    const std::string path = dir_.File("stdin");
    std::ofstream out(path, std::ios::binary);
    out << typed;
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }
  // Later reads then meet the end of input at once instead of waiting at a terminal.
  ~Keyboard() { EXPECT_NE(freopen("/dev/null", "r", stdin), nullptr); }

 private:
  xsp_test::TempDir dir_{"deletesit-stdin"};
};

// The host's side of a run: the same argument vector each call, a buffer of
// the documented size, and each call's response.
class HostRun {
 public:
  // The module keeps a pointer to the name inside these strings from the first call on, so a
  // HostRun must live until the last call that uses that name.
  HostRun(Module& m, std::vector<std::string> args) : module_(m), args_(std::move(args)) {
    buffer_.reset(new char[DELETESIT_REQUEST_BUFFER_SIZE]);
    // Two leading words are needed because the command starts looking for options at index 2.
    argv_.push_back(const_cast<char*>("qxcmd"));
    argv_.push_back(const_cast<char*>("deletesit"));
    for (std::string& a : args_) argv_.push_back(&a[0]);
    argv_.push_back(nullptr);
  }
  Call call(const char* response) {
    // The command may null the pointer it is given, so it gets a local one and buffer_ remains
    // usable for the next call.
    char* request = buffer_.get();
    // This also wipes the previous call's terminator, so the text read back below must have been
    // written by this call.
    memset(request, 'Z', DELETESIT_REQUEST_BUFFER_SIZE);
    Call c{};
    // The starting values are ones the command itself does not store: it sets done to Y, want to Y
    // or N, and the host value to 0. An untouched output therefore stays recognisable.
    c.done = 'N';
    c.want = '?';
    c.hostValue = 99;
    // The size less one leaves the closing nullptr out of argc.
    c.rc = module_.command(static_cast<int>(argv_.size() - 1), argv_.data(), &request,
                           const_cast<char*>(response), 0, &c.hostValue, &c.done, &c.want);
    c.requestNull = request == nullptr;
    if (request) c.request = request;
    return c;
  }

 private:
  Module& module_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::unique_ptr<char[]> buffer_;
};

// The success marker makes processSelectResp parse the document, and the ROW element makes it
// report that the situation exists.
const char* kFound =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"> <SOAP-ENV:Body>"
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp:check\" xmlns=\"urn:xsp:attributes\">"
    "<TABLE name=\"Q9SRV.TSITDESC\"><OBJECT>Situations</OBJECT><DATA><ROW><SITNAME>S1</SITNAME></ROW>"
    "</DATA></TABLE></SOAP-CHK:Success></SOAP-ENV:Body></SOAP-ENV:Envelope>";
// Has the marker and parses, but without a ROW: the reader returns 0 with exists 0.
const char* kNoRows =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"> <SOAP-ENV:Body>"
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp:check\"><TABLE name=\"Q9SRV.TSITDESC\">"
    "<OBJECT>Situations</OBJECT><DATA></DATA></TABLE></SOAP-CHK:Success></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";
// The marker alone is enough for processDeleteResp, which does not parse.
const char* kDeleted =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"> <SOAP-ENV:Body>"
    "<SOAP-CHK:Success xmlns:SOAP-CHK = \"urn:xsp:check\"></SOAP-CHK:Success></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// The expected statements are spelled out here rather than taken from the command, so any change
// to its text fails a test. The argument is the finished SQL literal, quotes included: 'S1', not
// S1.
std::string selectFor(const std::string& literal) {
  return "SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME=" + literal;
}
std::string objectLinkFor(const std::string& literal) {
  return "DELETE FROM Q9SRV.TOBJCOBJ WHERE OBJNAME = " + literal + " AND OBJCLASS LIKE '5140'";
}
// Its fixed part, 145 characters, is the longest of the four statements and so decides how long a
// name may be.
std::string accessListFor(const std::string& literal) {
  return "DELETE FROM Q9SRV.TOBJACCL WHERE SYSTEM.PARMA('QIBUSER','&QIBUSER',10) AND "
         "SYSTEM.PARMA('QIBCLASSID', '5535', 4) AND OBJCLASS='5140' AND OBJNAME=" +
         literal;
}
std::string descriptionFor(const std::string& literal) {
  return "DELETE FROM Q9SRV.TSITDESC WHERE SYSTEM.PARMA('QIBUSER','&QIBUSER',10) AND "
         "SYSTEM.PARMA('QIBCLASSID', '5140', 4) AND SITNAME=" +
         literal;
}

class DeleteSituation : public ::testing::Test {
 protected:
  // These globals belong to the test program and survive from one test to the next. The module's
  // own state is not reset here; a new Module does that.
  void SetUp() override {
    gAuthorized = 1;
    gAuthorizationScript.clear();
    gAuthorizationCalls = 0;
    gShown.clear();
    gRegistered = nullptr;
    gRegisterFlags = -1;
  }
  void expectPrompt(const ShownMessage& m, const std::string& shownName) {
    EXPECT_EQ(m.id, "004I");
    EXPECT_EQ(m.file, "clxdeletesitErr.xml");
    EXPECT_EQ(m.inserts, std::vector<std::string>{shownName});
    EXPECT_EQ(m.flag, 1);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(m.reserved, 0);
  }
  void expectRetry(const ShownMessage& m) {
    EXPECT_EQ(m.id, "020I");
    EXPECT_EQ(m.file, "clxeditsitErr.xml");
    EXPECT_TRUE(m.nullInserts);
    EXPECT_EQ(m.flag, 1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.reserved, 0);
  }
  // Calls 3 to 5 of a run whose object-link delete was formed.
  void expectDeletesAndSuccess(HostRun& run, const std::string& literal, const std::string& name) {
    // The two calls that form deletes do not look at the response, so null and arbitrary text must
    // both pass.
    Call c3 = run.call(nullptr);
    EXPECT_EQ(c3.request, accessListFor(literal));
    EXPECT_EQ(c3.want, 'N');
    EXPECT_EQ(c3.rc, 0);
    EXPECT_NE(c3.done, 'Y');
    Call c4 = run.call("ignored");
    EXPECT_EQ(c4.request, descriptionFor(literal));
    // A response is wanted again here because the final state judges the run by the outcome of
    // this last delete.
    EXPECT_EQ(c4.want, 'Y');
    EXPECT_EQ(c4.rc, 0);
    EXPECT_NE(c4.done, 'Y');
    Call c5 = run.call(kDeleted);
    EXPECT_EQ(c5.request, "005I@S@2@" + name + "@HP");
    EXPECT_EQ(c5.done, 'Y');
    EXPECT_EQ(c5.rc, 0);
    EXPECT_EQ(c5.want, '?') << "the final state leaves the want-response flag alone";
  }
};

TEST_F(DeleteSituation, ExistsAndConfirmed) {
  Module m;
  ASSERT_NE(m.command, nullptr);
  Keyboard keys("y\n");
  HostRun run(m, {"-s", "S1"});
  Call c1 = run.call(nullptr);
  EXPECT_EQ(c1.rc, 0);
  EXPECT_EQ(c1.request, selectFor("'S1'"));
  EXPECT_EQ(c1.want, 'Y');
  EXPECT_NE(c1.done, 'Y');
  // The first state leaves the host value alone; the second one sets it to 0.
  EXPECT_EQ(c1.hostValue, 99);
  EXPECT_TRUE(gShown.empty());

  Call c2 = run.call(kFound);
  ASSERT_EQ(gShown.size(), 1u);
  expectPrompt(gShown[0], "S1");
  EXPECT_EQ(c2.request, objectLinkFor("'S1'"));
  EXPECT_EQ(c2.want, 'N');
  EXPECT_EQ(c2.hostValue, 0);
  EXPECT_EQ(c2.rc, 0);
  EXPECT_NE(c2.done, 'Y');
  expectDeletesAndSuccess(run, "'S1'", "S1");
  EXPECT_EQ(gShown.size(), 1u);
  // After the run every further call is a call of the final state.
  Call c6 = run.call(kDeleted);
  // No flag is set any more, so the response is simply read again and the same message written.
  EXPECT_EQ(c6.request, "005I@S@2@S1@HP");
  EXPECT_EQ(c6.done, 'Y');
}

TEST_F(DeleteSituation, DeclinedAfterAnInvalidAnswerOrAtEndOfInput) {
  struct Case {
    const char* typed;
    int retries;
  } cases[] = {
      {"n\n", 0},
      {"N\n", 0},
      {"yes\nn\n", 1},          // a whole word must be y or n
      {"Y2 n\nno\nn\n", 2},     // the rest of a line is dropped
      {"yyyyyyyyyyyyyyyyyyyyyyyyyy\nn\n", 1},
      {"", 0},                  // end of input declines
      {"maybe\n", 1},           // ... also after an invalid answer
      {"maybe", 1},
  };
  // In the second Y2 case the word Y2 is refused and the n behind it dropped with its line, then
  // no is refused, giving 2 retries. The long run of y is read up to 15 characters and the
  // remainder dropped, so it costs one retry, not another for the remainder.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // SetUp runs once per test, not per pass of this loop, so what was shown must be cleared by
    // hand.
    gShown.clear();
    Module m;
    Keyboard keys(k.typed);
    HostRun run(m, {"-s", "S1"});
    run.call(nullptr);
    Call c2 = run.call(kFound);
    // A refusal is not an error: the host gets no text at all, and the return code is 0.
    EXPECT_TRUE(c2.requestNull);
    EXPECT_EQ(c2.done, 'Y');
    EXPECT_EQ(c2.rc, 0);
    EXPECT_EQ(c2.want, '?');
    EXPECT_EQ(c2.hostValue, 0);
    // One prompt plus the retries. It must be an ASSERT, because the lines below index into the
    // list.
    ASSERT_EQ(gShown.size(), 1u + k.retries);
    expectPrompt(gShown[0], "S1");
    for (int i = 1; i <= k.retries; ++i) expectRetry(gShown[i]);
  }
  // A confirmation after a retry goes on with the deletes.
  gShown.clear();
  Module m;
  Keyboard keys("ja\nY\n");
  HostRun run(m, {"-s", "S1"});
  run.call(nullptr);
  Call c2 = run.call(kFound);
  EXPECT_EQ(c2.request, objectLinkFor("'S1'"));
  ASSERT_EQ(gShown.size(), 2u);
  expectRetry(gShown[1]);
}

TEST_F(DeleteSituation, NotFoundUnreadableAndFailedExistenceResponses) {
  struct Case {
    const char* response;
    const char* message;
    int rc;
  } cases[] = {
      {kNoRows, "003E@S@2@S1@HP", 9},
      {"<SOAP-CHK:Success><ROW>", "003E@S@2@S1@HP", 9},  // marker, but not a whole document
      {"<fault>no marker, no status</fault>", "003E@S@2@S1@HP", 9},
      {"HTTP/1.1 500 Internal Server Error", "014E@C", 4},
      {"<SOAP-ENV:Fault>Request Failure 500</SOAP-ENV:Fault>", "014E@C", 4},
      {nullptr, "014E@C", 4},
  };
  // Three routes lead to 003E: a parsed document without rows, a marked text that does not parse,
  // and a text with neither marker nor 500, where exists keeps its initial 0. A 500 without the
  // marker, or no response, gives 014E instead.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.response ? k.response : "(null)");
    Module m;
    HostRun run(m, {"-s", "S1"});
    run.call(nullptr);
    Call c2 = run.call(k.response);
    EXPECT_EQ(c2.request, k.message);
    EXPECT_EQ(c2.rc, k.rc);
    EXPECT_EQ(c2.done, 'Y');
    EXPECT_EQ(c2.want, '?');
    EXPECT_EQ(c2.hostValue, 0);
    EXPECT_TRUE(gShown.empty()) << "nobody is asked about a situation not found";
  }
}

TEST_F(DeleteSituation, ForcedWithoutPromptInEitherOrderAndAnyCase) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{"-s", "S1", "--force"}, "S1"},
      {{"-F", "-s", "S1"}, "S1"},
      {{"--FORCE", "--Situation", "Mixed_Case"}, "Mixed_Case"},
      {{"-f", "-S", "old", "extra", "-s", "S2"}, "S2"},  // a later -s replaces the name
  };
  // Words that are no option, such as extra, are skipped, and the force option works before or
  // after the name.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gShown.clear();
    Module m;
    // Should a prompt appear after all, the end of input declines it, so the test fails instead of
    // hanging.
    Keyboard keys("");
    HostRun run(m, k.args);
    Call c1 = run.call(nullptr);
    std::string literal = std::string("'") + k.name + "'";
    EXPECT_EQ(c1.request, selectFor(literal));
    Call c2 = run.call(kFound);
    EXPECT_EQ(c2.request, objectLinkFor(literal));
    EXPECT_EQ(c2.want, 'N');
    EXPECT_TRUE(gShown.empty());
    expectDeletesAndSuccess(run, literal, k.name);
  }
  // Case-insensitive options, and a name that keeps its case, with prompt.
  for (auto args : {std::vector<std::string>{"--SITUATION", "S1"}, std::vector<std::string>{"-S", "S1"}}) {
    // These runs are not forced, so they need a typed confirmation, and they stop once the first
    // delete is formed.
    gShown.clear();
    Module m;
    Keyboard keys("y\n");
    HostRun run(m, args);
    EXPECT_EQ(run.call(nullptr).request, selectFor("'S1'"));
    EXPECT_EQ(run.call(kFound).request, objectLinkFor("'S1'"));
    ASSERT_EQ(gShown.size(), 1u);
  }
}

TEST_F(DeleteSituation, NoUsableNameOrNoAuthorization) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"-f"}}, {{"-s"}}, {{"-s", "-f"}}, {{"-s", "--FORCE"}}, {{}}, {{"S1"}},
      {{"-s", "S1", "-s", "-f"}},
  };
  // A -s at the end has no word to take. A force option after -s is used up as its value and
  // clears the name, which is why the last case loses S1 again. A bare S1 without -s is ignored.
  for (const Case& k : cases) {
    Module m;
    HostRun run(m, k.args);
    Call c1 = run.call(nullptr);
    EXPECT_EQ(c1.request, "001E@S");
    EXPECT_EQ(c1.rc, 1);
    EXPECT_EQ(c1.done, 'Y');
    EXPECT_EQ(c1.want, '?');
  }
  {
    // An empty name is taken: the existence query asks for ''.
    Module m;
    HostRun run(m, {"-s", ""});
    Call c1 = run.call(nullptr);
    EXPECT_EQ(c1.request, selectFor("''"));
    EXPECT_EQ(c1.rc, 0);
    EXPECT_EQ(c1.want, 'Y');
    // The empty name still takes its place among the inserts, hence the two @ in a row.
    EXPECT_EQ(run.call(kNoRows).request, "003E@S@2@@HP");
  }
  {
    // "-s -f" does not set the force option: the state stays the first
    // one, and a later run in the same module still asks.
    gShown.clear();
    Module m;
    Keyboard keys("n\n");
    // A failed first state leaves formSELECTreq at 1, so the next call parses its arguments from
    // the start.
    HostRun first(m, {"-s", "-f"});
    EXPECT_EQ(first.call(nullptr).request, "001E@S");
    HostRun second(m, {"-s", "S1"});
    EXPECT_EQ(second.call(nullptr).request, selectFor("'S1'"));
    Call c2 = second.call(kFound);
    EXPECT_TRUE(c2.requestNull);
    // The prompt proves that bForce stayed 0; had it been set, the delete would have been formed
    // unasked.
    ASSERT_EQ(gShown.size(), 1u);
  }
  {
    // Must be set before the first call of the command, which is when the answer is taken; loading
    // the module does not ask.
    gAuthorized = 0;
    Module m;
    HostRun run(m, {"-s", "S1"});
    Call c1 = run.call(nullptr);
    EXPECT_EQ(c1.request, "002E@S");
    EXPECT_EQ(c1.rc, 2);
    EXPECT_EQ(c1.done, 'Y');
    // Only the first call's answer counts, also when it changes later.
    gAuthorized = 1;
    EXPECT_EQ(run.call(nullptr).request, "002E@S");
  }
  {
    // The reverse case: allowed on the first call and refused from the second on, and the run
    // still goes ahead.
    gAuthorizationScript = {1};
    gAuthorizationCalls = 0;
    gAuthorized = 0;
    Module m;
    Keyboard keys("y\n");
    HostRun run(m, {"-s", "S1"});
    EXPECT_EQ(run.call(nullptr).request, selectFor("'S1'"));
    EXPECT_EQ(run.call(kFound).request, objectLinkFor("'S1'"));
    EXPECT_EQ(gAuthorizationCalls, 2u) << "asked on every call";
  }
}

TEST_F(DeleteSituation, QuotesInTheNameAreDoubledInEveryStatement) {
  Module m;
  Keyboard keys("y\n");
  HostRun run(m, {"-s", "O'Brien's"});
  // Each of the two quotes is doubled and a pair put around the name, so 9 characters become 13.
  // The prompt and the closing message carry the name as typed.
  const std::string literal = "'O''Brien''s'";
  EXPECT_EQ(run.call(nullptr).request, selectFor(literal));
  EXPECT_EQ(run.call(kFound).request, objectLinkFor(literal));
  ASSERT_EQ(gShown.size(), 1u);
  expectPrompt(gShown[0], "O'Brien's");
  expectDeletesAndSuccess(run, literal, "O'Brien's");
}

TEST_F(DeleteSituation, FinalStateReadsTheDescriptionDeleteResponse) {
  struct Case {
    const char* response;
    const char* message;
    int rc;
  } cases[] = {
      {kDeleted, "005I@S@2@S1@HP", 0},
      {"Request Failure 500", "014E@C", 4},
      {"Request Failure 500 SQL code -79", "005I@S@2@S1@HP", 0},  // 79 counts as done
      {"Request Failure", "005I@S@2@S1@HP", 0},
      {"500 without the failure text", "005I@S@2@S1@HP", 0},
      {"<SOAP-CHK:Success/> Request Failure 500", "005I@S@2@S1@HP", 0},
      {nullptr, "014E@C", 4},
  };
  // A delete fails when the text lacks the marker, contains both Request Failure and 500, and has
  // no 79. Each case but the plain failure and the null breaks one or more of these conditions.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.response ? k.response : "(null)");
    Module m;
    // Forcing the run removes the prompt, so no keyboard is needed. The four calls below bring the
    // module to its final state, which reads the response under test.
    HostRun run(m, {"-s", "S1", "-f"});
    run.call(nullptr);
    run.call(kFound);
    run.call(nullptr);
    run.call(nullptr);
    Call c5 = run.call(k.response);
    EXPECT_EQ(c5.request, k.message);
    EXPECT_EQ(c5.rc, k.rc);
    EXPECT_EQ(c5.done, 'Y');
  }
}

TEST_F(DeleteSituation, LongNamesNeverOverrunAndArePromptedCut) {
  {
    // 100 characters: statements carry the whole name, the prompt its
    // first 60 characters and "...".
    std::string name(40, 'a');
    // Two different letters make the cut visible: the prompt must show the 40 a and the first 20
    // b, so its end cannot be mistaken for its start.
    name += std::string(60, 'b');
    Module m;
    Keyboard keys("y\n");
    HostRun run(m, {"-s", name});
    EXPECT_EQ(run.call(nullptr).request, selectFor("'" + name + "'"));
    run.call(kFound);
    ASSERT_EQ(gShown.size(), 1u);
    expectPrompt(gShown[0], name.substr(0, 60) + "...");
    expectDeletesAndSuccess(run, "'" + name + "'", name);
  }
  // These lengths straddle the insert's limit: 63 characters and the terminator just fit, while 64
  // are cut to 60 plus three dots, again 63.
  for (size_t length : {62u, 63u, 64u}) {
    gShown.clear();
    std::string name(length, 'n');
    Module m;
    Keyboard keys("n\n");
    HostRun run(m, {"-s", name});
    run.call(nullptr);
    run.call(kFound);
    ASSERT_EQ(gShown.size(), 1u);
    expectPrompt(gShown[0], length < 64 ? name : name.substr(0, 60) + "...");
  }
  // The longest name whose statements fit the request buffer, and one more.
  const size_t longest = DELETESIT_REQUEST_BUFFER_SIZE - 145 - 2 - 1;
  {
    Module m;
    HostRun run(m, {"-s", std::string(longest, 'x'), "-f"});
    // The existence query has 49 fixed characters, plus the name and its two quotes.
    EXPECT_EQ(run.call(nullptr).request.size(), 49 + longest + 2);
    run.call(kFound);
    Call c3 = run.call(nullptr);
    // The longest statement fills the buffer to the last byte, the terminator included; a writer
    // that cut it short would give a smaller size.
    EXPECT_EQ(c3.request.size(), static_cast<size_t>(DELETESIT_REQUEST_BUFFER_SIZE - 1));
  }
  // The second name has about half the permitted bytes but consists of quotes. Each counts twice,
  // so longest / 2 + 1 of them come to one or two more than the limit.
  for (const std::string& name : {std::string(longest + 1, 'x'), std::string(longest / 2 + 1, '\''),
                                  std::string(100000, 'x')}) {
    Module m;
    HostRun run(m, {"-s", name});
    Call c1 = run.call(nullptr);
    EXPECT_EQ(c1.request, "006E@S@" + std::to_string(longest)) << "its own message, not 001E";
    // The code is the same as for a missing name, so the host can tell the two apart by the
    // message alone.
    EXPECT_EQ(c1.rc, 1);
    EXPECT_EQ(c1.done, 'Y');
  }
}

TEST_F(DeleteSituation, RegistrationAndBuildRecords) {
  Module m;
  ASSERT_NE(m.entry, nullptr);
  m.entry();
  ASSERT_NE(gRegistered, nullptr);
  EXPECT_EQ(gRegisterFlags, 0);
  // Reading raw bytes instead of fields pins the layout the record must have: 256 bytes of name,
  // an 8-byte table pointer, then two 4-byte integers at 264 and 268. Reordering the struct's
  // fields would fail here.
  const unsigned char* record = reinterpret_cast<const unsigned char*>(gRegistered);
  EXPECT_STREQ(reinterpret_cast<const char*>(record), "deletesit");
  for (size_t i = strlen("deletesit"); i < 256; ++i) ASSERT_EQ(record[i], 0) << "padding at " << i;
  const MOD1_entryList* table;
  memcpy(&table, record + 256, 8);
  int32_t count, zero;
  memcpy(&count, record + 264, 4);
  memcpy(&zero, record + 268, 4);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(zero, 0);
  // A table entry is checked the same way: 40 bytes of zero-padded name, then the function
  // pointer.
  const unsigned char* entry = reinterpret_cast<const unsigned char*>(table);
  EXPECT_STREQ(reinterpret_cast<const char*>(entry), "deletesit");
  for (size_t i = strlen("deletesit"); i < 40; ++i) ASSERT_EQ(entry[i], 0);
  void* function;
  memcpy(&function, entry + 40, 8);
  // The registered function and the exported one must be the same, whichever way the host reaches
  // the command.
  EXPECT_EQ(function, m.symbol("deletesit"));

  const MOD1_BuildInfo* info = nullptr;
  m.build(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->infoCount, 18);
  EXPECT_EQ(info->commentCount, 8);
  for (int i = 0; i < 18; ++i) EXPECT_NE(info->info[i], nullptr) << i;
  // The counts leave out the closing null, so it is found at the index equal to the count.
  EXPECT_EQ(info->info[18], nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_NE(info->comments[i], nullptr) << i;
  EXPECT_EQ(info->comments[8], nullptr);
  EXPECT_EQ(strlen(info->info[0]), 8u) << "build date";
  EXPECT_EQ(strlen(info->info[1]), 6u) << "build time";
  EXPECT_STREQ(info->info[3], "");
  EXPECT_STREQ(info->info[4], "deletesit");
  EXPECT_STREQ(info->info[5], "deletesit");
  EXPECT_STREQ(info->info[6], "");
  // Both entries come from the same platform code.
  EXPECT_STREQ(info->info[12], info->info[13]);
  EXPECT_EQ(strlen(info->info[14]), 2u) << "two-digit level";

  // Only the module's entry points are visible.
  for (const char* name : {"deletesit", "mod1entd", "qxbld00", "getUserVal", "processSelectResp",
                           "processDeleteResp"})
    EXPECT_NE(m.symbol(name), nullptr) << name;
  // Looks for helpers, internal data and a state flag that must stay hidden.
  for (const char* name : {"WSQL_CaseCompare", "TRC1_Printf", "xmlElementDestructor", "MOD1_ContentsHeader",
                           "formSELECTreq"})
    EXPECT_EQ(m.symbol(name), nullptr) << name;
}

TEST_F(DeleteSituation, ResponseReadersOnTheirOwn) {
  Module m;
  // The 7 is neither of the values the reader stores, so an untouched result can be told from a 0
  // or a 1.
  int exists = 7;
  EXPECT_EQ(m.selectResponse("500 and no marker", &exists), 4);
  EXPECT_EQ(exists, 7) << "untouched without the marker";
  // Success is returned here although nothing was read, so a caller must set exists beforehand, as
  // the second state does with 0.
  EXPECT_EQ(m.selectResponse("nothing at all", &exists), 0);
  EXPECT_EQ(exists, 7);
  EXPECT_EQ(m.selectResponse(kFound, &exists), 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(m.selectResponse(kNoRows, &exists), 0);
  EXPECT_EQ(exists, 0);
  // The marker is present, so the text goes to the parser, and a document it does not accept gives
  // 9 rather than 4.
  EXPECT_EQ(m.selectResponse("<!DOCTYPE x><x>SOAP-CHK:Success</x>", &exists), 9);
  EXPECT_EQ(m.deleteResponse("Request Failure 500"), 4);
  // The codes are looked for as plain substrings: 1500 contains 500 and counts as a failure, while
  // 5790 contains no 500 and does not.
  EXPECT_EQ(m.deleteResponse("Request Failure 1500"), 4);
  EXPECT_EQ(m.deleteResponse("Request Failure 5790"), 0);
}

}  // namespace
