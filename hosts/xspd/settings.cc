#include "hosts/xspd/settings.h"

#include <cstdlib>

#include "hosts/help/help_text.h"
#include "platform/parse_number.h"
#include "platform/setting_defaults.h"

namespace xspd {

namespace {

// A demo run keeps everything in ./xsp-demo unless told otherwise; its hub
// store then follows the rule of the hub store row.
constexpr char kDemoFileDirectory[] = "xsp-demo/html";

std::vector<Setting> MakeTable() {
  using S = Settings;
  const bool value = true, rule = false;
  return {
      {"--port", "N", "XSP_HTTP_PORT", std::to_string(xsp_defaults::kHttpPort), value,
       "listening port; 0 picks a free one", &S::port, nullptr},
      {"--address", "A", "XSP_HTTP_ADDRESS", xsp_defaults::kHttpAddress, value, "listening address or host name",
       &S::address, nullptr},
      {"--dir", "D", "XSP_DIRECTORY", xsp_defaults::kFileDirectory, value,
       "file directory with the pages and the hub list file; " + std::string(kDemoFileDirectory) + " with --demo",
       &S::fileDirectory, nullptr},
      {"--hub-store", "S", "XSP_HUB_STORE", "'hubs' beside the file directory", rule, "hub store directory",
       &S::hubStore, nullptr},
      {"--trace", "MASK", "XSP_TRACE", xsp_defaults::kTraceMaskText, value,
       "trace classes, hex or decimal; the default traces errors", &S::trace, nullptr},
      {"--demo", nullptr, nullptr, "", rule,
       "create, when absent, a demo hub store (hub HUB_DEMO) and a file directory serving it as alias HUB_DEMO "
       "under /soap, in ./xsp-demo unless --dir and --hub-store say otherwise; then serve them",
       nullptr, &S::demo},
      {"--local-hub", "RVN", nullptr, "", rule, "serve the local hub RVN of the hub store in START mode",
       &S::localHub, nullptr},
      {"--node", "NODE", nullptr, "the RVN name", rule, "the local hub's node name", &S::node, nullptr},
      {"--validate", "yes|no", "XSP_VALIDATE", "", rule, "the host's VALIDATE setting in START mode", &S::validate,
       nullptr},
      {"--help", nullptr, nullptr, "", rule, "show this text", nullptr, &S::help},
      {"--version", nullptr, nullptr, "", rule, "show the version", nullptr, &S::version},
      {nullptr, nullptr, "XSP_HUB_FILE", xsp_defaults::kHubFile, value, "the hub list file in the file directory",
       &S::hubFile, nullptr},
      {nullptr, nullptr, "QX_ATTRLIB", "ATTRLIB, else the shipped share/attr", rule, "attribute file directories",
       &S::attributeFiles, nullptr},
      {nullptr, nullptr, "XSP_SHARE_DIR", "share beside the program", rule, "the shipped pages and attribute files",
       &S::shareDirectory, nullptr},
      {nullptr, nullptr, "XSP_STOP_TIMEOUT", "30", value, "seconds a stop may take before xspd gives up, 1 to 86400",
       &S::stopTimeout, nullptr},
      {nullptr, nullptr, "XSP_XSPHUB", "xsphub beside the program", rule, "the hub tool --demo runs", &S::hubTool,
       nullptr},
  };
}

const char kHelpHead[] =
    "usage: xspd [options]\n"
    "\n"
    "Serves the web-services gateway over HTTP until SIGINT or SIGTERM.\n"
    "\n";
const char kHelpTail[] =
    "The gateway reads more settings of its own, among them XSP_DEFAULTFILE,\n"
    "XSP_MAX_BODY, XSP_TRACE_FILE and the other XSP_HTTP_ settings.\n"
    "Prints \"listening on http://ADDRESS:PORT/\" once it serves; exits 0 after a clean stop.\n";

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string FromEnvironment(const char* variable) {
  const char* v = variable ? getenv(variable) : nullptr;
  return v && *v ? v : "";
}

// Checks what can be checked of the command line alone.
bool CheckCommandLine(Settings* s, std::string* error) {
  if (!s->port.empty()) {
    int port = 0;
    if (!AllDigits(s->port) || XSP_ParseInt(s->port.c_str(), 0, 65535, &port) != 0) {
      *error = "--port takes a number from 0 to 65535, not " + s->port;
      return false;
    }
  }
  if (!s->validate.empty()) {
    std::string v;
    for (char c : s->validate) v += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (v != "YES" && v != "NO") {
      *error = "--validate takes yes or no";
      return false;
    }
    s->validate = v;
  }
  if (!s->node.empty() && s->localHub.empty()) {
    *error = "--node needs --local-hub";
    return false;
  }
  return true;
}

}  // namespace

const std::vector<Setting>& SettingTable() {
  static const std::vector<Setting> table = MakeTable();
  return table;
}

std::string HelpText() {
  xsp_help::Sections sections;
  for (const Setting& s : SettingTable()) sections.Add(s.option, s.argument, s.variable, s.meaning, s.byDefault);
  return kHelpHead + xsp_help::Format(sections.options) + "\nRead from the environment only:\n" +
         xsp_help::Format(sections.environment) + "\n" + kHelpTail;
}

bool ReadCommandLine(int argc, char** argv, Settings* settings, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") arg = "--help";
    std::string name = arg, value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const Setting* match = nullptr;
    for (const Setting& s : SettingTable())
      if (s.option && name == s.option && (s.text || !inlineValue)) match = &s;
    if (!match) {
      *error = "unknown option " + arg;
      return false;
    }
    if (match->flag) {
      settings->*match->flag = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      *error = name + " needs a value";
      return false;
    }
    settings->*match->text = value;
  }
  return CheckCommandLine(settings, error);
}

void ReadEnvironment(Settings* s) {
  if (s->fileDirectory.empty() && FromEnvironment("XSP_DIRECTORY").empty() && s->demo)
    s->fileDirectory = kDemoFileDirectory;
  for (const Setting& row : SettingTable()) {
    if (!row.text || !(s->*row.text).empty()) continue;
    s->*row.text = FromEnvironment(row.variable);
    if ((s->*row.text).empty() && row.defaultIsValue) s->*row.text = row.byDefault;
  }
  // The rules the table names.
  if (s->hubStore.empty()) s->hubStore = xsp_defaults::HubStoreBeside(s->fileDirectory);
  if (!s->localHub.empty() && s->node.empty()) s->node = s->localHub;
  s->legacyAttributeFiles = FromEnvironment("ATTRLIB");
}

void HandToGateway(const Settings& s) {
  for (const Setting& row : SettingTable())
    if (row.option && row.variable && !(s.*row.text).empty()) setenv(row.variable, (s.*row.text).c_str(), 1);
}

bool CheckPort(const Settings& s, unsigned* port, std::string* error) {
  int p = 0;
  if (XSP_ParseInt(s.port.c_str(), 0, 65535, &p) != 0) {
    *error = "XSP_HTTP_PORT is not a port: " + s.port;
    return false;
  }
  *port = unsigned(p);
  return true;
}

bool CheckStopTimeout(const Settings& s, int* seconds, std::string* error) {
  if (XSP_ParseInt(s.stopTimeout.c_str(), 1, 86400, seconds) == 0) return true;
  *error = "XSP_STOP_TIMEOUT is not a number of seconds from 1 to 86400: " + s.stopTimeout;
  return false;
}

}  // namespace xspd
