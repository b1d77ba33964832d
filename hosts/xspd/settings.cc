#include "hosts/xspd/settings.h"

#include <getopt.h>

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
      {"--hub-store", "S", "XSP_HUB_STORE", "'hubs' beside the file directory", rule,
       "hub store directory, or a PostgreSQL store (postgresql://user:password@host:port/database)",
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
      {"--tls-cert", "FILE", "XSP_TLS_CERT", "", rule,
       "PEM certificate chain: the socket speaks TLS 1.2 and 1.3 (with --tls-key); SIGHUP reads it again",
       &S::tlsCertificate, nullptr},
      {"--tls-key", "FILE", "XSP_TLS_KEY", "", rule, "PEM private key of the certificate", &S::tlsKey, nullptr},
      {nullptr, nullptr, "XSP_HTTP_PLAIN", "no", rule,
       "yes: plain HTTP beside TLS on an address other than loopback (on loopback it always is)", &S::httpPlain,
       nullptr},
      {nullptr, nullptr, "XSP_METRICS", "on", rule, "off: nothing counted, /_xsp/metrics not served", &S::metrics,
       nullptr},
      {nullptr, nullptr, "XSP_READY_DEADLINE_MS", "2000", rule,
       "milliseconds every hub has to answer the query of /_xsp/ready, 10 to 60000", &S::readyDeadline, nullptr},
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
      {nullptr, nullptr, "XSP_MALLOC_ARENAS", "one per core", rule,
       "heap arenas the process keeps, 1 to 1024; fewer hold less memory after a burst of threads", &S::mallocArenas,
       nullptr},
      {nullptr, nullptr, "XSP_XSPHUB", "xsphub beside the program", rule, "the hub tool --demo runs", &S::hubTool,
       nullptr},
      {nullptr, nullptr, "XSP_TRACE_FILE", "standard error", rule, "file the trace lines are appended to", nullptr,
       nullptr},
      {nullptr, nullptr, "XSP_ACCESS_LOG", "none", rule,
       "file the access log is appended to, one JSON line per request; - for standard error", nullptr, nullptr},
      {nullptr, nullptr, "XSP_ACCESS_LOG_SAMPLE", "1", rule,
       "write one in N of the reads that succeed; changes, QX_SQL and failures are always written", nullptr,
       nullptr},
  };
}

const char kHelpHead[] =
    "usage: xspd [options]\n"
    "\n"
    "Serves the web-services gateway over HTTP until SIGINT or SIGTERM.\n"
    "SIGHUP opens the trace file and the access log again (for log rotation)\n"
    "and re-reads nothing else; SIGUSR1 and SIGUSR2 are ignored.\n"
    "\n";
const char kHelpTail[] =
    "The gateway reads more settings of its own, among them XSP_DEFAULTFILE,\n"
    "XSP_REQUEST_EXPIRY, XSP_MAX_BODY and the other XSP_HTTP_ settings; a value\n"
    "out of range stops xspd before it serves, with the setting named.\n"
    "Prints \"listening on http://ADDRESS:PORT/\" (https with TLS) once it serves,\n"
    "and with NOTIFY_SOCKET set tells the service manager READY=1 then and\n"
    "STOPPING=1 at the stop. SIGHUP reads the TLS certificate and key again.\n"
    "Exits 0 after a clean stop, 1 when it could not start or stop cleanly, 2 when\n"
    "the command line was not understood.\n";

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

bool IsTraceMask(const std::string& text) {
  int64_t mask = 0;
  return XSP_ParseInteger(text.c_str(), 0, 0xFFFFFFFFll, 1, &mask) == 0;
}

const char kTraceRule[] = " takes a trace mask, hex with 0x or decimal, of 32 bits, not ";

bool IsYesOrNo(const std::string& text) {
  std::string v;
  for (char c : text) v += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return v == "YES" || v == "NO";
}

// Checks what can be checked of the command line alone.
bool CheckCommandLine(Settings* s, std::string* error) {
  if (!s->trace.empty() && !IsTraceMask(s->trace)) {
    *error = "--trace" + std::string(kTraceRule) + s->trace;
    return false;
  }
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
  // getopt_long over the table: "--opt value", "--opt=value", -h and -V.
  const std::vector<Setting>& table = SettingTable();
  std::vector<option> longOptions;
  for (const Setting& s : table)
    if (s.option) longOptions.push_back({s.option + 2, s.text ? required_argument : no_argument, nullptr, 0});
  longOptions.push_back({nullptr, 0, nullptr, 0});
  std::vector<const Setting*> rows;
  for (const Setting& s : table)
    if (s.option) rows.push_back(&s);
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;  // the messages are ours
  for (;;) {
    int index = -1;
    int c = getopt_long(argc, argv, ":hV", longOptions.data(), &index);
    if (c == -1) break;
    const char* offending = argv[optind - 1] ? argv[optind - 1] : "";
    if (c == '?') {
      *error = std::string("unknown option ") + (optopt ? std::string("-") + char(optopt) : offending);
      return false;
    }
    if (c == ':') {
      std::string name = offending;
      *error = name.substr(0, name.find('=')) + " needs a value";
      return false;
    }
    const Setting* match = nullptr;
    if (c == 'h' || c == 'V') {
      for (const Setting* s : rows)
        if (s->flag == (c == 'h' ? &Settings::help : &Settings::version)) match = s;
    } else if (index >= 0) {
      match = rows[size_t(index)];
    }
    if (!match) continue;
    if (match->flag) {
      settings->*match->flag = true;
      continue;
    }
    if (!optarg || !*optarg) {
      *error = std::string(match->option) + " needs a value";
      return false;
    }
    settings->*match->text = optarg;
  }
  if (optind < argc) {
    *error = std::string("unexpected argument ") + argv[optind];
    return false;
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

bool CheckEnvironmentValues(const Settings& s, std::string* error) {
  // A value the command line gave has been checked already; one that is
  // wrong here came from the variable.
  if (!IsTraceMask(s.trace)) {
    *error = "XSP_TRACE" + std::string(kTraceRule) + s.trace;
    return false;
  }
  if (!s.validate.empty() && !IsYesOrNo(s.validate)) {
    *error = "XSP_VALIDATE takes yes or no, not " + s.validate;
    return false;
  }
  return true;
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

bool CheckMallocArenas(const Settings& s, int* arenas, std::string* error) {
  *arenas = 0;
  if (s.mallocArenas.empty() || XSP_ParseInt(s.mallocArenas.c_str(), 1, 1024, arenas) == 0) return true;
  *error = "XSP_MALLOC_ARENAS is not a number of arenas from 1 to 1024: " + s.mallocArenas;
  return false;
}

}  // namespace xspd
