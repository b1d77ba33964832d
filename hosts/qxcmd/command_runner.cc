/*
 * Loads a command library, has it register its command table, and calls one command repeatedly
 * until it sets done to 'Y'. CommandModule::load runs the library's entry and takes over the table
 * that plxRegisterModule left in the process-wide HostState, which also holds the streams and
 * catalog that messages use. runCommand alternates between command and gateway: it posts the
 * statement the command formed and passes the answer, shortened by responseForCommand if it
 * reports a failure, to the next call. The catalog has to be set in HostState before the run, or
 * messages show as bare identifiers.
 */
#include "hosts/qxcmd/command_runner.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>

#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "platform/parse_number.h"
#include "platform/status.h"

namespace qxcmd {

namespace {

// A command of this protocol needs a handful of calls; more means it is
// stuck.
constexpr int kMaxCalls = 64;

// The exit code when the exchange itself broke down (the command's own
// return codes are handed on unchanged).
constexpr int kHostFailed = kStatusFault;

// Must match letter for letter what HttpGatewayExchange::post puts before a non-2xx body, or HTTP
// errors would pass as plain answers.
const char kStatusPrefix[] = "HTTP status ";

struct Fault {
  bool present = false;
  std::string code, string, detail;
};

// The text search alone decides whether a fault is present. Parsing only fetches its texts and its
// result is not checked, so a damaged envelope still counts as a fault, with the fields that
// cannot be read left empty.
Fault faultOf(const std::string& answer) {
  Fault f;
  if (answer.find("SOAP-ENV:Fault") == std::string::npos) return f;
  f.present = true;
  size_t start = answer.find('<');
  if (start == std::string::npos) return f;
  XSP_XML doc;
  doc.parseMessage(answer.data() + start, answer.size() - start);
  char* text = nullptr;
  int length = 0;
  if (doc.getElementValue("faultcode", &text, &length, nullptr, XSP_XML_ANY_PARENT) == 0) f.code.assign(text, length);
  if (doc.getElementValue("faultstring", &text, &length, nullptr, XSP_XML_ANY_PARENT) == 0)
    f.string.assign(text, length);
  if (doc.getElementValue("detail", &text, &length, nullptr, XSP_XML_ANY_PARENT) == 0)
    f.detail.assign(text, length);
  return f;
}

std::string faultText(const Fault& f) {
  std::string out = f.string;
  if (!f.detail.empty()) out += " (" + f.detail + ")";
  return out.empty() ? "no fault text" : out;
}

// The HTTP status the exchange put ahead of a non-2xx answer (0 for none),
// and where the body begins.
int httpStatusOf(const std::string& answer, size_t* body) {
  *body = 0;
  // In "HTTP status 404\n<x/>" the prefix takes 12 characters, the digits end at the line break at
  // 15, and body becomes 16.
  if (answer.compare(0, sizeof kStatusPrefix - 1, kStatusPrefix) != 0) return 0;
  size_t end = answer.find('\n');
  std::string digits = answer.substr(sizeof kStatusPrefix - 1,
                                     end == std::string::npos ? std::string::npos : end - (sizeof kStatusPrefix - 1));
  int64_t status = 0;
  // Digits that cannot be read become 999, since 0 would mean that no error status was sent.
  if (XSP_ParseInteger(digits.c_str(), 0, 999, 0, &status) != 0) status = 999;
  *body = end == std::string::npos ? answer.size() : end + 1;
  return static_cast<int>(status);
}

}  // namespace

std::string responseForCommand(const std::string& answer) {
  size_t body = 0;
  int status = httpStatusOf(answer, &body);
  Fault fault = faultOf(answer.substr(body));
  if (status == 0 && !fault.present) return answer;
  std::string failure = "500 Request Failure";
  // Status 404 with fault code C and string S gives "500 Request Failure (HTTP status 404): C S".
  if (status != 0 && status != kHttpServerError) failure += " (HTTP status " + std::to_string(status) + ")";
  if (!fault.code.empty()) failure += ": " + fault.code;
  if (!fault.string.empty()) failure += (fault.code.empty() ? ": " : " ") + fault.string;
  return failure;
}

HostState& hostState() {
  static HostState state;
  return state;
}

void showMessage(const std::string& id, const std::vector<std::string>& inserts, const std::string& file) {
  HostState& host = hostState();
  const MessageText* m = host.catalog ? host.catalog->find(id, file) : nullptr;
  std::string text = host.catalog ? host.catalog->format(id, inserts, file) : id;
  FILE* to = (!id.empty() && id.back() == 'E') ? host.err : host.out;
  if (m && m->prompt) {
    fprintf(to, "%s ", text.c_str());
  } else {
    fprintf(to, "%s\n", text.c_str());
  }
  // A prompt has no line end, so without the flush it could stay in the stream's buffer while the
  // command waits for input.
  fflush(to);
}

CommandModule::~CommandModule() {
  if (handle_) dlclose(handle_);
}

bool CommandModule::load(const std::string& path, std::string* error) {
  // RTLD_NOW resolves the library's functions at once, so a host call that cannot be found fails
  // here with a message and not in the middle of a command.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    *error = why ? why : ("cannot load " + path);
    return false;
  }
  auto entry = reinterpret_cast<void (*)()>(dlsym(handle_, "mod1entd"));
  if (!entry) {
    *error = path + " has no module entry";
    return false;
  }
  HostState& host = hostState();
  // Cleared before the entry runs, so that a library which never calls plxRegisterModule is
  // noticed and does not inherit an earlier pointer.
  host.registered = nullptr;
  entry();
  module_ = host.registered;
  host.registered = nullptr;
  if (!module_ || module_->commandCount < 1 || module_->commandCount > 1024 || !module_->commands) {
    *error = path + " did not register any command";
    module_ = nullptr;
    return false;
  }
  return true;
}

MOD1_CommandFunction CommandModule::find(const std::string& command) const {
  if (!module_) return nullptr;
  for (int i = 0; i < module_->commandCount; ++i) {
    const MOD1_entryList& e = module_->commands[i];
    // The name sits in an array of fixed size and need not end in a zero byte, so the array's size
    // bounds the length.
    std::string name(e.name, strnlen(e.name, sizeof e.name));
    if (WSQL_CaseCompare(name.c_str(), command.c_str()) == 0) return e.function;
  }
  return nullptr;
}

std::vector<std::string> CommandModule::commands() const {
  std::vector<std::string> names;
  for (int i = 0; module_ && i < module_->commandCount; ++i)
    names.emplace_back(module_->commands[i].name, strnlen(module_->commands[i].name, sizeof module_->commands[i].name));
  return names;
}

const MOD1_BuildInfo* CommandModule::buildInfo() const {
  // Tests handle_ and not module_: the build identification does not depend on the commands having
  // been registered.
  if (!handle_) return nullptr;
  auto build = reinterpret_cast<void (*)(const MOD1_BuildInfo**)>(dlsym(handle_, "qxbld00"));
  const MOD1_BuildInfo* info = nullptr;
  if (build) build(&info);
  return info;
}

int runCommand(MOD1_CommandFunction command, const std::vector<std::string>& args, GatewayExchange& gateway,
               const Credentials& credentials) {
  HostState& host = hostState();
  // The argument vector stays alive and unchanged for the whole run: the
  // command keeps pointers into it.
  std::vector<std::string> storage(args);
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  std::unique_ptr<char[]> buffer(new char[DELETESIT_REQUEST_BUFFER_SIZE]);
  std::string answer;
  bool haveAnswer = false;
  char done = 'N';
  char wantResponse = 'N';
  int hostValue = 0;
  for (int call = 0; call < kMaxCalls; ++call) {
    // Emptied before each call, so that a command which forms no statement is not taken to repeat
    // its last one.
    buffer[0] = '\0';
    char* request = buffer.get();
    // The command can fill the buffer or point request elsewhere, so what it formed is read
    // through request. The response is null on the first call and after a failed post, which does
    // not end the run.
    int rc = command(argc, argv.data(), &request, haveAnswer ? &answer[0] : nullptr, 0, &hostValue, &done,
                     &wantResponse);
    if (done == 'Y') {
      if (request && *request) {
        std::string id;
        std::vector<std::string> inserts;
        if (host.catalog)
          host.catalog->split(request, &id, &inserts);
        else
          id = request;
        showMessage(id, inserts);
      }
      return rc;
    }
    if (!request || !*request) {
      fprintf(host.err, "qxcmd: the command formed no statement and did not finish\n");
      return kHostFailed;
    }
    std::string statement(request);
    std::string why;
    answer.clear();
    haveAnswer = gateway.post(sqlEnvelope(statement, credentials), &answer, &why);
    if (!haveAnswer) {
      fprintf(host.err, "qxcmd: no answer from the gateway: %s\n", why.c_str());
    } else {
      // Status and fault are read before answer is replaced below: the user is shown the fault's
      // detail, while the command gets only the shortened text.
      size_t body = 0;
      int status = httpStatusOf(answer, &body);
      Fault fault = faultOf(answer.substr(body));
      if (fault.present)
        fprintf(host.err, "qxcmd: the gateway reported a fault: %s\n", faultText(fault).c_str());
      else if (status != 0)
        fprintf(host.err, "qxcmd: the gateway answered HTTP status %d\n", status);
      answer = responseForCommand(answer);
    }
  }
  fprintf(host.err, "qxcmd: the command did not finish after %d calls\n", kMaxCalls);
  return kHostFailed;
}

}  // namespace qxcmd

// ---- The calls a command module makes into its host ---------------------

extern "C" {

// Whether the user may run the command. qxcmd itself grants it: the
// gateway checks the user id and password on every statement it runs.
__attribute__((visibility("default"))) unsigned char getUserAuthorization(void) {
  return qxcmd::hostState().authorized;
}

__attribute__((visibility("default"))) void displayMsg(const char* messageId, char** inserts,
                                                       const char* messageFile, int, int insertCount, int) {
  std::vector<std::string> values;
  // A null insert becomes an empty one and is not dropped, so that those after it keep their
  // numbers in the message text.
  for (int i = 0; inserts && i < insertCount; ++i) values.emplace_back(inserts[i] ? inserts[i] : "");
  qxcmd::showMessage(messageId ? messageId : "", values, messageFile ? messageFile : "");
}

__attribute__((visibility("default"))) void plxRegisterModule(const MOD1_ModuleData* module, int) {
  // Only the pointer is kept, and load moves it on to module_, so the table must stay in place as
  // long as the module is used.
  qxcmd::hostState().registered = module;
}

// The host's table of contents: nothing is listed in it.
__attribute__((visibility("default"))) char plxContentsHeader[16] = "qxcmd";
}
